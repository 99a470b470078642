// What the library lists: every made highlight, set of stills and clip, with
// names, lengths and where each one is (in its folder, posted, scheduled).

import { durationText, fileName } from "../../lib/texts";
import { keptLength } from "../../lib/lengths";
import { clipName, withoutExtension } from "../../lib/names";
import { destination } from "../../lib/postTexts";
import { readRecord } from "../../stores/project";
import type { ArchivedClips, Clip, ClipList, CutMade, PostRecord, Still } from "../../api/answers";

export const destinationName = (key: string) => destination(key)?.name ?? key;

export type ItemKind = "Cut" | "Stills" | "Clip";

export type LibraryItem = {
  key: string;
  kind: ItemKind;
  name: string;
  from: string;
  project: string | null;
  /** The length as text when the file's own is not known. */
  length: string;
  /** What it is made from, in seconds: a clip's kept span, a highlight's kept moments; a set of stills: none. */
  lengthS: number | null;
  /** Changed since it was made (the file is older than what it shows). */
  changed: boolean;
  where: string;
  live: boolean;
  posted: boolean;
  missing: boolean;
  at: string;
  poster: string | null;
  cx: number | null;
  cut: CutMade | null;
  fileHash: string;
  video: string | null;
  version: number | null;
  reveal: string | null;
  post: PostRecord | null;
  canPost: boolean;
  forgotten: boolean;
  sourceFile: string | null;
  /** A clip's span in its video, which names its post row. */
  span?: { startS: number; endS: number } | null;
  /** Width ÷ height of its video's strip tiles, when the video has a strip. */
  stripAspect?: number | null;
};

/** The Post view's row of an item: `cut:{runId}` or `clip:{fileHash}:{startS}-{endS}`; none for stills. */
export function postRowOf(item: LibraryItem): string | null {
  if (item.kind === "Cut" && item.cut) return `cut:${item.cut.runId}`;
  if (item.kind === "Clip" && item.span) return `clip:${item.fileHash}:${item.span.startS}-${item.span.endS}`;
  return null;
}

/** "Highlight", "Highlight cut (n)", or the cut's own name. */
export function highlightName(name: string | null | undefined, sourceName: string | null | undefined): string {
  const own = withoutExtension((name ?? "").trim());
  const source = withoutExtension((sourceName ?? "").trim());
  if (!own || own === source) return "Highlight";
  const numbered = source ? new RegExp(`^${source.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")} \\((\\d+)\\)$`).exec(own) : null;
  if (numbered) return `Highlight cut (${numbered[1]})`;
  return (name ?? "").trim();
}

export const postedList = (record: PostRecord | null) =>
  Object.entries(record?.posted ?? {})
    .map(([key, at]) => ({ key, at }))
    .sort((a, b) => (a.at < b.at ? -1 : a.at > b.at ? 1 : 0));

/** The planned time of a post, when it is set, not skipped and still ahead. */
export function plannedTime(record: PostRecord | null, now = new Date()): string | null {
  if (!record?.when || record.skip) return null;
  const at = new Date(record.when);
  return Number.isNaN(at.getTime()) || at <= now ? null : record.when;
}

const SHORT_DAYS = ["Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"];
const SHORT_MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];
const two = (n: number) => String(n).padStart(2, "0");

/** Where an item is: posted somewhere, scheduled, or in its folder. */
export function whereText(record: PostRecord | null, now = new Date()): { where: string; live: boolean; posted: boolean } {
  const posted = postedList(record);
  if (posted.length > 0) {
    const names = posted.map((p) => destinationName(p.key).replace("YouTube ", "").replace("Instagram ", ""));
    return { where: `Posted · ${names.join(", ")}`, live: true, posted: true };
  }
  const planned = plannedTime(record, now);
  if (planned) {
    const d = new Date(planned);
    return {
      where: `Scheduled · ${SHORT_DAYS[d.getDay()]} ${d.getDate()} ${SHORT_MONTHS[d.getMonth()]} ${two(d.getHours())}:${two(d.getMinutes())}`,
      live: true,
      posted: false,
    };
  }
  return { where: "In folder", live: false, posted: false };
}

