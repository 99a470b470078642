import { describe, expect, it } from "vitest";
import { clipName, customName, displayName, editKey, firstCharacters, nameChange, nameFromFile, tidyName } from "./names";

describe("tidyName", () => {
  it.each([
    ["  Summer\ttrip  ", "Summer trip"],
    ["a\u0000b\u0007c", "a b c"],
    ["x".repeat(100), "x".repeat(80)],
    [`${"y".repeat(79)} tail`, "y".repeat(79)],
    ["", ""],
    ["😀".repeat(81), "😀".repeat(80)],
  ])("tidyName(%j)", (text, want) => {
    expect(tidyName(text)).toBe(want);
  });
});

describe("firstCharacters", () => {
  // A kit name of 39 letters and an emoji is 41 UTF-16 units: a cut at 40
  // units would leave half of the emoji, which the back end cannot read.
  it.each([
    [`${"k".repeat(39)}😀`, 40, `${"k".repeat(39)}😀`],
    [`${"k".repeat(40)}😀`, 40, "k".repeat(40)],
    ["👩🏽‍🚀 crew", 2, "👩🏽"],
    ["short", 40, "short"],
    ["", 3, ""],
  ])("firstCharacters(%j, %i)", (text, count, want) => {
    const cut = firstCharacters(text, count);
    expect(cut).toBe(want);
    expect(cut).not.toMatch(/[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/);
  });
});

describe("nameChange", () => {
  it.each([
    ["Beach day", "Beach day", "trip.mp4", null],
    ["  Beach   day ", "Old", "trip.mp4", "Beach day"],
    ["", "Custom", "trip.mp4", ""],
    ["trip.mp4", "Custom", "trip.mp4", ""],
    ["", "trip.mp4", "trip.mp4", null],
    ["trip.mp4", "trip.mp4", "trip.mp4", null],
    // The field shows the file's name without its extension: leaving it as shown renames nothing.
    ["trip", "trip.mp4", "trip.mp4", null],
    ["Trip to Rome", "Trip_to_Rome [a1B2c3D4].mp4", "Trip_to_Rome [a1B2c3D4].mp4", null],
    ["trip", "Custom", "trip.mp4", ""],
    // An unnamed project emptied stays as it is.
    ["", "", "trip.mp4", null],
  ])("nameChange(%j, %j, %j)", (input, current, file, want) => {
    expect(nameChange(input, current, file)).toBe(want);
  });
});

describe("project names", () => {
  it("tells custom names from file names", () => {
    expect(customName({ name: "Beach day", fileName: "trip.mp4" })).toBe("Beach day");
    expect(customName({ name: "trip.mp4", fileName: "trip.mp4" })).toBeNull();
    expect(displayName({ name: "Beach day", fileName: "trip.mp4" })).toBe("Beach day");
    expect(displayName({ name: "trip.mp4", fileName: "trip.mp4" })).toBe("trip");
    expect(displayName(null, "clip.final.mov")).toBe("clip.final");
    expect(displayName(null)).toBe("Video");
  });

  it.each([
    ["Trip_to_Rome [a1B2c3D4].mp4", "Trip_to_Rome [a1B2c3D4].mp4", "Trip to Rome"],
    ["My_video [abc12].mp4", "My_video [abc12].mp4", "My_video [abc12]"],
    ["Holiday.mov", "Holiday.mov", "Holiday"],
    ["Given name", "Holiday.mov", "Given name"],
    [".hidden", ".hidden", ".hidden"],
  ])("nameFromFile(%j, %j)", (name, file, want) => {
    expect(nameFromFile(name, file)).toBe(want);
  });

  it("maps editing keys", () => {
    expect([editKey("Enter"), editKey("Escape"), editKey("a")]).toEqual(["save", "cancel", null]);
  });
});

describe("clipName", () => {
  it.each([
    ["its title, trimmed", { title: "  The big reveal ", said: "one two", startS: 5 }, "The big reveal"],
    ["the first nine words said, then …", { title: " ", said: "one  two three four five six seven eight nine ten", startS: 5 }, "one two three four five six seven eight nine…"],
    ["all of a saying of nine words or fewer, without …", { said: "just this", startS: 5 }, "just this"],
    ["the timed words when no text is kept", { said: "", words: [[1, 2, "hello"], [2, 3, " there "], [3, 4, ""]], startS: 5 }, "hello there"],
    ["where it is when nothing was said", { title: null, said: "  ", startS: 75.4 }, "A moment at 1:15"],
    ["an hour in", { startS: 3725 }, "A moment at 1:02:05"],
  ])("%s", (_what, clip, want) => {
    expect(clipName(clip)).toBe(want);
  });
});
