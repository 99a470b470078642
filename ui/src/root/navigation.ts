// The root's moves between places: opening a project, a file or several
// files, gathering videos for a reel, going home, and what an open project
// holds (its timeline, its probe, its face and its clip counts).

import { useCallback, useRef, useState } from "react";
import { api } from "../api/commands";
import { errorText, fileName } from "../lib/texts";
import { pickVideos } from "../api/pickers";
import { mergeEntries, reelName, rememberReel, type ReelEntry } from "../views/arrange/reel";
import { madeOpened, readRecord, projectKey } from "../stores/project";
import { readClipJob } from "../stores/clipJob";
import { hasSelectedRun } from "../stores/firstCut";
import type { RunTracker } from "../stores/runTracker";
import type { Clip, ClipList, LibraryEntry, Probe, ReelMember, Timeline } from "../api/answers";

export type Face = "setup" | "clips" | "timeline" | "results" | "publish";
export type Counts = { found: number; kept: number; made: number; posted: number };
export const NO_COUNTS: Counts = { found: 0, kept: 0, made: 0, posted: 0 };

/** What a failure to open or list videos shows on the projects list. */
export function openErrorText(failure: unknown): string {
  const text = errorText(failure);
  if (text.startsWith("That file could not be read.")) {
    console.error(text);
    return "Orvy couldn't open that video. It may be damaged, or still copying — try it again once it's whole.";
  }
  return `Orvy couldn't open that. ${text}`;
}

/** Found, kept, made and posted clips of a clip list (none: all zero). */
export function countsOf(list: ClipList | null): Counts {
  const clips: Clip[] = Array.isArray(list?.clips) ? list.clips : [];
  return {
    found: clips.length,
    kept: clips.filter((c) => c?.kept === true).length,
    made: clips.filter((c) => c?.saved).length,
    posted: clips.filter((c) => c?.post?.posted && Object.keys(c.post.posted).length > 0).length,
  };
}

export { hasSelectedRun };

/** The face a project opens on. */
export function faceFor(hash: string, timeline: Timeline | null, counts: Counts, tracker: RunTracker): Face {
  const job = readClipJob();
  const run = tracker.snapshot;
  if ((job?.running && job.kind === "find" && job.fileHash === hash) || (run.running && run.job?.fileHash === hash) || counts.found > 0) {
    return "clips";
  }
  if (hasSelectedRun(timeline)) return madeOpened(hash) ? "results" : "clips";
  return "setup";
}

/** The set-up choices stored for a project, if any. */
export const storedChoices = (hash: string) => readRecord(projectKey(hash));

/** A video read for a reel's list; null when it cannot be read. */
export async function probeEntry(path: string): Promise<ReelEntry | null> {
  try {
    const probe: Probe = await api.probeVideo(path);
    const media = await api.media(probe.fileHash).catch(() => null);
    return {
      path,
      name: probe.name || fileName(path),
      fileHash: probe.fileHash,
      durationS: probe.durationS,
      strip: media?.strip ?? null,
      stripPath: media?.stripPath ?? null,
    };
  } catch {
    return null;
  }
}

