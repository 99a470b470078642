// The people of one project: who the scan found, who is featured, the names
// the user gave them, and the background look that finds them. The set-up
// view keeps one store while it shows; it polls while a scan is under way and
// drops every answer that arrives after it has gone.

import { useEffect, useMemo, useSyncExternalStore } from "react";
import { api } from "../api/commands";
import { workerGaveWay, type GalleryTrack, type PeopleScan, type Target } from "../api/answers";
import { errorText } from "../lib/texts";
import { GALLERY_SIZE, MATCH_FIRST_ROUND, peopleRows, readNames, trackKey, type Featured, type PersonRow, type Track } from "../lib/people";

export const POLL_MS = 3000;

export const LOOK_FAILED = "Orvy couldn't look for people and animals in this video.";
export const CHANGE_FAILED = "Orvy couldn't change who is in the highlight.";
export const CHECK_FAILED = "Orvy couldn't find this one's other appearances.";
export const CLEAR_FAILED = "Orvy couldn't clear everyone. Some are still picked.";

/** A page-wide signal with listeners that can be removed again. */
export class Channel<T> {
  private listeners = new Set<(value: T) => void>();
  listen(listener: (value: T) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }
  send(value: T): void {
    for (const listener of [...this.listeners]) listener(value);
  }
}

/** Sent after every change of the featured targets; every people store reloads its targets. */
export const targetsChanged = new Channel<void>();
/** Asks for the find sheet of one target. */
export const checkRequests = new Channel<number>();

export const namesKey = (fileHash: string) => `orvy-one-names:${fileHash}`;

export type PeopleState = {
  targets: Featured[];
  scan: PeopleScan;
  gallery: Track[];
  looking: boolean;
  picks: Record<string, number>;
  names: Record<string, string>;
  checking: number[];
  /** Ticks shown at once while their change is on its way: row key -> picked. */
  ticking: Record<string, boolean>;
  error: string | null;
  /** Counts the detections tried again after the worker was busy. */
  retry: number;
};

const NO_SCAN: PeopleScan = { state: "none", scanned: 0 };

/** True while the back end is part-way through a scan. */
export const scanUnderWay = (scan: PeopleScan) => scan.state !== "none" && scan.state !== "done";

function readStoredNames(fileHash: string): Record<string, string> {
  try {
    return readNames(localStorage.getItem(namesKey(fileHash)));
  } catch {
    return {};
  }
}

function featured(list: unknown): Featured[] {
  if (!Array.isArray(list)) return [];
  return (list as Target[])
    .filter((t) => t && typeof t.id === "number")
    .map((t) => ({
      id: t.id,
      cls: typeof t.class === "string" ? t.class : "person",
      tS: typeof t.tS === "number" ? t.tS : 0,
      thumb: typeof t.thumb === "string" ? t.thumb : null,
      onScreenS: typeof t.onScreenS === "number" ? t.onScreenS : 0,
      spans: Array.isArray(t.spans) ? t.spans.filter((s) => Array.isArray(s) && s.length === 2 && s.every((n) => typeof n === "number")) : [],
      matched: typeof t.matched === "number" ? t.matched : 0,
    }));
}

function tracks(list: GalleryTrack[]): Track[] {
  return list
    .filter((g) => g && typeof g.memberHash === "string" && typeof g.tracklet === "number")
    .map((g) => ({
      memberHash: g.memberHash,
      tracklet: g.tracklet,
      cls: typeof g.class === "string" ? g.class : "person",
      thumb: typeof g.thumb === "string" ? g.thumb : null,
      tS: typeof g.tS === "number" ? g.tS : 0,
      boxId: typeof g.boxId === "number" ? g.boxId : 0,
      seconds: typeof g.seconds === "number" ? g.seconds : 0,
      picked: typeof g.picked === "number" ? g.picked : null,
    }));
}

export class PeopleStore {
  private state: PeopleState;
  private listeners = new Set<() => void>();
  private gone = false;
  private busy = false;
  private detecting = false;
  private retryTimer: ReturnType<typeof setTimeout> | null = null;
  private poll: ReturnType<typeof setInterval> | null = null;
  private offChanged: (() => void) | null = null;
  private rowsCache: { from: PeopleState; rows: PersonRow[] } | null = null;

