import { beforeEach, describe, expect, test, vi } from "vitest";

const invoke = vi.fn();
vi.mock("../host/ipc", () => ({ invoke: (...args: unknown[]) => invoke(...args), listen: vi.fn(async () => () => {}) }));
const answerWith = (fn: (cmd: string, args: any) => unknown) => invoke.mockImplementation(async (c: string, a: any) => fn(c, a));
import {
  answerDefaults,
  cutsOf,
  findAsk,
  fitLength,
  noCutSinceStart,
  pickKind,
  premakeRun,
  projectAnswers,
  projectKey,
  runCuts,
  runRecord,
  runSummary,
  startProject,
  watchTick,
  type Answers,
} from "./project";
import { setWatchState, readWatchState } from "./watch";
import { RunTracker, type RunRecord } from "./runTracker";
import { forgetClipLook, projectRunKit } from "./look";

beforeEach(() => localStorage.clear());

const answers = (over: Partial<Answers> = {}): Answers => ({ ...answerDefaults(null), ...over });

describe("stored answers read back as today's values", () => {
  test.each([
    [8, 10],
    [12.5, 10],
    [20, 30],
    [5, 5],
    [7.5, 10],
    [13, 15],
  ])("a stored count of %s reads as %s", (stored, read) => {
    localStorage.setItem(projectKey("h"), JSON.stringify({ make: "cut", count: stored }));
    expect(projectAnswers("h", null)?.count).toBe(read);
  });

  test("old shapes, lengths, captions and kinds are mapped; a record without make is none", () => {
    localStorage.setItem(projectKey("h"), JSON.stringify({ make: "both", kind: "talk", shape: "source", length: "long", captions: "subtitle", focus: "opinions" }));
    expect(projectAnswers("h", null)).toMatchObject({ kind: "podcast", shape: "16:9", length: "90s", captions: "plain", focus: "" });
    localStorage.setItem(projectKey("g"), JSON.stringify({ kind: "sport" }));
    expect(projectAnswers("g", null)).toBeNull();
    localStorage.setItem(projectKey("f"), "[1,2]");
    expect(projectAnswers("f", null)).toBeNull();
  });

  test("defaults follow the settings", () => {
    expect(answerDefaults({ defaultMode: "creator", defaultOutput: "video", defaultJoins: "cut", defaultLength: "60s" })).toMatchObject({
      kind: "podcast",
      make: "clips",
      stills: 0,
      joins: "cut",
      cutLength: "60s",
      cutShape: "source",
    });
    expect(answerDefaults({ defaultStills: 7 })).toMatchObject({ kind: "holiday", make: "cut", stills: 12, joins: "fade" });
  });
});

test.each([
  ["talk", ["interview", "vlog"], "interview"],
  ["sport", ["vlog", "sport"], "sport"],
  ["nonsense", ["holiday"], "holiday"],
  ["podcast", ["vlog"], "podcast"],
  ["esports", [], "esports"],
] as const)("a guess of %s with offered kinds %j gives %s", (guess, offered, kind) => {
  expect(pickKind(guess, [...offered])).toBe(kind);
});

test.each([
  ["60s", 50, "30s"],
  ["auto", 50, "auto"],
  ["60s", 4, "3s"],
  ["3m", 100, "90s"],
  ["90s", 600, "90s"],
  ["30s", 20, "12s"],
])("a %s highlight of a %s s video is made %s long", (length, duration, fitted) => {
  expect(fitLength(length, duration)).toBe(fitted);
});

test.each([
  [null, 12, "12 stills"],
  [{ cutLength: "auto" }, 0, "a highlight"],
  [{ cutLength: "60s" }, 12, "a highlight of 1m and 12 stills"],
])("the summary of cut %j with %s stills is %s", (cut, stills, text) => {
  expect(runSummary(cut ? { id: "cut", name: "", cutShape: "source", joins: "cut", ...cut } : null, stills)).toBe(text);
});

