import { describe, expect, it } from "vitest";
import { customName, displayName, editKey, nameChange, nameFromFile, tidyName } from "./names";

describe("tidyName", () => {
  it.each([
    ["  Summer\ttrip  ", "Summer trip"],
    ["a\u0000b\u0007c", "a b c"],
    ["x".repeat(100), "x".repeat(80)],
    [`${"y".repeat(79)} tail`, "y".repeat(79)],
    ["", ""],
  ])("tidyName(%j)", (text, want) => {
    expect(tidyName(text)).toBe(want);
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
