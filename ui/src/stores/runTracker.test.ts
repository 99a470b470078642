import { beforeEach, describe, expect, it, vi } from "vitest";

const invoke = vi.fn();
vi.mock("../host/ipc", () => ({ invoke: (...args: unknown[]) => invoke(...args), listen: vi.fn(() => new Promise(() => {})) }));

import type { ProgressEvent } from "../api/events";
import { RunTracker, parseMoments, runName } from "./runTracker";

type Deferred = { resolve: (v: unknown) => void; reject: (e: unknown) => void };

function setup() {
  let now = 1_000_000;
  const ticks: (() => void)[] = [];
  let emit: (event: ProgressEvent) => void = () => {};
  const tracker = new RunTracker(
    {
      now: () => now,
      every: (_ms, tick) => {
        ticks.push(tick);
        return () => ticks.splice(ticks.indexOf(tick), 1);
      },
    },
    (listener) => {
      emit = listener;
      return () => {};
    },
  );
  const pending: Record<string, Deferred> = {};
  invoke.mockImplementation(
    (command: string) =>
      new Promise((resolve, reject) => {
        pending[command] = { resolve, reject };
      }),
  );
  return {
    tracker,
    emit: (event: ProgressEvent) => emit(event),
    advance: (ms: number) => {
      now += ms;
      for (const tick of [...ticks]) tick();
    },
    answer: (command: string, value: unknown) => pending[command].resolve(value),
    refuse: (command: string, error: unknown) => pending[command].reject(error),
  };
}

const record = { summary: "a highlight", fileHash: "h1", paths: ["/v/Trip.mp4", "/v/b.mp4"], preset: "auto" };

beforeEach(() => {
  invoke.mockReset();
});

