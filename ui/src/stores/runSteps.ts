// How far a run has come: its four steps with their weights, the overall
// fraction and the time-left text, all worked out from one progress event.

import type { ProgressEvent } from "../api/events";

// A labelled stage counts its step whole, unless it is `partial`: then the
// step counts as far as the stage's own fraction (the words of the rest of the
// video, heard after the cut is written, fill the last step again).
type Step = { name: string; stages: string[]; labelled: Record<string, string>; partial?: string[]; weight: number };

export const RUN_STEPS: readonly Step[] = [
  {
    name: "Watching",
    stages: ["probe", "analyse"],
    labelled: { detect: "Looking for the people you picked" },
    weight: 14,
  },
  { name: "Choosing moments", stages: ["candidates", "rank", "select"], labelled: {}, weight: 4 },
  { name: "Making the highlight", stages: ["assemble"], labelled: {}, weight: 1 },
  {
    name: "Pulling stills",
    stages: ["stills"],
    labelled: { ready: "Hearing the rest of the video", transcribe: "Hearing the rest of the video" },
    partial: ["ready", "transcribe"],
    weight: 2,
  },
];

const TOTAL_WEIGHT = 21;

export type StepState = "done" | "waiting" | "live";
export type StepView = { name: string; note: string; fraction: number; state: StepState };
export type ProgressView = { overall: number; steps: StepView[]; remainingS: number | null };

export type StageSpot = { step: number; position: number; label: string | null };

/** The step a stage belongs to, its place among the step's ordinary stages (-1 when labelled), its own label. */
export function locateStage(stage: string): StageSpot | null {
  for (let step = 0; step < RUN_STEPS.length; step++) {
    const { stages, labelled } = RUN_STEPS[step];
    const position = stages.indexOf(stage);
    if (position >= 0) return { step, position, label: null };
    if (stage in labelled) return { step, position: -1, label: labelled[stage] };
  }
  return null;
}

const done = (name: string): StepView => ({ name, note: "done", fraction: 1, state: "done" });
const waiting = (name: string): StepView => ({ name, note: "waiting", fraction: 0, state: "waiting" });

// The worker ends its watching with the shots it counted, told as the detect
// stage ("7 shots"); only a run that looks for people goes on in that stage.
// The count is the end of watching, not a look for people nobody picked.
const SHOTS_COUNTED = /^\d+ shots?$/;

function asWatched(event: ProgressEvent | null): ProgressEvent | null {
  if (event?.stage !== "detect" || typeof event.message !== "string" || !SHOTS_COUNTED.test(event.message)) return event;
  return { ...event, stage: "analyse", fraction: 1 };
}

/** The steps and overall fraction for an event, `elapsedS` into the run, counting from `firstStep`. */
export function progressView(reported: ProgressEvent | null, elapsedS: number, firstStep = 0): ProgressView {
  const event = asWatched(reported);
  if (event?.stage === "done") {
    return { overall: 1, steps: RUN_STEPS.map((s) => done(s.name)), remainingS: null };
  }
  const spot = event ? locateStage(event.stage) : null;
  const shares: number[] = [];
  const steps = RUN_STEPS.map((step, index) => {
    if (!spot || index > spot.step) {
      shares.push(0);
      return waiting(step.name);
    }
    if (index < spot.step) {
      shares.push(1);
      return done(step.name);
    }
    const f = typeof event?.fraction === "number" && Number.isFinite(event.fraction) ? event.fraction : 0;
    let y: number;
    if (spot.position < 0) {
      y = Math.min(1, f);
      shares.push(step.partial?.includes(event?.stage ?? "") ? y : 1);
    } else {
      y = Math.min(1, (spot.position + f) / step.stages.length);
      shares.push(y);
    }
    return { name: spot.label ?? step.name, note: `${Math.round(y * 100)}%`, fraction: y, state: "live" as const };
  });
  let counted = 0;
  let before = 0;
  RUN_STEPS.forEach((step, index) => {
    if (index < firstStep) before += step.weight;
    else counted += shares[index] * step.weight;
  });
  const divisor = TOTAL_WEIGHT - before || 1;
  const overall = Math.min(1, counted / divisor);
  const remainingS = overall > 0.05 && elapsedS > 4 ? Math.round((elapsedS * (1 - overall)) / overall) : null;
  return { overall, steps, remainingS };
}

const HEARING_STAGES = ["ready", "transcribe"];

/**
 * What is heard once the cut is written (stages `ready` and `transcribe`):
 * the rest of the video for the timeline, or, when nothing was heard before
 * (the events say `hears: "cut"`), only the highlight, for the words written
 * beside it. The quiet lines' words and how far it has come; null for every
 * other event.
 */
export function hearingView(event: ProgressEvent | null): { label: string; fraction: number; why: string } | null {
  if (!event || !HEARING_STAGES.includes(event.stage)) return null;
  const f = event.stage === "transcribe" && typeof event.fraction === "number" && Number.isFinite(event.fraction) ? event.fraction : 0;
  const fraction = Math.min(1, Math.max(0, f));
  if (event.hears === "cut") return { label: "Hearing the highlight's words", fraction, why: "For the subtitle file beside it." };
  return { label: locateStage(event.stage)?.label ?? "Hearing the rest of the video", fraction, why: "For the timeline and the scene titles." };
}

/** The overall fraction of one event. */
export function overallOf(event: ProgressEvent | null): number {
  return progressView(event, 0).overall;
}

/** "nearly done", "under a minute left", "about N minutes left"; null for no estimate. */
export function timeLeftText(remainingS: number | null): string | null {
  if (remainingS === null) return null;
  if (remainingS < 8) return "nearly done";
  if (remainingS < 75) return "under a minute left";
  const minutes = Math.round(remainingS / 60);
  return `about ${minutes} ${minutes === 1 ? "minute" : "minutes"} left`;
}

const PREPARE_LABELS: Record<string, string> = { probe: "Reading", proxy: "Preview", strip: "Frames", peaks: "Audio" };

/** The label of a stage of preparing a video, or null. */
export function prepareLabel(stage: string | null | undefined): string | null {
  return (stage && PREPARE_LABELS[stage]) || null;
}

/** Whole seconds as m:ss. */
export function minutesSeconds(s: number): string {
  const whole = Math.max(0, Math.floor(s));
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, "0")}`;
}
