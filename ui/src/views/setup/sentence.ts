// The words of the set-up sentence and the small rules behind them.

import { CLIP_LENGTHS, FOCUS_LABELS, highlightLengthLabel, kindNoun, kindOption, SHAPES } from "../../lib/options";
import { peopleLabel, type PersonRow } from "../../lib/people";
import { fitLength, type Answers } from "../../stores/project";
import { clipRoomText, clipsRoom, tooShortForClipsText } from "../../lib/clipRoom";

/** Own words for the sentence: curly-quoted, folded, at most 28 characters (cut at a late blank) with "…". */
export function describedWord(text: string): string {
  const folded = text.replace(/\s+/g, " ").trim();
  if (folded.length <= 28) return `“${folded}”`;
  let cut = folded.slice(0, 28);
  const blank = cut.lastIndexOf(" ");
  if (blank > 14) cut = cut.slice(0, blank);
  cut = cut.replace(/[\s,.;:]+$/, "");
  return `“${cut}…”`;
}

export const focusWord = (a: Answers, aiOn: boolean) =>
  aiOn && a.describe.trim() ? describedWord(a.describe) : FOCUS_LABELS[a.focus] ?? FOCUS_LABELS[""];

export const kindWord = (a: Answers) => kindNoun(a.kind);

export const clipLengthSpoken = (length: string) => CLIP_LENGTHS.find((c) => c.value === length)?.spoken ?? length;

const cutName = (name: string) => {
  const t = name.trim();
  return t.length > 20 ? `${t.slice(0, 20)}…` : t;
};

/**
 * A thing to make; `why` says why it is fewer than asked, or none at all for
 * want of room; `off` why it is struck out otherwise.
 */
export type Thing = { key: "clips" | "cut" | "stills"; text: string; on: boolean; why?: string; off?: string };

/**
 * What set `make`: the kind's default (nothing chosen yet), what the video
 * already has (a set-up opened on what was made before), or a choice.
 */
export type MadeBy = "kind" | "made" | "chosen";

/** Why a thing the sentence lists is left out, when it is by choice or by default rather than for want of room. */
function offReason(key: Thing["key"], a: Answers, madeBy: MadeBy): string {
  if (key === "stills") return "No stills, as chosen.";
  const label = kindOption(a.kind).label;
  if (key === "clips") {
    if (madeBy === "kind") return `Orvy makes ${label} into a highlight. Click clips and choose Yes for clips too.`;
    if (madeBy === "made") return "No clips, as this video has a highlight and no clips yet.";
    return "No clips, as chosen.";
  }
  if (madeBy === "kind") return `Orvy makes ${label} into clips. Click the highlight and choose Yes for one too.`;
  if (madeBy === "made") return "No highlight, as this video has clips and no highlight yet.";
  return "No highlight, as chosen.";
}

/**
 * The clips a run of this video can make, as the sentence promises them: no
 * more than the video (or the part of it used) has room for, and none in a
 * video too short for one. `trimmed`: clips are trimmed down to their words.
 */
export function clipsPromise(a: Answers, durationS: number, trimmed = false): { text: string; room: number | null; why?: string } {
  const spoken = clipLengthSpoken(a.length);
  const from = Math.max(0, a.fromS ?? 0);
  const to = typeof a.toS === "number" ? Math.min(a.toS, durationS || a.toS) : durationS;
  const part = typeof a.fromS === "number" || typeof a.toS === "number";
  const seconds = Math.max(0, to - from);
  const room = clipsRoom(seconds, a.length, trimmed);
  if (room === 0) return { text: "clips", room, why: tooShortForClipsText(seconds, part) ?? undefined };
  const asked = a.count === 30 ? null : a.count;
  if (room !== null && (asked === null ? room === 1 : room < asked)) {
    return { text: `${room} ${room === 1 ? "clip" : "clips"} ${spoken}`, room, why: clipRoomText(seconds, room, spoken, part) };
  }
  return { text: asked === null ? `clips ${spoken}` : `${asked} clips ${spoken}`, room };
}

/**
 * The three things the sentence lists, each struck through when off or when
 * the video has no room for it, saying why.
 */
export function things(a: Answers, durationS: number, trimmed = false, madeBy: MadeBy = a.madeChosen ? "chosen" : "kind"): Thing[] {
  const clipsOn = a.make !== "cut";
  const cutOn = a.make !== "clips";
  const length = cutOn ? fitLength(a.cutLength, durationS) : a.cutLength;
  const named = cutName(a.name);
  const clips = clipsPromise(a, durationS, trimmed);
  const cut =
    length === "auto"
      ? named
        ? `“${named}”`
        : "a highlight"
      : named
        ? `“${named}”, ${highlightLengthLabel(length)}`
        : `a ${highlightLengthLabel(length)} highlight`;
  const list: Thing[] = [
    { key: "clips", text: clips.text, on: clipsOn && clips.room !== 0, why: clipsOn ? clips.why : undefined },
    { key: "cut", text: cut, on: cutOn },
    { key: "stills", text: a.stills > 0 ? `${a.stills} stills` : "stills", on: a.stills > 0 },
  ];
  return list.map((t) => (t.on || t.why ? t : { ...t, off: offReason(t.key, a, madeBy) }));
}

const PEOPLE_WORDS = /\b(faces?|people|persons?|anyone|anybody|nobody|no[ -]one|strangers?)\b|\bonly\s+(the\s+)?(dogs?|dog's|pets?|animals?|cats?)\b/i;

/** True when own words try to pick people, which words cannot do. */
export function mentionsPeople(text: string): boolean {
  return PEOPLE_WORDS.test(text.replace(/[’‘]/g, "'"));
}

/** "4K", "1440p", "1080p", "720p" or "<w>×<h>". */
export function resolutionText(width: number, height: number): string {
  const larger = Math.max(width, height);
  if (larger >= 3800) return "4K";
  if (larger >= 2500) return "1440p";
  if (larger >= 1900) return "1080p";
  if (larger >= 1200) return "720p";
  return `${width}×${height}`;
}

/** Why the start button cannot start now, or null. */
export function startRefusal(args: {
  paths: string[];
  present: boolean;
  hereBusy: boolean;
  anyBusy: boolean;
}): string | null {
  if (args.paths.length === 0 || !args.present) return "Can't find this video. Reconnect its drive.";
  if (args.hereBusy) return "Already working on this video.";
  if (args.anyBusy) return "Busy with another video.";
  return null;
}

/** A highlight length is offered only when it is shorter than the video less one second. */
export const lengthTooLong = (value: string, durationS: number) => value !== "auto" && fitLength(value, durationS) !== value;

/** Who the highlight features, as the sentence says it. */
export function castWord(rows: PersonRow[], noPeople: boolean): string {
  if (noPeople && !rows.some((r) => r.inCast)) return "no people";
  return peopleLabel(rows);
}

/** Why an arrow may not show: it is drawn only on a highlight kept in the video's own shape. */
export function markNote(cutShape: string): string | null {
  if (cutShape === "source") return null;
  const shape = SHAPES.find((s) => s.value === cutShape)?.phrase ?? cutShape;
  return `The arrow is only drawn on a highlight made as shot. This one is ${shape}.`;
}
