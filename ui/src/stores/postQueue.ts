// Posting: the post record of each clip and cut, the accounts that serve the
// destinations, and the queue that sends one upload at a time and sums the
// results up in a short notice. Shared by every view that posts and by the
// shell's posting indicator.

import { useEffect, useState, useSyncExternalStore } from "react";
import type { ClipList, Connection, PostRecord } from "../api/answers";
import { api } from "../api/commands";
import { onPosting, type PostingEvent } from "../api/events";
import { destination, namesText, shortName } from "../lib/postTexts";
import { errorText } from "../lib/texts";
import { PLATFORM_OF, savedDestinations, savedTags, usable } from "./publishing";

// ---- records -----------------------------------------------------------------

export type Record_ = PostRecord & { text?: Record<string, string>; coverS?: number | null };
export type { Record_ as PostRecordFull };

export type Target = { kind: "cut"; runId: number; fileHash: string } | { kind: "clip"; fileHash: string; startS: number; endS: number };

/** The key of a row: `cut:{runId}` or `clip:{fileHash}:{startS}-{endS}`. */
export const rowKey = (t: Target) => (t.kind === "cut" ? `cut:${t.runId}` : `clip:${t.fileHash}:${t.startS}-${t.endS}`);

/** A record for a clip or cut that has none yet: the saved default destinations. */
export const newRecord = (): Record_ => ({ to: savedDestinations(), text: {}, when: null, posted: {} });

const isObject = (v: unknown): v is Record<string, unknown> => !!v && typeof v === "object" && !Array.isArray(v);

export const cutRecordKey = (runId: number) => `orvy-one-cut-post:${runId}`;

/** A cut's stored record, or none when absent or unreadable. */
export function readCutRecord(runId: number): Record_ | null {
  try {
    const text = localStorage.getItem(cutRecordKey(runId));
    const value = text === null ? null : JSON.parse(text);
    return isObject(value) ? (value as Record_) : null;
  } catch {
    return null;
  }
}

export type RecordChange = { fileHash: string; list: ClipList } | { runId: number };
const recordListeners = new Set<(change: RecordChange) => void>();

/** Hears every record update: a clip list of one video, or a cut's run id. */
export function onRecordChange(listener: (change: RecordChange) => void): () => void {
  recordListeners.add(listener);
  return () => recordListeners.delete(listener);
}
const tell = (change: RecordChange) => {
  for (const l of [...recordListeners]) l(change);
};

export function updateCutRecord(runId: number, change: (r: Record_) => Record_): Record_ {
  const next = change(readCutRecord(runId) ?? newRecord());
  try {
    localStorage.setItem(cutRecordKey(runId), JSON.stringify(next));
  } catch {
    // Not kept; the change still shows now.
  }
  tell({ runId });
  return next;
}

const chains = new Map<string, Promise<unknown>>();

/**
 * Changes one clip's record: waits for earlier updates of the same video,
 * reads the clip list afresh, finds the clip by its exact start and end and
 * writes the changed record with `edit_clip`. Answers the new list, or null
 * when the list or the clip is gone. Fails with the command's text.
 */
export function updateClipRecord(fileHash: string, startS: number, endS: number, change: (r: Record_) => Record_): Promise<ClipList | null> {
  const before = chains.get(fileHash) ?? Promise.resolve();
  const run = before
    .catch(() => {})
    .then(async () => {
      const list = await api.clips(fileHash);
      const clip = list?.clips?.find((c) => c.startS === startS && c.endS === endS);
      if (!list || !clip) return null;
      const record = change(isObject(clip.post) ? (clip.post as Record_) : newRecord());
      const answer = (await api.editClip(fileHash, startS, endS, { post: record })) as ClipList;
      tell({ fileHash, list: answer });
      return answer;
    });
  chains.set(fileHash, run);
  void run.finally(() => chains.get(fileHash) === run && chains.delete(fileHash)).catch(() => {});
  return run;
}

