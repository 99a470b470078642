// The one link fetch the page may have under way, which views subscribe to.

import { useSyncExternalStore } from "react";
import type { RunOutcome } from "../api/answers";
import { api } from "../api/commands";
import { onProgress, type ProgressEvent } from "../api/events";
import { isOwnAddress, OWN_ADDRESS_TEXT, type LinkFetch } from "../lib/links";
import { errorText } from "../lib/texts";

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
  if (isOwnAddress(url)) {
    set({ url, stage: null, fraction: null, title: null, running: false, error: OWN_ADDRESS_TEXT, retry: false });
    return;
  }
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
  let answer: RunOutcome | null = null;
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
