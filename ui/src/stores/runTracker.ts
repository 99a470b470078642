// Follows the one analysis run and the one preparation the interface may have
// under way: starts them, hears their progress events, counts their time,
// cancels them, and keeps the runs that finished.

import { useSyncExternalStore } from "react";
import type { RunOutcome } from "../api/answers";
import { api } from "../api/commands";
import { errorText } from "../lib/texts";
import { onProgress, type ProgressEvent } from "../api/events";
import { locateStage } from "./runSteps";

export type RunJob = { id: number; fileHash: string; sourcePath: string; summary: string };
export type Moment = { title: string | null; startS: number; endS: number };
export type FinishedRun = {
  id: number;
  fileHash: string;
  sourcePath: string;
  name: string;
  summary: string;
  seen: boolean;
};

export type RunState = {
  job: RunJob | null;
  running: boolean;
  progress: ProgressEvent | null;
  maybe: { startS: number; endS: number }[];
  firstStep: number | null;
  elapsedS: number;
  sinceProgressS: number;
  error: string | null;
  log: string[];
  result: string | null;
  outputs: { cut?: string; stills?: string };
  /** The cut and its record are written; the run goes on hearing the rest of the video. */
  cutReady: boolean;
  draft: string | null;
  draftAt: number | null;
  cost: number | null;
  finished: FinishedRun[];
  dismissedThrough: number;
  busyJob: string | null;
  preparing: { fileHash: string; sourcePath: string } | null;
  prepareProgress: ProgressEvent | null;
  prepareElapsedS: number;
};

/** A run to start: its one-line summary, file hash and brand kit (null the main kit), then the run_pipeline arguments. */
export type RunRecord = { summary: string; fileHash: string; paths: string[]; kit?: string | null; [arg: string]: unknown };

export type TrackerClock = {
  now: () => number;
  every: (ms: number, tick: () => void) => () => void;
};

const pageClock: TrackerClock = {
  now: () => Date.now(),
  every: (ms, tick) => {
    const id = setInterval(tick, ms);
    return () => clearInterval(id);
  },
};

const LOG_LIMIT = 60;
const FIRST_STEP_WINDOW_MS = 1500;
const PREPARE_STAGES = new Set(["probe", "proxy", "strip", "peaks"]);
const IGNORED_IN_RUN = new Set(["proxy", "strip", "peaks", "match"]);

/** Reads a list of moments from an event; anything but a list gives nothing. */
export function parseMoments(value: unknown): Moment[] | null {
  if (!Array.isArray(value)) return null;
  const moments: Moment[] = [];
  for (const item of value) {
    if (!item || typeof item !== "object") continue;
    const { start_s: startS, end_s: endS, title } = item as Record<string, unknown>;
    if (typeof startS !== "number" || typeof endS !== "number") continue;
    const trimmed = typeof title === "string" ? title.trim() : "";
    moments.push({ title: trimmed || null, startS, endS });
  }
  return moments;
}

const baseName = (path: string) => path.split(/[\\/]/).pop() ?? path;

/** The name of a finished run: the first file's name, or "<name> +n" for several files. */
export function runName(paths: string[]): string {
  const first = baseName(paths[0] ?? "");
  if (paths.length < 2) return first;
  const dot = first.lastIndexOf(".");
  return `${dot > 0 ? first.slice(0, dot) : first} +${paths.length - 1}`;
}

const initialState = (): RunState => ({
  job: null,
  running: false,
  progress: null,
  maybe: [],
  firstStep: null,
  elapsedS: 0,
  sinceProgressS: 0,
  error: null,
  log: [],
  result: null,
  outputs: {},
  cutReady: false,
  draft: null,
  draftAt: null,
  cost: null,
  finished: [],
  dismissedThrough: 0,
  busyJob: null,
  preparing: null,
  prepareProgress: null,
  prepareElapsedS: 0,
});

