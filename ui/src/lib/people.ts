// The small rules that turn people data into words and rows: rounds of
// matches, counts of people and animals, time on screen, the cast list and
// the scan meter.

import { clockTime } from "./texts";

export const MATCH_FIRST_ROUND = 10;
export const MATCH_LATER_ROUND = 30;
export const GALLERY_SIZE = 24;
export const EVERYONE_FOUND = "That's everyone.";

/** How many matches a round asks for, after `roundsDone` rounds. */
export const roundSize = (roundsDone: number) => (roundsDone > 0 ? MATCH_LATER_ROUND : MATCH_FIRST_ROUND);

/** A dog is an animal; everything else a person. */
export const classWord = (cls: string) => (cls === "dog" ? "animal" : "person");

export const capitalWord = (cls: string) => {
  const word = classWord(cls);
  return word[0].toUpperCase() + word.slice(1);
};

/** "1m 05s on screen", "42s on screen", or nothing at 0 or below. */
export function onScreenText(seconds: number): string | null {
  const whole = Math.round(Number.isFinite(seconds) ? seconds : 0);
  if (whole <= 0) return null;
  if (whole >= 60) return `${Math.floor(whole / 60)}m ${String(whole % 60).padStart(2, "0")}s on screen`;
  return `${whole}s on screen`;
}

/** "2 people and 1 animal". */
export function countText(classes: string[]): string {
  const animals = classes.filter((c) => c === "dog").length;
  const people = classes.length - animals;
  const parts: string[] = [];
  if (people > 0) parts.push(`${people} ${people === 1 ? "person" : "people"}`);
  if (animals > 0) parts.push(`${animals} ${animals === 1 ? "animal" : "animals"}`);
  return parts.join(" and ");
}

export const untickPrompt = (cls: string) => `Untick any that aren't the ${classWord(cls)}.`;

/** True when a round brought back fewer than it asked for. */
export function roundRanShort(added: number | null | undefined, asked = MATCH_FIRST_ROUND): boolean {
  return typeof added === "number" && added < asked;
}

/** The round and count of a match event for this target; null for anything else. */
export function matchProgress(
  event: { stage?: unknown; target_id?: unknown; round?: unknown; added?: unknown } | null,
  targetId: number,
): { round: number | null; added: number | null } | null {
  if (!event || event.stage !== "match") return null;
  if (event.target_id !== undefined && event.target_id !== null && event.target_id !== targetId) return null;
  return {
    round: typeof event.round === "number" ? event.round : null,
    added: typeof event.added === "number" ? event.added : null,
  };
}

/** Matches grouped by round (rising), each group in rank order. */
export function groupByRound<M extends { round: number; rank: number }>(matches: M[]): { round: number; matches: M[] }[] {
  const sorted = [...matches].sort((a, b) => a.round - b.round || a.rank - b.rank);
  const groups: { round: number; matches: M[] }[] = [];
  for (const m of sorted) {
    const last = groups[groups.length - 1];
    if (last && last.round === m.round) last.matches.push(m);
    else groups.push({ round: m.round, matches: [m] });
  }
  return groups;
}

export type GalleryEntry = { memberHash: string; tracklet: number | string; picked?: number | null; cls: string; thumb?: string | null; timeS?: number };
export type PickedTarget = { id: number; cls: string; thumb?: string | null; timeS?: number };
export type CastRow = {
  kind: "entry" | "pick";
  key: string;
  pick: number | null;
  inCast: boolean;
  cls: string;
  thumb: string | null;
  timeS: number | null;
};

/** The rows of the cast: gallery entries with their picks, then picks no entry took. */
export function castList(entries: GalleryEntry[], picked: PickedTarget[], remembered: Record<string, number>): CastRow[] {
  const pickedIds = new Set(picked.map((t) => t.id));
  const taken = new Set<number>();
  const rows: CastRow[] = entries.map((entry) => {
    const key = `${entry.memberHash}:${entry.tracklet}`;
    const raw = typeof entry.picked === "number" ? entry.picked : remembered[key];
    const pick = typeof raw === "number" && pickedIds.has(raw) ? raw : null;
    if (pick !== null) taken.add(pick);
    return { kind: "entry", key: `entry:${key}`, pick, inCast: pick !== null, cls: entry.cls, thumb: entry.thumb ?? null, timeS: entry.timeS ?? null };
  });
  for (const target of picked) {
    if (taken.has(target.id)) continue;
    rows.push({ kind: "pick", key: `pick:${target.id}`, pick: target.id, inCast: true, cls: target.cls, thumb: target.thumb ?? null, timeS: target.timeS ?? null });
  }
  return rows;
}

/** The scan meter's 56 bar heights (px) for an overall fraction, or none. */
export function meterBars(fraction: number | null): number[] {
  const head = fraction === null || !Number.isFinite(fraction) ? -1 : Math.round(Math.min(1, Math.max(0, fraction)) * 55);
  return Array.from({ length: 56 }, (_, i) => (head < 0 ? 22 : i === head ? 64 : i < head ? 34 : 22));
}

