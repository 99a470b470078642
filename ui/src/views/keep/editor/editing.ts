// The clip editor's rules, kept apart from the drawing so every gesture can be
// checked on its own: where a clip may move, which edit each press makes, how
// the words fall into lines, and the short texts the editor shows.
//
// Times are video seconds unless a name says otherwise.

import { musicRecord, MUSIC_DEFAULTS, thirds, toggleCutOut, type MusicRecord, type Range } from "../../../lib/look";
import { capitalise } from "../../../lib/options";

// ---- the clip as the editor reads it -------------------------------------------

/** [start, end] in video seconds. */
export type Span = Range;
/** [start, end, text] in video seconds. */
export type WordEntry = [number, number, string];

export type ClipParts = { hook?: number | null; flow?: number | null; payoff?: number | null; standsAlone?: number | null };

/** One suggested B-roll shot of a clip. */
export type BrollShot = { atS: number; endS: number; what: string; words?: string; use: boolean };

/** A clip's sound: which track plays where, and how loud (0-100) voice and music are. */
export type ClipMusic = MusicRecord;

/** A record of the clip list (camelCase), as much of it as the editor reads. */
export type EditorClip = {
  startS: number;
  endS: number;
  title?: string | null;
  otherTitles?: string[] | null;
  /** The span and title as the worker found it; absent until the first edit. */
  found?: { startS?: number | null; endS?: number | null; title?: string | null } | null;
  said?: string | null;
  words?: WordEntry[] | null;
  pauses?: Span[] | null;
  cutWords?: Span[] | null;
  music?: Partial<ClipMusic> | null;
  broll?: BrollShot[] | null;
  kept?: boolean;
  saved?: { path?: string } | null;
  score?: number | null;
  parts?: ClipParts | null;
  kind?: string | null;
  reason?: string | null;
  poster?: { path?: string; cx?: number | null } | null;
};

/** The only changes the editor hands its owner. */
export type ClipEdit = {
  startS?: number;
  endS?: number;
  reset?: true;
  kept?: boolean;
  cutWords?: Span[];
  title?: string;
  music?: ClipMusic | null;
  brollUse?: boolean[];
};

// ---- small numbers -----------------------------------------------------------

