// Thumbnails made again when a list asks for them: a project whose prepared
// media were cleared away (Settings, Temporary files), or whose video was
// never prepared (a highlight made by the watch folder), gets its first
// frames taken by the worker, one video at a time and only while the worker
// has nothing else to do. Only the first frames: clearing the temporary
// files to free space must not fill it again with previews nobody opened.

import { workerGaveWay, type RunOutcome } from "../api/answers";
import { api } from "../api/commands";

export type WantsThumbnail = { fileHash: string; path: string };

type Queue = {
  /** Tried on this page: a video is asked for once, unless the worker gave way. */
  tried: Set<string>;
  running: boolean;
};

const queue: Queue = { tried: new Set(), running: false };

/** Forgets what was tried, so that everything missing is asked for again (after a clear, and in tests). */
export function forgetTriedThumbnails(): void {
  queue.tried.clear();
}

/**
 * Takes the first frames of the first video in `wanted` not tried yet, when
 * the worker is free; `made` runs after each one taken, `ended` after each
 * try, taken or not (to ask for the next). Answers whether one was started.
 */
export function askForThumbnail(
  wanted: WantsThumbnail[],
  workerFree: boolean,
  made: (fileHash: string) => void,
  ended: () => void = () => {},
  prepare: (paths: string[]) => Promise<RunOutcome> = api.prepareFrames,
): boolean {
  if (queue.running || !workerFree) return false;
  const next = wanted.find((w) => w.path && !queue.tried.has(w.fileHash));
  if (!next) return false;
  queue.tried.add(next.fileHash);
  queue.running = true;
  void prepare([next.path])
    .then(
      (answer) => {
        if (answer?.ok) made(next.fileHash);
        else if (workerGaveWay(answer?.detail)) queue.tried.delete(next.fileHash);
      },
      (failure) => {
        if (workerGaveWay(String(failure))) queue.tried.delete(next.fileHash);
      },
    )
    .finally(() => {
      queue.running = false;
      ended();
    });
  return true;
}
