// Where clips post: the destinations, the user's saved default destinations
// and tags, which account serves each destination, and the platforms the
// connection service lets users connect.

import { api } from "../api/commands";
import type { Connection } from "../api/answers";

import { DESTINATIONS, type DestinationKey } from "../lib/postTexts";

export { DESTINATIONS, type Destination, type DestinationKey } from "../lib/postTexts";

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

/** Whether an account can be connected now: a platform is open for connecting, or one is connected already. */
export const canConnectNow = (open: readonly string[], connections: readonly Connection[]) => open.length > 0 || connections.length > 0;

/** What Settings says when no account can be connected now, with the way on. */
export const NO_CONNECTING_TEXT =
  "Connecting accounts isn't possible right now: Orvy's sign-in service can't be reached, or has no platform open yet. You can still post by hand: on Post, “Open …” copies a clip's words and shows its file, and “Mark posted” keeps count.";

/** What Post's footer says when nothing can post and no account can be connected now. */
export const POST_BY_HAND_TEXT = "Connecting isn't possible right now, so nothing posts from here. Post by hand with “Open …”, then “Mark posted”, in Where.";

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
