// Getting a video from a link: what counts as a link, and the one fetch the
// page may have under way, which views subscribe to.

import { useSyncExternalStore } from "react";
import { api } from "../api/commands";
import { onProgress, type ProgressEvent } from "./events";
import { errorText } from "./texts";

export type LinkFetch = {
  url: string;
  stage: "tool" | "fetch" | null;
  fraction: number | null;
  title: string | null;
  running: boolean;
  error: string | null;
  retry: boolean;
};

const NAMED_HOST = /^(www\.)?[a-z0-9-]+(\.[a-z0-9-]+)+(\/\S*)?$/i;

/** A typed or pasted text as a link, or null when it isn't one. */
export function normaliseLink(text: string): string | null {
  const trimmed = text.trim();
  if (/^https?:\/\//i.test(trimmed)) return /\s/.test(trimmed) ? null : trimmed;
  return NAMED_HOST.test(trimmed) ? `https://${trimmed}` : null;
}

/** A pasted text that is a whole http(s) address. */
export const isPastedLink = (text: string) => /^https?:\/\/\S+$/i.test(text.trim());

const NO_RETRY = ["isn't a link", "private or for members", "age-restricted", "leads nowhere", "live stream", "couldn't reach", "already working on something"];
const FALLBACK = "Orvy couldn't read that link. Try again in a moment.";

let state: LinkFetch | null = null;
let cancelled = false;
const listeners = new Set<() => void>();

function set(next: LinkFetch | null): void {
  state = next;
  for (const listener of [...listeners]) listener();
}

const subscribe = (listener: () => void) => {
  listeners.add(listener);
  return () => listeners.delete(listener);
};

export const readLinkFetch = () => state;

/** Re-renders with every change of the link fetch. */
export function useLinkFetch(): LinkFetch | null {
  return useSyncExternalStore(subscribe, readLinkFetch, readLinkFetch);
}

type Listen = (listener: (event: ProgressEvent) => void) => () => void;

/** Downloads a link as a new video; onFetched gets its path. Refused while one runs. */
export async function fetchLink(url: string, onFetched: (path: string) => void, update = false, listen: Listen = onProgress): Promise<void> {
  if (state?.running) return;
  cancelled = false;
  set({ url, stage: null, fraction: null, title: null, running: true, error: null, retry: false });
  let eventError: string | null = null;
  let path: string | null = null;
  const stop = listen((event) => {
    if (!state?.running || !event || typeof event.stage !== "string") return;
    if (event.stage === "error") {
      if (typeof event.message === "string") eventError = event.message;
    } else if (event.stage === "tool" || event.stage === "fetch") {
      const fraction = typeof event.fraction === "number" ? event.fraction : event.stage === state.stage ? state.fraction : null;
      const title =
        event.stage === "fetch" && typeof event.message === "string" && event.message && event.message !== "downloading the video"
          ? event.message
          : state.title;
      set({ ...state, stage: event.stage, fraction, title });
    } else if (event.stage === "done" && typeof event.path === "string") {
      path = event.path;
    }
  });
  let thrown: string | null = null;
  let answer: any = null;
  try {
    answer = await api.fetchLink(url, update);
  } catch (failure) {
    thrown = errorText(failure);
  } finally {
    stop();
  }
  if (cancelled) {
    set(null);
    return;
  }
  if (!thrown && answer?.ok === true && path) {
    set(null);
    onFetched(path);
    return;
  }
  const error = thrown || eventError || FALLBACK;
  set({ ...(state ?? { url, stage: null, fraction: null, title: null }), running: false, error, retry: !thrown && !NO_RETRY.some((p) => error.includes(p)) });
}

/** Stops the running fetch; it ends without an error. */
export async function stopLinkFetch(): Promise<void> {
  if (!state?.running) return;
  cancelled = true;
  await api.cancelRun().catch(() => false);
}

/** Drops a finished fetch's error. */
export function clearLinkFetch(): void {
  if (state && !state.running) set(null);
}

/** The percent to show, or null while it is unknown (no title yet, or finishing). */
export function fetchPercent(f: LinkFetch): number | null {
  if (f.fraction === null || f.fraction === 0 || !f.title || f.fraction >= 0.99) return null;
  return Math.round(f.fraction * 100);
}

/** What the fetch is doing, in a few words. */
export function fetchPhrase(f: LinkFetch): string {
  if (f.stage === "tool") return "Getting the link reader";
  if (f.title && (f.fraction ?? 0) >= 0.99) return "Finishing";
  if (f.title) return "Downloading";
  return "Reading the link";
}

export function fetchTooltip(f: LinkFetch): string {
  if (f.stage === "tool") return "Getting the link reader…";
  if (f.title && (f.fraction ?? 0) >= 0.99) return `Finishing “${f.title}”`;
  if (f.title) return `Downloading “${f.title}”`;
  return "Reading the link…";
}

/** The link's host without "www.". */
export function linkHost(url: string): string {
  try {
    return new URL(url).host.replace(/^www\./, "");
  } catch {
    return "";
  }
}
