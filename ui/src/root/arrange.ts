// The root's Arrange place: the videos gathered for one reel, reading more
// in, opening them as a reel, or keeping them as separate projects and
// preparing each in turn.

import { useCallback, useRef, useState } from "react";
import { api } from "../api/commands";
import { fileName } from "../lib/look";
import { pickVideos } from "../lib/pickers";
import type { RunTracker } from "../stores/runTracker";
import { mergeEntries, type ReelEntry } from "../views/arrange/reel";

/** Reads one video for the reel: its probe, then its thumbnail strip; null when it cannot be read. */
export async function readEntry(path: string): Promise<ReelEntry | null> {
  let probe: any;
  try {
    probe = await api.probeVideo(path);
  } catch {
    return null;
  }
  if (!probe || typeof probe.fileHash !== "string") return null;
  const media = await api.media(probe.fileHash).catch(() => null);
  return {
    path: typeof probe.path === "string" && probe.path ? probe.path : path,
    name: typeof probe.name === "string" && probe.name ? probe.name : fileName(path),
    fileHash: probe.fileHash,
    durationS: Number(probe.durationS) || 0,
    strip: media?.strip ?? null,
    stripPath: media?.stripPath ?? null,
  };
}

async function readEntries(paths: string[]): Promise<ReelEntry[]> {
  const read: ReelEntry[] = [];
  for (const path of paths) {
    const entry = await readEntry(path);
    if (entry) read.push(entry);
  }
  return read;
}

export type ArrangeHooks = {
  tracker: RunTracker;
  /** Opens the project of a hash with its first video's path and its members. */
  openProject: (fileHash: string, sourcePath: string, members: ReelEntry[]) => void;
  goHome: () => void;
  reloadLibrary: () => Promise<void> | void;
  setListError: (text: string | null) => void;
  /** Shows a failure to open on the projects list. */
  openError: (failure: unknown) => void;
};

export function useArrange({ tracker, openProject, goHome, reloadLibrary, setListError, openError }: ArrangeHooks) {
  const [arranging, setArranging] = useState(false);
  const [members, setMembers] = useState<ReelEntry[] | null>(null);
  const [refused, setRefused] = useState<string[]>([]);
  const [reading, setReading] = useState(false);
  const [waitingPrepare, setWaitingPrepare] = useState(0);
  const latest = useRef<ReelEntry[] | null>(null);
  latest.current = members;

  /** Two or more videos to be put in order: Arrange shows while they are read. */
  const gather = useCallback(
    async (paths: string[]) => {
      setListError(null);
      setReading(true);
      setRefused([]);
      setArranging(true);
      setMembers([]);
      const read = await readEntries(paths);
      const { list, refused: twice } = mergeEntries([], read);
      setMembers(list);
      setRefused(twice);
      if (list.length === 0) {
        setListError("None of those files could be read.");
        setArranging(false);
      }
      setReading(false);
    },
    [setListError],
  );

  const add = useCallback(async () => {
    const paths = await pickVideos().catch(() => [] as string[]);
    if (paths.length === 0) return;
    setReading(true);
    const read = await readEntries(paths);
    const merged = mergeEntries(latest.current ?? [], read);
    setMembers(merged.list);
    setRefused(merged.refused);
    setReading(false);
  }, []);

  const leave = useCallback(() => {
    setArranging(false);
    setMembers(null);
    setRefused([]);
  }, []);

  const open = useCallback(async () => {
    const list = latest.current ?? [];
    if (list.length === 0) return;
    try {
      const hash = await api.reelIdentity(list.map((m) => m.fileHash));
      setArranging(false);
      openProject(String(hash), list[0].path, list);
    } catch (failure) {
      openError(failure);
    }
  }, [openProject, openError]);

  const separate = useCallback(async () => {
    const list = latest.current ?? [];
    for (const m of list) await api.noteOpened(m.fileHash, m.path, m.durationS).catch(() => {});
    await api.restoreRecents(list.map((m) => m.fileHash), true).catch(() => {});
    goHome();
    const queue = list.filter((m) => !m.strip);
    setWaitingPrepare(queue.length);
    for (let i = 0; i < queue.length; i++) {
      setWaitingPrepare(queue.length - i - 1);
      const answer = await tracker.prepare([queue[i].path], queue[i].fileHash).catch(() => null);
      await reloadLibrary();
      if (answer && answer.ok === false && answer.detail === "cancelled") break;
    }
    setWaitingPrepare(0);
  }, [goHome, reloadLibrary, tracker]);

  return { arranging, setArranging, members, setMembers, refused, reading, waitingPrepare, gather, add, open, separate, leave };
}
