// Thumbnails made again when a list asks for them: a project whose prepared
// media were cleared away (Settings, Temporary files), or whose video was
// never prepared (a highlight made by the watch folder), gets its first
// frames taken by the worker, one video at a time and only while the worker
// has nothing else to do. Only the first frames: clearing the temporary
// files to free space must not fill it again with previews nobody opened.

import { useSyncExternalStore } from "react";
import { workerGaveWay, type RunOutcome } from "../api/answers";
import { api } from "../api/commands";
import { errorText } from "../lib/texts";

export type WantsThumbnail = { fileHash: string; path: string };

/** Where a video's thumbnail stands: its frames being taken, taken, or why they could not be. */
export type ThumbnailState = { taking: true } | { taken: true } | { failed: string };

type Queue = {
  /** Tried on this page: a video is asked for once, unless the worker gave way. */
  tried: Set<string>;
  running: boolean;
};

const queue: Queue = { tried: new Set(), running: false };
let states: ReadonlyMap<string, ThumbnailState> = new Map();
const listeners = new Set<() => void>();

function setState(fileHash: string, state: ThumbnailState | null): void {
  const next = new Map(states);
  if (state) next.set(fileHash, state);
  else next.delete(fileHash);
  states = next;
  for (const listener of [...listeners]) listener();
}

const subscribe = (listener: () => void) => {
  listeners.add(listener);
  return () => listeners.delete(listener);
};
const readStates = () => states;

/** Each video's thumbnail being taken or failed, by file hash; a new map after each change. */
export function useThumbnailStates(): ReadonlyMap<string, ThumbnailState> {
  return useSyncExternalStore(subscribe, readStates, readStates);
}

/** Forgets what was tried, so that everything missing is asked for again (after a clear, and in tests). */
export function forgetTriedThumbnails(): void {
  queue.tried.clear();
  if (states.size > 0) {
    states = new Map();
    for (const listener of [...listeners]) listener();
  }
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
  setState(next.fileHash, { taking: true });
  const failed = (why: string) => {
    if (workerGaveWay(why)) {
      queue.tried.delete(next.fileHash);
      setState(next.fileHash, null);
    } else setState(next.fileHash, { failed: why.trim() || "Orvy could not take its first frames." });
  };
  void prepare([next.path])
    .then(
      (answer) => {
        if (answer?.ok) {
          setState(next.fileHash, { taken: true });
          made(next.fileHash);
        } else failed(String(answer?.detail ?? ""));
      },
      (failure) => failed(errorText(failure)),
    )
    .finally(() => {
      queue.running = false;
      ended();
    });
  return true;
}
