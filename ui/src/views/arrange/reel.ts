// A list of videos to be put together as one reel: their order, their starts
// in the reel, and merging in more without taking the same video twice.

import type { StripGeometry } from "../../lib/strips";

export type ReelEntry = {
  path: string;
  name: string;
  fileHash: string;
  durationS: number;
  strip: StripGeometry | null;
  stripPath: string | null;
};

/** Moves the entry at `from` to `to` (clamped into the list); an invalid from or no move gives the list back. */
export function moveEntry<T>(list: T[], from: number, to: number): T[] {
  if (!Number.isInteger(from) || from < 0 || from >= list.length) return list;
  const target = Math.max(0, Math.min(list.length - 1, Math.round(to)));
  if (target === from) return list;
  const next = [...list];
  const [moved] = next.splice(from, 1);
  next.splice(target, 0, moved);
  return next;
}

export function removeEntry<T>(list: T[], index: number): T[] {
  return index >= 0 && index < list.length ? list.filter((_, i) => i !== index) : list;
}

/** Appends the added entries whose file hash is new (also among the added); names the others as refused. */
export function mergeEntries(list: ReelEntry[], added: ReelEntry[]): { list: ReelEntry[]; refused: string[] } {
  const seen = new Set(list.map((e) => e.fileHash));
  const merged = [...list];
  const refused: string[] = [];
  for (const entry of added) {
    if (seen.has(entry.fileHash)) refused.push(entry.name);
    else {
      seen.add(entry.fileHash);
      merged.push(entry);
    }
  }
  return { list: merged, refused };
}

const withoutExtension = (name: string) => {
  const dot = name.lastIndexOf(".");
  return dot > 0 ? name.slice(0, dot) : name;
};

/** "Reel", the one video's name, or "<first> +<others>". */
export function reelName(list: ReelEntry[]): string {
  if (list.length === 0) return "Reel";
  const first = withoutExtension(list[0].name);
  return list.length === 1 ? first : `${first} +${list.length - 1}`;
}

/** Where each entry starts in the reel: the sum of the lengths before it. */
export function entryStarts(list: ReelEntry[]): number[] {
  let at = 0;
  return list.map((e) => {
    const start = at;
    at += Math.max(0, e.durationS || 0);
    return start;
  });
}

export function reelLength(list: ReelEntry[]): number {
  return list.reduce((sum, e) => sum + Math.max(0, e.durationS || 0), 0);
}

// Reels opened from Arrange, kept in the page's storage until the library
// lists them: the library knows a reel only once a run has made something of
// it, and a reel opened and left before that would otherwise be lost.
export const OPENED_REELS_KEY = "orvy-one-reels";

export type OpenedReel = { fileHash: string; members: ReelEntry[]; openedAt: string };

const readEntry = (e: any): ReelEntry | null =>
  e && typeof e.path === "string" && typeof e.fileHash === "string"
    ? {
        path: e.path,
        name: typeof e.name === "string" ? e.name : "",
        fileHash: e.fileHash,
        durationS: typeof e.durationS === "number" && Number.isFinite(e.durationS) ? e.durationS : 0,
        strip: e.strip && typeof e.strip === "object" ? e.strip : null,
        stripPath: typeof e.stripPath === "string" ? e.stripPath : null,
      }
    : null;

/** The reels opened from Arrange and not yet listed by the library; broken records read as none. */
export function openedReels(): OpenedReel[] {
  try {
    const all = JSON.parse(localStorage.getItem(OPENED_REELS_KEY) ?? "[]");
    if (!Array.isArray(all)) return [];
    return all.flatMap((r: any) => {
      const members = Array.isArray(r?.members) ? r.members.map(readEntry).filter((e: ReelEntry | null): e is ReelEntry => e !== null) : [];
      return typeof r?.fileHash === "string" && members.length > 1
        ? [{ fileHash: r.fileHash, members, openedAt: typeof r.openedAt === "string" ? r.openedAt : "" }]
        : [];
    });
  } catch {
    return [];
  }
}

function writeReels(list: OpenedReel[]): void {
  try {
    localStorage.setItem(OPENED_REELS_KEY, JSON.stringify(list));
  } catch {
    // Not remembered: the reel is listed once a run has made something of it.
  }
}

/** Remembers a reel opened now (newest first, once per hash). */
export function rememberReel(fileHash: string, members: ReelEntry[], now: Date = new Date()): void {
  if (members.length < 2) return;
  writeReels([{ fileHash, members, openedAt: now.toISOString() }, ...openedReels().filter((r) => r.fileHash !== fileHash)]);
}

/** Forgets reels: those the library lists now, or a deleted one. */
export function forgetReels(hashes: Iterable<string>): void {
  const gone = new Set(hashes);
  const list = openedReels();
  const kept = list.filter((r) => !gone.has(r.fileHash));
  if (kept.length !== list.length) writeReels(kept);
}
