// A project's set-up answers: where they are kept, their defaults, and the
// one place where answers become work: a clip-finding job or one
// run_pipeline run per cut, started through the run tracker.

import { api } from "../api/commands";
import { errorText, fileName } from "../lib/texts";
import { withoutExtension } from "../lib/names";
import { FOCUS_BY_KIND, FOCUS_LABELS, highlightLengthLabel, kindOption, type Kind, type Make } from "../lib/options";
import { mapKind, normaliseCount, normaliseKinds } from "./answers";
import type { RunOutcome, Settings } from "../api/answers";
import { findClipsJob, readClipJob } from "./clipJob";
import { startFirstCut } from "./firstCut";
import { readWatchState, setWatchState } from "./watch";
import type { RunRecord, RunTracker } from "./runTracker";
import type { CutLook } from "../lib/look";

/**
 * The brand a project's runs carry: its kit's id (null for the main kit),
 * for a kit of its own the look its highlight takes when it has none stored
 * yet (the kit's logo, progress bar and end card on), and the brand
 * fingerprint of the project's look they are made with (none when unknown).
 */
export type RunKit = { id: string | null; look: CutLook | null; brand?: string | null };

export type ExtraCut = { id: string; name: string; cutLength: string; cutShape: string; joins: string };

export type Answers = {
  kind: Kind;
  make: Make;
  madeChosen: boolean;
  focus: string;
  describe: string;
  count: number;
  shape: string;
  length: string;
  captions: string;
  cutLength: string;
  stills: number;
  cutShape: string;
  pace: string;
  joins: string;
  extraCuts: ExtraCut[];
  name: string;
  fromS?: number | null;
  toS?: number | null;
  noPeople?: boolean;
  featuring?: string;
  mark?: boolean;
  cutLook?: Record<string, unknown> | null;
  /** The brand fingerprint the stored cut look was made with. */
  cutLookKit?: string | null;
  startedAt?: number;
  cutMadeAt?: number;
};

export const projectKey = (hash: string) => `orvy-one-project:${hash}`;
const GUESS_KEY = (hash: string) => `orvy-one-guess-v3:${hash}`;
const MADE_OPENED_KEY = (hash: string) => `orvy-one-made-opened:${hash}`;
const PER_PROJECT = ["orvy-one-project:", "orvy-one-names:", "orvy-one-dropped:", "orvy-one-guess:", "orvy-one-guess-v2:", "orvy-one-guess-v3:"];

/** A stored record: anything that is not a JSON object reads as nothing. */
export function readRecord(key: string): Record<string, any> | null {
  try {
    const text = localStorage.getItem(key);
    if (text === null) return null;
    const value = JSON.parse(text);
    return value && typeof value === "object" && !Array.isArray(value) ? value : null;
  } catch {
    return null;
  }
}

function writeRecord(key: string, value: unknown): void {
  try {
    localStorage.setItem(key, JSON.stringify(value));
  } catch {
    // Not remembered; nothing else depends on it.
  }
}

const isFocus = (v: unknown): v is string => typeof v === "string" && v in FOCUS_LABELS;

/** Old stored values read as today's. */
export function normaliseStored(record: Record<string, any>): Record<string, any> {
  const out = { ...record };
  if ("kind" in out) out.kind = mapKind(out.kind) ?? "vlog";
  if ("kinds" in out) out.kinds = normaliseKinds(Array.isArray(out.kinds) ? out.kinds.filter((k: unknown) => typeof k === "string") : []);
  if (out.focus === "opinions") out.focus = "";
  if (typeof out.count === "number") out.count = normaliseCount(out.count);
  if (out.shape === "source") out.shape = "16:9";
  if (out.length === "short") out.length = "60s";
  else if (out.length === "medium" || out.length === "long" || out.length === "any") out.length = "90s";
  if (out.captions === "subtitle") out.captions = "plain";
  return out;
}

