// A video's social clips as the Keep step holds them: the list read from the
// back end, each clip's decision (kept, dropped or not yet), their order, what
// the running clip job is doing with each, the undo stack of edits, and the
// words the clips face shows about all of it (badges, the make button, the
// make sheet, notes). The hook at the end loads the list and sends edits.

import { useCallback, useEffect, useRef, useState } from "react";
import { api } from "../api/commands";
import { clockTime, durationText, errorText } from "../lib/texts";
import { highlightLengthLabel } from "../lib/options";
import { KIT_FIELDS, PROJECT_FIELDS } from "../lib/look";
import { type ClipJob } from "./clipJob";
import { hasCuts, keptLength } from "../lib/lengths";
import { clipName, spokenWords } from "../lib/names";
import { cutsOf, noCutSinceStart, type Answers, type Cut } from "./project";

// ---- the clip list ---------------------------------------------------------

export type Poster = { path?: string; looked?: boolean; cx?: number | null };
/** A spoken word: its start and end in video seconds, and its text. */
export type Word = [number, number, string];
export type BrollShot = { atS: number; endS: number; what: string; use?: boolean };

export type ClipItem = {
  startS: number;
  endS: number;
  title?: string | null;
  said?: string | null;
  reason?: string | null;
  score?: number | null;
  kept?: boolean;
  mine?: boolean;
  new?: boolean;
  hookS?: number | null;
  poster?: Poster | string | null;
  words?: Word[] | null;
  cutWords?: [number, number][] | null;
  broll?: BrollShot[] | null;
  saved?: { path?: string; at?: string | null; notes?: Record<string, unknown> } | null;
  editedAt?: string | null;
  found?: { startS?: number } | null;
  post?: Record<string, unknown> | null;
  music?: Record<string, unknown> | null;
  [k: string]: unknown;
};

export type ChosenBy = { picker?: string | null; from?: string | null; detail?: string | null };

export type ClipsList = {
  clips: ClipItem[];
  sources?: string[];
  durationS?: number;
  joins?: unknown;
  madeAt?: string | null;
  asked?: {
    count?: number;
    more?: boolean;
    kind?: string | null;
    look_for?: string | null;
    length?: string | null;
    from_s?: number | null;
    to_s?: number | null;
  } | null;
  chosenBy?: ChosenBy | null;
};

/** A list as it arrived, with anything that is no clip left out. */
export function readList(value: unknown): ClipsList | null {
  if (!value || typeof value !== "object") return null;
  const raw = value as Record<string, unknown>;
  const clips = Array.isArray(raw.clips)
    ? (raw.clips as ClipItem[]).filter((c) => c && typeof c.startS === "number" && typeof c.endS === "number")
    : [];
  return { ...(raw as Omit<ClipsList, "clips">), clips };
}

/** A clip's key: where it was first found, else where it starts, as text. */
export function clipKey(clip: Pick<ClipItem, "startS" | "found">): string {
  const found = clip.found?.startS;
  return String(typeof found === "number" ? found : clip.startS);
}

export type Decision = "kept" | "dropped" | "undecided";

export function decisionOf(clip: ClipItem, dropped: ReadonlySet<string>): Decision {
  if (clip.kept === true) return "kept";
  return dropped.has(clipKey(clip)) ? "dropped" : "undecided";
}

const droppedKey = (hash: string) => `orvy-one-dropped:${hash}`;

/** The project's dropped clip keys; anything unreadable reads as none. */
export function readDropped(hash: string): Set<string> {
  try {
    const value = JSON.parse(localStorage.getItem(droppedKey(hash)) ?? "[]");
    return new Set(Array.isArray(value) ? value.filter((k): k is string => typeof k === "string") : []);
  } catch {
    return new Set();
  }
}

export function writeDropped(hash: string, dropped: ReadonlySet<string>): void {
  try {
    localStorage.setItem(droppedKey(hash), JSON.stringify([...dropped]));
  } catch {
    // Storage out of reach: the choice lasts for this page only.
  }
}

export type Order = "best" | "filmed";

/** Best first (new clips first) or as filmed (by start), each keeping the list's order otherwise. */
export function orderClips<T extends Pick<ClipItem, "startS" | "new">>(clips: readonly T[], order: Order): T[] {
  const indexed = clips.map((clip, index) => ({ clip, index }));
  indexed.sort((a, b) =>
    order === "filmed"
      ? a.clip.startS - b.clip.startS || a.index - b.index
      : Number(!!b.clip.new) - Number(!!a.clip.new) || a.index - b.index,
  );
  return indexed.map((x) => x.clip);
}