export const cutPostRecord = (runId: number): PostRecord | null => readRecord(`orvy-one-cut-post:${runId}`);

/** Among present cuts, the newest of each video: the ones that can be posted. */
export function latestCutRuns(cuts: CutMade[]): Set<number> {
  const newest = new Map<string, CutMade>();
  for (const c of cuts) {
    if (c.forgotten || !c.present || !c.cutPath || !(c.cutSeconds && c.cutSeconds > 0)) continue;
    const old = newest.get(c.fileHash);
    if (!old || (c.madeAt ?? "") > (old.madeAt ?? "")) newest.set(c.fileHash, c);
  }
  return new Set([...newest.values()].map((c) => c.runId));
}

export type ClipProjectLite = { fileHash: string; sources?: string[]; hidden?: boolean };

/** A clip whose file was made. */
export type MadeClip = Clip & { saved: NonNullable<Clip["saved"]> & { path: string } };

/** True for a clip that has a made file. */
export const isMadeClip = (clip: Clip | null | undefined): clip is MadeClip => !!clip?.saved?.path;

/** A made clip edited after its file was written. */
export function changedSinceMade(clip: Clip): boolean {
  const edited = Date.parse(clip.editedAt ?? "");
  const made = Date.parse(clip.saved?.at ?? "");
  return Number.isFinite(edited) && Number.isFinite(made) && edited > made;
}

/** The path of a clip's poster frame (older lists give only the path). */
export const posterPath = (clip: Clip) => (typeof clip.poster === "string" ? clip.poster : (clip.poster?.path ?? null));

/** Where across the frame the poster's subject sits, 0 to 1. */
export const posterCentre = (clip: Clip) => (clip.poster && typeof clip.poster === "object" ? (clip.poster.cx ?? null) : null);

function fromName(sources: string[] | undefined, projectFile: string | null): string {
  if (projectFile) return projectFile;
  const list = sources ?? [];
  if (list.length > 1) return `${fileName(list[0])} +${list.length - 1}`;
  return list.length ? fileName(list[0]) : "A video";
}

