import { beforeEach, describe, expect, it, vi } from "vitest";

const invoke = vi.fn();
vi.mock("../host/ipc", () => ({ invoke: (...args: unknown[]) => invoke(...args), listen: vi.fn(() => new Promise(() => {})) }));

import type { ProgressEvent } from "../api/events";
import { calmVideoText, cancelClipJob, clipCountText, clipOrder, findClipsJob, findingView, forgetClipJob, noNewClipsText, readClipJob, saveClipsJob } from "./clipJob";

let emit: (e: ProgressEvent) => void = () => {};
const listen = (listener: (e: ProgressEvent) => void) => {
  emit = listener;
  return () => (emit = () => {});
};
let answer: (v: unknown) => void;
let refuse: (e: unknown) => void;

beforeEach(() => {
  invoke.mockReset();
  invoke.mockImplementation((command: string) =>
    command === "cancel_run" ? Promise.resolve(null) : new Promise((resolve, reject) => ((answer = resolve), (refuse = reject))),
  );
  forgetClipJob("h");
});

const o = { listen, now: () => 1000 };

describe("clip job", () => {
  it("follows a find job's stages and reports what it added", async () => {
    const busy = vi.fn();
    const done = findClipsJob(["/v.mp4"], "h", busy, { kind: "podcast" }, o);
    expect(busy).toHaveBeenLastCalledWith("Orvy is finding clips");
    expect(invoke).toHaveBeenCalledWith("find_clips", { paths: ["/v.mp4"], ask: { kind: "podcast" } });
    void findClipsJob(["/v.mp4"], "h", busy, null, o); // a second start while one runs does nothing
    expect(invoke).toHaveBeenCalledTimes(1);
    emit({ stage: "analyse", fraction: 0.4, found: [{ start_s: 1, end_s: 9, title: " Hook " }] });
    emit({ stage: "analyse" });
    emit({ stage: "save", fraction: 0.9 });
    expect(readClipJob()).toMatchObject({ stage: "analyse", fraction: 0.4, found: [{ title: "Hook", startS: 1, endS: 9 }] });
    emit({ stage: "listen" });
    expect(readClipJob()?.fraction).toBeNull();
    emit({ stage: "done", added: 0, without_people: true });
    answer({ ok: true });
    await done;
    expect(busy).toHaveBeenLastCalledWith(null);
    expect(readClipJob()).toMatchObject({ running: false, ok: true, added: 0, finishedAt: 1000, error: null });
    expect(noNewClipsText(readClipJob())).toBe("No new clips without people on screen.");
  });

  it.each([
    ["the error event's words", [{ stage: "error", message: "The video has no sound." }], "The video has no sound."],
    ["the job's own text", [], "Orvy couldn't find clips in this video. Try again in a moment."],
  ])("a find that is not ok shows %s", async (_name, events, error) => {
    const done = findClipsJob(["/v.mp4"], "h", () => {}, null, o);
    for (const e of events) emit(e as ProgressEvent);
    answer({ ok: false });
    await done;
    expect(readClipJob()).toMatchObject({ ok: false, error });
  });

  it("a save follows its clips; a cancelled one ends without an error", async () => {
    const done = saveClipsJob(["/v.mp4"], "h", [1, 2], () => {}, { format: "9:16" }, o);
    expect(invoke).toHaveBeenCalledWith("save_clips", { paths: ["/v.mp4"], ranks: [1, 2], format: "9:16", captions: null, fileHash: "h", kit: null });
    emit({ stage: "save", clip_start_s: 12 });
    emit({ stage: "save", saved_start_s: 12 });
    expect(readClipJob()).toMatchObject({ savingStartS: 12, savedStartS: [12] });
    await cancelClipJob();
    expect(invoke).toHaveBeenCalledWith("cancel_run", {});
    refuse("cancelled");
    await done;
    expect(readClipJob()).toMatchObject({ cancelled: true, ok: false, error: null, savingStartS: null });
  });
});

describe("a finding's bar", () => {
  it.each([
    [null, 0, ["waiting", "waiting", "waiting"]],
    [{ stage: "probe", fraction: 0.9, message: null }, 0, ["live", "waiting", "waiting"]],
    [{ stage: "analyse", fraction: 0.5, message: null }, 0.275, ["live", "waiting", "waiting"]],
    [{ stage: "listen", fraction: 0.5, message: null }, 0.725, ["done", "live", "waiting"]],
    [{ stage: "listen", fraction: null, message: "making the previews" }, 0.725, ["done", "live", "waiting"]],
    [{ stage: "pick", fraction: 1, message: null }, 1, ["done", "done", "live"]],
  ])("%j stands at %s", (job, fraction, states) => {
    const view = findingView(job);
    expect(view.fraction).toBeCloseTo(fraction);
    expect(view.steps.map((s) => s.state)).toEqual(states);
  });
});

describe("clip list texts", () => {
  const clips = (n: number, extra: object = {}) => Array.from({ length: n }, (_, i) => ({ startS: 10 - i, ...extra }));
  it.each([
    [{ asked: { count: 10 }, clips: clips(4) }, "4 of 10 found."],
    [{ asked: { count: 10, look_for: " goals " }, clips: clips(4) }, "4 of 10 found for \u201cgoals\u201d."],
    [{ asked: { count: 10, more: true }, clips: clips(4) }, null],
    [{ asked: { count: 4 }, clips: clips(4) }, null],
    [{ asked: { count: 4 }, clips: clips(2, { mine: true }) }, null],
    // Counted against what the video has room for, as Set up promised it.
    [{ asked: { count: 5, length: "auto" }, durationS: 20, clips: clips(1) }, null],
    [{ asked: { count: 5, length: "auto" }, durationS: 40, clips: clips(1) }, "1 of 2 found."],
    [{ asked: { count: 5, length: "60s" }, durationS: 180, clips: clips(2) }, "2 of 3 found."],
    [{ asked: { count: 5, length: "auto", from_s: 10, to_s: 40 }, durationS: 600, clips: clips(1) }, "1 of 2 found."],
    [{ asked: { count: 5, length: "auto", to_s: 900 }, durationS: 40, clips: clips(1) }, "1 of 2 found."],
    [{ asked: { count: 10, length: "auto", look_for: "goals" }, durationS: 600, clips: clips(4) }, "4 of 10 found for \u201cgoals\u201d."],
  ])("count text of %j is %s", (list, text) => {
    expect(clipCountText(list)).toBe(text);
  });

  it("counts clips trimmed to their words only against the 5 s rule, as Set up does", () => {
    const list = { asked: { count: 5, length: "auto" }, durationS: 20, clips: clips(1) };
    expect(clipCountText(list, true)).toBe("1 of 5 found.");
    expect(clipCountText(list, false)).toBeNull();
  });

  it("calm videos and orders", () => {
    expect(calmVideoText([{ startS: 0, score: 0.3 }, { startS: 1 }])).toMatch(/^No stand-out moments/);
    expect(calmVideoText([{ startS: 0, score: 0.5 }])).toBeNull();
    const list = [{ startS: 5 }, { startS: 1, new: true }, { startS: 3 }];
    expect(clipOrder(list, "shot").map((c) => c.startS)).toEqual([1, 3, 5]);
    expect(clipOrder(list, "new").map((c) => c.startS)).toEqual([1, 5, 3]);
  });
});
