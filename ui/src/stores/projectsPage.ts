// What the projects page keeps for the life of the page while its view comes
// and goes: the shelf chosen last, the projects deleted (until the library
// stops listing them) and the posters that failed to load.

import { useSyncExternalStore } from "react";

let chosenShelf = "all";
let deleted: ReadonlySet<string> = new Set<string>();
const deletedListeners = new Set<() => void>();
const brokenPosters = new Set<string>();

/** The shelf chosen last; "all" at first. */
export const readChosenShelf = () => chosenShelf;

export function rememberShelf(shelf: string): void {
  chosenShelf = shelf;
}

const subscribeDeleted = (listener: () => void) => {
  deletedListeners.add(listener);
  return () => deletedListeners.delete(listener);
};
const readDeleted = () => deleted;

/** The projects deleted since the page loaded; a new set after each deletion. */
export function useDeletedProjects(): ReadonlySet<string> {
  return useSyncExternalStore(subscribeDeleted, readDeleted, readDeleted);
}

export function noteProjectDeleted(fileHash: string): void {
  deleted = new Set([...deleted, fileHash]);
  for (const listener of [...deletedListeners]) listener();
}

/** True once a poster failed to load; it is not tried again. */
export const posterBroken = (path: string) => brokenPosters.has(path);

export function notePosterBroken(path: string): void {
  brokenPosters.add(path);
}