// ---- keep and drop -------------------------------------------------------

/** What a press of Keep or Drop makes of a decision. */
export function decide(action: "keep" | "drop", now: Decision): Decision {
  if (action === "keep") return now === "kept" ? "undecided" : "kept";
  if (now === "kept") return "dropped";
  return now === "dropped" ? "undecided" : "dropped";
}

/**
 * Where the selection goes after a decision: a clip that was just kept or
 * dropped hands over to the next undecided clip after it in the order; one
 * that went back to undecided, or with nothing undecided after it, stays.
 */
export function nextSelection(keys: readonly string[], at: number, decisions: ReadonlyMap<string, Decision>): number {
  if (decisions.get(keys[at]) === "undecided") return at;
  for (let i = at + 1; i < keys.length; i++) if (decisions.get(keys[i]) === "undecided") return i;
  return at;
}

// ---- save states and badges --------------------------------------------------

export type SaveState = "saving" | "saved" | "waiting" | "changed" | "unsaved";

const near = (a: number | null | undefined, b: number) => typeof a === "number" && Math.abs(a - b) < 0.005;
const when = (text: string | null | undefined) => (text ? Date.parse(text) : NaN);

/** Where a clip stands with making: from the running save job of its file, else from its saved file. */
export function saveState(clip: ClipItem, rank: number, job: ClipJob | null, fileHash: string): SaveState {
  if (job?.running && job.kind === "save" && job.fileHash === fileHash) {
    if (near(job.savingStartS, clip.startS) || (job.ranks.length === 1 && job.ranks[0] === rank)) return "saving";
    if (job.savedStartS.some((s) => near(s, clip.startS))) return "saved";
    if (job.ranks.includes(rank)) return "waiting";
  }
  if (clip.saved?.path) {
    const edited = when(clip.editedAt);
    const saved = when(clip.saved.at);
    return Number.isFinite(edited) && (!Number.isFinite(saved) || edited > saved) ? "changed" : "saved";
  }
  return "unsaved";
}

export const SAVE_WORDS: Record<SaveState, string | null> = {
  saving: "Making…",
  waiting: "Waiting to be made",
  changed: "Changed since it was made",
  saved: "Made",
  unsaved: null,
};

export type Badge = { value: number; colour: string; word: "Strong" | "Good" | "Weaker" };

/** A score out of 100 with its colour and word. */
export function scoreBadge(score: number): Badge {
  const value = Math.round(score * 100);
  if (score >= 0.7) return { value, colour: "#7ec487", word: "Strong" };
  if (score >= 0.5) return { value, colour: "#f2d14b", word: "Good" };
  return { value, colour: "#ff8a7a", word: "Weaker" };
}

/** The title the decision bar shows: an own mark with nothing to name it by says so. */
export function clipTitle(clip: ClipItem): string {
  const untitled = typeof clip.title !== "string" || !clip.title.trim();
  if (clip.mine && untitled && spokenWords(clip).length === 0) return `Your mark at ${clockTime(clip.startS)}`;
  return clipName(clip);
}

/** "Clip 2 of 5 · 28s · New · Marked by you · Made". */
export function decisionLine(position: number, count: number, clip: ClipItem, state: SaveState): string {
  // The length of the clip as it is made: its span less what was cut out of it.
  const parts = [`Clip ${position} of ${count}`, hasCuts(clip) ? `${durationText(keptLength(clip))} after cuts` : durationText(clip.endS - clip.startS)];
  if (clip.new) parts.push("New");
  if (clip.mine) parts.push("Marked by you");
  const said = SAVE_WORDS[state];
  if (said) parts.push(said);
  return parts.join(" · ");
}

/** The heading over the clips. */
export function clipsHeading(finding: boolean, decisions: readonly Decision[]): string {
  if (decisions.length === 0) return finding ? "Finding clips…" : "Keep";
  const kept = decisions.filter((d) => d === "kept").length;
  const open = decisions.filter((d) => d === "undecided").length;
  return open > 0 ? `${kept} kept, ${open} to decide` : `${kept} kept, all decided`;
}

export type PickerNote = { bold: string; rest: string };

