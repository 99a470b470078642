import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { clearErrors, installErrorReporting, recentErrors, recordError, reportCommandError, scrubError } from "./errors";

beforeEach(() => {
  clearErrors();
});

describe("scrubError", () => {
  it.each([
    ["media: failed at /Users/someone/Movies/Trip.MOV", "media: failed at ~/Movies/(file).MOV"],
    ["read /home/ana.b/clips/a b.mp4 failed", "read ~/clips/a (file).mp4 failed"],
    [String.raw`C:\Users\Kim\Videos\x.mkv gone`, String.raw`~\Videos\(file).mkv gone`],
    ['"/home/jo" is not writable', '"~" is not writable'],
    ["(cover.jpeg) missing", "((file).jpeg) missing"],
    ["song.mp3, voice.WAV and notes.txt", "(file).mp3, (file).WAV and notes.txt"],
    ["clip.mp4x stays", "clip.mp4x stays"],
    ["  many\n\tblanks   here ", "many blanks here"],
  ])("%j", (input, want) => {
    expect(scrubError(input)).toBe(want);
  });

  it("keeps the first 300 characters", () => {
    expect(scrubError("é".repeat(400))).toBe("é".repeat(300));
  });
});

describe("the error list", () => {
  it("records a repeat in a row once, and again after another entry", () => {
    recordError("a: failed");
    recordError("a: failed");
    recordError("b: failed");
    recordError("a: failed");
    recordError("   ");
    expect(recentErrors()).toEqual(["a: failed", "b: failed", "a: failed"]);
  });

  it("keeps the newest ten; the eleventh pushes out the first", () => {
    for (let i = 1; i <= 11; i++) recordError(`cmd: failure ${i}`);
    const list = recentErrors();
    expect(list).toHaveLength(10);
    expect(list[0]).toBe("cmd: failure 2");
    expect(list[9]).toBe("cmd: failure 11");
  });

  it("hands out copies", () => {
    recordError("x: y");
    recentErrors().push("changed");
    expect(recentErrors()).toEqual(["x: y"]);
  });
});

describe("boot wiring", () => {
  let remove: () => void;
  beforeEach(() => {
    remove = installErrorReporting();
  });
  afterEach(() => remove());

  it("records page errors, unhandled rejections and failed commands", () => {
    window.dispatchEvent(new ErrorEvent("error", { message: "boom at /home/lee/x.mp4" }));
    const rejection = new Event("unhandledrejection") as Event & { reason: unknown };
    rejection.reason = new Error("no such thing");
    window.dispatchEvent(rejection);
    reportCommandError("settings", "Orvy couldn't read its settings.");
    expect(recentErrors()).toEqual([
      "page: boom at ~/(file).mp4",
      "page: no such thing",
      "settings: Orvy couldn't read its settings.",
    ]);
  });
});