/** The answers a new project starts from: the user's defaults over what the settings say. */
export function answerDefaults(settings: Settings | null): Answers {
  const stored = readRecord("orvy-one-defaults");
  const s = stored ? normaliseStored(stored) : null;
  const kind = mapKind(s?.kind) ?? (settings?.defaultMode === "creator" ? "podcast" : "holiday");
  const style = settings?.clipStyle ?? {};
  const storedStills = settings?.defaultStills;
  const stills =
    settings?.defaultOutput === "video" ? 0 : typeof storedStills === "number" && [0, 6, 12, 24].includes(storedStills) ? storedStills : 12;
  return {
    kind,
    make: s?.make === "clips" || s?.make === "cut" || s?.make === "both" ? s.make : kindOption(kind).make,
    madeChosen: s?.madeChosen === true,
    focus: isFocus(s?.focus) ? s.focus : "",
    describe: "",
    count: typeof s?.count === "number" ? s.count : 8,
    shape: typeof style.format === "string" ? style.format : "9:16",
    length: typeof style.length === "string" ? style.length : "auto",
    captions: typeof style.captions === "string" ? style.captions : "bold",
    cutLength: typeof settings?.defaultLength === "string" && settings.defaultLength ? settings.defaultLength : "auto",
    stills,
    cutShape: typeof settings?.advanced?.format === "string" && settings.advanced.format ? settings.advanced.format : "source",
    pace: typeof settings?.defaultPace === "string" ? settings.defaultPace : "",
    extraCuts: [],
    joins: settings?.defaultJoins === "cut" ? "cut" : "fade",
    name: "",
  };
}

const projectListeners = new Set<(hash: string) => void>();

/** Tells the listener whenever a project's answers change; returns the unsubscribe. */
export function subscribeProjectAnswers(listener: (hash: string) => void): () => void {
  projectListeners.add(listener);
  return () => projectListeners.delete(listener);
}

/** The project's stored answers over the defaults, or null when it has none. */
export function projectAnswers(hash: string, settings: Settings | null): Answers | null {
  const stored = readRecord(projectKey(hash));
  if (!stored || !("make" in stored)) return null;
  const merged = { ...answerDefaults(settings), ...normaliseStored(stored) } as Answers;
  if (merged.focus === "describe") merged.focus = "";
  return merged;
}

/** Merges a change into a project's stored answers (only once it has some). */
export function patchProjectAnswers(hash: string, patch: Partial<Answers>): void {
  const stored = readRecord(projectKey(hash));
  if (!stored || !("make" in stored)) return;
  writeRecord(projectKey(hash), { ...stored, ...patch });
  for (const listener of [...projectListeners]) listener(hash);
}

/** False only when a cut was made after the latest start. */
export function noCutSinceStart(answers: Partial<Answers>): boolean {
  return !(typeof answers.cutMadeAt === "number" && typeof answers.startedAt === "number" && answers.cutMadeAt > answers.startedAt);
}

/** Forgets everything this interface kept about a project. */
export function forgetProject(hash: string): void {
  try {
    for (const prefix of PER_PROJECT) localStorage.removeItem(prefix + hash);
    localStorage.removeItem(MADE_OPENED_KEY(hash));
  } catch {
    // Storage out of reach: nothing was kept either.
  }
}

export function madeOpened(hash: string): boolean {
  try {
    return localStorage.getItem(MADE_OPENED_KEY(hash)) === "1";
  } catch {
    return false;
  }
}

export function markMadeOpened(hash: string): void {
  try {
    localStorage.setItem(MADE_OPENED_KEY(hash), "1");
  } catch {
    // Not remembered.
  }
}

/** The kind Orvy guesses for a video, mapped onto the kinds the user works with. */
export async function guessProjectKind(hash: string, paths: string[]): Promise<Kind | null> {
  let record = readRecord(GUESS_KEY(hash));
  if (!record) {
    try {
      const answer = await api.guessKind(paths);
      record = { guess: typeof answer?.guess === "string" ? answer.guess : null };
      writeRecord(GUESS_KEY(hash), record);
    } catch {
      return null;
    }
  }
  if (typeof record.guess !== "string" || !record.guess) return null;
  return pickKind(record.guess, normaliseKinds(readRecord("orvy-one-defaults")?.kinds));
}

