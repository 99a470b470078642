// The rules of the highlight and stills faces: what a scene is called, which
// scenes are in the highlight and which are candidates, what each edit sends
// and how it is undone, and the words the faces show. Pure, so tables test it.

import { clockTime, durationText } from "../../../lib/texts";
import { CAPTION_STYLES } from "../../../lib/options";
import { madeLengthText } from "../../../lib/lengths";
import { END_CARD_S } from "../../../lib/look";

/** A moment of a run's cut, as `results` lists it. */
export type CutClip = {
  id: number;
  startS: number;
  endS: number;
  kept?: boolean | null;
  marked?: boolean;
  trimmed?: boolean;
  added?: boolean;
};

export type StillRecord = { id: number; timeS: number; path: string | null; kept?: boolean | null; added?: boolean };

export type Scene = {
  key: string;
  id: number;
  startS: number;
  endS: number;
  kept: boolean;
  mine: boolean;
  trimmed: boolean;
  title: string;
};

const words = (text: string | null | undefined) => (text ?? "").split(/\s+/).filter(Boolean);

/** "Your moment at 1:05" for an own moment; else its first words, or "The moment at 1:05". */
export function sceneTitle(clip: Pick<CutClip, "startS" | "marked">, transcript: string | null | undefined): string {
  const at = clockTime(clip.startS);
  if (clip.marked) return `Your moment at ${at}`;
  const said = words(transcript);
  if (said.length > 9) return `${said.slice(0, 9).join(" ")}…`;
  if (said.length >= 3) return said.join(" ");
  return `The moment at ${at}`;
}

/** Every moment of the run as a scene, its transcript found by id. */
export function scenesOf(clips: CutClip[] | null | undefined, transcripts: ReadonlyMap<number, string | null>): Scene[] {
  return (clips ?? []).map((c) => ({
    key: String(c.id),
    id: c.id,
    startS: c.startS,
    endS: c.endS,
    kept: c.kept !== false,
    mine: c.marked === true,
    trimmed: c.trimmed === true,
    title: sceneTitle(c, transcripts.get(c.id)),
  }));
}

const byStart = (a: { startS: number }, b: { startS: number }) => a.startS - b.startS;

/** The kept scenes, in the order they were filmed. */
export const highlightScenes = (scenes: Scene[]) => scenes.filter((s) => s.kept).sort(byStart);

/**
 * The scene the side panel shows: the chosen one while it is in the
 * highlight; once it is left out, the kept scene that comes next in the video
 * (else the last one); with nothing chosen, the first. Null without kept scenes.
 */
export function shownScene(kept: Scene[], scenes: Scene[], key: string | null): Scene | null {
  const chosen = kept.find((s) => s.key === key);
  if (chosen) return chosen;
  const left = scenes.find((s) => s.key === key);
  if (left) return kept.find((s) => s.startS >= left.startS) ?? kept[kept.length - 1] ?? null;
  return kept[0] ?? null;
}

/** Scenes left out that Orvy picked (own moments left out are gone), in the order they were filmed. */
export const candidateScenes = (scenes: Scene[]) => scenes.filter((s) => !s.kept && !s.mine).sort(byStart);

export const sceneLength = (s: { startS: number; endS: number }) => Math.max(0, s.endS - s.startS);

/** The kept length of the highlight. */
export const keptSeconds = (scenes: Scene[]) => highlightScenes(scenes).reduce((sum, s) => sum + sceneLength(s), 0);

/** "Highlight, 3 scenes". */
export const highlightHeading = (n: number) => `Highlight, ${n} ${n === 1 ? "scene" : "scenes"}`;

/** "1:05 in the video · 4.0s · Picked by Orvy · Trimmed". */
export function sceneLine(s: Scene): string {
  const who = s.mine ? "Added by you" : "Picked by Orvy";
  return `${clockTime(s.startS)} in the video · ${durationText(sceneLength(s))} · ${who}${s.trimmed ? " · Trimmed" : ""}`;
}

/**
 * The highlight's length against what the run asked for: its words, the red
 * overrun, and the meter's fill. A length Orvy chose itself (Auto) is no
 * ask: nothing runs over it.
 */