export class RunTracker {
  private state: RunState = initialState();
  private readonly listeners = new Set<() => void>();
  private counter = 0;
  private active = false;
  private reported = false;
  private startedAt = 0;
  private lastEventAt = 0;
  private prepareStartedAt = 0;
  private lastFinished = 0;
  private stopTicking: (() => void) | null = null;
  private stopPrepareTicking: (() => void) | null = null;
  private readonly unlisten: () => void;

  constructor(
    private readonly clock: TrackerClock = pageClock,
    listen: (listener: (event: ProgressEvent) => void) => () => void = onProgress,
  ) {
    this.unlisten = listen((event) => this.hear(event));
  }

  get snapshot(): RunState {
    return this.state;
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  getSnapshot = (): RunState => this.state;

  /** Stops hearing events and counting time. */
  dispose(): void {
    this.unlisten();
    this.stopTicking?.();
    this.stopPrepareTicking?.();
  }

  private set(patch: Partial<RunState>): void {
    this.state = { ...this.state, ...patch };
    for (const listener of [...this.listeners]) listener();
  }

  private hear(event: ProgressEvent): void {
    if (!event || typeof event.stage !== "string") return;
    const { stage } = event;
    if (this.state.preparing && PREPARE_STAGES.has(stage)) this.set({ prepareProgress: event });
    if (!this.active) return;
    const now = this.clock.now();
    this.lastEventAt = now;
    const patch: Partial<RunState> = { sinceProgressS: 0 };
    if (stage === "error") {
      patch.error = typeof event.message === "string" && event.message ? event.message : "That didn't work.";
    } else if (stage === "log") {
      if (typeof event.message === "string" && event.message) {
        patch.log = [...this.state.log, event.message].slice(-LOG_LIMIT);
      }
    } else if (IGNORED_IN_RUN.has(stage) || (stage === "detect" && !this.reported)) {
      // Preparation and matching stages belong to other jobs.
    } else if (stage === "draft") {
      if (typeof event.path === "string") {
        patch.draft = event.path;
        patch.draftAt = now;
      }
    } else {
      if (stage !== "detect") this.reported = true;
      if (typeof event.cost_usd === "number") patch.cost = event.cost_usd;
      if (stage === "done" || stage === "ready") {
        if (stage === "ready") patch.cutReady = true;
        patch.outputs = {
          ...(typeof event.cut_path === "string" ? { cut: event.cut_path } : {}),
          ...(typeof event.stills_dir === "string" ? { stills: event.stills_dir } : {}),
        };
      }
      patch.progress = event;
      const moments = parseMoments(event.maybe);
      if (moments) patch.maybe = moments.map(({ startS, endS }) => ({ startS, endS }));
      if (this.state.firstStep === null || now - this.startedAt < FIRST_STEP_WINDOW_MS) {
        const spot = locateStage(stage);
        if (spot) patch.firstStep = spot.step;
      }
    }
    this.set(patch);
  }

  private tick = (): void => {
    if (!this.state.running) return;
    const now = this.clock.now();
    this.set({
      elapsedS: Math.floor((now - this.startedAt) / 1000),
      sinceProgressS: Math.floor((now - this.lastEventAt) / 1000),
    });
  };

  /** Starts a run through run_pipeline and follows it; answers whether it succeeded. */
  async start(record: RunRecord): Promise<boolean> {
    const { summary, fileHash, kit, ...args } = record;
    const paths = Array.isArray(args.paths) ? (args.paths as string[]) : [];
    const id = ++this.counter;
    this.active = true;
    this.reported = false;
    this.startedAt = this.lastEventAt = this.clock.now();
    this.set({
      elapsedS: 0,
      sinceProgressS: 0,
      job: { id, fileHash, sourcePath: paths[0] ?? "", summary },
      running: true,
      error: null,
      result: null,
      log: [],
      outputs: {},
      cutReady: false,
      draft: null,
      draftAt: null,
      cost: null,
      progress: null,
      maybe: [],
      firstStep: null,
    });
    this.stopTicking?.();
    this.stopTicking = this.clock.every(1000, this.tick);
    let ok = false;
    try {
      const answer = await api.runPipeline({ ...args, fileHash }, kit ?? null);
      ok = answer?.ok === true;
      // A run stopped or failed while hearing the rest keeps the cut it had
      // already written and recorded: it is made all the same.
      const made = ok || (this.state.job?.id === id && this.state.cutReady);
      if (made) {
        this.lastFinished = id;
        const entry: FinishedRun = { id, fileHash, sourcePath: paths[0] ?? "", name: runName(paths), summary, seen: false };
        this.set({ result: summary, finished: [entry, ...this.state.finished.filter((f) => f.fileHash !== fileHash)] });
      }
      if (!ok && answer?.detail !== "cancelled") {
        this.set({ error: answer?.detail || `Orvy stopped partway (code ${answer?.code}).` });
      }
    } catch (failure) {
      this.set({ error: errorText(failure) });
    } finally {
      if (this.state.job?.id === id) {
        this.active = false;
        this.stopTicking?.();
        this.stopTicking = null;
        this.set({ running: false });
      }
    }
    return ok;
  }

  /** Asks the back end to stop the run. */
  async cancel(): Promise<void> {
    const wasActive = this.active;
    this.active = false;
    try {
      await api.cancelRun();
    } catch (failure) {
      this.active = wasActive;
      this.set({ error: `Orvy couldn't stop that run. ${errorText(failure)}` });
      return;
    }
    this.stopTicking?.();
    this.stopTicking = null;
    this.set({ running: false, progress: null });
  }

  reset(): void {
    this.set({ job: null, progress: null, error: null, result: null, draft: null, draftAt: null, cost: null, outputs: {}, cutReady: false });
  }

  /** Prepares a video's media, showing its progress unless a preparation is already under way. */
  async prepare(paths: string[], fileHash: string, force = false): Promise<RunOutcome> {
    if (this.state.preparing) return api.prepareMedia(paths, force);
    this.prepareStartedAt = this.clock.now();
    this.set({ preparing: { fileHash, sourcePath: paths[0] ?? "" }, prepareProgress: null, prepareElapsedS: 0 });
    this.stopPrepareTicking = this.clock.every(1000, () =>
      this.set({ prepareElapsedS: Math.floor((this.clock.now() - this.prepareStartedAt) / 1000) }),
    );
    try {
      return await api.prepareMedia(paths, force);
    } finally {
      this.stopPrepareTicking?.();
      this.stopPrepareTicking = null;
      this.set({ preparing: null });
    }
  }

  markSeen(fileHash: string): void {
    if (!this.state.finished.some((f) => f.fileHash === fileHash && !f.seen)) return;
    this.set({ finished: this.state.finished.map((f) => (f.fileHash === fileHash ? { ...f, seen: true } : f)) });
  }

  dismissSession(): void {
    this.set({ dismissedThrough: this.lastFinished });
  }

  setBusyJob(text: string | null): void {
    this.set({ busyJob: text });
  }
}

/** Re-renders with every change of the tracker. */
export function useRunState(tracker: RunTracker): RunState {
  return useSyncExternalStore(tracker.subscribe, tracker.getSnapshot, tracker.getSnapshot);
}

declare global {
  interface Window {
    __ORVY_RUNS__?: { start: (record: RunRecord) => Promise<boolean>; cancel: () => Promise<void> };
  }
}

/**
 * Lets page scripts (and browser tests) start and stop a run through the
 * page's own tracker, so the interface follows it as it follows its own. It
 * grants nothing new: any script on the page can already call run_pipeline.
 */
export function exposeRunTracker(tracker: RunTracker): void {
  if (window.__ORVY_RUNS__) return;
  Object.defineProperty(window, "__ORVY_RUNS__", {
    value: Object.freeze({ start: (record: RunRecord) => tracker.start(record), cancel: () => tracker.cancel() }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
}
