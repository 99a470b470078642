// The rows of the Post view (made highlight cuts, then kept clips), what each
// row can post now, and the small texts about rows: status, summary, footer,
// the week strip's days and where a dropped row lands.

import type { Clip, ClipList, Connection, CutMade } from "../../api/answers";
import { defaultCaption, destinationText, fits, scheduleText } from "../../lib/postTexts";
import { connectedFor, NO_OUTCOME, rowKey, type Outcome, type PostRecordFull, type Target } from "../../stores/postQueue";
import { POST_BY_HAND_TEXT } from "../../stores/publishing";
import { keptLength } from "../../lib/lengths";
import { clipName } from "../../lib/names";
import { highlightName, isMadeClip, plannedTime, posterCentre, posterPath } from "../library/items";

export type Row = {
  key: string;
  target: Target;
  clip: Clip;
  record: PostRecordFull;
  isCut: boolean;
  /** The made file, or null when not made (or gone). */
  file: string | null;
  name: string;
  title: string;
  poster: string | null;
  cx: number | null;
  /** What the file is made from, in seconds (a clip's kept span); the file's own length is read from it. */
  lengthS: number;
  /** Told apart a remade file from the one before it at the same path. */
  version: number | null;
  /** Position in the full clip list (clips only). */
  position: number | null;
  kind: string | null;
};

const readable = (when: unknown) => typeof when === "string" && !Number.isNaN(new Date(when).getTime());

/** Cuts of this video (newest first), then kept clips (planned ones first, by time). */
export function buildRows(args: {
  fileHash: string;
  cuts: CutMade[];
  list: ClipList | null;
  cutRecord: (runId: number) => PostRecordFull | null;
  fresh: () => PostRecordFull;
}): Row[] {
  const rows: Row[] = [];
  const cuts = args.cuts
    .filter((c) => c.fileHash === args.fileHash && !c.forgotten && c.present && !!c.cutPath && (c.cutSeconds ?? 0) > 0)
    .sort((a, b) => ((a.madeAt ?? "") < (b.madeAt ?? "") ? 1 : (a.madeAt ?? "") > (b.madeAt ?? "") ? -1 : 0));
  for (const c of cuts) {
    const name = highlightName(c.name, c.sourceName);
    const target: Target = { kind: "cut", runId: c.runId, fileHash: args.fileHash };
    rows.push({
      key: rowKey(target),
      target,
      clip: { startS: 0, endS: c.cutSeconds ?? 0, title: name, said: null, kept: true },
      record: args.cutRecord(c.runId) ?? args.fresh(),
      isCut: true,
      file: c.cutPath,
      name,
      title: name,
      poster: c.posterPath,
      cx: 0.5,
      lengthS: c.cutSeconds ?? 0,
      version: c.cutWrittenMs,
      position: null,
      kind: null,
    });
  }
  const all = Array.isArray(args.list?.clips) ? args.list.clips : [];
  const kept = all.map((clip, position) => ({ clip, position })).filter((k) => k.clip?.kept === true);
  const planned = kept.filter((k) => readable(k.clip.post?.when)).sort((a, b) => (String(a.clip.post!.when) < String(b.clip.post!.when) ? -1 : 1));
  const rest = kept.filter((k) => !readable(k.clip.post?.when));
  for (const { clip, position } of [...planned, ...rest]) {
    const target: Target = { kind: "clip", fileHash: args.fileHash, startS: clip.startS ?? 0, endS: clip.endS ?? 0 };
    const made = isMadeClip(clip) && clip.saved.present !== false;
    rows.push({
      key: rowKey(target),
      target,
      clip,
      record: clip.post && typeof clip.post === "object" ? (clip.post as PostRecordFull) : args.fresh(),
      isCut: false,
      file: made ? clip.saved!.path! : null,
      name: clipName(clip),
      title: typeof clip.title === "string" ? clip.title.trim() : "",
      poster: posterPath(clip),
      cx: posterCentre(clip),
      lengthS: keptLength(clip),
      version: made ? Date.parse(clip.saved!.at ?? "") || null : null,
      position,
      // The kind of moment the clip is (a story, advice, …), which its hashtag suggestions follow.
      kind: typeof clip.kind === "string" ? clip.kind : null,
    });
  }
  return rows;
}