export function lengthLine(kept: number, asked: number | null | undefined, auto = false): { text: string; over: string | null; fill: number } {
  if (auto) return { text: durationText(kept), over: null, fill: kept > 0 ? 1 : 0 };
  const text = durationText(kept) + (asked && asked > 0 ? ` of ${durationText(asked)}` : "");
  const overBy = asked && asked > 0 ? kept - asked : 0;
  const over = overBy > 0.5 ? `, ${Math.round(overBy)}s over` : null;
  const fill = asked && asked > 0 ? Math.min(1, kept / asked) : kept > 0 ? 1 : 0;
  return { text, over, fill };
}

// ---- edits ---------------------------------------------------------------

/** The edits of the highlight face, each sent through one command and undone through another. */
export type CutStep =
  | { command: "remove_from_cut" | "restore_to_cut" | "unmark_in_cut" | "replace_in_cut"; id: number }
  | { command: "trim_in_cut"; id: number; startS: number; endS: number }
  | { command: "add_to_cut"; runId: number; startS: number; endS: number };

export type EditAction =
  | { kind: "remove"; scene: Scene }
  | { kind: "bring back"; scene: Scene }
  | { kind: "trim"; scene: Scene; startS: number; endS: number }
  | { kind: "add"; startS: number; endS: number }
  | { kind: "replace"; scene: Scene }
  | { kind: "only mine"; scenes: Scene[] };

export type EditPlan = {
  /** The commands the edit sends, in order. */
  steps: CutStep[];
  label: string;
  /**
   * The undo's commands, once the edit's answers are known: `created` is the
   * id the edit made (add and replace answer one).
   */
  undo: (created: number | null) => CutStep[];
};

/** What an edit sends, its undo label, and the commands that undo it. */
export function planEdit(action: EditAction, runId: number): EditPlan {
  switch (action.kind) {
    case "remove": {
      const s = action.scene;
      if (s.mine)
        return {
          steps: [{ command: "unmark_in_cut", id: s.id }],
          label: "remove mark",
          undo: () => [{ command: "add_to_cut", runId, startS: s.startS, endS: s.endS }],
        };
      return {
        steps: [{ command: "remove_from_cut", id: s.id }],
        label: "drop",
        undo: () => [{ command: "restore_to_cut", id: s.id }],
      };
    }
    case "bring back":
      return {
        steps: [{ command: "restore_to_cut", id: action.scene.id }],
        label: "bring back",
        undo: () => [{ command: "remove_from_cut", id: action.scene.id }],
      };
    case "trim": {
      const s = action.scene;
      return {
        steps: [{ command: "trim_in_cut", id: s.id, startS: action.startS, endS: action.endS }],
        label: "trim",
        undo: () => [{ command: "trim_in_cut", id: s.id, startS: s.startS, endS: s.endS }],
      };
    }
    case "add":
      return {
        steps: [{ command: "add_to_cut", runId, startS: action.startS, endS: action.endS }],
        label: "mark",
        undo: (created) => (created === null ? [] : [{ command: "unmark_in_cut", id: created }]),
      };
    case "replace": {
      const s = action.scene;
      return {
        steps: [{ command: "replace_in_cut", id: s.id }],
        label: "replace",
        undo: (created) => [...(created === null ? [] : [{ command: "remove_from_cut" as const, id: created }]), { command: "restore_to_cut", id: s.id }],
      };
    }
    case "only mine": {
      const others = action.scenes.filter((s) => s.kept && !s.mine);
      return {
        steps: others.map((s) => ({ command: "remove_from_cut" as const, id: s.id })),
        label: "only mine",
        undo: () => others.map((s) => ({ command: "restore_to_cut" as const, id: s.id })),
      };
    }
  }
}

/** The new end of a ±1 s trim, or null when the end would not change. */
export function steppedEnd(scene: { startS: number; endS: number }, step: number, durationS: number): number | null {
  const limit = durationS > 0 ? durationS : Infinity;
  const end = Math.max(scene.startS + 1, Math.min(limit, scene.endS + step));
  return Math.abs(end - scene.endS) < 0.0005 ? null : end;
}

/** −1s is offered only on a scene longer than 1.5 s. */
export const canShorten = (scene: { startS: number; endS: number }) => sceneLength(scene) > 1.5;

/**
 * A trim by dragging one end of a scene: the new span, kept at least 0.5 s
 * long, inside the video and between its neighbours; null when nothing moves.
 */