describe("run tracker", () => {
  it("follows a run from start to a finished entry", async () => {
    const t = setup();
    const done = t.tracker.start(record);
    expect(invoke).toHaveBeenCalledWith("run_pipeline", { paths: record.paths, preset: "auto", fileHash: "h1", kit: null });
    expect(t.tracker.snapshot).toMatchObject({ running: true, job: { id: 1, fileHash: "h1", sourcePath: "/v/Trip.mp4" } });

    t.emit({ stage: "probe", fraction: 0.5, cost_usd: 0.02, maybe: [{ start_s: 1, end_s: 2 }, { start_s: "x" }] });
    t.emit({ stage: "log", message: "reading" });
    t.emit({ stage: "draft", path: "/out/draft.mp4" });
    t.emit({ stage: "strip", fraction: 0.9 });
    t.advance(3000);
    expect(t.tracker.snapshot).toMatchObject({
      progress: { stage: "probe" },
      cost: 0.02,
      maybe: [{ startS: 1, endS: 2 }],
      log: ["reading"],
      draft: "/out/draft.mp4",
      firstStep: 0,
      elapsedS: 3,
    });

    t.emit({ stage: "done", cut_path: "/out/cut.mp4", stills_dir: "/out/stills" });
    t.answer("run_pipeline", { ok: true, code: 0, detail: "" });
    expect(await done).toBe(true);
    expect(t.tracker.snapshot).toMatchObject({
      running: false,
      result: "a highlight",
      outputs: { cut: "/out/cut.mp4", stills: "/out/stills" },
      finished: [{ id: 1, fileHash: "h1", name: "Trip +1", seen: false }],
    });
  });

  it("keeps the first step once 1.5 s have gone, and ignores detect until another stage came", () => {
    const t = setup();
    void t.tracker.start(record);
    t.emit({ stage: "detect", fraction: 0.1 });
    expect(t.tracker.snapshot.progress).toBeNull();
    t.emit({ stage: "rank", fraction: 0.1 });
    t.advance(2000);
    t.emit({ stage: "probe" });
    expect(t.tracker.snapshot.firstStep).toBe(1);
  });

  it.each([
    ["a cancelled run ends without an error", { ok: false, code: 1, detail: "cancelled" }, null],
    ["a failed run shows the worker's words", { ok: false, code: 2, detail: "The video has no sound." }, "The video has no sound."],
    ["a failed run without words names its code", { ok: false, code: 3, detail: "" }, "Orvy stopped partway (code 3)."],
  ])("%s", async (_name, answer, error) => {
    const t = setup();
    const done = t.tracker.start(record);
    t.answer("run_pipeline", answer);
    expect(await done).toBe(false);
    expect(t.tracker.snapshot.error).toBe(error);
    expect(t.tracker.snapshot.running).toBe(false);
  });

  it("once the cut is ready it can be watched while the rest is heard; the final record arrives as before", async () => {
    const t = setup();
    const done = t.tracker.start(record);
    t.emit({ stage: "stills", fraction: 1 });
    expect(t.tracker.snapshot).toMatchObject({ cutReady: false, outputs: {} });
    t.emit({ stage: "ready", fraction: 1, message: "The cut is ready", cut_path: "/out/cut.mp4", stills_dir: "/out/stills", run_id: 7 });
    expect(t.tracker.snapshot).toMatchObject({ running: true, cutReady: true, result: null, outputs: { cut: "/out/cut.mp4", stills: "/out/stills" } });
    t.emit({ stage: "transcribe", fraction: 0.4 });
    expect(t.tracker.snapshot).toMatchObject({ cutReady: true, progress: { stage: "transcribe", fraction: 0.4 }, outputs: { cut: "/out/cut.mp4" } });
    t.emit({ stage: "done", cut_path: "/out/cut.mp4", stills_dir: "/out/stills", run_id: 7 });
    t.answer("run_pipeline", { ok: true, code: 0, detail: "" });
    expect(await done).toBe(true);
    expect(t.tracker.snapshot).toMatchObject({ running: false, result: "a highlight", error: null, finished: [{ id: 1, fileHash: "h1" }] });
    // The next run starts without a cut.
    void t.tracker.start(record);
    expect(t.tracker.snapshot).toMatchObject({ cutReady: false, outputs: {} });
  });

  it.each([
    ["stopped while hearing the rest, the run keeps its cut", { ok: false, code: 1, detail: "cancelled" }, null],
    ["failing while hearing the rest, the run keeps its cut and says what failed", { ok: false, code: 1, detail: "The speech model is missing." }, "The speech model is missing."],
  ])("%s", async (_name, answer, error) => {
    const t = setup();
    const done = t.tracker.start(record);
    t.emit({ stage: "ready", fraction: 1, cut_path: "/out/cut.mp4", stills_dir: null, run_id: 7 });
    t.emit({ stage: "transcribe", fraction: 0.2 });
    t.answer("run_pipeline", answer);
    expect(await done).toBe(false);
    expect(t.tracker.snapshot).toMatchObject({ running: false, error, result: "a highlight", finished: [{ id: 1, fileHash: "h1" }], outputs: { cut: "/out/cut.mp4" } });
  });

  it("an error event sets the error; a refused call shows its text", async () => {
    const t = setup();
    const done = t.tracker.start(record);
    t.emit({ stage: "error" });
    expect(t.tracker.snapshot.error).toBe("That didn't work.");
    t.refuse("run_pipeline", "Error: Orvy is busy with another video.");
    await done;
    expect(t.tracker.snapshot.error).toBe("Orvy is busy with another video.");
  });

  it("cancel stops following; a failed cancel keeps the run and says so", async () => {
    const t = setup();
    void t.tracker.start(record);
    const first = t.tracker.cancel();
    t.refuse("cancel_run", "Error: no luck");
    await first;
    expect(t.tracker.snapshot.error).toBe("Orvy couldn't stop that run. no luck");
    t.emit({ stage: "rank" });
    expect(t.tracker.snapshot.progress).toMatchObject({ stage: "rank" });
    const second = t.tracker.cancel();
    t.answer("cancel_run", null);
    await second;
    expect(t.tracker.snapshot).toMatchObject({ running: false, progress: null });
    t.emit({ stage: "select" });
    expect(t.tracker.snapshot.progress).toBeNull();
  });

  it("prepare shows one preparation at a time with its stages", async () => {
    const t = setup();
    const first = t.tracker.prepare(["/v/a.mp4"], "ha");
    expect(t.tracker.snapshot.preparing).toEqual({ fileHash: "ha", sourcePath: "/v/a.mp4" });
    t.emit({ stage: "proxy", fraction: 0.4 });
    t.advance(2000);
    expect(t.tracker.snapshot).toMatchObject({ prepareProgress: { stage: "proxy" }, prepareElapsedS: 2 });
    t.answer("prepare_media", { ok: true });
    expect(await first).toEqual({ ok: true });
    expect(t.tracker.snapshot.preparing).toBeNull();
  });

  it("markSeen and dismissSession", async () => {
    const t = setup();
    const done = t.tracker.start(record);
    t.answer("run_pipeline", { ok: true });
    await done;
    t.tracker.markSeen("h1");
    t.tracker.dismissSession();
    expect(t.tracker.snapshot).toMatchObject({ finished: [{ seen: true }], dismissedThrough: 1 });
  });
});

describe("helpers", () => {
  it("reads moment lists", () => {
    expect(parseMoments("x")).toBeNull();
    expect(parseMoments([{ start_s: 1, end_s: 2, title: "  Goal " }, { start_s: 3 }, 4, { start_s: 5, end_s: 6, title: " " }])).toEqual([
      { title: "Goal", startS: 1, endS: 2 },
      { title: null, startS: 5, endS: 6 },
    ]);
  });

  it("names runs", () => {
    expect(runName(["/a/Trip.mp4"])).toBe("Trip.mp4");
    expect(runName(["/a/Trip.mp4", "/a/b.mp4", "/a/c.mp4"])).toBe("Trip +2");
  });
});