const clamp = (n: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, n));
/** A time to a tenth of a second. */
export const tenth = (t: number) => Math.round(t * 10) / 10;
const mid = (a: number, b: number) => (a + b) / 2;
const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? "" : "s"}`;

/** The clip's shortest length, kept by the trim handles. */
export const MIN_CLIP_S = 3;
/** How far a clip may move outside the span it was found with. */
export const REACH_S = 20;

// ---- the trim window -------------------------------------------------------------

export type FoundSpan = { startS: number; endS: number; title: string | null };

/** The clip as it was found: its found record, else itself. */
export function foundSpan(clip: EditorClip): FoundSpan {
  const f = clip.found;
  return {
    startS: typeof f?.startS === "number" ? f.startS : clip.startS,
    endS: typeof f?.endS === "number" ? f.endS : clip.endS,
    title: f ? (f.title ?? null) : (clip.title ?? null),
  };
}

export type TrimWindow = { lo: number; hi: number };

/**
 * Where the clip may start and end: at most 20 s outside the found span, never
 * across a join of source files, never past the video's end (or 20 s after the
 * found end when the length is unknown).
 */
export function trimWindow(clip: EditorClip, durationS: number | null | undefined, joins: readonly number[]): TrimWindow {
  const found = foundSpan(clip);
  const m = mid(found.startS, found.endS);
  const limit = typeof durationS === "number" && Number.isFinite(durationS) && durationS > 0 ? durationS : found.endS + REACH_S;
  const before = joins.filter((j) => j <= m);
  const after = joins.filter((j) => j > m);
  const prev = before.length > 0 ? Math.max(...before) : 0;
  const next = after.length > 0 ? Math.min(...after) : limit;
  return { lo: Math.max(prev, found.startS - REACH_S), hi: Math.min(next, found.endS + REACH_S) };
}

/** The window as the bar draws it: at least 0.1 s wide. */
export function shownWindow(win: TrimWindow): TrimWindow {
  return { lo: win.lo, hi: Math.max(win.hi, win.lo + 0.1) };
}

/** Where a dragged start lands: to a tenth, inside the window, at least 3 s before the end. */
export function dragStart(t: number, endS: number, win: TrimWindow): number {
  return clamp(tenth(t), win.lo, Math.max(win.lo, endS - MIN_CLIP_S));
}

/** Where a dragged end lands: to a tenth, inside the window, at least 3 s after the start. */
export function dragEnd(t: number, startS: number, win: TrimWindow): number {
  return clamp(tenth(t), Math.min(win.hi, startS + MIN_CLIP_S), win.hi);
}

/** What the preview shows while a handle moves: the start, or half a second before the end. */
export function dragPreviewTime(handle: "start" | "end", span: { startS: number; endS: number }): number {
  return handle === "start" ? span.startS : Math.max(span.startS, span.endS - 0.5);
}

/** "← 5s earlier": the new start, or null when the clip already starts at the window's edge. */
export function earlierEdit(clip: EditorClip, win: TrimWindow): ClipEdit | null {
  if (clip.startS <= win.lo + 0.05) return null;
  return { startS: Math.max(win.lo, clip.startS - 5) };
}

/** "5s later →": the new end, or null when the clip already ends at the window's edge. */
export function laterEdit(clip: EditorClip, win: TrimWindow): ClipEdit | null {
  if (clip.endS >= win.hi - 0.05) return null;
  return { endS: Math.min(win.hi, clip.endS + 5) };
}

/** True when the clip moved more than 0.01 s from the span it was found with. */
export function isTrimmed(clip: EditorClip): boolean {
  const found = foundSpan(clip);
  return Math.abs(clip.startS - found.startS) > 0.01 || Math.abs(clip.endS - found.endS) > 0.01;
}

/** "Reset" is offered once the clip has a found record and differs from it. */
export function resetOffered(clip: EditorClip): boolean {
  if (!clip.found) return false;
  const found = foundSpan(clip);
  return isTrimmed(clip) || (clip.title ?? null) !== found.title || (clip.cutWords?.length ?? 0) > 0;
}

/** The audio peaks over the window as `count` bars, each the greatest peak inside its share. */
export function peakBars(peaks: readonly number[] | null | undefined, peaksHz: number | null | undefined, win: TrimWindow, count = 120): number[] {
  const bars = new Array<number>(count).fill(0);
  if (!peaks || peaks.length === 0 || !peaksHz || peaksHz <= 0) return bars;
  const width = (win.hi - win.lo) / count;
  for (let i = 0; i < count; i += 1) {
    const from = Math.max(0, Math.floor((win.lo + i * width) * peaksHz));
    const to = Math.min(peaks.length, Math.max(from + 1, Math.ceil((win.lo + (i + 1) * width) * peaksHz)));
    let top = 0;
    for (let k = from; k < to; k += 1) top = Math.max(top, peaks[k] ?? 0);
    bars[i] = top;
  }
  return bars;
}

// ---- words and pauses -------------------------------------------------------------

const FILLERS = new Set(["um", "uh", "erm", "er", "ah", "hmm", "mm", "like", "basically", "literally"]);

/** A word people say while thinking, compared without case or anything but letters. */
export function isFiller(text: string): boolean {
  return FILLERS.has(text.toLowerCase().replace(/\P{L}/gu, ""));
}

/** True when the middle of [a, b] lies inside one of the cut ranges. */
export function isCut(a: number, b: number, cuts: readonly Span[]): boolean {
  const m = mid(a, b);
  return cuts.some(([s, e]) => s <= m && m < e);
}

/** A word lies inside the clip when its middle does. */
export const wordInside = (w: WordEntry, clip: { startS: number; endS: number }) => {
  const m = mid(w[0], w[1]);
  return m >= clip.startS && m < clip.endS;
};

const overlaps = (a: number, b: number, clip: { startS: number; endS: number }) => a < clip.endS && b > clip.startS;

export type WordCounts = { fillers: number; pauses: number; wordsCut: number; pausesCut: number };

/** What the words tab counts over the clip: words overlapping it, pauses wholly inside it. */
export function wordCounts(clip: EditorClip): WordCounts {
  const cuts = clip.cutWords ?? [];
  const words = (clip.words ?? []).filter((w) => overlaps(w[0], w[1], clip));
  const pauses = (clip.pauses ?? []).filter(([a, b]) => a >= clip.startS && b <= clip.endS);
  return {
    fillers: words.filter((w) => isFiller(w[2]) && !isCut(w[0], w[1], cuts)).length,
    pauses: pauses.filter(([a, b]) => !isCut(a, b, cuts)).length,
    wordsCut: words.filter((w) => isCut(w[0], w[1], cuts)).length,
    pausesCut: pauses.filter(([a, b]) => isCut(a, b, cuts)).length,
  };
}

export type WordsStatus = {
  /** The line over the words; null when there is nothing to say. */
  text: string | null;
  /** "Cut them" is offered. */
  cutThem: boolean;
  /** The button that sends an empty cut list, when something is cut. */
  putBack: string | null;
};

export function wordsStatus(counts: WordCounts): WordsStatus {
  const joined = (w: number, p: number) =>
    [w > 0 ? plural(w, "word") : "", p > 0 ? plural(p, "pause") : ""].filter(Boolean).join(" and ");
  const somethingCut = counts.wordsCut + counts.pausesCut > 0;
  const putBack = !somethingCut ? null : counts.pausesCut > 0 ? "Put it all back" : "Put every word back";
  if (counts.fillers + counts.pauses > 0) {
    const parts = [counts.fillers > 0 ? plural(counts.fillers, "filler word") : "", counts.pauses > 0 ? plural(counts.pauses, "long pause") : ""];
    return { text: `${parts.filter(Boolean).join(" and ")} Orvy can cut`, cutThem: true, putBack };
  }
  if (somethingCut) return { text: `${joined(counts.wordsCut, counts.pausesCut)} cut`, cutThem: false, putBack };
  return { text: null, cutThem: false, putBack: null };
}

/** "Cut them": every filler and long pause of the clip that is not cut yet joins the cut list. */
export function cutThemEdit(clip: EditorClip): ClipEdit {
  const cuts = clip.cutWords ?? [];
  const fillers = (clip.words ?? [])
    .filter((w) => overlaps(w[0], w[1], clip) && isFiller(w[2]) && !isCut(w[0], w[1], cuts))
    .map((w) => [w[0], w[1]] as Span);
  const pauses = (clip.pauses ?? [])
    .filter(([a, b]) => a >= clip.startS && b <= clip.endS && !isCut(a, b, cuts))
    .map(([a, b]) => [a, b] as Span);
  const all = [...cuts.map((c) => [c[0], c[1]] as Span), ...fillers, ...pauses].sort((a, b) => a[0] - b[0]);
  return { cutWords: all };
}

export type PressMode = "cut" | "bounds";

export const PRESS_MODES: readonly { value: PressMode; label: string; hint: string }[] = [
  { value: "cut", label: "Cut a word", hint: "Press a word to cut it from the clip; again to put it back." },
  { value: "bounds", label: "Start or end there", hint: "Press a word to start or end the clip there." },
];

/**
 * What pressing a word does: in cut mode a word inside the clip is cut or put
 * back; any other press inside the window moves the nearer end of the clip to
 * it. Null when the word lies outside the window. `show` is the time the
 * preview moves to.
 */
export function wordPress(word: WordEntry, mode: PressMode, clip: EditorClip, win: TrimWindow): { edit: ClipEdit; show: number | null } | null {
  if (mode === "cut" && wordInside(word, clip)) {
    return { edit: { cutWords: toggleCutOut(clip.cutWords ?? [], [word[0], word[1]]) }, show: null };
  }
  if (word[0] < win.lo - 0.05 || word[1] > win.hi + 0.05) return null;
  if (word[0] < mid(clip.startS, clip.endS)) return { edit: { startS: Math.max(win.lo, word[0]) }, show: word[0] };
  return { edit: { endS: Math.min(win.hi, word[1]) }, show: word[0] };
}

/** Pressing a pause (cut mode only): it is cut or put back like a word. */
export function pausePress(pause: Span, clip: EditorClip): ClipEdit {
  return { cutWords: toggleCutOut(clip.cutWords ?? [], [pause[0], pause[1]]) };
}

export type LineItem =
  | { type: "word"; index: number; word: WordEntry; inside: boolean; filler: boolean; cut: boolean }
  | { type: "pause"; pause: Span; cut: boolean; text: string };

export type WordLine = {
  /** The line's start as shown, relative to the clip start: "0:04", "−0:03". */
  at: string;
  inside: boolean;
  items: LineItem[];
  /** "Clip starts" stands before this line, "Clip ends" after it. */
  startsClip: boolean;
  endsClip: boolean;
};

const LINE_WORDS = 22;
const ends = (text: string, marks: string) => new RegExp(`[${marks}]["'”’»)]?$`).test(text.trim());

/** A time relative to the clip start as m:ss, with a minus sign below −0.5 s. */
export function relativeTime(t: number): string {
  const negative = t < -0.5;
  const s = Math.round(Math.abs(t));
  const text = `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
  return negative ? `−${text}` : text;
}

/** The words of the clip and its surroundings in lines, with the pauses between them. */
export function wordLines(clip: EditorClip): WordLine[] {
  const words = clip.words ?? [];
  const cuts = clip.cutWords ?? [];
  const lines: { inside: boolean; start: number; items: LineItem[]; count: number }[] = [];
  words.forEach((word, index) => {
    const inside = wordInside(word, clip);
    const last = lines[lines.length - 1];
    const prev = index > 0 ? words[index - 1] : null;
    const gap = prev ? word[0] - prev[1] : 0;
    const fresh =
      !last ||
      !prev ||
      last.inside !== inside ||
      gap > 1.4 ||
      (ends(prev[2], ".?!") && (gap > 0.25 || last.count >= LINE_WORDS)) ||
      (last.count >= LINE_WORDS && ends(prev[2], ",;:"));
    const item: LineItem = { type: "word", index, word, inside, filler: isFiller(word[2]), cut: isCut(word[0], word[1], cuts) };
    if (fresh) lines.push({ inside, start: word[0], items: [item], count: 1 });
    else {
      last.items.push(item);
      last.count += 1;
    }
  });
  // A pause stands after the word before it: the one whose middle comes
  // before the pause's middle while the next word's middle comes after it.
  for (const pause of clip.pauses ?? []) {
    const m = mid(pause[0], pause[1]);
    const k = words.findIndex((w, i) => i + 1 < words.length && mid(w[0], w[1]) <= m && m <= mid(words[i + 1][0], words[i + 1][1]));
    if (k < 0) continue;
    for (const line of lines) {
      const at = line.items.findIndex((item) => item.type === "word" && item.index === k);
      if (at < 0) continue;
      line.items.splice(at + 1, 0, { type: "pause", pause, cut: isCut(pause[0], pause[1], cuts), text: `${(pause[1] - pause[0]).toFixed(1)}s` });
      break;
    }
  }
  const firstInside = lines.findIndex((l) => l.inside);
  let lastInside = -1;
  lines.forEach((l, i) => {
    if (l.inside) lastInside = i;
  });
  return lines.map((l, i) => ({
    at: relativeTime(l.start - clip.startS),
    inside: l.inside,
    items: l.items,
    startsClip: i === firstInside,
    endsClip: i === lastInside,
  }));
}

// ---- the hook line -----------------------------------------------------------------

export const HOOK_MAX = 120;

/** The lines on offer: the found title, the other titles and the current one, blanks and repeats dropped. */
export function hookChoices(clip: EditorClip): string[] {
  const found = clip.found ? (clip.found.title ?? null) : (clip.title ?? null);
  const all = [found, ...(clip.otherTitles ?? []), clip.title ?? null];
  const seen: string[] = [];
  for (const line of all) {
    const text = (line ?? "").trim();
    if (text && !seen.includes(text)) seen.push(text);
  }
  return seen;
}

/** Leaving the line's field: a title edit when the trimmed text differs from the clip's title. */
export function typedTitleEdit(text: string, clip: EditorClip): ClipEdit | null {
  const typed = text.trim();
  return typed === (clip.title ?? "").trim() ? null : { title: typed };
}

/** The button that asks the AI for lines: shown with AI on and at most one line on offer. */
export function writeLinesLabel(aiOn: boolean, clip: EditorClip, writing: boolean): string | null {
  const choices = hookChoices(clip);
  if (!aiOn || choices.length > 1 || (clip.otherTitles ?? []).some((t) => t.trim() !== "")) return null;
  if (writing) return "Writing…";
  return choices.length === 0 ? "Write lines for this clip" : "Write more lines";
}

// ---- B-roll shots -------------------------------------------------------------------

/** Pressing a shot flips its use; the whole list of flags is sent. */
export function brollUseEdit(shots: readonly BrollShot[], index: number): ClipEdit {
  return { brollUse: shots.map((s, i) => (i === index ? !s.use : s.use)) };
}

/** What `broll_looks` is asked for the cards' pictures. */
export function brollLooksShots(shots: readonly BrollShot[]): { what: string; seconds: number; use: boolean }[] {
  return shots.map((s) => ({ what: s.what, seconds: Math.max(1, s.endS - s.atS), use: s.use }));
}

/** The shots in use, in clip time, for the preview. */
export function shotsInUse(clip: EditorClip): { startS: number; endS: number; what: string }[] {
  return (clip.broll ?? []).filter((s) => s.use).map((s) => ({ startS: s.atS - clip.startS, endS: s.endS - clip.startS, what: s.what }));
}

// ---- music -------------------------------------------------------------------------

/** Where the music plays over a span: the chosen thirds, adjacent ones joined; none without a track. */
export function musicSpans(music: unknown, startS: number, endS: number): Span[] {
  const record = musicRecord(music);
  if (!record.track) return [];
  return thirds(endS - startS, record.parts).map(([a, b]) => [startS + a, startS + b] as Span);
}

/**
 * The edit a chosen sound makes. The clip list keeps no record for a clip with
 * no track and its own sound at 100, so "no music" is sent as that record
 * itself: the list then drops the clip's music, where a bare null would be
 * taken as "not given" and leave the old music in place.
 */
export function musicEdit(music: ClipMusic | null): ClipEdit {
  return { music: music ?? { ...MUSIC_DEFAULTS, parts: [...MUSIC_DEFAULTS.parts] } };
}

// ---- names, scores and summaries -----------------------------------------------------

export type Badge = { value: number; colour: string; word: "Strong" | "Good" | "Weaker" };

/** The score badge: out of 100, green from 0.7, yellow from 0.5, else coral. */
export function scoreBadge(score: number | null | undefined): Badge | null {
  if (typeof score !== "number" || !Number.isFinite(score)) return null;
  if (score >= 0.7) return { value: Math.round(score * 100), colour: "#7ec487", word: "Strong" };
  if (score >= 0.5) return { value: Math.round(score * 100), colour: "#f2d14b", word: "Good" };
  return { value: Math.round(score * 100), colour: "#ff8a7a", word: "Weaker" };
}

export const KIND_WORDS: Readonly<Record<string, string>> = {
  story: "Story",
  take: "Opinion",
  quote: "Quote",
  exchange: "Back and forth",
  advice: "Advice",
  reveal: "Reveal",
};

/** The bars of "Why Orvy picked it", each out of 100. */
export function partBars(parts: ClipParts | null | undefined): { label: string; value: number }[] {
  if (!parts) return [];
  const bar = (label: string, v: number | null | undefined) => ({ label, value: clamp(Math.round((typeof v === "number" ? v : 0) * 100), 0, 100) });
  return [bar("Hook", parts.hook), bar("Flow", parts.flow), bar("Payoff", parts.payoff), bar("Stands alone", parts.standsAlone)];
}

/** "Why Orvy picked it · Strong · Story". */
export function whyHeading(clip: EditorClip): string {
  const badge = scoreBadge(clip.score);
  const kind = clip.kind ? KIND_WORDS[clip.kind] : undefined;
  return ["Why Orvy picked it", badge?.word, kind].filter(Boolean).join(" · ");
}

export type Tab = "words" | "hook" | "captions" | "reframe" | "extras" | "sound";

export const TABS: readonly { value: Tab; label: string }[] = [
  { value: "words", label: "Words" },
  { value: "hook", label: "Hook" },
  { value: "captions", label: "Captions" },
  { value: "reframe", label: "Reframe" },
  { value: "extras", label: "Extras" },
  { value: "sound", label: "Sound" },
];

/** The tab an editor opens on: Words when the clip has words, else Hook. */
export const firstTab = (clip: EditorClip): Tab => ((clip.words?.length ?? 0) > 0 ? "words" : "hook");

/** Which way a tab's content slides in: from the right for a later tab. */
export function slideFrom(from: Tab, to: Tab): "right" | "left" | null {
  const a = TABS.findIndex((t) => t.value === from);
  const b = TABS.findIndex((t) => t.value === to);
  return a === b ? null : b > a ? "right" : "left";
}

/** The part of the look a tab's summary reads. */
export type LookSummary = {
  hook?: boolean;
  captions?: string;
  format?: string;
  broll?: boolean;
  punchIns?: boolean;
  logo?: string;
  logoCorner?: string;
};

export type SummaryInputs = {
  clip: EditorClip;
  look: LookSummary;
  /** The video's kit name when there are brand kits; null without. */
  kitName: string | null;
  /** The title of the clip's track, when the music list knows it. */
  trackTitle: string | null;
};

function extrasSummary(clip: EditorClip, look: LookSummary, kitName: string | null): string {
  const used = (clip.broll ?? []).filter((s) => s.use).length;
  const items = [
    look.broll ? (used > 0 ? `${used} B-roll` : "B-roll") : "",
    look.punchIns ? "Zoom" : "",
    look.logo && look.logoCorner && look.logoCorner !== "off" ? "Logo" : "",
  ].filter(Boolean);
  if (kitName !== null) {
    if (items.length === 0) return kitName;
    const full = `${kitName} · ${items.join(" · ")}`;
    return full.length <= 16 ? full : `${kitName} · ${items.length} on`;
  }
  if (items.length === 0) return "None";
  const joined = items.join(" · ");
  return joined.length <= 14 ? joined : `${items.length} on`;
}

/** The short line under each tab's name. */
export function tabSummaries({ clip, look, kitName, trackTitle }: SummaryInputs): Record<Tab, string> {
  const cuts = clip.cutWords?.length ?? 0;
  const music = musicRecord(clip.music);
  const captions = look.captions ?? "bold";
  return {
    words: cuts > 0 ? `${cuts} cut` : isTrimmed(clip) ? "Trimmed" : "As found",
    hook: look.hook === false ? "Off" : "On",
    captions: captions === "none" ? "None" : captions === "pop" ? "Word pop" : capitalise(captions),
    reframe: look.format === "source" ? "As shot" : (look.format ?? "9:16"),
    extras: extrasSummary(clip, look, kitName),
    sound: music.track && trackTitle ? trackTitle : music.voice !== 100 ? `Voice ${music.voice}%` : "Original",
  };
}

// ---- making --------------------------------------------------------------------------

export type MakeState = "saving" | "waiting" | "saved" | "changed" | "unsaved";

export type MakeView = {
  /** The state's words, or null when only the make button shows. */
  text: string | null;
  /** The main button's label; null while it is being made. */
  button: string | null;
  /** "Show" reveals the made file. */
  show: boolean;
};

export function makeView(state: MakeState, hasFile: boolean): MakeView {
  switch (state) {
    case "saving":
      return { text: "Saving…", button: null, show: false };
    case "waiting":
      return { text: "Waiting", button: null, show: false };
    case "saved":
      return { text: "Made", button: "Make again", show: hasFile };
    case "changed":
      return { text: "Changed since made", button: "Make again", show: hasFile };
    default:
      return { text: null, button: "Make this clip", show: false };
  }
}