export function draggedSpan(
  scene: { startS: number; endS: number },
  end: "start" | "end",
  toS: number,
  bounds: { minS: number; maxS: number },
): { startS: number; endS: number } | null {
  const round = (t: number) => Math.round(t * 100) / 100;
  let startS = scene.startS;
  let endS = scene.endS;
  if (end === "start") startS = round(Math.min(endS - 0.5, Math.max(bounds.minS, toS)));
  else endS = round(Math.max(startS + 0.5, Math.min(bounds.maxS, toS)));
  if (Math.abs(startS - scene.startS) < 0.005 && Math.abs(endS - scene.endS) < 0.005) return null;
  return { startS, endS };
}

/** The stretch a drag on the whole-video strip adds (1 s or more), or a click's 5 s around the point. */
export function stretchToAdd(fromS: number, toS: number, durationS: number): { startS: number; endS: number } | null {
  const limit = durationS > 0 ? durationS : Infinity;
  const a = Math.max(0, Math.min(fromS, toS));
  const b = Math.max(fromS, toS);
  if (b - a >= 1) return { startS: a, endS: Math.min(b, limit) };
  if (b - a > 0.2) return null;
  return { startS: Math.max(0, a - 2.5), endS: Math.min(limit, a + 2.5) };
}

/** "Only my moments" shows when there are own moments and other kept scenes. */
export const onlyMineOffered = (scenes: Scene[]) => scenes.some((s) => s.mine && s.kept) && scenes.some((s) => s.kept && !s.mine);

// ---- undo ----------------------------------------------------------------

/** An undo: its label, and what it runs, which answers the key of the scene it brought back or changed, if any. */
export type UndoEntry = { label: string; run: () => Promise<string | null | void> };

/**
 * The scene an undo's steps leave to be shown: the moment it made, else the
 * first it brought back, else the one it trimmed back; null when it only
 * took scenes out.
 */
export function undoShows(steps: CutStep[], made: number | null): string | null {
  if (made !== null) return String(made);
  const back = steps.find((s) => s.command === "restore_to_cut") ?? steps.find((s) => s.command === "trim_in_cut");
  return back && "id" in back ? String(back.id) : null;
}

/** Pushes an entry, keeping the newest 10. */
export function pushUndo(stack: UndoEntry[], entry: UndoEntry): UndoEntry[] {
  const next = [...stack, entry];
  return next.length > 10 ? next.slice(next.length - 10) : next;
}

// ---- stills --------------------------------------------------------------

export type StillState = "kept" | "dropped";

export const stillState = (s: Pick<StillRecord, "kept">): StillState => (s.kept === false ? "dropped" : "kept");

export const stillsInOrder = (stills: StillRecord[] | null | undefined) => [...(stills ?? [])].sort((a, b) => a.timeS - b.timeS);

/**
 * Why a run gave fewer stills than were asked for (each still is a frame of
 * one of the moments found, at most three a moment, so a short video has
 * room for few); null when it gave them all.
 */
export function fewerStillsText(made: number, asked: number | null | undefined, durationS: number): string | null {
  if (!(typeof asked === "number" && asked > made && made > 0)) return null;
  const length = durationS > 0 ? `At ${Math.max(1, Math.round(durationS))} seconds, this video` : "This video";
  return `${length} has room for ${made} ${made === 1 ? "still" : "stills"}, not the ${asked} asked for: each comes from a moment of its own.`;
}

export const stillsHeading = (stills: StillRecord[]) => `${stills.filter((s) => stillState(s) === "kept").length} of ${stills.length} stills kept`;

/** "Still 2 of 6 · 0:41 in the video · Picked by Orvy". */
export function stillLine(still: StillRecord, index: number, count: number): string {
  return `Still ${index + 1} of ${count} · ${clockTime(still.timeS)} in the video · ${still.added ? "Swapped in by you" : "Picked by Orvy"}`;
}

/** After dropping a kept still the selection moves to the next one (the last stays). */
export function afterDrop(index: number, count: number, wasKept: boolean): number {
  if (!wasKept) return index;
  return Math.min(index + 1, Math.max(0, count - 1));
}

// ---- the look and the make button ------------------------------------------

export { brandFingerprint, highlightLook, withKitExtras, type CutLook } from "../../../lib/look";
import type { CutLook } from "../../../lib/look";