test("the find-clips ask sends only what the kind offers, and own words only with AI", () => {
  const a = answers({ kind: "podcast", focus: "action", describe: "  the jokes ", count: 10 });
  expect(findAsk(a, false)).toEqual({ kind: "podcast", count: 10, focus: null, lookFor: null, length: "auto", fromS: null, toS: null, noPeople: false });
  expect(findAsk({ ...a, focus: "funny" }, true)).toMatchObject({ focus: "funny", lookFor: "the jokes" });
  expect(findAsk({ ...a, kind: "holiday" }, false).kind).toBeNull();
});

test("a cut with an extra cut runs twice, stills only in the first, the extra named after the video", () => {
  const a = answers({ make: "cut", stills: 12, cutLength: "60s", extraCuts: [{ id: "x", name: " Short ", cutLength: "30s", cutShape: "9:16", joins: "cut" }] });
  const cuts = cutsOf(a);
  expect(cuts.map((c) => c.id)).toEqual(["cut", "x"]);
  const ctx = { fileHash: "h", paths: ["/v.mp4"], answers: a, aiOn: false, videoName: "Trip", targets: [4], kit: null };
  const first = runRecord(ctx, cuts[0], 0, 12);
  const second = runRecord(ctx, cuts[1], 1, 12);
  expect(first).toMatchObject({ stills: 12, duration: "60s", targets: [4], featuring: "mostly", noCut: false, format: "source" });
  expect(first.name).toBeUndefined();
  expect(first.at).toBe("");
  expect(runRecord({ ...ctx, at: [3, 41.256] }, cuts[0], 0, 12).at).toBe("3.00,41.26");
  expect(second).toMatchObject({ stills: 0, duration: "30s", name: "Trip Short", format: "9:16" });
  expect(second.targets).toBeUndefined();
  expect(cutsOf({ ...a, make: "clips" })).toEqual([]);
});

test("runCuts starts each run through the tracker, stops at a failure and notes the first success", async () => {
  const a = answers({ make: "cut", stills: 6, extraCuts: [{ id: "x", name: "", cutLength: "30s", cutShape: "1:1", joins: "cut" }, { id: "y", name: "", cutLength: "90s", cutShape: "1:1", joins: "cut" }] });
  localStorage.setItem(projectKey("h"), JSON.stringify({ ...a, startedAt: 1 }));
  const started: RunRecord[] = [];
  const tracker = { start: async (r: RunRecord) => (started.push(r), started.length < 2), setBusyJob: () => {} };
  answerWith(async (cmd) => (cmd === "targets" ? [] : null));
  const ok = await runCuts({ fileHash: "h", paths: ["/v.mp4"], answers: a, aiOn: false, tracker, videoName: "V", kit: null }, cutsOf(a), 6);
  expect(ok).toBe(false);
  expect(started.map((r) => r.summary)).toEqual(["a highlight and 6 stills", "a highlight of 30s"]);
  expect(noCutSinceStart(projectAnswers("h", null)!)).toBe(false);
});

