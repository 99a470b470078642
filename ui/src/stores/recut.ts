// Making a project's highlight again (the recut), followed here rather than
// by the face that asked for it: every Keep face of the project sees that it
// runs and how far it is, and its end is told where the user is by then. Only
// the Highlight face that is showing when it ends moves on to Made.

import { useSyncExternalStore } from "react";
import { api } from "../api/commands";
import { onProgress } from "../api/events";
import { errorText } from "../lib/texts";
import type { RunTracker } from "./runTracker";

export type Recut = {
  fileHash: string;
  running: boolean;
  /** How far the cut is put together, 0..1, while it runs. */
  fraction: number | null;
  /** It ended made, and that was not yet told where the user went meanwhile. */
  made: boolean;
  /** Why it could not be made, until dismissed. */
  error: string | null;
};

let recut: Recut | null = null;
const listeners = new Set<() => void>();
// The Highlight face on screen, with where it goes once the highlight is made.
let highlightShown: { fileHash: string; onMade: () => void } | null = null;

function set(next: Recut | null): void {
  recut = next;
  for (const listener of [...listeners]) listener();
}

const subscribe = (listener: () => void) => {
  listeners.add(listener);
  return () => void listeners.delete(listener);
};
const read = () => recut;

/** The recut of this file, running or just made; null when there is none. */
export function useRecut(fileHash: string): Recut | null {
  const value = useSyncExternalStore(subscribe, read, read);
  return value?.fileHash === fileHash ? value : null;
}

/** The Highlight face of a file is on screen (until the returned function is called). */
export function showingHighlight(fileHash: string, onMade: () => void): () => void {
  const mine = { fileHash, onMade };
  highlightShown = mine;
  return () => {
    if (highlightShown === mine) highlightShown = null;
  };
}

/** The end of the recut was told and seen (or dismissed). */
export function seenRecut(fileHash: string): void {
  if (recut?.fileHash === fileHash && !recut.running) set(null);
}

/** Forgets the recut; for tests. */
export const forgetRecut = () => set(null);

export type RecutStart = {
  fileHash: string;
  runId: number;
  /** The look to make it in, or null to keep the one it has. */
  look: Record<string, unknown> | null;
  kit: string | null;
  tracker: Pick<RunTracker, "setBusyJob">;
  /** Runs once it is made, before anyone is told. */
  onMadeFirst?: () => void;
};

/**
 * Makes the highlight again; nothing while another recut runs. Once made,
 * the Highlight face of the file, when showing, moves on to Made; anywhere
 * else the made recut, or why it could not be made, waits to be told.
 * Answers whether it was made.
 */
export async function startRecut(start: RecutStart): Promise<boolean> {
  if (recut?.running) return false;
  const { fileHash } = start;
  set({ fileHash, running: true, fraction: 0, made: false, error: null });
  const stop = onProgress((event) => {
    if (!recut?.running || recut.fileHash !== fileHash) return;
    if (event.stage === "assemble" && typeof event.fraction === "number") set({ ...recut, fraction: Math.min(1, Math.max(0, event.fraction)) });
    else if (event.stage === "done") set({ ...recut, fraction: 1 });
  });
  start.tracker.setBusyJob("Orvy is busy. Try again when it finishes.");
  let error: string | null = null;
  try {
    const outcome = (await api.recut(start.runId, start.look, start.kit)) as { ok?: boolean; detail?: string | null } | null;
    if (outcome?.ok !== true) error = outcome?.detail || "The highlight could not be made. Try again.";
  } catch (failure) {
    error = errorText(failure) || "The highlight could not be made. Try again.";
  } finally {
    stop();
    start.tracker.setBusyJob(null);
  }
  if (error !== null) {
    set({ fileHash, running: false, fraction: null, made: false, error });
    return false;
  }
  start.onMadeFirst?.();
  const shown = highlightShown?.fileHash === fileHash ? highlightShown : null;
  set(shown ? null : { fileHash, running: false, fraction: null, made: true, error: null });
  shown?.onMade();
  return true;
}