/** What the list says about how its clips were chosen, split where it is bold. */
export function pickerNote(chosen: ChosenBy | null | undefined): PickerNote | null {
  if (!chosen) return null;
  let text: string | null = null;
  if (chosen.picker === "ai") {
    if (chosen.from === "action") text = "Not much talking in this one · Orvy AI picked these by eye";
    else if (chosen.from === "action-near") text = "Orvy AI couldn't clearly see what you asked for · the first ones are the closest it found";
  } else if (chosen.detail === "nothing like that seen") {
    text = "Orvy AI looked and couldn't see what you asked for · these are the liveliest moments";
  } else if (chosen.from === "action") {
    text = "Not much talking in this one · these are its liveliest moments";
  } else if (chosen.detail && chosen.detail !== "no AI key set") {
    text = "Picked on this computer · the AI couldn't this time";
  }
  if (!text) return null;
  const [bold, rest] = text.split(" · ");
  return { bold, rest: `${rest.charAt(0).toUpperCase()}${rest.slice(1)}.` };
}

// ---- undo ------------------------------------------------------------------

/** One step back; `at` orders entries by when their change was made, not when its answer came. */
/** An undo: its label, what it runs, when its change was made, and the key of the clip it changes back. */
export type UndoEntry = { label: string; run: () => Promise<unknown>; at?: number; key?: string };
export const UNDO_LIMIT = 10;

/** The stack with one more entry in the order the changes were made, the oldest dropped beyond ten. */
export function pushUndo(stack: readonly UndoEntry[], entry: UndoEntry): UndoEntry[] {
  const next = [...stack, entry];
  if (typeof entry.at === "number") next.sort((a, b) => (a.at ?? 0) - (b.at ?? 0));
  return next.slice(-UNDO_LIMIT);
}

let changes = 0;
/** A number for each change, in the order they are made. */
export const nextChange = () => ++changes;

// ---- making ----------------------------------------------------------------

/** Whether the project's stored choices still make a cut or stills alongside the clips. */
export function cutWanted(choices: Answers | null, keptCount: number): boolean {
  if (!choices || keptCount === 0 || !noCutSinceStart(choices)) return false;
  return cutsOf(choices).length > 0 || choices.stills > 0;
}

const cutName = (cut: Cut, index: number) => cut.name.trim() || (index === 0 ? "Highlight" : "Another highlight");

/** "highlight + 12 stills", "2 highlights", "12 stills". */
export function thingsText(cuts: readonly Cut[], stills: number): string {
  const parts: string[] = [];
  if (cuts.length === 1) parts.push(cutName(cuts[0], 0).toLowerCase());
  else if (cuts.length > 1) parts.push(`${cuts.length} highlights`);
  if (stills > 0) parts.push(`${stills} stills`);
  return parts.join(" + ");
}

export const clipsWord = (n: number) => `${n} clip${n === 1 ? "" : "s"}`;

export type MakeButton = {
  label: string;
  second: string;
  disabled: boolean;
  tooltip: string | null;
  /** "made" goes to Made; "make" makes. */
  does: "made" | "make";
  /** The ranks it makes (unsaved kept clips). */
  ranks: number[];
  withCut: boolean;
};

export type MakeButtonInput = {
  /** Every clip of the list in list order, with its decision and save state. */
  clips: { clip: ClipItem; decision: Decision; state: SaveState }[];
  choices: Answers | null;
  saving: boolean;
  busy: boolean;
  highlightBusy: boolean;
  /** The video's file is not known or not there: nothing can be made from it. */
  sourceMissing?: boolean;
};

/** What the make button offers. */
export function makeButton(input: MakeButtonInput): MakeButton {
  const kept = input.clips.map((c, i) => ({ ...c, rank: i + 1 })).filter((c) => c.decision === "kept");
  const unsaved = kept.filter((c) => c.state === "unsaved" || c.state === "changed");
  const withCut = cutWanted(input.choices, kept.length);
  const cuts = withCut && input.choices ? cutsOf(input.choices) : [];
  const things = withCut && input.choices ? thingsText(cuts, input.choices.stills) : "";
  const ranks = unsaved.map((c) => c.rank);
  const tooltip = input.highlightBusy
    ? "Orvy is making the highlight. Make is ready the moment it is done."
    : input.busy
      ? "Orvy is busy"
      : input.sourceMissing
        ? "Can't find this video. Reconnect its drive."
        : null;
  if (kept.length > 0 && unsaved.length === 0 && !withCut && !input.saving) {
    const made = input.clips.filter((c) => c.clip.saved?.path).length;
    return { label: "See Made →", second: `${made} made`, disabled: false, tooltip: null, does: "made", ranks, withCut };
  }
  let label: string;
  if (input.saving) label = "Making…";
  else if (unsaved.length > 0) label = `Make ${clipsWord(unsaved.length)}${unsaved.every((c) => c.state === "changed") ? " again" : ""}`;
  else if (withCut) label = `Make ${things}`;
  else label = "Nothing kept yet";
  let second: string;
  if (input.highlightBusy) second = "after the highlight";
  else if (kept.length === 0) second = "Keep a clip first";
  else {
    const total = kept.reduce((sum, c) => sum + keptLength(c.clip), 0);
    second = [durationText(total), things].filter(Boolean).join(" + ");
  }
  const nothing = unsaved.length === 0 && !withCut;
  return { label, second, disabled: input.busy || input.saving || nothing || input.sourceMissing === true, tooltip, does: "make", ranks, withCut };
}

