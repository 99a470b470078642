// Lengths as the user meets them: a clip's length is what its file holds
// (its span less the stretches cut out of it, as the render keeps them), and
// a made file's length is the file's own. A length that is not the file's
// says so.

import { durationText } from "./texts";

type Cuttable = { startS?: number; endS?: number; cutWords?: unknown };

// Pieces shorter than this are dropped by the render, as here.
const SHORTEST_PIECE_S = 0.1;

/** The seconds a clip's file holds: its span less the cut stretches, pieces under 0.1 s dropped. */
export function keptLength(clip: Cuttable): number {
  const start = clip.startS ?? 0;
  const end = clip.endS ?? 0;
  const cuts = (Array.isArray(clip.cutWords) ? clip.cutWords : [])
    .filter((c): c is [number, number] => Array.isArray(c) && c.length === 2 && typeof c[0] === "number" && typeof c[1] === "number")
    .map(([a, b]) => [Math.max(start, a), Math.min(end, b)] as const)
    .filter(([a, b]) => b > a)
    .sort((x, y) => x[0] - y[0] || x[1] - y[1]);
  let kept = 0;
  let at = start;
  const keep = (a: number, b: number) => {
    if (b - a >= SHORTEST_PIECE_S) kept += b - a;
  };
  for (const [a, b] of cuts) {
    if (a > at) keep(at, a);
    at = Math.max(at, b);
  }
  if (end > at) keep(at, end);
  return kept;
}

/** Whether cuts make a clip's file shorter than its span. */
export const hasCuts = (clip: Cuttable) => keptLength(clip) < (clip.endS ?? 0) - (clip.startS ?? 0) - 0.05;

/**
 * The length shown for a made thing: the file's own when it is known,
 * followed by what making it again would give when it has changed since;
 * without the file's length, what it is made from.
 */
export function madeLengthText(fileS: number | null, plannedS: number, changed = false): string {
  if (fileS === null || !(fileS > 0)) return durationText(plannedS);
  if (changed && Math.abs(plannedS - fileS) >= 0.05) return `${durationText(fileS)} · ${durationText(plannedS)} once made again`;
  return durationText(fileS);
}
