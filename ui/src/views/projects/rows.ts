// The rows of the projects list: library entries and clip projects merged,
// with a status word and a summary line each.

import { durationText, fileName, sizeText } from "../../lib/texts";
import { displayName } from "../../lib/names";
import type { ClipProject, CutMade, DeleteReport, LibraryEntry } from "../../api/answers";
import type { RunState } from "../../stores/runTracker";
import type { ClipJob } from "../../stores/clipJob";
import type { ThumbnailState } from "../../stores/thumbnails";
import { reelLength, reelName, type OpenedReel, type ReelEntry } from "../arrange/reel";

export type Row = {
  fileHash: string;
  name: string;
  fileName: string;
  durationS: number;
  path: string | null;
  entry: LibraryEntry | null;
  clipProject: ClipProject | null;
  when: string;
  /** The videos of a reel opened from Arrange that the library does not list yet. */
  members?: ReelEntry[];
};

/** "<first name>", "<first name> +n", or "A video". */
export function sourcesName(sources: string[] | undefined): string {
  const list = sources ?? [];
  if (list.length === 0) return "A video";
  const first = fileName(list[0]);
  return list.length > 1 ? `${first} +${list.length - 1}` : first;
}

/** Every library entry, then clip projects and reels opened from Arrange without one, newest first. */
export function mergeRows(
  entries: LibraryEntry[],
  clipProjects: ClipProject[],
  deleted: ReadonlySet<string> = new Set(),
  reels: OpenedReel[] = [],
): Row[] {
  const byHash = new Map(clipProjects.map((c) => [c.fileHash, c]));
  const rows: Row[] = [];
  const listed = new Set<string>();
  for (const entry of entries) {
    const cp = byHash.get(entry.fileHash);
    const clipProject = cp && !cp.hidden ? cp : null;
    listed.add(entry.fileHash);
    const when = [entry.lastSeen ?? "", clipProject?.madeAt ?? ""].sort().pop() ?? "";
    rows.push({
      fileHash: entry.fileHash,
      name: displayName(entry),
      fileName: entry.fileName,
      durationS: entry.durationS || clipProject?.durationS || 0,
      path: entry.present ? entry.sourceFile : null,
      entry,
      clipProject,
      when,
    });
  }
  for (const cp of clipProjects) {
    if (cp.hidden || listed.has(cp.fileHash)) continue;
    listed.add(cp.fileHash);
    const name = sourcesName(cp.sources);
    rows.push({
      fileHash: cp.fileHash,
      name,
      fileName: name,
      durationS: cp.durationS ?? 0,
      path: cp.sources?.[0] ?? null,
      entry: null,
      clipProject: cp,
      when: cp.madeAt ?? "",
    });
  }
  for (const reel of reels) {
    if (listed.has(reel.fileHash) || byHash.has(reel.fileHash)) continue;
    const name = reelName(reel.members);
    rows.push({
      fileHash: reel.fileHash,
      name,
      fileName: name,
      durationS: reelLength(reel.members),
      path: reel.members[0].path,
      entry: null,
      clipProject: null,
      when: reel.openedAt,
      members: reel.members,
    });
  }
  return rows.filter((r) => !deleted.has(r.fileHash)).sort((a, b) => (a.when < b.when ? 1 : a.when > b.when ? -1 : 0));
}

export type Status = { word: string; tone: "quiet" | "alarm" | "fresh"; tip?: string };

/** Why a project reads "Stopped": its run was cut short by Orvy's end. */
export const STOPPED_TIP = "Orvy was closed before this was finished, so it stopped partway. Open it to start again.";
/** Why a project reads "Stopped": it was started here, and nothing came of it. */
export const STOPPED_EARLY_TIP = "This stopped before anything was made. Open it to start again.";

/**
 * The status word of a row, first match wins. `started`: the project was
 * started from this interface (its set-up answers say when).
 */
export function statusOf(row: Row, run: RunState, job: ClipJob | null, started = false): Status {
  const cp = row.clipProject;
  const found = cp?.found ?? 0;
  const kept = cp?.kept ?? 0;
  const saved = cp?.saved ?? 0;
  const posted = cp?.posted ?? 0;
  if (run.running && run.job?.fileHash === row.fileHash) return { word: "Working", tone: "quiet" };
  if (job?.running && job.kind === "find" && job.fileHash === row.fileHash) return { word: "Finding clips", tone: "quiet" };
  if (run.preparing?.fileHash === row.fileHash) return { word: "Getting ready", tone: "quiet" };
  if (row.entry && !row.entry.present) {
    return {
      word: "File missing",
      tone: "alarm",
      tip: "Orvy can't find this video where it was. Plug in its drive, or open it again from where it is now.",
    };
  }
  if (found > 0 && kept === 0 && saved === 0) return { word: "Ready to review", tone: "fresh" };
  if (kept - saved > 0) return { word: `${kept - saved} kept to make`, tone: "fresh" };
  if (saved > 0 && posted === saved) return { word: "All posted", tone: "quiet" };
  if (posted > 0) return { word: `${posted} of ${saved} posted`, tone: "quiet" };
  if (saved > 0 || row.entry?.madeCut || (row.entry?.stillCount ?? 0) > 0) return { word: "Made", tone: "quiet" };
  if (row.entry?.stoppedRun) return { word: "Stopped", tone: "alarm", tip: STOPPED_TIP };
  // Started, yet no clip list, run or picture came of it: clip finding (or a
  // run) ended early, by Orvy's end or otherwise.
  if (started && !cp && (row.entry?.runCount ?? 0) === 0) return { word: "Stopped", tone: "alarm", tip: STOPPED_EARLY_TIP };
  if ((row.entry?.runCount ?? 0) > 0) return { word: "Moments found", tone: "fresh" };
  return { word: "Not started", tone: "quiet" };
}