/** Whether updates of this video's clip records are still on their way. */
export const clipUpdatesPending = (fileHash: string) => chains.has(fileHash);

/** Changes a target's record, whichever kind it is. */
export async function updateRecord(target: Target, change: (r: Record_) => Record_): Promise<void> {
  if (target.kind === "cut") updateCutRecord(target.runId, change);
  else await updateClipRecord(target.fileHash, target.startS, target.endS, change);
}

/** Marks a destination posted at `time`, or unmarks it with null. */
export function markPosted(target: Target, key: string, time: string | null): Promise<void> {
  return updateRecord(target, (r) => {
    const posted = { ...(r.posted ?? {}) };
    if (time) posted[key] = time;
    else delete posted[key];
    return { ...r, posted };
  });
}

export const cutPosted = (runId: number) => Object.keys(readCutRecord(runId)?.posted ?? {}).length > 0;

// ---- connections -----------------------------------------------------------------

export const SOCIAL_CHANGED = "orvy:social-changed";

/** True when the destination's platform has a usable connection. */
export function connectedFor(key: string, connections: Connection[], now = Date.now()): Connection | null {
  const platform = PLATFORM_OF[key as keyof typeof PLATFORM_OF];
  if (!platform) return null;
  return connections.find((c) => c.platform === platform && usable(c, now)) ?? null;
}

/** The connections (names, expiry and state only), asked on showing and on every account change. */
export function useConnections(): Connection[] {
  const [connections, setConnections] = useState<Connection[]>([]);
  useEffect(() => {
    let live = true;
    const ask = () =>
      api.socialConnections().then(
        (list) => live && setConnections(Array.isArray(list) ? list : []),
        () => live && setConnections([]),
      );
    void ask();
    window.addEventListener(SOCIAL_CHANGED, ask);
    return () => {
      live = false;
      window.removeEventListener(SOCIAL_CHANGED, ask);
    };
  }, []);
  return connections;
}

// ---- the queue --------------------------------------------------------------------

export type Outcome = { progress: number | null; queued: boolean; said: string | null; failed: boolean; url: string | null; sent: boolean };
export const NO_OUTCOME: Outcome = { progress: null, queued: false, said: null, failed: false, url: null, sent: false };

export type TaskState = "waiting" | "posting" | "posted" | "sent" | "failed";

export type Task = {
  id: number;
  target: Target;
  row: string;
  key: string;
  source: string;
  name: string;
  file: string;
  words: string;
  title: string;
  coverS: number | null;
  state: TaskState;
  fraction: number | null;
  processing: boolean;
};

export type Notice = { text: string; failed: boolean; fileHash: string; source: string };

export type QueueState = { tasks: Task[]; outcomes: Record<string, Outcome>; notice: Notice | null; rowToOpen: Record<string, string> };

const outcomeKey = (row: string, key: string) => `${row}|${key}`;

export type QueueDeps = {
  copy: (text: string) => Promise<boolean>;
  listen: (listener: (e: PostingEvent) => void) => () => void;
  setTimer: (run: () => void, ms: number) => unknown;
  clearTimer: (timer: unknown) => void;
  now: () => Date;
};

const defaults: QueueDeps = {
  copy: async (text) => {
    try {
      await navigator.clipboard.writeText(text);
      return true;
    } catch {
      return false;
    }
  },
  listen: onPosting,
  setTimer: (run, ms) => setTimeout(run, ms),
  clearTimer: (t) => clearTimeout(t as ReturnType<typeof setTimeout>),
  now: () => new Date(),
};

let deps: QueueDeps = defaults;
let state: QueueState = { tasks: [], outcomes: {}, notice: null, rowToOpen: {} };
let nextId = 1;
let running = false;
let noticeTimer: unknown = null;
type Result_ = { key: string; result: "posted" | "sent" | "failed"; processingNote: boolean };
let results: Result_[] = [];
const queueListeners = new Set<() => void>();

