import { describe, expect, it } from "vitest";
import { musicOrder, readEditorPrefs, toggleInList } from "./editorPrefs";
import { readDestinations, usable } from "./publishing";
import { addOwnColour, hexToHsv, hsvToHex } from "../lib/colour";
import { sampleFrame } from "../components/CaptionSample";
import { toggledStyles } from "../views/settings/StylePage";

describe("editor preferences", () => {
  it.each([
    ["nothing stored", null, { captionStyles: ["bold", "pop", "plain"], musicFavourites: [], musicHidden: [], highlights: [] }],
    ["not JSON", "{oops", { captionStyles: ["bold", "pop", "plain"], musicFavourites: [], musicHidden: [], highlights: [] }],
    ["an array", "[1]", { captionStyles: ["bold", "pop", "plain"], musicFavourites: [], musicHidden: [], highlights: [] }],
    [
      "lists that are not lists of texts",
      JSON.stringify({ captionStyles: "bold", musicFavourites: [1, "a"], musicHidden: ["x"] }),
      { captionStyles: ["bold", "pop", "plain"], musicFavourites: [], musicHidden: ["x"], highlights: [] },
    ],
    [
      "nine own colours, one upper-case",
      JSON.stringify({ highlights: ["#000001", "#000002", "#000003", "#000004", "#000005", "#000006", "#000007", "#ABCDEF", "#000009"] }),
      { captionStyles: ["bold", "pop", "plain"], musicFavourites: [], musicHidden: [], highlights: ["#000003", "#000004", "#000005", "#000006", "#000007", "#000009"] },
    ],
  ])("%s", (_, text, expected) => {
    expect(readEditorPrefs(text)).toEqual(expected);
  });

  it("toggles a value once and refuses to remove the last caption style", () => {
    expect(toggleInList(["a", "b"], "a", true)).toEqual(["b", "a"]);
    expect(toggleInList(["a", "b"], "a", false)).toEqual(["b"]);
    expect(toggledStyles(["bold", "pop"], "pop")).toEqual(["bold"]);
    expect(toggledStyles(["bold"], "box")).toEqual(["bold", "box"]);
    expect(toggledStyles(["bold"], "bold")).toEqual(["bold"]);
  });

  it("offers favourites first and leaves hidden tracks out, except the current one", () => {
    const tracks = [{ id: "a" }, { id: "b" }, { id: "c" }, { id: "d" }];
    const prefs = { captionStyles: [], musicFavourites: ["c"], musicHidden: ["b", "d"], highlights: [] };
    expect(musicOrder(tracks, prefs, "d").map((t) => t.id)).toEqual(["c", "a", "d"]);
  });
});

describe("destinations", () => {
  it.each([
    ["absent", null, ["tiktok", "shorts", "reels"]],
    ["unreadable", "nope", ["tiktok", "shorts", "reels"]],
    ["x, reels and an unknown key", JSON.stringify(["x", "reels", "myspace"]), ["reels"]],
    ["out of order", JSON.stringify(["linkedin", "tiktok"]), ["tiktok", "linkedin"]],
    ["empty", "[]", []],
  ])("stored %s", (_, text, expected) => {
    expect(readDestinations(text)).toEqual(expected);
  });

  it.each([
    [{ platform: "youtube", renews: true, expiresAt: 0 }, true],
    [{ platform: "youtube", renews: false, expiresAt: 2_000 }, true],
    [{ platform: "youtube", renews: false, expiresAt: 1_000 }, false],
    [{ platform: "youtube", renews: false }, false],
  ])("connection %j usable at 1000: %s", (connection, expected) => {
    expect(usable(connection, 1_000)).toBe(expected);
  });
});

describe("highlight colours", () => {
  it.each(["#f2d14b", "#7ec487", "#000000", "#ffffff", "#ff0000", "#1c5424"])("%s survives the round trip", (hex) => {
    expect(hsvToHex(hexToHsv(hex)!)).toBe(hex);
  });

  it("reads hex with or without #, in either case, and nothing else", () => {
    expect(hexToHsv("FF0000")).toEqual({ h: 0, s: 1, v: 1 });
    expect(hexToHsv("#00ff00")!.h).toBe(120);
    expect(hexToHsv("#fff")).toBeNull();
    expect(hexToHsv("red")).toBeNull();
  });

  it("moves an own colour to the end and keeps the last six", () => {
    expect(addOwnColour(["#000001", "#000002"], "#000001")).toEqual(["#000002", "#000001"]);
    expect(addOwnColour(["#1", "#2", "#3", "#4", "#5", "#6"], "#7")).toEqual(["#2", "#3", "#4", "#5", "#6", "#7"]);
  });
});

describe("caption samples", () => {
  const words = ["one", "two", "three", "four", "five", "six"];
  it.each([
    ["bold", 1, ["one", "two", "three"], [false, false, false]],
    ["pop", 1, ["one", "two", "three", "four"], [false, true, false, false]],
    ["karaoke", 2, ["one", "two", "three", "four"], [true, true, true, false]],
    ["one", 4, ["five"], [false]],
    ["plain", 5, ["five", "six"], [false, false]],
    ["box", 0, ["one", "two", "three", "four"], [true, true, true, true]],
    ["none", 0, [], []],
  ])("%s at word %i", (style, current, shown, lit) => {
    const frame = sampleFrame(style, words, current);
    expect(frame.words).toEqual(shown);
    expect(frame.lit).toEqual(lit);
  });
});
