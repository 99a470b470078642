import { describe, expect, it } from "vitest";
import type { CutMade } from "../api/answers";
import { projectCut } from "./projectCut";

const cut = (runId: number, over: Partial<CutMade> = {}): CutMade => ({
  runId,
  fileHash: "a".repeat(32),
  sourceFile: "/v.mp4",
  name: null,
  sourceName: null,
  madeAt: null,
  cutPath: `/out/${runId}.mp4`,
  cutWrittenMs: 1,
  outputDir: null,
  present: true,
  cutSeconds: 30,
  stillCount: 0,
  posterPath: null,
  ...over,
});

describe("the project's highlight file", () => {
  const other = cut(9, { fileHash: "b".repeat(32) });
  it.each([
    ["the newest run's cut", [cut(1), cut(3), cut(2), other], null, 3],
    ["the chosen run's, though newer ones exist", [cut(1), cut(3)], 1, 1],
    ["a forgotten run is passed over", [cut(1), cut(3, { forgotten: true })], null, 1],
    ["a run that made no cut is passed over", [cut(1), cut(3, { cutPath: null })], null, 1],
    ["a chosen run without a cut has none", [cut(1), cut(3, { cutPath: null })], 3, null],
    ["another video's cut is not this one's", [other], null, null],
  ])("%s", (_, cuts, runId, expected) => {
    expect(projectCut(cuts, "a".repeat(32), runId)?.runId ?? null).toBe(expected);
  });
});