/**
 * What the face of a card without a picture says: that its picture is being
 * taken or will be, or why there is none; null when there is nothing to say.
 */
export function faceNote(row: Row, thumbnail: ThumbnailState | undefined): string | null {
  if (thumbnail && "taking" in thumbnail) return "Taking a picture…";
  if (thumbnail && "failed" in thumbnail) return `No picture. ${thumbnail.failed}`;
  if (row.entry && !row.entry.present) return "No picture: the video is not where it was";
  if (row.entry && !thumbnail) return "A picture comes once Orvy is free";
  return null;
}

/** "1h 02m", "4m 05s", "12.5s", or "-": the one length text of every view. */
export const rowDuration = durationText;

/**
 * The duration, then what was made: "4m 05s · 1m 02s highlight · 12 stills ·
 * 3 clips", or "Nothing yet". The highlight's length is its file's own
 * (`cutFileS`, once read from the file); the library's figure is what its
 * moments add up to, which the made file need not be, so without the file's
 * length it reads "A highlight".
 */
export function summaryOf(row: Row, cutFileS: number | null = null): { duration: string; made: string } {
  const parts: string[] = [];
  const e = row.entry;
  if (e?.madeCut) parts.push(cutFileS !== null && cutFileS > 0 ? `${rowDuration(cutFileS)} highlight` : "A highlight");
  if ((e?.stillCount ?? 0) > 0) parts.push(`${e!.stillCount} stills`);
  const saved = row.clipProject?.saved ?? 0;
  if (saved > 0) parts.push(`${saved} ${saved === 1 ? "clip" : "clips"}`);
  return { duration: rowDuration(row.durationS), made: parts.length ? parts.join(" · ") : "Nothing yet" };
}

/** Rows whose name, file name, summary or status word hold the query (case ignored). */
export function searchRows(rows: Row[], query: string, text: (row: Row) => string[]): Row[] {
  const q = query.trim().toLowerCase();
  if (!q) return rows;
  return rows.filter((r) => text(r).some((t) => t.toLowerCase().includes(q)));
}

const files = (n: number) => `${n} ${n === 1 ? "file" : "files"}`;

/** The note after a project was deleted. */
export function deleteReportText(name: string, report: DeleteReport, trashMade: boolean): string {
  const parts = [`Deleted “${name}”.`];
  if (trashMade) {
    const moved = report.movedFiles ?? 0;
    const left = report.leftFiles ?? 0;
    if (moved > 0) parts.push(`${files(moved)} (${sizeText(report.movedBytes ?? 0)}) moved to the Trash.`);
    if (report.trashNote) parts.push(report.trashNote);
    else if (left > 0) parts.push(`${files(left)} ${left === 1 ? "was" : "were"} left where ${left === 1 ? "it is" : "they are"}.`);
    else if (moved === 0) parts.push("There was nothing it had made to move.");
  }
  if (report.copiesKept) parts.push("Orvy was busy, so its working copies were kept; Temporary files in Settings clears them.");
  return parts.join(" ");
}

/**
 * The time of the strip frame a card shows: 10 % into the video, but never
 * the opening frame while the strip has another (videos often open on black,
 * and in a short one 10 % is still the opening tile).
 */
export function cardFrameTime(durationS: number, strip: { intervalS: number; count: number }): number {
  const t = durationS * 0.1;
  if (strip.count > 1 && strip.intervalS > 0 && t < strip.intervalS / 2) return strip.intervalS;
  return t;
}

/**
 * Each video's highlight file as the library counts it: that of its newest
 * run that made one and is not forgotten.
 */
export function newestCuts(cuts: CutMade[]): Map<string, CutMade> {
  const out = new Map<string, CutMade>();
  for (const c of cuts) {
    if (c.forgotten || !c.cutPath) continue;
    const had = out.get(c.fileHash);
    if (!had || c.runId > had.runId) out.set(c.fileHash, c);
  }
  return out;
}
