import { describe, expect, it } from "vitest";
import { hearingView, prepareLabel, progressView, timeLeftText } from "./runSteps";

describe("progress view", () => {
  it("rank at half way: watching done, choosing live at 50%", () => {
    const view = progressView({ stage: "rank", fraction: 0.5 }, 0);
    expect(view.steps.map((s) => s.state)).toEqual(["done", "live", "waiting", "waiting"]);
    expect(view.steps[1]).toEqual({ name: "Choosing moments", note: "50%", fraction: 0.5, state: "live" });
    expect(view.overall).toBeCloseTo((14 + 0.5 * 4) / 21);
  });

  it("detect shows its own label and counts its step whole", () => {
    const view = progressView({ stage: "detect", fraction: 0.2 }, 0);
    expect(view.steps[0]).toMatchObject({ name: "Looking for the people you picked", note: "20%", state: "live" });
    expect(view.overall).toBeCloseTo(14 / 21);
  });

  it("the shots counted at the end of watching are no look for people", () => {
    const view = progressView({ stage: "detect", fraction: 1, message: "7 shots" }, 0);
    expect(view.steps[0]).toEqual({ name: "Watching", note: "100%", fraction: 1, state: "live" });
    expect(view.overall).toBeCloseTo(14 / 21);
    const looking = progressView({ stage: "detect", fraction: 0, message: "Looking for the people you picked" }, 0);
    expect(looking.steps[0]).toMatchObject({ name: "Looking for the people you picked", state: "live" });
  });

  it("after the cut is written, hearing the rest fills the last step again from its start", () => {
    const ready = progressView({ stage: "ready" }, 0);
    expect(ready.steps.map((s) => s.state)).toEqual(["done", "done", "done", "live"]);
    expect(ready.steps[3]).toMatchObject({ name: "Hearing the rest of the video", note: "0%" });
    expect(ready.overall).toBeCloseTo(19 / 21);
    const hearing = progressView({ stage: "transcribe", fraction: 0.5 }, 0);
    expect(hearing.steps[3]).toMatchObject({ name: "Hearing the rest of the video", note: "50%" });
    expect(hearing.overall).toBeCloseTo(20 / 21);
  });

  it.each([
    ["the cut written", { stage: "ready", fraction: 1, message: "The cut is ready" }, { label: "Hearing the rest of the video", fraction: 0, why: "For the timeline and the scene titles." }],
    ["the rest heard part way", { stage: "transcribe", fraction: 0.4 }, { label: "Hearing the rest of the video", fraction: 0.4, why: "For the timeline and the scene titles." }],
    ["hearing without a fraction", { stage: "transcribe" }, { label: "Hearing the rest of the video", fraction: 0, why: "For the timeline and the scene titles." }],
    ["a fraction past the end", { stage: "transcribe", fraction: 1.7 }, { label: "Hearing the rest of the video", fraction: 1, why: "For the timeline and the scene titles." }],
    ["a fraction that is no number", { stage: "transcribe", fraction: Number.NaN }, { label: "Hearing the rest of the video", fraction: 0, why: "For the timeline and the scene titles." }],
    [
      "only the highlight heard, nothing having been heard before",
      { stage: "transcribe", fraction: 0.5, hears: "cut" },
      { label: "Hearing the highlight's words", fraction: 0.5, why: "For the subtitle file beside it." },
    ],
    ["the moments being heard before the cut", { stage: "rank", fraction: 0.5 }, null],
    ["stills being pulled", { stage: "stills", fraction: 1 }, null],
    ["the run done", { stage: "done" }, null],
    ["no event", null, null],
  ])("hearing after the cut, %s", (_name, event, view) => {
    expect(hearingView(event)).toEqual(view);
  });

  it("counts only from the first step reported", () => {
    expect(progressView({ stage: "assemble", fraction: 0 }, 0, 1).overall).toBeCloseTo(4 / 7);
  });

  it.each([
    ["no event", null],
    ["an unknown stage", { stage: "weird" }],
  ])("%s leaves every step waiting", (_name, event) => {
    const view = progressView(event, 100);
    expect(view.steps.every((s) => s.state === "waiting")).toBe(true);
    expect(view).toMatchObject({ overall: 0, remainingS: null });
  });

  it("done finishes every step", () => {
    const view = progressView({ stage: "done" }, 30);
    expect(view.overall).toBe(1);
    expect(view.steps.every((s) => s.state === "done" && s.note === "done")).toBe(true);
    expect(view.remainingS).toBeNull();
  });

  it.each([
    [3, 0.5, null],
    [60, 0.5, 60],
    [60, 0.04, null],
  ])("after %is at overall %f the time left is %s", (elapsed, overall, remaining) => {
    // assemble at fraction 0 with first step 0 is 18/21; pick a fraction of step 0 giving the overall wanted.
    const fraction = (overall * 21) / 14;
    const stage = fraction < 0.5 ? "probe" : "analyse";
    const f = stage === "probe" ? fraction * 2 : fraction * 2 - 1;
    expect(progressView({ stage, fraction: f }, elapsed).remainingS).toBe(remaining);
  });
});

describe("texts", () => {
  it.each([
    [null, null],
    [5, "nearly done"],
    [60, "under a minute left"],
    [80, "about 1 minute left"],
    [600, "about 10 minutes left"],
  ])("time left %s is %s", (seconds, text) => {
    expect(timeLeftText(seconds)).toBe(text);
  });

  it("names the preparation stages", () => {
    expect(["probe", "proxy", "strip", "peaks", "other", null].map(prepareLabel)).toEqual([
      "Reading",
      "Preview",
      "Frames",
      "Audio",
      null,
      null,
    ]);
  });
});