function set(next: Partial<QueueState>) {
  state = { ...state, ...next };
  for (const l of [...queueListeners]) l();
}

export const readQueue = () => state;
export function subscribeQueue(listener: () => void): () => void {
  queueListeners.add(listener);
  return () => queueListeners.delete(listener);
}
export const useQueue = () => useSyncExternalStore(subscribeQueue, readQueue, readQueue);

export const outcomeOf = (q: QueueState, row: string, key: string): Outcome => q.outcomes[outcomeKey(row, key)] ?? NO_OUTCOME;

function setOutcome(row: string, key: string, change: Partial<Outcome>) {
  const k = outcomeKey(row, key);
  set({ outcomes: { ...state.outcomes, [k]: { ...(state.outcomes[k] ?? NO_OUTCOME), ...change } } });
}

function patchTask(id: number, change: Partial<Task>) {
  set({ tasks: state.tasks.map((t) => (t.id === id ? { ...t, ...change } : t)) });
}

export function clearNotice() {
  if (noticeTimer !== null) deps.clearTimer(noticeTimer);
  noticeTimer = null;
  if (state.notice) set({ notice: null });
}

/** The notice that sums up what the queue did: "Couldn't post to Facebook · posted to Shorts and Reels". */
export function noticeText(list: { key: string; result: "posted" | "sent" | "failed"; processingNote?: boolean }[]): string {
  const names = (r: string) => namesText(list.filter((x) => x.result === r).map((x) => shortName(x.key)));
  const parts: string[] = [];
  if (list.some((x) => x.result === "failed")) parts.push(`couldn't post to ${names("failed")}`);
  if (list.some((x) => x.result === "posted")) parts.push(`posted to ${names("posted")}`);
  if (list.some((x) => x.result === "sent"))
    parts.push(list.some((x) => x.result === "sent" && x.processingNote) ? "TikTok is still processing it" : "sent to TikTok drafts");
  const text = parts.join(" · ");
  return text ? text[0].toUpperCase() + text.slice(1) : "";
}

export type EnqueueItem = { key: string; words: string };

/** Adds a target's destinations to the queue (those already queued are left out) and starts posting. */
export function enqueue(args: { target: Target; items: EnqueueItem[]; source: string; name: string; file: string; title: string; coverS: number | null }) {
  const row = rowKey(args.target);
  const items = args.items.filter((i) => !state.tasks.some((t) => t.row === row && t.key === i.key));
  if (items.length === 0) return;
  for (const i of items) setOutcome(row, i.key, { ...NO_OUTCOME, queued: true });
  clearNotice();
  const tasks = items.map<Task>((i) => ({
    id: nextId++,
    target: args.target,
    row,
    key: i.key,
    source: args.source,
    name: args.name,
    file: args.file,
    words: i.words,
    title: args.title,
    coverS: args.coverS,
    state: "waiting",
    fraction: null,
    processing: false,
  }));
  set({ tasks: [...state.tasks, ...tasks] });
  void runQueue();
}

async function runQueue() {
  if (running) return;
  running = true;
  let last: Task | null = null;
  try {
    for (;;) {
      const task = state.tasks.find((t) => t.state === "waiting");
      if (!task) break;
      last = task;
      results.push(await postOne(task));
      set({ tasks: state.tasks.filter((t) => t.id !== task.id) });
    }
  } finally {
    running = false;
  }
  if (last && results.length) showNotice(last);
}

function showNotice(last: Task) {
  const text = noticeText(results);
  const failed = results.some((r) => r.result === "failed");
  results = [];
  clearNotice();
  if (!text) return;
  set({ notice: { text, failed, fileHash: last.target.fileHash, source: last.source } });
  noticeTimer = deps.setTimer(() => {
    noticeTimer = null;
    set({ notice: null });
  }, failed ? 16_000 : 8_000);
}