/** The caption a row starts with. */
export const rowCaption = (row: Row, tags: string) => defaultCaption(row.clip, tags);

const busy = (o: Outcome) => o.sent || o.queued || o.progress !== null || !!o.url;

/** The destinations a row can post to now, with their words. */
export function canPostNow(
  row: Row,
  connections: Connection[],
  tags: string,
  outcome: (row: string, key: string) => Outcome,
  now = new Date(),
): { key: string; words: string }[] {
  if (!row.file || row.record.skip || plannedTime(row.record, now)) return [];
  return postableNow(row, connections, tags, outcome, now);
}

/**
 * What "Post only this one now" sends: the row's connected destinations not
 * yet posted, sent or addressed, whose words fit. Unlike the footer's Post it
 * ignores the row being planned for later or left out: pressing it is the
 * user asking for this one now.
 */
export function postableNow(
  row: Row,
  connections: Connection[],
  tags: string,
  outcome: (row: string, key: string) => Outcome,
  now = new Date(),
): { key: string; words: string }[] {
  const r = row.record;
  if (!row.file) return [];
  const fallback = rowCaption(row, tags);
  return (r.to ?? [])
    .filter((key) => !r.posted?.[key] && connectedFor(key, connections, now.getTime()) && !busy(outcome(row.key, key) ?? NO_OUTCOME) && fits(r, key, fallback))
    .map((key) => ({ key, words: destinationText(r, key, fallback) }));
}

export const postedCount = (row: Row) => (row.record.to ?? []).filter((k) => row.record.posted?.[k]).length;

export function rowStatus(row: Row, now = new Date()): string {
  if (row.record.skip) return "Left out";
  const to = row.record.to ?? [];
  const posted = postedCount(row);
  if (to.length > 0 && posted === to.length) return "Posted";
  if (posted > 0) return `Posted to ${posted} of ${to.length}`;
  if (!row.file) return "Not made yet";
  const planned = plannedTime(row.record, now);
  return planned ? scheduleText(planned, now) : "Ready";
}

/** How the shown rows stand; with nothing that can post now it never promises that Post sends them. */
/** What the rows are, counted by kind: "1 highlight and 2 clips", "3 clips", "1 highlight". */
export function rowsCountText(rows: Row[]): string {
  const cuts = rows.filter((r) => r.isCut).length;
  const clips = rows.length - cuts;
  const parts: string[] = [];
  if (cuts > 0) parts.push(`${cuts} ${cuts === 1 ? "highlight" : "highlights"}`);
  if (clips > 0 || cuts === 0) parts.push(`${clips} ${clips === 1 ? "clip" : "clips"}`);
  return parts.join(" and ");
}

export function summaryText(shown: Row[], anyPosting: boolean, postable = shown.length): string {
  if (shown.length > 0 && shown.every((r) => Object.keys(r.record.posted ?? {}).length > 0)) return "Posted";
  if (anyPosting) return "Posting…";
  if (shown.some((r) => readable(r.record.when))) return "Planned";
  if (postable === 0) return "Nothing goes out yet";
  return "Going out when you press Post";
}

/**
 * The footer's note when something can post, or why nothing can; when no
 * account can be connected now, the way on is posting by hand.
 */
export function footerText(shown: Row[], postable: Row[], now = new Date(), canConnect = true): string {
  const planned = shown.filter((r) => plannedTime(r.record, now)).length;
  if (postable.length === 0) {
    if (shown.length === 0) return "Everything is left out";
    if (shown.every((r) => (r.record.to ?? []).length > 0 && postedCount(r) === (r.record.to ?? []).length)) return "All posted";
    if (planned > 0 && planned === shown.filter((r) => postedCount(r) < (r.record.to ?? []).length).length) return "All planned for later";
    return canConnect ? "Nothing can post yet. Check Where, or connect a platform." : POST_BY_HAND_TEXT;
  }
  const goes = postable.length === 1 && shown.length === 1 ? "Goes now" : postable.length === shown.length ? `All ${postable.length} go now` : `${postable.length} of ${shown.length} go now`;
  return planned > 0 ? `${goes} · ${planned} planned for later` : goes;
}

