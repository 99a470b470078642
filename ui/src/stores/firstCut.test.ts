import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";

const invoke = vi.fn();
vi.mock("../host/ipc", () => ({ invoke: (...args: unknown[]) => invoke(...args), listen: vi.fn(async () => () => {}) }));

import { answerDefaults, projectKey, startProject, type Answers } from "./project";
import { forgetFirstCuts, startFirstCut } from "./firstCut";
import { forgetClipJob } from "./clipJob";
import { forgetClipLook } from "./look";
import { RunTracker } from "./runTracker";

// A back end whose finding is held until let go, and whose clip list and
// timeline are as the test sets them.
function backEnd() {
  const sent: [string, any][] = [];
  let endFind: (answer: unknown) => void = () => {};
  const state = { clips: [{ start_s: 5, end_s: 20 }] as unknown[], runId: null as number | null };
  invoke.mockImplementation(async (cmd: string, args: any) => {
    sent.push([cmd, args]);
    switch (cmd) {
      case "find_clips":
        return new Promise((resolve) => (endFind = resolve));
      case "clips":
        return { clips: state.clips, sources: ["/v/Walk.mp4"] };
      case "timeline":
        return { run_id: state.runId, duration_s: 60, source_file: "/v/Walk.mp4", segments: state.runId ? [{ selected: true }] : [] };
      case "run_pipeline":
        return { ok: true, code: 0, detail: null };
      case "settings":
        return { use_api: true, has_key: false };
      case "targets":
        return [];
      default:
        return null;
    }
  });
  return {
    state,
    runs: () => sent.filter(([c]) => c === "run_pipeline").map(([, a]) => a),
    endFind: (answer: unknown = { ok: true, code: 0, detail: null }) => endFind(answer),
  };
}

const both = (over: Partial<Answers> = {}): Answers => ({ ...answerDefaults(null), make: "both", cutLength: "30s", stills: 6, ...over });
const settle = () => new Promise((r) => setTimeout(r, 0));

let tracker: RunTracker;
beforeEach(() => {
  localStorage.clear();
  invoke.mockReset();
  forgetFirstCuts();
  forgetClipLook();
  forgetClipJob("h");
  tracker = new RunTracker(undefined, () => () => {});
});
afterEach(() => tracker.dispose());

describe("the highlight a set-up asks for beside its clips", () => {
  test("starts when the finding ends, with the finding's paths, whatever the page shows, and only once", async () => {
    const back = backEnd();
    await startProject({ fileHash: "h", paths: ["/v/Walk.mp4"], answers: both(), aiOn: false, tracker, videoName: "Walk", kit: null });
    await settle();
    expect(back.runs()).toEqual([]);
    back.endFind();
    await vi.waitFor(() => expect(back.runs()).toHaveLength(1));
    expect(back.runs()[0]).toMatchObject({ fileHash: "h", paths: ["/v/Walk.mp4"], duration: "30s", stills: 6, noCut: false, useApi: false });
    // A face opened later, with the finding over, starts nothing more.
    expect(await startFirstCut({ fileHash: "h", paths: ["/v/Walk.mp4"], tracker, settings: null, hasCut: false })).toBe(false);
    expect(back.runs()).toHaveLength(1);
  });

  test("waits for the worker to be free, and uses the AI only with a key", async () => {
    const back = backEnd();
    localStorage.setItem(projectKey("h"), JSON.stringify({ ...both(), startedAt: 5 }));
    tracker.setBusyJob("Orvy is saving clips");
    const started = startFirstCut({ fileHash: "h", paths: ["/v/Walk.mp4"], tracker });
    await settle();
    await settle();
    expect(back.runs()).toEqual([]);
    tracker.setBusyJob(null);
    expect(await started).toBe(true);
    expect(back.runs()).toHaveLength(1);
    expect(back.runs()[0].useApi).toBe(false);
  });

  test.each([
    ["no paths to make it from (the project still being read)", { paths: [] as string[] }, () => {}],
    ["a highlight made already", {}, (b: ReturnType<typeof backEnd>) => (b.state.runId = 3)],
    ["a set-up that asks for clips only", {}, () => localStorage.setItem(projectKey("h"), JSON.stringify({ ...both({ make: "clips", stills: 0 }), startedAt: 5 }))],
  ])("nothing starts with %s", async (_what, over, arrange) => {
    const back = backEnd();
    localStorage.setItem(projectKey("h"), JSON.stringify({ ...both(), startedAt: 5 }));
    arrange(back);
    expect(await startFirstCut({ fileHash: "h", paths: ["/v/Walk.mp4"], tracker, ...over })).toBe(false);
    expect(back.runs()).toEqual([]);
  });

  test("a finding stopped before it found anything starts nothing; one that found none makes the rest anyway", async () => {
    const back = backEnd();
    back.state.clips = [];
    await startProject({ fileHash: "h", paths: ["/v/Walk.mp4"], answers: both(), aiOn: false, tracker, videoName: "Walk", kit: null });
    back.endFind({ ok: false, code: 1, detail: "Orvy couldn't read it." });
    await settle();
    await settle();
    expect(back.runs()).toEqual([]);

    forgetClipJob("h");
    await startProject({ fileHash: "h", paths: ["/v/Walk.mp4"], answers: both(), aiOn: false, tracker, videoName: "Walk", kit: null });
    back.endFind();
    await vi.waitFor(() => expect(back.runs()).toHaveLength(1));
  });

  test("without paths the set-up's highlight is left for a later start that has them", async () => {
    const back = backEnd();
    localStorage.setItem(projectKey("h"), JSON.stringify({ ...both(), startedAt: 5 }));
    expect(await startFirstCut({ fileHash: "h", paths: [], tracker })).toBe(false);
    expect(await startFirstCut({ fileHash: "h", paths: ["/v/Walk.mp4"], tracker })).toBe(true);
    expect(back.runs()).toHaveLength(1);
    expect(back.runs()[0].paths).toEqual(["/v/Walk.mp4"]);
  });
});
