// The side panel's player and the clip editor share one playhead: the player
// publishes its time, the editor shows it and seeks the player.

import { useSyncExternalStore } from "react";

let current = 0;
const subscribers = new Set<() => void>();
let seek: ((t: number) => void) | null = null;

export function setSidePlayhead(t: number): void {
  if (t === current) return;
  current = t;
  for (const notify of [...subscribers]) notify();
}

function subscribe(notify: () => void): () => void {
  subscribers.add(notify);
  return () => subscribers.delete(notify);
}

const read = () => current;

/** The side player's current time. */
export function useSidePlayhead(): number {
  return useSyncExternalStore(subscribe, read, read);
}

/** Registers how the side player seeks (null when it goes away). */
export function registerSideSeek(fn: ((t: number) => void) | null): void {
  seek = fn;
}

/** Moves the side player; false when there is none. */
export function seekSidePlayer(t: number): boolean {
  if (!seek) return false;
  seek(t);
  return true;
}
