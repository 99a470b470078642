// The one clip job (finding or saving clips) the interface follows at a time,
// kept globally so a view opened later still sees it, and the texts the
// keep-clips view shows about a clip list.

import { useSyncExternalStore } from "react";
import type { RunOutcome } from "../api/answers";
import { api } from "../api/commands";
import { onProgress, type ProgressEvent } from "../api/events";
import { clipsRoom } from "../lib/clipRoom";
import { errorText } from "../lib/texts";
import { parseMoments, type Moment } from "./runTracker";

export type ClipJob = {
  kind: "find" | "save";
  fileHash: string;
  stage: string | null;
  fraction: number | null;
  ranks: number[];
  savingStartS: number | null;
  savedStartS: number[];
  message: string | null;
  found?: Moment[];
  maybe?: Moment[];
  startedAt: number;
  running: boolean;
  error: string | null;
  finishedAt: number | null;
  ok: boolean | null;
  added: number | null;
  withoutPeople: boolean;
  cancelled: boolean;
};

const STAGES = { find: new Set(["probe", "analyse", "listen", "pick"]), save: new Set(["save"]) };

let job: ClipJob | null = null;
let cancelFlag = false;
const listeners = new Set<() => void>();

function set(next: ClipJob | null): void {
  job = next;
  for (const listener of [...listeners]) listener();
}
const patch = (change: Partial<ClipJob>) => job && set({ ...job, ...change });

export const readClipJob = (): ClipJob | null => job;

