// Favourites and named collections of projects. They exist only in this
// interface: one record in local storage, written whole on every change.

import { useSyncExternalStore } from "react";

export type Collection = { id: string; name: string; projects: string[] };
export type Collections = { favourites: string[]; collections: Collection[] };

export const COLLECTIONS_KEY = "orvy-one-collections";
const NAME_LIMIT = 40;

const hashes = (list: unknown): string[] =>
  Array.isArray(list) ? [...new Set(list.filter((h): h is string => typeof h === "string" && h !== ""))] : [];

/** Reads the stored record; anything unreadable gives empty lists. */
export function readCollections(text: string | null): Collections {
  let value: any = null;
  try {
    value = text ? JSON.parse(text) : null;
  } catch {
    value = null;
  }
  if (!value || typeof value !== "object" || Array.isArray(value)) return { favourites: [], collections: [] };
  const seen = new Set<string>();
  const collections: Collection[] = [];
  for (const c of Array.isArray(value.collections) ? value.collections : []) {
    if (!c || typeof c.id !== "string" || !c.id || seen.has(c.id) || typeof c.name !== "string") continue;
    const name = Array.from(c.name.trim()).slice(0, NAME_LIMIT).join("");
    if (!name) continue;
    seen.add(c.id);
    collections.push({ id: c.id, name, projects: hashes(c.projects) });
  }
  return { favourites: hashes(value.favourites), collections };
}

/** A name no other collection has (case ignored): "New collection" for a blank, "<name> 2", "<name> 3", … */
export function uniqueName(wanted: string, taken: string[], except?: string): string {
  const base = Array.from(wanted.trim() || "New collection").slice(0, NAME_LIMIT).join("");
  const lower = new Set(taken.filter((n) => n !== except).map((n) => n.toLowerCase()));
  if (!lower.has(base.toLowerCase())) return base;
  for (let n = 2; ; n++) {
    const suffix = ` ${n}`;
    const name = Array.from(base).slice(0, NAME_LIMIT - suffix.length).join("").trimEnd() + suffix;
    if (!lower.has(name.toLowerCase())) return name;
  }
}

export const newCollectionId = () =>
  `c${Date.now().toString(36)}${Array.from({ length: 4 }, () => Math.floor(Math.random() * 36).toString(36)).join("")}`;

let current: Collections = readCollections(readStored());
const listeners = new Set<() => void>();

function readStored(): string | null {
  try {
    return localStorage.getItem(COLLECTIONS_KEY);
  } catch {
    return null;
  }
}

/** Re-reads storage (a new page, or a test). */
export function reloadCollections(): void {
  current = readCollections(readStored());
  for (const l of [...listeners]) l();
}

export function setCollections(next: Collections): void {
  current = next;
  try {
    localStorage.setItem(COLLECTIONS_KEY, JSON.stringify(next));
  } catch {
    // Kept for this page only.
  }
  for (const l of [...listeners]) l();
}

export const getCollections = () => current;

export function useCollections(): Collections {
  return useSyncExternalStore(
    (l) => {
      listeners.add(l);
      return () => listeners.delete(l);
    },
    getCollections,
    getCollections,
  );
}

const putFirst = (list: string[], hash: string) => [hash, ...list.filter((h) => h !== hash)];

export const addFavourite = (c: Collections, hash: string): Collections => ({ ...c, favourites: putFirst(c.favourites, hash) });
export const removeFavourite = (c: Collections, hash: string): Collections => ({ ...c, favourites: c.favourites.filter((h) => h !== hash) });

export const addToCollection = (c: Collections, id: string, hash: string): Collections => ({
  ...c,
  collections: c.collections.map((k) => (k.id === id ? { ...k, projects: putFirst(k.projects, hash) } : k)),
});
export const removeFromCollection = (c: Collections, id: string, hash: string): Collections => ({
  ...c,
  collections: c.collections.map((k) => (k.id === id ? { ...k, projects: k.projects.filter((h) => h !== hash) } : k)),
});

/** Adds a collection (its name made unique); answers the record and the new collection. */
export function createCollection(c: Collections, name: string, first?: string): { next: Collections; made: Collection } {
  const made = { id: newCollectionId(), name: uniqueName(name, c.collections.map((k) => k.name)), projects: first ? [first] : [] };
  return { next: { ...c, collections: [...c.collections, made] }, made };
}

/** Renames a collection: the trimmed text, kept when only its case changes, else made unique; empty keeps the old name. */
export function renameCollection(c: Collections, id: string, text: string): Collections {
  const old = c.collections.find((k) => k.id === id);
  const wanted = Array.from(text.trim()).slice(0, NAME_LIMIT).join("");
  if (!old || !wanted) return c;
  const name = wanted.toLowerCase() === old.name.toLowerCase() ? wanted : uniqueName(wanted, c.collections.map((k) => k.name), old.name);
  return { ...c, collections: c.collections.map((k) => (k.id === id ? { ...k, name } : k)) };
}

export const deleteCollection = (c: Collections, id: string): Collections => ({ ...c, collections: c.collections.filter((k) => k.id !== id) });

/** Takes a project out of favourites and every collection. */
export const forgetInCollections = (c: Collections, hash: string): Collections => ({
  favourites: c.favourites.filter((h) => h !== hash),
  collections: c.collections.map((k) => ({ ...k, projects: k.projects.filter((h) => h !== hash) })),
});