async function postOne(task: Task): Promise<Result_> {
  patchTask(task.id, { state: "posting", fraction: 0 });
  setOutcome(task.row, task.key, { progress: 0 });
  const short = destination(task.key)?.short ?? "The platform";
  const off = deps.listen((e) => {
    if (!e || e.platform !== task.key) return;
    const fraction = typeof e.fraction === "number" ? e.fraction : null;
    const processing = e.stage === "processing";
    setOutcome(task.row, task.key, { progress: fraction, ...(processing ? { said: `Uploaded. ${short} is getting it ready…` } : {}) });
    patchTask(task.id, { fraction, processing });
  });
  let result: Result_ = { key: task.key, result: "failed", processingNote: false };
  try {
    if (task.key === "tiktok") {
      const copied = await deps.copy(task.words);
      const answer = (await api.postToTikTok(task.file)) as { note?: string | null } | null;
      const note = typeof answer?.note === "string" && answer.note ? answer.note : null;
      const said =
        note ??
        (copied
          ? "In your TikTok inbox, with the caption copied to paste there."
          : "In your TikTok inbox. The caption couldn't be copied, so add it there by hand.");
      setOutcome(task.row, task.key, { sent: true, said, failed: false });
      result = { key: task.key, result: "sent", processingNote: !!note?.startsWith("TikTok is still processing") };
      patchTask(task.id, { state: "sent" });
    } else {
      const answer = (await sendPost(task)) as { url?: string | null; note?: string | null } | null;
      let said = typeof answer?.note === "string" && answer.note ? answer.note : null;
      try {
        await markPosted(task.target, task.key, deps.now().toISOString());
      } catch (failure) {
        said = `Posted, but Orvy couldn't note it here (${errorText(failure)}). Mark it posted.`;
      }
      setOutcome(task.row, task.key, { url: answer?.url ? answer.url : null, said, failed: false });
      result = { key: task.key, result: "posted", processingNote: false };
      patchTask(task.id, { state: "posted" });
    }
  } catch (failure) {
    setOutcome(task.row, task.key, { said: errorText(failure), failed: true });
    patchTask(task.id, { state: "failed" });
  } finally {
    off();
    setOutcome(task.row, task.key, { progress: null, queued: false });
  }
  return result;
}

function sendPost(task: Task): Promise<unknown> {
  switch (task.key) {
    case "shorts":
      return api.postToYouTube(task.file, task.words, savedTags(), task.title, false);
    case "reels":
      return api.postToInstagram(task.file, task.words, task.coverS === null ? null : Math.round(task.coverS * 1000));
    case "facebook":
      return api.postToFacebook(task.file, task.words);
    case "linkedin":
      return api.postToLinkedIn(task.file, task.words, task.title);
    default:
      return Promise.reject("Orvy doesn't know that platform.");
  }
}

/** The Made view names the row the Post view opens on, once. */
export function setRowToOpen(fileHash: string, row: string) {
  set({ rowToOpen: { ...state.rowToOpen, [fileHash]: row } });
}

/** The row the Post view opens on: the one named, else the task being posted for the video, else its first queued one. */
export function takeRowToOpen(fileHash: string): string | null {
  const named = state.rowToOpen[fileHash];
  if (named) {
    const rest = { ...state.rowToOpen };
    delete rest[fileHash];
    set({ rowToOpen: rest });
    return named;
  }
  const mine = state.tasks.filter((t) => t.target.fileHash === fileHash);
  return (mine.find((t) => t.state === "posting") ?? mine[0])?.row ?? null;
}

/** The task the shell's indicator tells about: the one posting, else the first. */
export const currentTask = (q: QueueState) => q.tasks.find((t) => t.state === "posting") ?? q.tasks[0] ?? null;

/** Tests: other clocks and clipboards, and a fresh queue. */
export function resetQueue(with_: Partial<QueueDeps> = {}) {
  deps = { ...defaults, ...with_ };
  state = { tasks: [], outcomes: {}, notice: null, rowToOpen: {} };
  results = [];
  running = false;
  noticeTimer = null;
  nextId = 1;
  chains.clear();
}
