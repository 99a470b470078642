// The watch folder as the interface shows it: the folder, whether it can be
// reached, and what the watch loop is doing with it.

import { useSyncExternalStore } from "react";
import { api } from "../api/commands";

export type WatchState = {
  folder: string | null;
  present: boolean;
  making: string | null;
  waiting: number;
  made: number;
  note: string | null;
};

let state: WatchState = { folder: null, present: false, making: null, waiting: 0, made: 0, note: null };
const listeners = new Set<() => void>();

function set(patch: Partial<WatchState>): void {
  state = { ...state, ...patch };
  for (const listener of [...listeners]) listener();
}

const subscribe = (listener: () => void) => {
  listeners.add(listener);
  return () => listeners.delete(listener);
};

/** Re-renders with every change of the watch state. */
export function useWatchState(): WatchState {
  return useSyncExternalStore(subscribe, () => state, () => state);
}

function taken(answer: unknown): Partial<WatchState> {
  const a = (answer ?? {}) as { folder?: unknown; present?: unknown };
  return { folder: typeof a.folder === "string" ? a.folder : null, present: a.present === true };
}

/** Reads the watched folder from the back end; failures leave the state as it is. */
export async function loadWatchState(): Promise<void> {
  try {
    set(taken(await api.watchState()));
  } catch {
    // Shown as before.
  }
}

/** Sets (or clears, with null) the watched folder; failures are thrown to the caller. */
export async function chooseWatchFolder(folder: string | null): Promise<void> {
  const answer = await api.setWatchFolder(folder);
  set({ ...taken(answer), waiting: 0, note: null });
}

/** Changes part of the watch state (the watch loop's own reports). */
export const setWatchState = (patch: Partial<WatchState>): void => set(patch);

/** The watch state as it is now. */
export const readWatchState = (): WatchState => state;