const TALKING: Kind[] = ["podcast", "interview"];

/** Maps a worker's guess onto the offered kinds (vlog when none are offered). */
export function pickKind(guess: string, offeredKinds: Kind[]): Kind {
  const offered = offeredKinds.length > 0 ? offeredKinds : (["vlog"] as Kind[]);
  const kind = mapKind(guess);
  if (!kind) return offered[0];
  if (offered.includes(kind)) return kind;
  if (TALKING.includes(kind)) return offered.find((k) => TALKING.includes(k)) ?? kind;
  return kind;
}

/** The focus to send: only one the kind offers. */
const offeredFocus = (answers: Answers): string | null =>
  FOCUS_BY_KIND[answers.kind]?.includes(answers.focus) ? answers.focus : null;

/** What find_clips is asked for. */
export function findAsk(answers: Answers, aiOn: boolean): Record<string, unknown> {
  const described = answers.describe.trim();
  return {
    kind: kindOption(answers.kind).clipKind,
    count: answers.count,
    focus: offeredFocus(answers),
    lookFor: aiOn && described ? described : null,
    length: answers.length,
    fromS: answers.fromS ?? null,
    toS: answers.toS ?? null,
    noPeople: answers.noPeople === true,
  };
}

export type Cut = { id: string; name: string; cutLength: string; cutShape: string; joins: string };

/** The cuts a start makes: none for clips only, else the highlight and the extra cuts. */
export function cutsOf(answers: Answers): Cut[] {
  if (answers.make === "clips") return [];
  return [
    { id: "cut", name: answers.name, cutLength: answers.cutLength, cutShape: answers.cutShape, joins: answers.joins },
    ...answers.extraCuts,
  ];
}

/** "a highlight of 1m and 12 stills", "12 stills", … */
export function runSummary(cut: Cut | null, stills: number): string {
  if (!cut) return `${stills} stills`;
  const head = cut.cutLength === "auto" ? "a highlight" : `a highlight of ${highlightLengthLabel(cut.cutLength)}`;
  return stills > 0 ? `${head} and ${stills} stills` : head;
}

export type RunContext = {
  fileHash: string;
  paths: string[];
  answers: Answers;
  aiOn: boolean;
  videoName: string;
  targets: number[];
  kit: RunKit | null;
  at?: number[];
};

/** The look a cut is made with: the stored one, else the kit's for that cut's shape, else none. */
function cutLookOf(ctx: RunContext, cut: Cut): Record<string, unknown> | null {
  if (ctx.answers.cutLook) return ctx.answers.cutLook;
  return ctx.kit?.look ? { ...ctx.kit.look, shape: cut.cutShape } : null;
}

/** One run_pipeline record: cut C at position i. */
export function runRecord(ctx: RunContext, cut: Cut | null, position: number, stills: number): RunRecord {
  const { answers } = ctx;
  const runStills = position === 0 ? stills : 0;
  const record: RunRecord = {
    summary: runSummary(cut, runStills),
    fileHash: ctx.fileHash,
    kit: ctx.kit?.id ?? null,
    paths: ctx.paths,
    duration: cut?.cutLength ?? answers.cutLength,
    preset: kindOption(answers.kind).preset,
    stills: runStills,
    useApi: ctx.aiOn,
    lookFor: ctx.aiOn ? answers.describe.trim() : "",
  };
  const focus = offeredFocus(answers);
  if (focus !== null) record.focus = focus;
  record.fast = false;
  record.noCut = cut === null;
  // The moments' times travel as one text: seconds with two decimals, joined by commas.
  record.at = (ctx.at ?? []).map((t) => t.toFixed(2)).join(",");
  record.onlyManual = false;
  if (answers.pace) record.pace = answers.pace;
  if (typeof answers.fromS === "number") record.fromS = answers.fromS;
  if (typeof answers.toS === "number") record.toS = answers.toS;
  if (cut?.id === "cut" && ctx.targets.length > 0) {
    record.targets = ctx.targets;
    record.featuring = answers.featuring || "mostly";
    if (answers.mark) record.mark = true;
  }
  if (answers.noPeople) record.noPeople = true;
  if (cut) {
    record.joins = cut.joins;
    const look = cutLookOf(ctx, cut);
    if (look) record.look = look;
    record.format = cut.cutShape;
  }
  const name = !cut
    ? ""
    : cut.id === "cut"
      ? cut.name.trim()
      : `${ctx.videoName} ${cut.name.trim() || highlightLengthLabel(cut.cutLength)}`;
  if (name) record.name = name;
  return record;
}

