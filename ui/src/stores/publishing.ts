// Where clips post: the destinations, the user's saved default destinations
// and tags, which account serves each destination, and the platforms the
// connection service lets users connect.

import { api } from "../api/commands";
import type { Connection } from "../api/answers";

export type DestinationKey = "tiktok" | "shorts" | "reels" | "facebook" | "linkedin" | "x";

export type Destination = { key: DestinationKey; name: string; short: string; field: string; limit: number; note: string; available: boolean };

export const DESTINATIONS: readonly Destination[] = [
  { key: "tiktok", name: "TikTok", short: "TikTok", field: "Caption", limit: 2200, note: "Opens TikTok Studio.", available: true },
  { key: "shorts", name: "YouTube Shorts", short: "Shorts", field: "Title", limit: 100, note: "Opens YouTube's upload page.", available: true },
  { key: "reels", name: "Instagram Reels", short: "Reels", field: "Caption", limit: 2200, note: "Opens Instagram. Press + and choose Reel.", available: true },
  { key: "facebook", name: "Facebook Reels", short: "Facebook", field: "Description", limit: 2200, note: "Opens Facebook Reels.", available: true },
  { key: "linkedin", name: "LinkedIn", short: "LinkedIn", field: "Post", limit: 3000, note: "Opens a new post.", available: true },
  { key: "x", name: "X", short: "X", field: "Post", limit: 280, note: "Opens a new post.", available: false },
];

/** The account platform that serves a destination (X has none). */
export const PLATFORM_OF: Record<DestinationKey, string | null> = {
  tiktok: "tiktok",
  shorts: "youtube",
  reels: "instagram",
  facebook: "facebook",
  linkedin: "linkedin",
  x: null,
};

export const PLATFORM_NAMES: Record<string, string> = {
  tiktok: "TikTok",
  youtube: "YouTube",
  instagram: "Instagram",
  facebook: "Facebook",
  linkedin: "LinkedIn",
};

export const DESTINATIONS_KEY = "orvy-publish-platforms";
export const TAGS_KEY = "orvy-publish-tags";
const DEFAULT_DESTINATIONS: DestinationKey[] = ["tiktok", "shorts", "reels"];
const SAVEABLE = DESTINATIONS.filter((d) => d.available).map((d) => d.key as string);

const inTableOrder = (keys: string[]) => DESTINATIONS.map((d) => d.key).filter((k) => keys.includes(k) && SAVEABLE.includes(k));

/** Stored destinations in table order; unknown keys and X dropped; the default when unreadable. */
export function readDestinations(text: string | null): DestinationKey[] {
  try {
    const value = text === null ? null : JSON.parse(text);
    if (!Array.isArray(value)) return [...DEFAULT_DESTINATIONS];
    return inTableOrder(value.filter((v): v is string => typeof v === "string"));
  } catch {
    return [...DEFAULT_DESTINATIONS];
  }
}

const changed = () => window.dispatchEvent(new Event("orvy-posting-changed"));

export function savedDestinations(): DestinationKey[] {
  try {
    return readDestinations(localStorage.getItem(DESTINATIONS_KEY));
  } catch {
    return [...DEFAULT_DESTINATIONS];
  }
}

export function saveDestinations(keys: string[]): DestinationKey[] {
  const ordered = inTableOrder(keys);
  try {
    localStorage.setItem(DESTINATIONS_KEY, JSON.stringify(ordered));
  } catch {
    // Not remembered; the choice still applies now.
  }
  changed();
  return ordered;
}

export function savedTags(): string {
  try {
    return localStorage.getItem(TAGS_KEY) ?? "";
  } catch {
    return "";
  }
}

export function saveTags(text: string) {
  try {
    localStorage.setItem(TAGS_KEY, text);
  } catch {
    // Not remembered.
  }
  changed();
}

export function onPostingChanged(listener: () => void): () => void {
  window.addEventListener("orvy-posting-changed", listener);
  return () => window.removeEventListener("orvy-posting-changed", listener);
}

/** A connection is usable when it renews or has not yet run out. */
export const usable = (c: Connection, now = Date.now()) => c.renews === true || (typeof c.expiresAt === "number" && c.expiresAt > now);

let openAsked: Promise<string[]> | null = null;

/** The platforms open for connecting, asked once; a failed answer is forgotten so the next call asks again. */
export function openPlatforms(): Promise<string[]> {
  if (!openAsked) {
    openAsked = api.openPlatforms().then(
      (list: unknown) => (Array.isArray(list) ? list.filter((p): p is string => typeof p === "string") : []),
      () => {
        openAsked = null;
        return [];
      },
    );
  }
  return openAsked;
}

/** Forgets the shared answer (tests start afresh). */
export function forgetOpenPlatforms() {
  openAsked = null;
}