export type SheetCut = { id: string; name: string; note: string };

export type MakeSheetInput = {
  resave: boolean;
  /** The clips the sheet makes (kept or the one being saved). */
  clipCount: number;
  keptCount: number;
  choices: Answers | null;
  /** Folder of the first saved clip, if any. */
  folder: string | null;
  brollShots: number;
  usesBroll: boolean;
  translates: boolean;
};

export type MakeSheetOffer = {
  title: string;
  cuts: SheetCut[];
  stills: number;
  clipsNote: string;
  cutsStartOn: boolean;
  where: string;
};

const shapeWords: Record<string, string> = { source: "as shot", "9:16": "9:16", "1:1": "1:1", "16:9": "16:9" };

/** What the make sheet offers and says. */
export function makeSheetOffer(input: MakeSheetInput): MakeSheetOffer {
  const { choices } = input;
  const offered = !input.resave && input.keptCount > 0 && !!choices;
  const cuts = offered && choices ? cutsOf(choices) : [];
  const stills = offered && choices ? choices.stills : 0;
  const title = input.resave
    ? "Make this clip again"
    : cuts.length > 0
      ? "Choose what to make"
      : `Make from ${input.clipCount} moment${input.clipCount === 1 ? "" : "s"}`;
  const extras: string[] = [];
  if (input.usesBroll && input.brollShots > 0) extras.push(`fetches ${input.brollShots} B-roll shot${input.brollShots === 1 ? "" : "s"}`);
  if (input.translates) extras.push("the AI translates the captions");
  const tail = extras.join(" and ");
  const head = input.folder ? `Saved in \u201c${input.folder}\u201d` : "Saved in a folder of its own";
  return {
    title,
    cuts: cuts.map((cut, i) => ({
      id: cut.id,
      name: cutName(cut, i),
      note: `${highlightLengthLabel(cut.cutLength)} · ${shapeWords[cut.cutShape] ?? cut.cutShape}`,
    })),
    stills,
    clipsNote: clipsWord(input.clipCount),
    cutsStartOn: !!choices && noCutSinceStart(choices),
    where: tail ? `${head} · ${tail.charAt(0).toUpperCase()}${tail.slice(1)}` : head,
  };
}

/** The sheet's button: "Make again", "Make" or "Make 2 clips, the highlight and 12 stills". */
export function makeSheetButton(resave: boolean, clips: number, cutNames: readonly string[], stills: number): { label: string; disabled: boolean } {
  if (resave) return { label: "Make again", disabled: false };
  const parts = [
    ...(clips > 0 ? [clipsWord(clips)] : []),
    // Orvy's own names read in the sentence's case; a name the user gave keeps its own.
    ...cutNames.map((n) => `the ${n === "Highlight" || n === "Another highlight" ? n.toLowerCase() : n}`),
    ...(stills > 0 ? [`${stills} stills`] : []),
  ];
  if (parts.length === 0) return { label: "Make", disabled: true };
  const list = parts.length === 1 ? parts[0] : `${parts.slice(0, -1).join(", ")} and ${parts[parts.length - 1]}`;
  return { label: `Make ${list}`, disabled: false };
}

/** A clip's hook time, else its middle. */
export const hookTime = (clip: ClipItem) =>
  typeof clip.hookS === "number" && Number.isFinite(clip.hookS) ? clip.hookS : (clip.startS + clip.endS) / 2;

const FIRST_CUT_COUNTS: Record<string, number> = { "30s": 3, "60s": 6, "90s": 8, "3m": 12 };