type Starter = Pick<RunTracker, "start" | "setBusyJob">;

async function targetIds(fileHash: string): Promise<number[]> {
  try {
    const list = await api.targets(fileHash);
    const items = Array.isArray(list) ? list : [];
    return items.map((t) => t?.id).filter((id: unknown): id is number => typeof id === "number");
  } catch {
    return [];
  }
}

/** Runs each cut (or a stills-only run) in order; stops at the first that fails. */
export type RunStart = { fileHash: string; paths: string[]; answers: Answers; aiOn: boolean; videoName: string; kit: RunKit | null; at?: number[] };

export async function runCuts(start: RunStart & { tracker: Starter }, cuts: Cut[], stills: number): Promise<boolean> {
  const runs: (Cut | null)[] = cuts.length > 0 ? cuts : stills > 0 ? [null] : [];
  if (runs.length === 0) return true;
  const targets = await targetIds(start.fileHash);
  const ctx: RunContext = { ...start, targets };
  for (let i = 0; i < runs.length; i++) {
    const record = runRecord(ctx, runs[i], i, stills);
    // The highlight made with the kit's look has that look from its start,
    // so Keep, opening the moment it is made, starts from it.
    if (i === 0 && runs[0]?.id === "cut" && !start.answers.cutLook && record.look)
      patchProjectAnswers(start.fileHash, { cutLook: record.look as Record<string, unknown> });
    const ok = await start.tracker.start(record);
    if (!ok) return false;
    // The highlight is made with the brand in effect now: a later change of
    // it (another kit for the video, a kit's colour) shows it changed since made.
    if (i === 0) patchProjectAnswers(start.fileHash, { cutMadeAt: Date.now(), ...(runs[0]?.id === "cut" && typeof start.kit?.brand === "string" ? { cutLookKit: start.kit.brand } : {}) });
  }
  return true;
}

/** Makes the first cut (or the stills alone) ahead, as a run the back end may displace. */
export async function premakeRun(start: RunStart, cut: Cut | null, stills: number): Promise<RunOutcome | null> {
  if (!cut && stills <= 0) return null;
  const targets = await targetIds(start.fileHash);
  const { summary: _summary, fileHash: _hash, kit, ...args } = runRecord({ ...start, targets }, cut, 0, stills);
  return api.runPipeline({ ...args, premake: true }, typeof kit === "string" ? kit : null);
}

/**
 * Stores the answers and starts the work they ask for: the clips, then the
 * highlight and stills beside them once the clips are found.
 */
export async function startProject(
  start: Omit<RunStart, "at" | "kit"> & { tracker: Starter & Pick<RunTracker, "subscribe" | "snapshot">; kit: RunKit | null | Promise<RunKit> },
): Promise<boolean> {
  const { cutMadeAt: _dropped, ...answers } = start.answers;
  writeRecord(projectKey(start.fileHash), { ...answers, startedAt: Date.now() });
  for (const listener of [...projectListeners]) listener(start.fileHash);
  await api.restoreRecents([start.fileHash], true).catch(() => {});
  if (answers.make !== "cut") {
    const finding = findClipsJob(start.paths, start.fileHash, (t) => start.tracker.setBusyJob(t), { ...findAsk(start.answers, start.aiOn), more: true });
    // The finding's own paths: the page may be anywhere, or reading the project anew, when it ends.
    void finding.then(() => startFirstCut({ fileHash: start.fileHash, paths: start.paths, tracker: start.tracker, videoName: start.videoName }));
    return true;
  }
  return runCuts({ ...start, kit: await start.kit }, cutsOf(start.answers), start.answers.stills);
}

