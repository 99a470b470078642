// Whether a video's prepared media (proxy, thumbnail strip, audio peaks) are
// there, starting their preparation when nothing is, and the short texts of
// preparations that failed.

import { useEffect, useRef, useState, useSyncExternalStore } from "react";
import { api } from "../api/commands";
import { recordError } from "../api/errors";
import { errorText } from "../lib/texts";
import { readClipJob, useClipJob } from "./clipJob";
import { useRunState, type RunTracker } from "./runTracker";
import { workerGaveWay, type MediaStatus } from "../api/answers";

/** The line worth showing of a worker's failure, or null for what is no failure (gave way, busy). */
export function workerFailureText(detail: string | null | undefined): string | null {
  const text = (detail ?? "").trim();
  if (!text || workerGaveWay(text)) return null;
  const lines = text.split("\n").map((l) => l.trim()).filter(Boolean);
  return (lines[lines.length - 1] ?? "").slice(0, 180) || null;
}

const failures = new Map<string, string>();
const failureListeners = new Set<() => void>();
let failureVersion = 0;

export function setPreviewFailure(hash: string, text: string | null): void {
  if (text === null ? !failures.has(hash) : failures.get(hash) === text) return;
  if (text === null) failures.delete(hash);
  else failures.set(hash, text);
  failureVersion++;
  for (const listener of [...failureListeners]) listener();
}

export const previewFailure = (hash: string): string | null => failures.get(hash) ?? null;

/** The preview failure of one file, followed. */
export function usePreviewFailure(hash: string): string | null {
  useSyncExternalStore(
    (l) => {
      failureListeners.add(l);
      return () => failureListeners.delete(l);
    },
    () => failureVersion,
  );
  return previewFailure(hash);
}

const BUSY_POLL_MS = 3000;

/** The prepared state of a video; starts its preparation when the worker is free and nothing is there. */
export function useMediaReady(hash: string, paths: string[], tracker: RunTracker, active = true): MediaStatus | null {
  const [status, setStatus] = useState<MediaStatus | null>(null);
  const run = useRunState(tracker);
  const clipJob = useClipJob();
  const thisPreparing = run.preparing?.fileHash === hash;
  const busy = run.running || !!run.busyJob || !!clipJob?.running || (!!run.preparing && !thisPreparing);
  const ready = status?.ready === true;
  const pathKey = paths.join("\n");
  // One preparation per showing: a preparation that failed is not started
  // over and over while the view stays; showing it again tries once more.
  const tried = useRef<string | null>(null);
  // A preparation the worker refused, busy with something this hook does not
  // see (another view's run, a look for people), or gave up for a run: asked
  // for again once this time has passed.
  const refusedUntil = useRef(0);

  useEffect(() => {
    if (ready) return;
    let gone = false;
    let timer: ReturnType<typeof setTimeout> | null = null;
    const ask = async () => {
      const answer: MediaStatus | null = await api.media(hash).catch(() => null);
      if (gone) return;
      setStatus(answer);
      if (answer?.ready || !active || paths.length === 0) return;
      if (busy) {
        timer = setTimeout(ask, BUSY_POLL_MS);
        return;
      }
      if (thisPreparing) {
        timer = setTimeout(ask, answer?.strip ? BUSY_POLL_MS : 800);
        return;
      }
      if (tracker.snapshot.running || readClipJob()?.running || tried.current === hash) return;
      const wait = refusedUntil.current - Date.now();
      if (wait > 0) {
        timer = setTimeout(ask, wait);
        return;
      }
      tried.current = hash;
      let detail: string | null | undefined;
      try {
        const outcome = await tracker.prepare(paths, hash);
        if (outcome?.ok === true) {
          setPreviewFailure(hash, null);
          const fresh = await api.media(hash).catch(() => null);
          if (!gone) setStatus(fresh);
          return;
        }
        detail = outcome?.detail;
      } catch (error) {
        detail = errorText(error);
      }
      if (workerGaveWay(detail)) {
        tried.current = null;
        refusedUntil.current = Date.now() + BUSY_POLL_MS;
        if (!gone) timer = setTimeout(ask, BUSY_POLL_MS);
        return;
      }
      const failure = workerFailureText(detail);
      if (failure) {
        setPreviewFailure(hash, failure);
        recordError(`preview: ${failure}`);
      }
    };
    void ask();
    return () => {
      gone = true;
      if (timer) clearTimeout(timer);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [hash, pathKey, active, ready, thisPreparing, busy]);

  return status;
}
