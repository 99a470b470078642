import { expect, test } from "vitest";
import { keptLength, madeLengthText } from "./lengths";

test.each([
  ["no cuts", { startS: 10, endS: 41.9 }, 31.9],
  ["pauses cut, as the file holds it", { startS: 10, endS: 41.9, cutWords: [[12, 20], [25, 34]] }, 14.9],
  ["overlapping and unordered cuts", { startS: 0, endS: 10, cutWords: [[6, 8], [1, 3], [2, 4]] }, 5],
  ["cuts reaching past the span count only inside it", { startS: 5, endS: 10, cutWords: [[0, 6], [9, 20]] }, 3],
  ["a piece under 0.1 s is dropped by the render", { startS: 0, endS: 10, cutWords: [[0.05, 5]] }, 5],
  ["malformed cuts are ignored", { startS: 0, endS: 4, cutWords: [[1], "x", [2, "3"], null] }, 4],
])("%s", (_, clip, seconds) => {
  expect(keptLength(clip)).toBeCloseTo(seconds, 6);
});

test.each([
  ["the file's own length", 14.3, 14.9, false, "14.3s"],
  ["unread: what it is made from", null, 14.9, false, "14.9s"],
  ["changed since made: the file's, then what making it again gives", 36.5, 54.9, true, "36.5s · 54.9s once made again"],
  ["changed to the same length", 36.5, 36.52, true, "36.5s"],
])("%s", (_, fileS, plannedS, changed, text) => {
  expect(madeLengthText(fileS, plannedS, changed)).toBe(text);
});