const SHORT_DAYS = ["Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"];
const startOfDay = (d: Date) => new Date(d.getFullYear(), d.getMonth(), d.getDate());

/** Seven days from today: "Today", then "Wed 16" and so on. */
export function weekDays(now = new Date()): { label: string; date: Date }[] {
  return Array.from({ length: 7 }, (_, i) => {
    const date = new Date(now.getFullYear(), now.getMonth(), now.getDate() + i);
    return { label: i === 0 ? "Today" : `${SHORT_DAYS[date.getDay()]} ${date.getDate()}`, date };
  });
}

/** The day a row sits on: its planned day within the week (a past day is today), else today. */
export function dayOf(when: string | null | undefined, now = new Date()): number {
  if (!readable(when)) return 0;
  const days = Math.round((startOfDay(new Date(when!)).getTime() - startOfDay(now).getTime()) / 86_400_000);
  return Math.max(0, Math.min(6, days));
}

/** The time a row dropped on day n gets: none on today, else that day at its planned hour and minute (09:00 without one). */
export function dropTime(when: string | null | undefined, day: number, now = new Date()): string | null {
  if (day <= 0) return null;
  const old = readable(when) ? new Date(when!) : null;
  const at = new Date(now.getFullYear(), now.getMonth(), now.getDate() + day, old ? old.getHours() : 9, old ? old.getMinutes() : 0);
  return at.toISOString();
}

/** Tomorrow at 09:00 local time. */
export function tomorrowAtNine(now = new Date()): string {
  return new Date(now.getFullYear(), now.getMonth(), now.getDate() + 1, 9, 0).toISOString();
}

/** "One a day after that": the other shown rows (in order) get the same time 1, 2, 3… days later. */
export function oneADay(when: string, others: Row[]): { row: Row; when: string }[] {
  const base = new Date(when);
  return others.map((row, i) => {
    const at = new Date(base.getFullYear(), base.getMonth(), base.getDate() + i + 1, base.getHours(), base.getMinutes());
    return { row, when: at.toISOString() };
  });
}

/** Neighbours shown on each side of the current card, by the card's aspect and the width. */
export function neighbours(aspect: number, width: number): number {
  if (aspect > 1.2) return width > 1100 ? 1 : 0;
  return width > 900 ? 2 : width > 520 ? 1 : 0;
}

const SCALES = [1, 0.74, 0.58, 0.46, 0.38];

/** A card's scale by its distance from the current one. */
export const cardScale = (distance: number) => SCALES[Math.abs(distance)] ?? 0.38;

/**
 * A filmstrip card's height: its share of the stage's height, but no taller
 * than lets the current card and `side` neighbours on each side fit the
 * stage's width at this card's shape; at least 40 px. Its width is the height
 * times the shape.
 */
export function cardHeight(args: { distance: number; side: number; aspect: number; stageWidth: number; stageHeight: number }): number {
  const scale = cardScale(args.distance);
  let neighbours = 0;
  for (let d = 1; d <= args.side; d++) neighbours += cardScale(d);
  const byWidth = (0.92 * args.stageWidth * scale) / (1 + 2 * neighbours) / args.aspect;
  return Math.max(40, Math.min(scale * args.stageHeight - 8, byWidth));
}

/** A cover time rounded to 0.1 s and kept inside the clip. */
export function coverValue(s: number, lengthS: number): number {
  const top = Math.max(0, Math.round((lengthS - 0.1) * 10) / 10);
  return Math.max(0, Math.min(top, Math.round(s * 10) / 10));
}