export function subscribeClipJob(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** Re-renders with every change of the clip job. */
export function useClipJob(): ClipJob | null {
  return useSyncExternalStore(subscribeClipJob, readClipJob, readClipJob);
}

function hear(event: ProgressEvent): void {
  if (!job?.running || !event || typeof event.stage !== "string") return;
  const { stage } = event;
  if (stage === "error") {
    patch({ error: typeof event.message === "string" ? event.message : null });
  } else if (stage === "done") {
    if (job.kind === "find") {
      patch({ added: typeof event.added === "number" ? event.added : job.added, withoutPeople: event.without_people === true });
    }
  } else if (STAGES[job.kind].has(stage)) {
    const fraction = typeof event.fraction === "number" ? event.fraction : stage === job.stage ? job.fraction : null;
    patch({
      stage,
      fraction,
      message: typeof event.message === "string" ? event.message : job.message,
      found: parseMoments(event.found) ?? job.found,
      maybe: parseMoments(event.maybe) ?? job.maybe,
      savingStartS: typeof event.clip_start_s === "number" ? event.clip_start_s : job.savingStartS,
      savedStartS: typeof event.saved_start_s === "number" ? [...job.savedStartS, event.saved_start_s] : job.savedStartS,
    });
  }
}

type Listen = (listener: (event: ProgressEvent) => void) => () => void;

async function runJob(
  kind: "find" | "save",
  fileHash: string,
  ranks: number[],
  busy: string,
  call: () => Promise<RunOutcome>,
  failureText: string,
  setBusy: (text: string | null) => void,
  listen: Listen,
  now: () => number,
): Promise<void> {
  if (job?.running) return;
  cancelFlag = false;
  set({
    kind, fileHash, stage: null, fraction: null, ranks, savingStartS: null, savedStartS: [], message: null,
    startedAt: now(), running: true, error: null, finishedAt: null, ok: null, added: null, withoutPeople: false, cancelled: false,
  });
  setBusy(busy);
  const stop = listen(hear);
  let answer: RunOutcome | null = null;
  let failure: unknown = undefined;
  let failed = false;
  try {
    answer = await call();
  } catch (error) {
    failed = true;
    failure = error;
  } finally {
    stop();
    setBusy(null);
  }
  const cancelled = cancelFlag;
  const ok = !failed && answer?.ok === true && !cancelled;
  let error: string | null = null;
  if (!cancelled) {
    if (failed) error = errorText(failure) || failureText;
    else if (answer?.ok === false) error = job?.error || failureText;
  }
  patch({ running: false, savingStartS: null, finishedAt: now(), cancelled, ok, error });
}

export type JobOptions = { listen?: Listen; now?: () => number };

/** Finds clips in a video, followed as the clip job. */
export function findClipsJob(paths: string[], fileHash: string, setBusy: (t: string | null) => void, ask: Record<string, unknown> | null, o: JobOptions = {}) {
  return runJob("find", fileHash, [], "Orvy is finding clips", () => api.findClips(paths, ask),
    "Orvy couldn't find clips in this video. Try again in a moment.", setBusy, o.listen ?? onProgress, o.now ?? Date.now);
}

export type SaveOptions = { format?: string | null; captions?: string | null; kit?: string | null };

/** Saves the clips of the given ranks, followed as the clip job. */
export function saveClipsJob(paths: string[], fileHash: string, ranks: number[], setBusy: (t: string | null) => void, options: SaveOptions = {}, o: JobOptions = {}) {
  const failure = ranks.length === 1 ? "Orvy couldn't save that clip. Try again in a moment." : "Orvy couldn't save those clips. Try again in a moment.";
  return runJob("save", fileHash, ranks, "Orvy is saving clips", () => api.saveClips(paths, ranks, options.format, options.captions, fileHash, options.kit),
    failure, setBusy, o.listen ?? onProgress, o.now ?? Date.now);
}

/** Stops the running clip job. */
export async function cancelClipJob(): Promise<void> {
  if (!job?.running) return;
  cancelFlag = true;
  await api.cancelRun().catch(() => {});
}

export const clearClipJobError = () => job && !job.running && patch({ error: null });
export const clearClipJobAdded = () => job && !job.running && patch({ added: null });
export const forgetClipJob = (fileHash: string) => job && !job.running && job.fileHash === fileHash && set(null);

type ClipLike = { mine?: boolean; score?: unknown; startS: number; new?: boolean };
type ClipList = {
  asked?: { count?: number; more?: boolean; look_for?: string | null; length?: string | null; from_s?: number | null; to_s?: number | null } | null;
  durationS?: number;
  clips?: ClipLike[];
};

export type FindingStep = { name: string; state: "done" | "live" | "waiting" };

// A finding's three steps and their share of the bar: watching (stages probe
// and analyse) to 0.55, listening and transcribing (listen) to 0.9, finding
// the moments (pick) to the end.
const FINDING_STEPS = [
  { name: "Watching the video", stages: ["probe", "analyse"], from: 0, to: 0.55 },
  { name: "Listening and transcribing", stages: ["listen"], from: 0.55, to: 0.9 },
  { name: "Finding the moments", stages: ["pick"], from: 0.9, to: 1 },
];

/** Where a find job stands: its steps and how far along the bar it is (0..1). */
export function findingView(j: Pick<ClipJob, "stage" | "fraction" | "message"> | null): { steps: FindingStep[]; fraction: number } {
  const at = FINDING_STEPS.findIndex((step) => j?.stage && step.stages.includes(j.stage));
  const step = at >= 0 ? FINDING_STEPS[at] : null;
  let inside = typeof j?.fraction === "number" && Number.isFinite(j.fraction) ? Math.min(1, Math.max(0, j.fraction)) : 0;
  if (j?.stage === "probe") inside = 0;
  if (j?.message === "making the previews") inside = 0.5;
  return {
    steps: FINDING_STEPS.map((s, i) => ({ name: s.name, state: at < 0 || i > at ? "waiting" : i < at ? "done" : "live" })),
    fraction: step ? step.from + (step.to - step.from) * inside : 0,
  };
}

/**
 * "<n> of <count> found[ for “<what>”]." when fewer clips came than were
 * asked for, counting no more than the video (or the part of it used) has
 * room for, as Set up promised them: a 20 s video asked for 5 promises 1.
 * `trimmed`: clips are trimmed down to their words.
 */
export function clipCountText(list: ClipList | null, trimmed = false): string | null {
  const asked = list?.asked;
  if (!asked || !(typeof asked.count === "number" && asked.count >= 1) || asked.more) return null;
  const n = (list?.clips ?? []).filter((c) => !c.mine).length;
  const room = askedRoom(list, trimmed);
  const count = room === null ? asked.count : Math.min(asked.count, room);
  if (n === 0 || n >= count) return null;
  const lookFor = typeof asked.look_for === "string" ? asked.look_for.trim() : "";
  return lookFor ? `${n} of ${count} found for \u201c${lookFor}\u201d.` : `${n} of ${count} found.`;
}

/** The clips the stretch a finding looked at has room for (null: no bound). */
function askedRoom(list: ClipList | null, trimmed: boolean): number | null {
  const asked = list?.asked;
  const duration = typeof list?.durationS === "number" && list.durationS > 0 ? list.durationS : null;
  const from = typeof asked?.from_s === "number" ? Math.max(0, asked.from_s) : 0;
  const to = typeof asked?.to_s === "number" ? (duration === null ? asked.to_s : Math.min(asked.to_s, duration)) : duration;
  if (to === null || typeof asked?.length !== "string") return null;
  return clipsRoom(Math.max(0, to - from), asked.length, trimmed);
}

/** What a finished find that added nothing says. */
export function noNewClipsText(j: ClipJob | null): string | null {
  if (!j || j.kind !== "find" || j.running || !j.ok || j.added !== 0) return null;
  return j.withoutPeople ? "No new clips without people on screen." : "No new clips.";
}

/** Said of a calm video whose best clip scores below 0.4. */
export function calmVideoText(clips: ClipLike[]): string | null {
  const scores = clips.map((c) => c.score).filter((s): s is number => typeof s === "number");
  if (scores.length === 0 || Math.max(...scores) >= 0.4) return null;
  return "No stand-out moments in this video, so these are its strongest. Scores compare against every kind of video, so a calm one scores low.";
}

/** Clips in shot order, or new ones first, each keeping its place otherwise. */
export function clipOrder<T extends ClipLike>(clips: T[], order: string): T[] {
  const indexed = clips.map((clip, index) => ({ clip, index }));
  indexed.sort((a, b) =>
    order === "shot"
      ? a.clip.startS - b.clip.startS || a.index - b.index
      : Number(!!b.clip.new) - Number(!!a.clip.new) || a.index - b.index,
  );
  return indexed.map((x) => x.clip);
}

