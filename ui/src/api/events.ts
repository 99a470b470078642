// Events pushed by the back end and the host. Every subscription returns a
// plain unsubscribe; one that comes before the host has confirmed the
// listener removes it as soon as it is confirmed.

import { listen, listenDragDrop, type DragDrop, type Unlisten } from "../host";

/** A progress event of a worker run: `stage`, maybe `fraction` and `message`, and extra snake_case fields. */
export type ProgressEvent = {
  stage: string;
  fraction?: number;
  message?: string;
  [field: string]: unknown;
};

/** Upload progress of a post. */
export type PostingEvent = { platform: string; stage: string; fraction: number };

function settle(pending: Promise<Unlisten>): () => void {
  let gone = false;
  let off: Unlisten | null = null;
  pending.then(
    (unlisten) => {
      if (gone) unlisten();
      else off = unlisten;
    },
    () => {
      // Nothing was registered.
    },
  );
  return () => {
    gone = true;
    off?.();
    off = null;
  };
}

export function onProgress(listener: (event: ProgressEvent) => void): () => void {
  return settle(listen<ProgressEvent>("orvy://progress", (event) => listener(event.payload)));
}

export function onPosting(listener: (event: PostingEvent) => void): () => void {
  return settle(listen<PostingEvent>("orvy://posting", (event) => listener(event.payload)));
}

/** Files dragged over the window ({kind "over"}), off it ({kind "leave"}) or dropped ({kind "drop", paths}). */
export function onDragDrop(listener: (event: DragDrop) => void): () => void {
  return settle(listenDragDrop(listener));
}

export type { DragDrop };