/** Seconds as a row shows them: "42s" below a minute, else "1m 05s". */
export function shortSeconds(seconds: number): string {
  const whole = Math.max(0, Math.round(Number.isFinite(seconds) ? seconds : 0));
  if (whole < 60) return `${whole}s`;
  return `${Math.floor(whole / 60)}m ${String(whole % 60).padStart(2, "0")}s`;
}

/** "Person · 0:42": what the find sheet says of its target before the time on screen. */
export const entryLabel = (cls: string, timeS: number) => `${capitalWord(cls)} · ${clockTime(timeS)}`;

/** "The person at 0:42": the name a row has until the user gives one. */
export const automaticName = (cls: string, timeS: number) => `The ${classWord(cls)} at ${clockTime(timeS)}`;

/** A found track as the people gallery lists it. */
export type Track = {
  memberHash: string;
  tracklet: number;
  cls: string;
  thumb: string | null;
  tS: number;
  boxId: number;
  seconds: number;
  picked: number | null;
};

/** A featured target as the targets view lists it. */
export type Featured = {
  id: number;
  cls: string;
  tS: number;
  thumb: string | null;
  onScreenS: number;
  spans: [number, number][];
  matched: number;
};

export type PersonRow = CastRow & {
  /** The gallery track behind an entry row; none for a pick row. */
  track: Track | null;
  /** The key its name is kept under: "t<target id>" once picked, else the row key. */
  nameKey: string;
  name: string | null;
  automaticName: string;
  seconds: number;
  checking: boolean;
};

/** "<memberHash>:<tracklet>". */
export const trackKey = (track: { memberHash: string; tracklet: number | string }) => `${track.memberHash}:${track.tracklet}`;

const SPAN_SLACK_S = 0.5;

/** True when `timeS` lies in a span of any target, each widened by half a second on both sides. */
function insideSomeone(timeS: number, targets: Featured[]): boolean {
  return targets.some((t) => t.spans.some(([from, to]) => timeS >= from - SPAN_SLACK_S && timeS <= to + SPAN_SLACK_S));
}

/**
 * The people row's list: the cast built from the gallery, the targets and the
 * picks made since the page loaded; a track that is not picked is left out
 * when a target is already on screen at its time; picked rows come first,
 * then the longest on screen.
 */
export function peopleRows(args: {
  gallery: Track[];
  targets: Featured[];
  picks: Record<string, number>;
  names: Record<string, string>;
  checking: number[];
}): PersonRow[] {
  const { gallery, targets, picks, names, checking } = args;
  const tracks = new Map(gallery.map((g) => [`entry:${trackKey(g)}`, g]));
  const byId = new Map(targets.map((t) => [t.id, t]));
  const cast = castList(
    gallery.map((g) => ({ memberHash: g.memberHash, tracklet: g.tracklet, picked: g.picked, cls: g.cls, thumb: g.thumb, timeS: g.tS })),
    targets.map((t) => ({ id: t.id, cls: t.cls, thumb: t.thumb, timeS: t.tS })),
    picks,
  );
  const rows: PersonRow[] = [];
  for (const row of cast) {
    const track = row.kind === "entry" ? (tracks.get(row.key) ?? null) : null;
    const target = row.pick !== null ? byId.get(row.pick) : undefined;
    if (row.pick === null && row.timeS !== null && insideSomeone(row.timeS, targets)) continue;
    const nameKey = row.pick !== null ? `t${row.pick}` : row.key;
    const timeS = row.timeS ?? 0;
    rows.push({
      ...row,
      // A picked track shows the face it was picked by when the target has none yet.
      thumb: row.thumb ?? target?.thumb ?? null,
      track,
      nameKey,
      name: names[nameKey] ?? null,
      automaticName: automaticName(row.cls, timeS),
      seconds: target ? target.onScreenS : (track?.seconds ?? 0),
      checking: row.pick !== null && checking.includes(row.pick),
    });
  }
  // Array.prototype.sort is stable: equal rows keep the gallery's order.
  return rows.sort((a, b) => Number(b.inCast) - Number(a.inCast) || b.seconds - a.seconds);
}

/** Who the sentence says the highlight features: "anyone", a name, "Sam +2", "2 people and 1 animal". */
export function peopleLabel(rows: PersonRow[]): string {
  const picked = rows.filter((r) => r.inCast);
  if (picked.length === 0) return "anyone";
  const [first] = picked;
  if (picked.length === 1) return first.name ?? first.automaticName.replace(/^The /, "the ");
  if (first.name) return `${first.name} +${picked.length - 1}`;
  return countText(picked.map((r) => r.cls));
}

/** The names the user gave, read from their stored text; anything unreadable reads as none. */
export function readNames(text: string | null): Record<string, string> {
  if (!text) return {};
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return {};
  }
  if (!value || typeof value !== "object" || Array.isArray(value)) return {};
  const names: Record<string, string> = {};
  for (const [key, name] of Object.entries(value)) if (typeof name === "string" && name.trim()) names[key] = name;
  return names;
}