describe("a project's brand kit reaches its runs", () => {
  const kit = { id: "k1", name: "Shop", logo: "/brand/logo.png", logo_corner: "top-left", progress_bar: true, end_card: "card", highlight: "coral" };
  function backEnd(projectKits: Record<string, string>) {
    forgetClipLook();
    const sent: [string, any][] = [];
    answerWith((cmd, args) => {
      sent.push([cmd, args]);
      if (cmd === "settings") return { clip_style: { captions: "pop" }, brand_kits: [kit, { id: "k2", name: "Bare" }], project_kits: projectKits };
      if (cmd === "run_pipeline") return { ok: true };
      if (cmd === "targets") return [];
      return null;
    });
    return () => sent.filter(([c]) => c === "run_pipeline").map(([, a]) => a);
  }
  const settings = { advanced: { captions: true } };

  test("the first highlight is made with the kit, its logo, bar and card on, and keeps that look", async () => {
    const runs = backEnd({ h: "k1" });
    const a = answers({ make: "cut", stills: 0, cutShape: "9:16" });
    const tracker = new RunTracker(undefined, () => () => {});
    const ok = await startProject({ fileHash: "h", paths: ["/v.mp4"], answers: a, aiOn: false, tracker, videoName: "V", kit: projectRunKit("h", settings) });
    expect(ok).toBe(true);
    expect(runs()).toHaveLength(1);
    expect(runs()[0]).toMatchObject({ kit: "k1", format: "9:16", look: { logo: true, progressBar: true, endCard: true, captions: "pop", shape: "9:16" } });
    // Keep starts from the look the highlight was made with.
    expect(projectAnswers("h", null)?.cutLook).toMatchObject({ logo: true, progressBar: true, endCard: true });
    tracker.dispose();
  });

  test.each([
    ["made ahead", "k1", "k1"],
    ["with the main kit", undefined, null],
  ])("a run %s carries the project's kit", async (_what, own, want) => {
    const runs = backEnd(own ? { h: own } : {});
    const a = answers({ make: "cut", stills: 0 });
    const look = await projectRunKit("h", settings);
    await premakeRun({ fileHash: "h", paths: ["/v.mp4"], answers: a, aiOn: false, videoName: "V", kit: look }, cutsOf(a)[0], 0);
    expect(runs()[0].kit).toBe(want);
    expect(runs()[0].premake).toBe(true);
    if (!own) expect(runs()[0].look).toBeUndefined();
  });

  test("a kit without a logo turns on nothing of its own; a look the user made stays as made", async () => {
    backEnd({ h: "k2" });
    expect((await projectRunKit("h", settings)).look).toMatchObject({ logo: false, endCard: false, progressBar: false });
    backEnd({ h: "k1" });
    const stored = answers({ make: "cut", stills: 0, cutLook: { captions: "bold", logo: false, progressBar: false, endCard: false, music: null, shape: "1:1", frame: "fit" } });
    const started: RunRecord[] = [];
    const tracker = { start: async (r: RunRecord) => (started.push(r), true), setBusyJob: () => {} };
    await runCuts({ fileHash: "h", paths: ["/v.mp4"], answers: stored, aiOn: false, tracker, videoName: "V", kit: await projectRunKit("h", settings) }, cutsOf(stored), 0);
    expect(started[0]).toMatchObject({ kit: "k1", look: { logo: false, shape: "1:1" } });
  });
});

describe("the watch loop", () => {
  function backEnd(files: Record<string, number>, taken: string[]) {
    return async (cmd: string, args: any) => {
      switch (cmd) {
        case "watch_state":
          return { folder: "/watch", present: true };
        case "watch_scan":
          return Object.keys(files).filter((f) => !taken.includes(f));
        case "watch_done":
          taken.push(args.path);
          return null;
        case "probe_video":
          return { file_hash: `hash-${args.path}`, duration_s: files[args.path] };
        case "guess_kind":
          return { guess: null };
        case "targets":
          return [];
        default:
          return null;
      }
    };
  }

  test("takes one new video per look, counts the others waiting and skips one shorter than 30 s", async () => {
    const taken: string[] = [];
    answerWith(backEnd({ "/watch/a.mp4": 20, "/watch/b.mp4": 50, "/watch/c.mp4": 90 }, taken));
    setWatchState({ folder: "/watch", made: 0 });
    const started: RunRecord[] = [];
    const tracker = new RunTracker(undefined, () => () => {});
    tracker.start = async (r) => (started.push(r), true);
    const deps = { tracker, settings: () => ({}), knownHashes: () => new Set<string>(), onMade: () => {} };
    await watchTick(deps);
    expect(readWatchState().waiting).toBe(2);
    expect(taken).toEqual(["/watch/a.mp4"]);
    expect(started).toEqual([]);
    await watchTick(deps);
    expect(started).toHaveLength(1);
    expect(started[0]).toMatchObject({ paths: ["/watch/b.mp4"], duration: "auto" });
    expect(readWatchState()).toMatchObject({ made: 1, making: null, waiting: 1 });
    tracker.dispose();
  });

  test("starts nothing while a run is under way", async () => {
    const taken: string[] = [];
    answerWith(backEnd({ "/watch/b.mp4": 50 }, taken));
    setWatchState({ folder: "/watch" });
    const tracker = new RunTracker(undefined, () => () => {});
    tracker.setBusyJob("Finding clips");
    await watchTick({ tracker, settings: () => ({}), knownHashes: () => new Set(), onMade: () => {} });
    expect(taken).toEqual([]);
    tracker.dispose();
  });
});