/** A highlight length that fits a video of D seconds. */
export function fitLength(length: string, durationS: number): string {
  const seconds = (value: string) => (value.endsWith("m") ? parseFloat(value) * 60 : parseFloat(value));
  const tooLong = (value: string) => durationS > 0 && seconds(value) >= durationS - 1;
  if (length === "auto" || !tooLong(length)) return length;
  for (const candidate of ["3m", "90s", "60s", "30s"]) if (!tooLong(candidate)) return candidate;
  return `${Math.max(3, Math.floor(0.6 * durationS))}s`;
}

// ---- the watch loop ------------------------------------------------------

export type WatchDeps = {
  tracker: RunTracker;
  settings: () => Settings | null;
  knownHashes: () => Set<string>;
  onMade: () => void;
};

/** One look at the watched folder: takes at most one new video and makes a highlight of it. */
export async function watchTick(deps: WatchDeps): Promise<void> {
  const settings = deps.settings();
  const run = deps.tracker.snapshot;
  if (!settings || !readWatchState().folder || run.running || run.preparing || run.busyJob || readClipJob()?.running) return;
  let making: string | null = null;
  try {
    const state = await api.watchState();
    const folder = typeof state?.folder === "string" ? state.folder : null;
    const present = state?.present === true;
    if (!folder) {
      setWatchState({ folder: null, present: false, waiting: 0 });
      return;
    }
    const found: unknown = present ? await api.watchScan() : [];
    const videos = Array.isArray(found) ? found.filter((p): p is string => typeof p === "string") : [];
    setWatchState({ folder, present, waiting: Math.max(0, videos.length - 1) });
    const path = videos[0];
    if (!path) return;
    await api.watchDone(path);
    const probe = await api.probeVideo(path);
    if (deps.knownHashes().has(probe.fileHash) || !(probe.durationS >= 30)) return;
    making = fileName(path);
    setWatchState({ making, note: null });
    await api.noteOpened(probe.fileHash, path, probe.durationS).catch(() => {});
    const guessed = await guessProjectKind(probe.fileHash, [path]).catch(() => null);
    const base = answerDefaults(settings);
    const kind = guessed ?? base.kind;
    const answers: Answers = {
      ...base,
      kind,
      make: "cut",
      madeChosen: true,
      focus: "",
      describe: "",
      name: "",
      extraCuts: [],
      cutLength: fitLength(base.cutLength, probe.durationS),
    };
    const ok = await startProject({
      fileHash: probe.fileHash,
      paths: [path],
      answers,
      aiOn: false,
      tracker: deps.tracker,
      videoName: withoutExtension(fileName(path)) || "Video",
      // A video new to Orvy has no kit of its own yet.
      kit: null,
    });
    if (!ok) setWatchState({ note: `${making} couldn't be made into a highlight.` });
    else {
      setWatchState({ made: readWatchState().made + 1 });
      deps.onMade();
    }
  } catch (failure) {
    setWatchState({ note: `${making ?? "A video"} couldn't be made into a highlight. ${errorText(failure).slice(0, 160)}` });
  } finally {
    setWatchState({ making: null });
  }
}

/** Runs the watch loop: a first look after 4 s, then every 15 s, one look at a time. Returns the stop. */
export function startWatchLoop(deps: WatchDeps): () => void {
  let busy = false;
  let stopped = false;
  api.watchState().then(
    (state) => !stopped && setWatchState({ folder: typeof state?.folder === "string" ? state.folder : null, present: state?.present === true }),
    () => {},
  );
  const tick = async () => {
    if (busy || stopped) return;
    busy = true;
    try {
      await watchTick(deps);
    } finally {
      busy = false;
    }
  };
  let every: ReturnType<typeof setInterval> | null = null;
  const first = setTimeout(() => {
    void tick();
    every = setInterval(() => void tick(), 15_000);
  }, 4_000);
  return () => {
    stopped = true;
    clearTimeout(first);
    if (every) clearInterval(every);
  };
}
