// How many clips a video has room for, by the rules the clip finder keeps:
// clips never overlap, each is at least as long as the shortest its length
// choice allows (15 s for any length, 25, 50 and 75 s for under 30s, 60s and
// 90s), and a video shorter than that gives one clip of itself when it lasts
// at least 5 s. Trimmed down to their words, clips can be shorter than their
// length choice, so only the 5 s rule then holds.

/** Clips are at least this long: a shorter video gives none. */
export const SHORTEST_CLIP_S = 5;

const SHORTEST_FOR: Record<string, number> = { "30s": 25, "60s": 50, "90s": 75 };

/** The shortest clip the finder makes for a length choice (it may trim it further to its words). */
export const shortestClipFor = (length: string) => SHORTEST_FOR[length] ?? 15;

const wholeSeconds = (s: number) => Math.max(1, Math.round(s));
const secondsText = (s: number) => `${wholeSeconds(s)} ${wholeSeconds(s) === 1 ? "second" : "seconds"}`;

/**
 * The most clips a stretch of `seconds` holds for `length`; null when it sets
 * no bound short of what was asked (clips trimmed to their words). An unknown
 * length (0) sets none either.
 */
export function clipsRoom(seconds: number, length: string, trimmed = false): number | null {
  if (!(seconds > 0)) return null;
  if (seconds < SHORTEST_CLIP_S) return 0;
  if (trimmed) return null;
  const shortest = shortestClipFor(length);
  return seconds < shortest ? 1 : Math.floor(seconds / shortest);
}

/** Why a video gave no clips, when it is too short for one; else null. */
export function tooShortForClipsText(durationS: number | null | undefined, part = false): string | null {
  if (!(typeof durationS === "number" && durationS > 0 && durationS < SHORTEST_CLIP_S)) return null;
  const what = part ? "the part of this video used is" : "this video is";
  return `At ${secondsText(durationS)}, ${what} too short for clips: a clip needs at least ${SHORTEST_CLIP_S}.`;
}

/** What the video has room for, said where it holds fewer clips than asked. */
export function clipRoomText(seconds: number, room: number, spoken: string, part = false): string {
  const what = part ? "the part of this video used has" : "this video has";
  return `At ${secondsText(seconds)}, ${what} room for ${room} ${room === 1 ? "clip" : "clips"} ${spoken}.`;
}
