// The highlight and stills a set-up asks for beside its clips: started once
// per set-up, as soon as the clips are found (or a finding found none), by
// whoever gets there first, the finding itself or the clips face of a later
// visit, and never twice. It waits for the worker to be free and does not
// depend on which face, or which place, is showing meanwhile.

import { api } from "../api/commands";
import type { Settings, Timeline } from "../api/answers";
import { fileName } from "../lib/texts";
import { withoutExtension } from "../lib/names";
import { readClipJob, subscribeClipJob } from "./clipJob";
import { firstCutMoments, readList } from "./clips";
import { projectRunKit } from "./look";
import { cutsOf, noCutSinceStart, projectAnswers, runCuts, type Answers } from "./project";
import type { RunState, RunTracker } from "./runTracker";

const FIRST_CUT_KEY = (key: string) => `orvy-one-first-cut:${key}`;

// The set-ups whose first cut this page started (local storage may be out of reach).
const started = new Set<string>();

/** Forgets the first cuts this page started; for tests. */
export const forgetFirstCuts = () => started.clear();

/** The key of a project's set-up: its hash and when the set-up started. */
export const setUpKey = (fileHash: string, choices: Pick<Answers, "startedAt">) => `${fileHash}:${choices.startedAt ?? 0}`;

export function firstCutTaken(key: string): boolean {
  if (started.has(key)) return true;
  try {
    return localStorage.getItem(FIRST_CUT_KEY(key)) === "1";
  } catch {
    return false;
  }
}

function takeFirstCut(key: string): void {
  started.add(key);
  try {
    localStorage.setItem(FIRST_CUT_KEY(key), "1");
  } catch {
    // Remembered for this page only.
  }
}

/** The project has a run with a scene in its highlight. */
export const hasSelectedRun = (t: Timeline | null) => !!t && t.runId !== null && t.runId !== undefined && t.segments?.some((s) => s.selected);

/** The set-up asks for a highlight or stills that its project does not have yet. */
export const firstCutWanted = (choices: Answers | null): choices is Answers =>
  !!choices && (cutsOf(choices).length > 0 || choices.stills > 0) && noCutSinceStart(choices);

type Tracker = Pick<RunTracker, "start" | "setBusyJob" | "subscribe" | "snapshot">;

const busy = (run: RunState) => run.running || !!run.preparing || !!run.busyJob || !!readClipJob()?.running;

/** Waits until neither a run, a preparation, a busy job nor a clip job holds the worker. */
function whenFree(tracker: Tracker): Promise<void> {
  if (!busy(tracker.snapshot)) return Promise.resolve();
  return new Promise((resolve) => {
    const check = () => {
      if (busy(tracker.snapshot)) return;
      stopRun();
      stopJob();
      resolve();
    };
    const stopRun = tracker.subscribe(check);
    const stopJob = subscribeClipJob(check);
  });
}

export type FirstCutStart = {
  fileHash: string;
  /** The video's paths; nothing starts without them. */
  paths: string[];
  tracker: Tracker;
  /** The settings the answers, the kit and the AI are read from; asked for afresh when absent. */
  settings?: Settings | null;
  videoName?: string | null;
  /** The project has a highlight already; asked of its timeline when absent. */
  hasCut?: boolean;
};

/**
 * Starts the highlight and stills of the project's latest set-up once its
 * clips are found, unless they were started already, a highlight exists,
 * the set-up asks for neither, or a finding that was stopped or failed left
 * no clips. Answers whether it started them (and how that went).
 */
export async function startFirstCut(start: FirstCutStart): Promise<boolean> {
  const { fileHash, paths } = start;
  if (paths.length === 0) return false;
  const settings = start.settings !== undefined ? start.settings : await api.settings().then((s) => s, () => null);
  const choices = projectAnswers(fileHash, settings);
  if (!firstCutWanted(choices)) return false;
  const key = setUpKey(fileHash, choices);
  if (firstCutTaken(key)) return false;
  const hasCut = start.hasCut ?? (await api.timeline(fileHash).then(hasSelectedRun, () => false));
  if (hasCut) return false;
  const list = readList(await api.clips(fileHash).then((l) => l, () => null));
  if (!list) return false;
  const job = readClipJob();
  const findFailed = job?.fileHash === fileHash && job.kind === "find" && !job.running && (job.cancelled || job.ok === false);
  if (list.clips.length === 0 && findFailed) return false;
  await whenFree(start.tracker);
  // Meanwhile another start may have taken it, or a new set-up begun.
  const now = projectAnswers(fileHash, settings);
  if (firstCutTaken(key) || !firstCutWanted(now) || setUpKey(fileHash, now) !== key) return false;
  takeFirstCut(key);
  const picked = list.chosenBy?.picker === "ai" && choices.kind !== "holiday" && choices.kind !== "sport";
  const at = picked ? firstCutMoments(list.clips, choices.cutLength).map((t) => Number(t.toFixed(2))) : [];
  const videoName = start.videoName || (list.sources?.[0] ? withoutExtension(fileName(list.sources[0])) : "") || "Video";
  const kit = await projectRunKit(fileHash, settings);
  const aiOn = settings?.useApi === true && settings?.hasKey === true;
  return runCuts({ fileHash, paths, answers: choices, aiOn, tracker: start.tracker, videoName, at, kit }, cutsOf(choices), choices.stills);
}