export function useNavigation(tracker: RunTracker) {
  const [library, setLibrary] = useState<LibraryEntry[]>([]);
  const [libraryLoading, setLibraryLoading] = useState(true);
  const [listError, setListError] = useState<string | null>(null);
  const [libraryOpen, setLibraryOpen] = useState(false);
  const [arranging, setArranging] = useState(false);
  const [members, setMembers] = useState<ReelEntry[] | null>(null);
  const [refused, setRefused] = useState<string[]>([]);
  const [addError, setAddError] = useState<string | null>(null);
  const [readingVideos, setReadingVideos] = useState(false);
  const [project, setProject] = useState<(Timeline & { fileHash: string }) | null>(null);
  const [info, setInfo] = useState<Probe | null>(null);
  const [face, setFace] = useState<Face>("setup");
  const [keepFace, setKeepFace] = useState<"clips" | "timeline">("clips");
  const [counts, setCounts] = useState<Counts>(NO_COUNTS);
  const [chosenRun, setChosenRun] = useState<number | null>(null);
  const [waitingPrepare, setWaitingPrepare] = useState(0);
  const [renamed, setRenamed] = useState<Record<string, string>>({});
  const [remount, setRemount] = useState(0);
  const opening = useRef(0);
  const openHash = useRef<string | null>(null);
  openHash.current = project?.fileHash ?? null;

  const loadLibrary = useCallback(async () => {
    setLibraryLoading(true);
    try {
      const list = await api.library();
      setLibrary(Array.isArray(list) ? list : []);
      setListError(null);
    } catch (failure) {
      setListError(openErrorText(failure));
    } finally {
      setLibraryLoading(false);
    }
  }, []);

  // Opens on `wanted` when the caller names a face, else on the one the project's state suggests.
  const chooseFace = useCallback(
    async (hash: string, wanted?: Face) => {
      const [timeline, list] = await Promise.all([
        api.timeline(hash).catch(() => null) as Promise<Timeline | null>,
        api.clips(hash).catch(() => null),
      ]);
      const c = countsOf(list);
      setCounts(c);
      const next = wanted ?? faceFor(hash, timeline, c, tracker);
      setFace(next);
      if (next === "clips") setKeepFace("clips");
    },
    [tracker],
  );

  const loadProject = useCallback(async (hash: string, sourcePath?: string | null, given?: ReelEntry[] | null) => {
    const ticket = ++opening.current;
    let timeline: Timeline;
    try {
      timeline = await api.timeline(hash);
    } catch (failure) {
      if (ticket === opening.current) setListError(openErrorText(failure));
      return;
    }
    const reel = await api.reel(hash).catch(() => null);
    if (ticket !== opening.current) return;
    const reelMembers: ReelEntry[] | null = Array.isArray(reel?.clips)
      ? reel.clips.map((m: ReelMember) => ({
          path: m.sourceFile ?? m.path ?? "",
          name: fileName(m.sourceFile ?? m.path ?? ""),
          fileHash: m.fileHash,
          durationS: m.durationS ?? (typeof m.durationMs === "number" ? m.durationMs / 1000 : 0),
          strip: null,
          stripPath: null,
        }))
      : null;
    const list = reelMembers ?? given ?? null;
    if (list && list.length > 0) {
      const total = list.reduce((sum, m) => sum + (m.durationS || 0), 0);
      setMembers(list);
      setProject({ ...timeline, fileHash: hash, durationS: timeline.durationS || total });
      try {
        const first: Probe = await api.probeVideo(list[0].path);
        if (ticket === opening.current) setInfo({ ...first, name: reelName(list), rotation: 0, durationS: total, sizeBytes: 0 });
      } catch {
        if (ticket === opening.current) setInfo(null);
      }
      return;
    }
    setProject({ ...timeline, fileHash: hash });
    try {
      const probe: Probe = await api.probeVideo(sourcePath || timeline.sourceFile);
      if (ticket === opening.current) setInfo(probe);
    } catch (failure) {
      if (ticket !== opening.current) return;
      if (errorText(failure).includes("not yet stitched")) {
        setListError(openErrorText(failure));
        setProject(null);
      }
    }
  }, []);

  // A face named here is the first one shown: switching after the project has
  // loaded would show its usual face (and take its keys) while the video is read.
  const openProject = useCallback(
    async (hash: string, sourcePath?: string | null, given?: ReelEntry[] | null, face?: Face) => {
      await api.restoreRecents([hash]).catch(() => {});
      setInfo(null);
      await chooseFace(hash, face);
      setChosenRun(null);
      setArranging(false);
      if (!given) setMembers(null);
      setLibraryOpen(false);
      await loadProject(hash, sourcePath, given);
    },
    [chooseFace, loadProject],
  );

  const openFile = useCallback(
    async (path: string) => {
      const ticket = ++opening.current;
      setListError(null);
      setChosenRun(null);
      setLibraryOpen(false);
      setMembers(null);
      try {
        const probe: Probe = await api.probeVideo(path);
        await api.restoreRecents([probe.fileHash]).catch(() => {});
        await api.noteOpened(probe.fileHash, path, probe.durationS).catch(() => {});
        await chooseFace(probe.fileHash);
        const timeline: Timeline = await api.timeline(probe.fileHash);
        if (ticket !== opening.current) return;
        setInfo(probe);
        setProject({ ...timeline, fileHash: probe.fileHash, sourceFile: timeline.sourceFile || path });
      } catch (failure) {
        if (ticket !== opening.current) return;
        setListError(openErrorText(failure));
        setProject(null);
      }
    },
    [chooseFace],
  );

  const openFiles = useCallback(
    async (paths: string[]) => {
      if (paths.length === 0) return;
      if (paths.length === 1) return openFile(paths[0]);
      ++opening.current;
      setListError(null);
      setReadingVideos(true);
      setRefused([]);
      setArranging(true);
      setProject(null);
      setInfo(null);
      setLibraryOpen(false);
      const probed = (await Promise.all(paths.map(probeEntry))).filter((e): e is ReelEntry => e !== null);
      // A video chosen twice is gathered once; the repeats are named.
      const { list, refused: twice } = mergeEntries([], probed);
      setMembers(list);
      setRefused(twice);
      if (list.length === 0) {
        setArranging(false);
        setListError("None of those files could be read.");
      }
      setReadingVideos(false);
    },
    [openFile],
  );

  /** The file chooser; a chooser that cannot be shown rejects with the back end's sentence, for the caller to show. */
  const pickFiles = useCallback(async () => {
    const paths = await pickVideos();
    if (paths.length > 0) await openFiles(paths);
  }, [openFiles]);

  const addToArrange = useCallback(async () => {
    let paths: string[];
    try {
      paths = await pickVideos();
      setAddError(null);
    } catch (failure) {
      setAddError(errorText(failure));
      return;
    }
    if (paths.length === 0) return;
    setReadingVideos(true);
    const probed = (await Promise.all(paths.map(probeEntry))).filter((e): e is ReelEntry => e !== null);
    setMembers((old) => {
      const merged = mergeEntries(old ?? [], probed);
      setRefused(merged.refused);
      return merged.list;
    });
    setReadingVideos(false);
  }, []);

  const openReel = useCallback(
    async (list: ReelEntry[]) => {
      try {
        const hash: string = await api.reelIdentity(list.map((m) => m.fileHash));
        rememberReel(hash, list);
        await openProject(hash, list[0]?.path ?? null, list);
      } catch (failure) {
        setListError(openErrorText(failure));
      }
    },
    [openProject],
  );

  const goHome = useCallback(() => {
    ++opening.current;
    setProject(null);
    setInfo(null);
    setChosenRun(null);
    setLibraryOpen(false);
    setArranging(false);
    setMembers(null);
    void loadLibrary();
  }, [loadLibrary]);

  const keepSeparate = useCallback(
    async (list: ReelEntry[]) => {
      for (const m of list) await api.noteOpened(m.fileHash, m.path, m.durationS).catch(() => {});
      await api.restoreRecents(list.map((m) => m.fileHash), true).catch(() => {});
      goHome();
      const queue = list.filter((m) => !m.strip);
      setWaitingPrepare(queue.length);
      for (let i = 0; i < queue.length; i++) {
        setWaitingPrepare(queue.length - i - 1);
        const outcome = await tracker.prepare([queue[i].path], queue[i].fileHash).catch(() => null);
        void loadLibrary();
        if (outcome && outcome.ok === false && outcome.detail === "cancelled") break;
      }
      setWaitingPrepare(0);
    },
    [goHome, loadLibrary, tracker],
  );

  const openMade = useCallback(
    async (hash: string, sourcePath: string | null, runId: number | null) => {
      await openProject(hash, sourcePath, null, "results");
      setChosenRun(runId);
    },
    [openProject],
  );

  const refreshCounts = useCallback(async (hash: string) => {
    const list = await api.clips(hash).catch(() => null);
    if (openHash.current === hash) setCounts(countsOf(list));
  }, []);

  const reloadProject = useCallback(async () => {
    const current = project;
    if (!current) return;
    try {
      const timeline: Timeline = await api.timeline(current.fileHash);
      setProject((p) => (p?.fileHash === current.fileHash ? { ...p, ...timeline, fileHash: p.fileHash, durationS: timeline.durationS || p.durationS } : p));
    } catch {
      // The open project stays as it was.
    }
  }, [project]);

  return {
    library, libraryLoading, listError, setListError, libraryOpen, setLibraryOpen, arranging, setArranging,
    members, setMembers, refused, addError, readingVideos, project, info, face, setFace, keepFace, setKeepFace, counts,
    chosenRun, setChosenRun, waitingPrepare, renamed, setRenamed, remount, setRemount,
    loadLibrary, openProject, openFile, openFiles, pickFiles, addToArrange, openReel, goHome, keepSeparate,
    openMade, refreshCounts, reloadProject,
  };
}

export type Navigation = ReturnType<typeof useNavigation>;