/** The moments a first cut is built around: the hooks of the best found clips by score. */
export function firstCutMoments(clips: readonly ClipItem[], cutLength: string): number[] {
  const count = FIRST_CUT_COUNTS[cutLength] ?? 6;
  return clips
    .filter((c) => !c.mine)
    .map((c, i) => ({ c, i }))
    .sort((a, b) => (b.c.score ?? 0) - (a.c.score ?? 0) || a.i - b.i)
    .slice(0, count)
    .map(({ c }) => hookTime(c));
}

/** Whether the settings ask for making ahead; settings that could not be read count as yes. */
export const makeAheadWanted = (settings: { makeAhead?: boolean } | null | undefined, failed = false): boolean =>
  failed || settings?.makeAhead !== false;

/** Up to six ranks to make ahead: unsaved kept clips, then clips neither kept nor saved. */
export function premakeRanks(clips: readonly { clip: ClipItem; decision: Decision; state: SaveState }[]): number[] {
  const ranked = clips.map((c, i) => ({ ...c, rank: i + 1 }));
  const first = ranked.filter((c) => c.decision === "kept" && (c.state === "unsaved" || c.state === "changed"));
  const then = ranked.filter((c) => c.decision !== "kept" && !c.clip.saved?.path);
  return [...first, ...then].slice(0, 6).map((c) => c.rank);
}

// What a clip made ahead is drawn with besides its shape and captions: the
// kit's look and the project's own, and the framing.
const MADE_LOOK = [...KIT_FIELDS, ...PROJECT_FIELDS, "frame", "language"] as const;

/**
 * Everything a making ahead depends on, as one text: the clips it would make
 * (their times, titles and b-roll), the shape and captions, the look they are
 * drawn with (colour, logo, sizes, the project's kit) and the first cut. A
 * change of any starts the making ahead again.
 */
export function premakeInputs(args: {
  clips: readonly ClipItem[];
  ranks: readonly number[];
  format: string;
  captions: string;
  look: Record<string, unknown>;
  kit: string | null;
  cut: Cut | null;
}): string {
  const { clips } = args;
  return JSON.stringify({
    ranks: args.ranks.map((r) => [r, clips[r - 1]?.startS, clips[r - 1]?.endS, clips[r - 1]?.title, clips[r - 1]?.broll?.map((b) => b.use)]),
    format: args.format,
    captions: args.captions,
    look: MADE_LOOK.map((f) => args.look[f] ?? null),
    kit: args.kit,
    cut: args.cut,
  });
}

// ---- the smooth percent --------------------------------------------------------

/** One 100 ms step of the big percent towards its target. */
export function smoothStep(shown: number, target: number, ceiling: number): number {
  if (shown < target) return Math.min(target, shown + Math.max(0.002, 0.12 * (target - shown)));
  const goal = Math.min(0.99, ceiling - 0.01 > target ? ceiling - 0.01 : target + 0.06);
  if (shown >= goal) return shown;
  return Math.min(goal, shown + Math.max(0.0002, 0.002 * (goal - shown)));
}

export const percentShown = (fraction: number) => Math.min(99, Math.max(0, Math.floor(fraction * 100)));

// ---- saving progress -------------------------------------------------------

/** The step a save job is on: "Making clip 2 of 3", "Making the clip" or "Getting ready". */
export function savingStep(job: Pick<ClipJob, "message" | "stage" | "ranks">, card = false): { name: string; n: number; m: number } {
  const verb = card ? "Saving" : "Making";
  const counted = /clip (\d+) of (\d+)/.exec(job.message ?? "");
  if (counted) return { name: `${verb} clip ${counted[1]} of ${counted[2]}`, n: Number(counted[1]), m: Number(counted[2]) };
  if (job.stage === "save") return { name: `${verb} the clip`, n: 1, m: Math.max(1, job.ranks.length) };
  return { name: "Getting ready", n: 1, m: Math.max(1, job.ranks.length) };
}

// ---- the hook --------------------------------------------------------------

export type ClipsStore = {
  list: ClipsList | null;
  loaded: boolean;
  error: string | null;
  clearError: () => void;
  reload: () => Promise<void>;
  /** Sends one edit of a clip; records its undo entry (with `alsoUndo` run when it is undone). */
  edit: (clip: ClipItem, change: Record<string, unknown>, alsoUndo?: () => void) => Promise<ClipsList | null>;
  /** Records a change made on this page only (the dropped set). */
  record: (entry: UndoEntry) => void;
  /** Adopts a list that came from elsewhere (an editor's suggestions). */
  adopt: (value: unknown) => void;
  /** Undoes the newest change; answers the key of the clip it changed back (null when none). */
  undo: () => Promise<string | null>;
  undoLabel: string | null;
  undoing: boolean;
};