  constructor(
    readonly fileHash: string,
    private paths: string[],
  ) {
    this.state = {
      targets: [],
      scan: NO_SCAN,
      gallery: [],
      looking: false,
      picks: {},
      names: readStoredNames(fileHash),
      checking: [],
      ticking: {},
      error: null,
      retry: 0,
    };
  }

  get snapshot(): PeopleState {
    return this.state;
  }

  /** The rows the people row shows, with ticks on their way shown as asked. */
  get rows(): PersonRow[] {
    if (this.rowsCache?.from === this.state) return this.rowsCache.rows;
    const { ticking } = this.state;
    const rows = peopleRows(this.state).map((row) =>
      row.key in ticking ? { ...row, inCast: ticking[row.key] } : row,
    );
    this.rowsCache = { from: this.state, rows };
    return rows;
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private set(patch: Partial<PeopleState>): void {
    if (this.gone) return;
    this.state = { ...this.state, ...patch };
    for (const listener of [...this.listeners]) listener();
  }

  start(): void {
    this.gone = false;
    this.offChanged = targetsChanged.listen(() => void this.loadTargets());
    void this.loadTargets();
    void this.loadScan();
    void this.loadGallery();
    this.poll = setInterval(() => {
      if (this.state.looking || scanUnderWay(this.state.scan)) void this.loadScan();
      if (scanUnderWay(this.state.scan)) void this.loadGallery();
    }, POLL_MS);
  }

  stop(): void {
    this.gone = true;
    this.offChanged?.();
    if (this.poll) clearInterval(this.poll);
    if (this.retryTimer) clearTimeout(this.retryTimer);
    this.poll = null;
    this.retryTimer = null;
  }

  /** The caller's run or clip job holds the worker: no detection or check starts meanwhile. */
  setBusy(busy: boolean): void {
    this.busy = busy;
    this.maybeDetect();
  }

  setPaths(paths: string[]): void {
    this.paths = paths;
    this.maybeDetect();
  }

  reload(): Promise<void> {
    return this.loadTargets();
  }

  private async loadTargets(): Promise<void> {
    let list: Featured[];
    try {
      list = featured(await api.targets(this.fileHash));
    } catch {
      list = [];
    }
    if (this.gone) return;
    const before = this.state.targets.length;
    this.set({ targets: list });
    if (list.length !== before) void this.loadGallery();
  }

  private async loadScan(): Promise<void> {
    try {
      const scan = await api.peopleScan(this.fileHash);
      if (scan && typeof scan.state === "string") {
        const finished = scan.state === "done" && this.state.scan.state !== "done";
        this.set({ scan: { state: scan.state, scanned: Number(scan.scanned) || 0 } });
        // The worker writes the list of whom it followed as the scan ends: read it once more.
        if (finished) void this.loadGallery();
      }
    } catch {
      // The next poll asks again.
    }
    this.maybeDetect();
  }

  private async loadGallery(): Promise<void> {
    try {
      const list = await api.peopleGallery(this.fileHash, GALLERY_SIZE);
      if (Array.isArray(list)) this.set({ gallery: tracks(list) });
    } catch {
      // Keeps the list it has.
    }
  }

  /** Asks to look for people; the look starts as soon as the worker is free. */
  look(): void {
    this.set({ looking: true, error: null });
    void this.loadScan();
    this.maybeDetect();
  }

  private maybeDetect(): void {
    if (this.gone || !this.state.looking || this.detecting || this.retryTimer) return;
    if (this.state.scan.state === "done" || this.busy || this.paths.length === 0) return;
    this.detecting = true;
    void this.detect();
  }

  private async detect(): Promise<void> {
    let busyAnswer = false;
    try {
      const outcome = await api.detectPeople(this.paths, 0);
      if (workerGaveWay(outcome?.detail)) busyAnswer = true;
      else if (outcome?.ok) this.set({ looking: false });
      else if (outcome?.detail === "cancelled") this.set({ looking: false });
      else this.set({ looking: false, error: outcome?.detail || LOOK_FAILED });
    } catch (failure) {
      const text = errorText(failure);
      if (workerGaveWay(text)) busyAnswer = true;
      else this.set({ looking: false, error: text || LOOK_FAILED });
    }
    this.detecting = false;
    if (busyAnswer && !this.gone) {
      // Tried again shortly; the request stays pending until the worker is free.
      this.retryTimer = setTimeout(() => {
        this.retryTimer = null;
        this.set({ retry: this.state.retry + 1 });
        this.maybeDetect();
      }, POLL_MS);
    }
    void this.loadScan();
  }

  /** Picks a row's person, or takes the pick back; a failed change puts the tick back. */
  async toggle(row: PersonRow): Promise<void> {
    if (row.key in this.state.ticking) return;
    const wasPicked = row.pick !== null;
    this.set({ error: null, ticking: { ...this.state.ticking, [row.key]: !wasPicked } });
    try {
      if (wasPicked) {
        await api.removeTarget(row.pick!);
      } else if (row.track) {
        const id = await api.addTarget(this.fileHash, row.track.tS, row.track.boxId);
        if (typeof id !== "number") throw CHANGE_FAILED;
        const picks = { ...this.state.picks, [trackKey(row.track)]: id };
        const given = this.state.names[row.key];
        this.set({ picks });
        if (given) this.writeNames({ ...this.state.names, [`t${id}`]: given });
        targetsChanged.send();
        await this.reload();
        this.untick(row.key);
        if (!this.busy) await this.check(id);
      }
    } catch (failure) {
      this.set({ error: errorText(failure) || CHANGE_FAILED });
    }
    targetsChanged.send();
    await this.reload();
    this.untick(row.key);
  }

  private untick(key: string): void {
    if (!(key in this.state.ticking)) return;
    const { [key]: _done, ...rest } = this.state.ticking;
    this.set({ ticking: rest });
  }

  /** Looks for a new pick's other appearances: the first round. */
  private async check(id: number): Promise<void> {
    this.set({ checking: [...this.state.checking, id] });
    try {
      const outcome = await api.findMatches(id, MATCH_FIRST_ROUND);
      if (outcome && !outcome.ok && outcome.detail !== "cancelled" && outcome.detail !== "yielded")
        this.set({ error: outcome.detail || CHECK_FAILED });
    } catch (failure) {
      this.set({ error: errorText(failure) || CHECK_FAILED });
    }
    this.set({ checking: this.state.checking.filter((c) => c !== id) });
  }

  /** Names a row; a blank name gives it back its automatic one. */
  rename(row: PersonRow, text: string): void {
    const name = text.trim();
    const { [row.nameKey]: _old, ...rest } = this.state.names;
    this.writeNames(name ? { ...rest, [row.nameKey]: name } : rest);
  }

  private writeNames(names: Record<string, string>): void {
    this.set({ names });
    try {
      localStorage.setItem(namesKey(this.fileHash), JSON.stringify(names));
    } catch {
      // The names last until the page goes.
    }
  }

  /** Takes back every pick, one after the other. */
  async clear(): Promise<void> {
    this.set({ error: null });
    let first: string | null = null;
    for (const target of this.state.targets) {
      try {
        await api.removeTarget(target.id);
      } catch (failure) {
        first ??= errorText(failure) || CLEAR_FAILED;
      }
    }
    if (first) this.set({ error: first });
    targetsChanged.send();
    await this.reload();
  }
}

/** The people store of one project, kept while the calling view shows. */
export function usePeopleStore(fileHash: string, paths: string[], busy: boolean): PeopleStore {
  // A store lives for one file; its paths and the caller's busy flag reach it below.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const store = useMemo(() => new PeopleStore(fileHash, paths), [fileHash]);
  useEffect(() => {
    store.start();
    return () => store.stop();
  }, [store]);
  const pathsKey = paths.join("\n");
  // eslint-disable-next-line react-hooks/exhaustive-deps
  useEffect(() => store.setPaths(paths), [store, pathsKey]);
  useEffect(() => store.setBusy(busy), [store, busy]);
  return store;
}

export function usePeople(store: PeopleStore): { state: PeopleState; rows: PersonRow[] } {
  const state = useSyncExternalStore(store.subscribe, () => store.snapshot);
  return { state, rows: store.rows };
}