const sameLook = (a: CutLook, b: CutLook) =>
  a.captions === b.captions &&
  a.progressBar === b.progressBar &&
  a.logo === b.logo &&
  a.endCard === b.endCard &&
  a.shape === b.shape &&
  a.frame === b.frame &&
  JSON.stringify(a.music ?? null) === JSON.stringify(b.music ?? null);

/** The look differs from the one made, or uses a branded extra whose brand changed since. */
export function lookChanged(look: CutLook, made: CutLook | null, madeKit: string | null | undefined, kitNow: string): boolean {
  if (!made) return false;
  if (!sameLook(look, made)) return true;
  const branded = look.captions !== "none" || look.logo || look.progressBar || look.endCard;
  return branded && typeof madeKit === "string" && madeKit !== kitNow;
}

/** "Bold captions, logo, music" or "Nothing added yet", with " · not made yet" when changed. */
export function lookSummary(look: CutLook, changed: boolean): string {
  const on: string[] = [];
  if (look.captions !== "none") on.push(`${CAPTION_STYLES.find((c) => c.value === look.captions)?.label ?? look.captions} captions`);
  if (look.logo) on.push("logo");
  if (look.progressBar) on.push("progress bar");
  if (look.endCard) on.push("end card");
  if (look.music) on.push("music");
  return (on.length ? on.join(", ") : "Nothing added yet") + (changed ? " · not made yet" : "");
}

/** The seconds a highlight made in this look lasts past its scenes: the end card's, drawn only with a logo. */
export function cardSeconds(look: { endCard: boolean }, style: { logo?: unknown }): number {
  return look.endCard && typeof style.logo === "string" && style.logo.trim() !== "" ? END_CARD_S : 0;
}

export type MakeButton = { label: string; sub: string; disabled: boolean; title: string | null; seeMade: boolean };

/** What the strip's make button offers on the highlight face. */
export function makeButton(args: {
  needsRecut: boolean;
  lookChanged: boolean;
  madeYet: boolean;
  recutting: boolean;
  busy: boolean;
  scenes: number;
  keptS: number;
  /** What the look adds after the scenes (the end card). */
  cardS: number;
  /** The made file's own length, once read from it. */
  fileS: number | null;
}): MakeButton {
  const makes = args.keptS + args.cardS;
  if (args.needsRecut || args.lookChanged || !args.madeYet) {
    const none = args.scenes === 0;
    return {
      label: args.recutting ? "Making the highlight…" : none ? "No scenes yet" : "Make the highlight",
      sub: none ? "Add a scene first" : `${durationText(makes)} · ${args.scenes} ${args.scenes === 1 ? "scene" : "scenes"}`,
      disabled: args.busy || args.recutting || none,
      title: args.busy ? "Orvy is busy. Try again when it finishes." : null,
      seeMade: false,
    };
  }
  return { label: "See Made →", sub: `${madeLengthText(args.fileS, makes)} highlight`, disabled: false, title: null, seeMade: true };
}

// ---- the whole-video strip -----------------------------------------------------

/** n bars from the audio peaks: each the largest peak of its share, at least 0.12 high. */
export function peakBars(peaks: readonly number[] | null | undefined, n = 220): number[] {
  if (!peaks || peaks.length === 0) return Array.from({ length: n }, (_, i) => 0.3 + 0.18 * Math.sin(i / 3.1) + 0.1 * Math.sin(i / 1.3));
  return Array.from({ length: n }, (_, i) => {
    const from = Math.floor((i * peaks.length) / n);
    const to = Math.max(from + 1, Math.floor(((i + 1) * peaks.length) / n));
    let top = 0;
    for (let j = from; j < to && j < peaks.length; j++) top = Math.max(top, Number(peaks[j]) || 0);
    return Math.max(0.12, Math.min(1, top));
  });
}

/** The room a scene's ends may move in: after the scene before it and before the one after, inside the video. */
export function trimBounds(scenes: Scene[], scene: Scene, durationS: number): { minS: number; maxS: number } {
  let minS = 0;
  let maxS = durationS > 0 ? durationS : Infinity;
  for (const s of scenes) {
    if (s.id === scene.id) continue;
    if (s.endS <= scene.startS + 0.0005) minS = Math.max(minS, s.endS);
    if (s.startS >= scene.endS - 0.0005) maxS = Math.min(maxS, s.startS);
  }
  return { minS, maxS };
}