/** Tells the rest of the page that the clip list of a file changed. */
export function announce(fileHash: string, list: ClipsList | null): void {
  window.dispatchEvent(new CustomEvent("orvy:clips-changed", { detail: { fileHash, list } }));
}

/** The clip list of one video, its edits and their undo stack. */
export function useClips(fileHash: string, editsAllowed: () => boolean): ClipsStore {
  const [list, setList] = useState<ClipsList | null>(null);
  const [loaded, setLoaded] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [stack, setStack] = useState<UndoEntry[]>([]);
  const [undoing, setUndoing] = useState(false);
  const current = useRef(fileHash);
  current.current = fileHash;
  const stackRef = useRef(stack);
  stackRef.current = stack;
  const undoingRef = useRef(false);

  const take = useCallback(
    (value: unknown, hash: string) => {
      if (hash !== current.current) return null;
      const next = readList(value);
      setList(next);
      setLoaded(true);
      announce(hash, next);
      return next;
    },
    [],
  );

  const reload = useCallback(async () => {
    const hash = current.current;
    try {
      take(await api.clips(hash), hash);
      if (hash === current.current) setError(null);
    } catch (failure) {
      if (hash === current.current) {
        setLoaded(true);
        setError(errorText(failure));
      }
    }
  }, [take]);

  useEffect(() => {
    setList(null);
    setLoaded(false);
    setError(null);
    setStack([]);
    void reload();
  }, [fileHash, reload]);

  const send = useCallback(
    async (startS: number, endS: number, change: Record<string, unknown>) => {
      const hash = current.current;
      return take(await api.editClip(hash, startS, endS, change), hash);
    },
    [take],
  );

  const edit = useCallback(
    async (clip: ClipItem, change: Record<string, unknown>, alsoUndo?: () => void) => {
      if (!editsAllowed()) return null;
      const hash = current.current;
      const at = nextChange();
      if (typeof change.kept === "boolean") {
        // The decision shows at once; the answer confirms it.
        setList((l) => l && { ...l, clips: l.clips.map((c) => (c === clip ? { ...c, kept: change.kept as boolean } : c)) });
      }
      try {
        const next = await send(clip.startS, clip.endS, change);
        let entry: UndoEntry | null = null;
        if (typeof change.kept === "boolean") {
          const back = !change.kept;
          const { startS, endS } = clip;
          entry = {
            label: change.kept ? "keep" : "drop",
            at,
            key: clipKey(clip),
            run: async () => {
              alsoUndo?.();
              await send(startS, endS, { kept: back });
            },
          };
        } else if (typeof change.startS === "number" && typeof change.endS === "number") {
          const { startS: oldStart, endS: oldEnd } = clip;
          const newStart = change.startS;
          const newEnd = change.endS;
          entry = { label: "trim", at, key: clipKey(clip), run: () => send(newStart, newEnd, { startS: oldStart, endS: oldEnd }) };
        }
        if (entry && hash === current.current) setStack((s) => pushUndo(s, entry));
        return next;
      } catch (failure) {
        if (hash === current.current) setError(errorText(failure));
        await reload();
        return null;
      }
    },
    [editsAllowed, send, reload],
  );

  const undo = useCallback(async () => {
    if (undoingRef.current) return null;
    const entry = stackRef.current[stackRef.current.length - 1];
    if (!entry) return null;
    undoingRef.current = true;
    setUndoing(true);
    setStack((s) => s.slice(0, -1));
    try {
      await entry.run();
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      undoingRef.current = false;
      setUndoing(false);
      await reload();
    }
    return entry.key ?? null;
  }, [reload]);

  const adopt = useCallback((value: unknown) => void take(value, current.current), [take]);

  return {
    list,
    loaded,
    error,
    clearError: () => setError(null),
    reload,
    edit,
    record: (entry: UndoEntry) => setStack((s) => pushUndo(s, { ...entry, at: entry.at ?? nextChange() })),
    adopt,
    undo,
    undoLabel: stack.length > 0 ? stack[stack.length - 1].label : null,
    undoing,
  };
}
