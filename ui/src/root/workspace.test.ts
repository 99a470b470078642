import { beforeEach, expect, test, vi } from "vitest";

vi.mock("../host/ipc", () => ({ invoke: vi.fn(), listen: vi.fn(async () => () => {}) }));

import { projectSteps } from "./Workspace";
import { countsOf, faceFor, NO_COUNTS, openErrorText } from "./navigation";
import { markMadeOpened } from "../stores/project";
import { RunTracker } from "../stores/runTracker";

beforeEach(() => localStorage.clear());

const steps = (over: Partial<Parameters<typeof projectSteps>[0]> = {}) =>
  Object.fromEntries(
    projectSteps({
      hash: "h",
      choices: null,
      counts: NO_COUNTS,
      hasRun: false,
      highlightMade: false,
      chosenRun: null,
      jobHere: false,
      jobRunningOrFailed: false,
      finding: false,
      face: "setup",
      ...over,
    }).map((s) => [s.key, [s.enabled, s.done]]),
  );

test.each([
  ["a fresh video", {}, { setup: [true, true], keep: [false, false], made: [false, false] }],
  ["set up for a cut, running", { choices: { make: "cut" }, jobHere: true, jobRunningOrFailed: true }, { setup: [true, true], keep: [true, false], made: [true, false] }],
  ["a made highlight", { choices: { make: "cut" }, hasRun: true, highlightMade: true }, { setup: [true, true], keep: [true, true], made: [true, true], post: [true, false] }],
  ["a made highlight posted somewhere", { choices: { make: "cut" }, hasRun: true, highlightMade: true, cutPosted: true }, { setup: [true, true], keep: [true, true], made: [true, true], post: [true, true] }],
  ["clips wanted and found, highlight made, Made never opened", { choices: { make: "both" }, counts: { ...NO_COUNTS, found: 3 }, hasRun: true, highlightMade: true }, { setup: [true, true], keep: [true, true], made: [false, false], post: [false, false] }],
  // Keep offers the highlight as made: Made is open for it, not greyed.
  ["clips wanted, none found, highlight made", { choices: { make: "both" }, hasRun: true, highlightMade: true }, { setup: [true, true], keep: [true, true], made: [true, true], post: [true, false] }],
  ["clips wanted and being found, highlight made", { choices: { make: "both" }, finding: true, hasRun: true, highlightMade: true }, { setup: [true, true], keep: [true, true], made: [false, false], post: [false, false] }],
  ["clips found, one made and one posted, no run", { counts: { found: 3, kept: 2, made: 1, posted: 1 } }, { setup: [true, true], keep: [true, true], made: [true, true], post: [true, true] }],
])("%s", (_what, over, expected) => {
  expect(steps(over)).toEqual(expected);
});

test("a project with a made highlight opens on Keep until Made has been shown once", () => {
  const tracker = new RunTracker(undefined, () => () => {});
  const timeline = { runId: 3, durationS: 60, sourceFile: "/v", segments: [{ selected: true }] };
  expect(faceFor("h", timeline, NO_COUNTS, tracker)).toBe("clips");
  markMadeOpened("h");
  expect(faceFor("h", timeline, NO_COUNTS, tracker)).toBe("results");
  expect(faceFor("h", { ...timeline, segments: [] }, NO_COUNTS, tracker)).toBe("setup");
  expect(faceFor("h", null, { ...NO_COUNTS, found: 2 }, tracker)).toBe("clips");
});

test("clip counts and the open-error texts", () => {
  expect(countsOf({ clips: [{ kept: true, saved: {} }, { kept: true, post: { posted: { reels: "x" } } }, {}] })).toEqual({ found: 3, kept: 2, made: 1, posted: 1 });
  expect(countsOf(null)).toEqual(NO_COUNTS);
  vi.spyOn(console, "error").mockImplementation(() => {});
  expect(openErrorText("That file could not be read. (moov atom not found)")).toBe(
    "Orvy couldn't open that video. It may be damaged, or still copying — try it again once it's whole.",
  );
  expect(openErrorText("Error: not yet stitched")).toBe("Orvy couldn't open that. not yet stitched");
});
