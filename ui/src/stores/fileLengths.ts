// The lengths of made files, read from the files themselves: the back end
// records a cut's moments and a clip's span, but the file can differ (a
// highlight changed since it was made; fades, holds and cut words). Each
// address is read once, a few at a time, by a video element that loads its
// metadata only.

import { useEffect, useState } from "react";

const known = new Map<string, number | null>();
const waiting: { url: string; done: () => void }[] = [];
const listeners = new Map<string, Set<() => void>>();
let reading = 0;
const AT_ONCE = 2;
// A file whose metadata does not come within this long is left unread, so
// that it cannot hold up the others.
const GIVE_UP_MS = 15_000;

function readNext(): void {
  while (reading < AT_ONCE && waiting.length > 0) {
    const { url, done } = waiting.shift()!;
    if (known.has(url)) {
      done();
      continue;
    }
    reading++;
    const video = document.createElement("video");
    video.preload = "metadata";
    video.muted = true;
    const timer = setTimeout(() => finish(null), GIVE_UP_MS);
    const finish = (seconds: number | null) => {
      clearTimeout(timer);
      video.onloadedmetadata = video.onerror = null;
      video.removeAttribute("src");
      video.load();
      known.set(url, seconds);
      reading--;
      done();
      readNext();
    };
    video.onloadedmetadata = () => finish(Number.isFinite(video.duration) && video.duration > 0 ? video.duration : null);
    video.onerror = () => finish(null);
    video.src = url;
  }
}

function ask(url: string): void {
  if (known.has(url) || waiting.some((w) => w.url === url)) return;
  waiting.push({ url, done: () => listeners.get(url)?.forEach((l) => l()) });
  readNext();
}

/** The file's length in seconds once read; null while unknown or unreadable. */
export function useFileLength(url: string | null | undefined): number | null {
  const [, redraw] = useState(0);
  useEffect(() => {
    if (!url) return;
    const listener = () => redraw((n) => n + 1);
    const set = listeners.get(url) ?? new Set();
    set.add(listener);
    listeners.set(url, set);
    ask(url);
    return () => void set.delete(listener);
  }, [url]);
  return url ? (known.get(url) ?? null) : null;
}