/** Every made thing, newest first. */
export function buildItems(args: {
  cuts: CutMade[];
  clipLists: { project: ClipProjectLite; list: ClipList | null; projectName: string | null; projectFile: string | null }[];
  archived: ArchivedClips[];
  outputDir: string | null;
  now?: Date;
}): LibraryItem[] {
  const items: LibraryItem[] = [];
  const latest = latestCutRuns(args.cuts);
  for (const c of args.cuts) {
    const name = highlightName(c.name, c.sourceName);
    const projectFile = c.sourceName ?? fileName(c.sourceFile);
    const base = {
      from: projectFile,
      project: null,
      at: c.madeAt ?? "",
      poster: c.posterPath,
      cx: null,
      cut: c,
      fileHash: c.fileHash,
      forgotten: c.forgotten === true,
      sourceFile: c.sourceFile || null,
    };
    if (c.cutPath && (c.cutSeconds ?? 0) > 0) {
      const post = cutPostRecord(c.runId);
      const where = c.present ? whereText(post, args.now) : { where: "File missing", live: false, posted: false };
      items.push({
        ...base,
        key: `cut-${c.runId}`,
        kind: "Cut",
        name,
        length: durationText(c.cutSeconds ?? 0),
        lengthS: c.cutSeconds ?? 0,
        changed: false,
        ...where,
        missing: !c.present,
        video: c.cutPath,
        version: c.cutWrittenMs,
        reveal: c.cutPath,
        post,
        canPost: c.present && !c.forgotten && latest.has(c.runId),
      });
    }
    if (c.stillCount > 0) {
      items.push({
        ...base,
        key: `stills-${c.runId}`,
        kind: "Stills",
        name: `${name}, ${c.stillCount} stills`,
        length: String(c.stillCount),
        lengthS: null,
        changed: false,
        where: c.present ? "In folder" : "File missing",
        live: false,
        posted: false,
        missing: !c.present,
        video: null,
        version: c.cutWrittenMs,
        reveal: c.posterPath ?? c.outputDir ?? args.outputDir,
        post: null,
        canPost: false,
      });
    }
  }
  const listed = new Set<string>();
  const clipItem = (clip: MadeClip, fileHash: string, from: string, project: string | null, forgotten: boolean): LibraryItem => {
    const post: PostRecord | null = clip.post ?? null;
    const where = whereText(post, args.now);
    listed.add(clip.saved.path);
    return {
      key: `clip-${clip.saved.path}`,
      kind: "Clip",
      name: clipName(clip),
      from,
      project,
      length: durationText(keptLength(clip)),
      lengthS: keptLength(clip),
      changed: changedSinceMade(clip),
      ...where,
      missing: clip.saved.present === false,
      at: clip.saved.at ?? "",
      poster: posterPath(clip),
      cx: posterCentre(clip),
      cut: null,
      fileHash,
      video: clip.saved.path,
      version: clip.saved.at ? Date.parse(clip.saved.at) || null : null,
      reveal: clip.saved.path,
      post,
      canPost: !forgotten && clip.kept === true,
      forgotten,
      sourceFile: null,
      span: { startS: clip.startS ?? 0, endS: clip.endS ?? 0 },
    };
  };
  for (const { project, list, projectName, projectFile } of args.clipLists) {
    const from = fromName(project.sources ?? list?.sources, projectFile);
    for (const clip of Array.isArray(list?.clips) ? list.clips : []) {
      if (isMadeClip(clip)) items.push({ ...clipItem(clip, project.fileHash, from, projectName, false), sourceFile: project.sources?.[0] ?? null });
    }
  }
  for (const set of args.archived) {
    for (const clip of set.clips ?? []) {
      if (!isMadeClip(clip) || listed.has(clip.saved.path)) continue;
      items.push(clipItem(clip, set.fileHash, fromName(set.sources, null), null, true));
    }
  }
  return items.filter((i) => !(i.forgotten && i.missing)).sort((a, b) => (a.at < b.at ? 1 : a.at > b.at ? -1 : 0));
}

export type Tab = "All" | "Cuts" | "Clips" | "Stills" | "Posted";
export const TABS: { key: Tab; label: string; empty: string }[] = [
  { key: "All", label: "All", empty: "Nothing made yet" },
  { key: "Cuts", label: "Highlights", empty: "No highlights yet" },
  { key: "Clips", label: "Clips", empty: "No clips made yet" },
  { key: "Stills", label: "Stills", empty: "No stills yet" },
  { key: "Posted", label: "Posted", empty: "Nothing posted yet" },
];

export function inTab(item: LibraryItem, tab: Tab): boolean {
  if (tab === "All") return true;
  if (tab === "Posted") return item.posted;
  return (tab === "Cuts" && item.kind === "Cut") || (tab === "Clips" && item.kind === "Clip") || (tab === "Stills" && item.kind === "Stills");
}

export const COUNTS_KEY = "orvy-library-counts";

export function readCounts(): Record<Tab, number> | null {
  const r = readRecord(COUNTS_KEY);
  if (!r) return null;
  const out = {} as Record<Tab, number>;
  for (const t of TABS) {
    if (typeof r[t.key] !== "number") return null;
    out[t.key] = r[t.key];
  }
  return out;
}

export function countsOf(items: LibraryItem[]): Record<Tab, number> {
  const out = {} as Record<Tab, number>;
  for (const t of TABS) out[t.key] = items.filter((i) => inTab(i, t.key)).length;
  return out;
}

export const keptStills = (stills: Still[] | null | undefined) =>
  (Array.isArray(stills) ? stills : []).filter((s): s is Still & { path: string } => s?.kept !== false && !!s?.path).sort((a, b) => (a.timeS ?? 0) - (b.timeS ?? 0));

export const baseName = (path: string) => withoutExtension(fileName(path));
