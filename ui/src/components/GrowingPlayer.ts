// Plays a proxy video while the worker is still writing it: the file is read
// in pieces as it grows, and its timed fragments are fed to a media-source
// buffer around the playhead.

import { FragmentScanner, type Fragment } from "../lib/growing";

export type ReadPiece = (offset: number, max: number) => Promise<{ length: number; bytes: Uint8Array }>;

const READ_SIZE = 4 * 1024 * 1024;
const IDLE_MS = 600;
const BEHIND = 20;
const AHEAD = 60;

/** Feeds a growing proxy to a video element until stopped. */
export class GrowingPlayer {
  private dead = false;
  private source: MediaSource | null = null;
  private url: string | null = null;
  private buffer: SourceBuffer | null = null;
  private scanner = new FragmentScanner();
  private appended = new Set<number>();
  private held = new Map<number, Uint8Array>();
  private wake: (() => void) | null = null;
  private reported = -1;

  constructor(
    private readonly video: HTMLVideoElement,
    private readonly read: ReadPiece,
    private readonly durationS: number,
    private readonly onReady: (seconds: number) => void,
  ) {
    video.addEventListener("seeking", this.onSeeking);
    this.attach();
    void this.pump();
  }

  stop(): void {
    this.dead = true;
    this.video.removeEventListener("seeking", this.onSeeking);
    this.wake?.();
    if (this.url) URL.revokeObjectURL(this.url);
  }

  private onSeeking = () => this.wake?.();

  private attach(): void {
    if (this.url) URL.revokeObjectURL(this.url);
    this.source = new MediaSource();
    this.buffer = null;
    this.url = URL.createObjectURL(this.source);
    this.video.src = this.url;
  }

  private sleep(): Promise<void> {
    return new Promise((resolve) => {
      const timer = setTimeout(done, IDLE_MS);
      function done() {
        clearTimeout(timer);
        resolve();
      }
      this.wake = done;
    });
  }

  private inWindow(f: Fragment, at: number, behind = BEHIND, ahead = AHEAD): boolean {
    return f.t1 > at - behind && f.t0 < at + ahead;
  }

  private async append(bytes: Uint8Array): Promise<void> {
    const buffer = this.buffer!;
    await new Promise<void>((resolve, reject) => {
      const done = () => {
        buffer.removeEventListener("updateend", done);
        buffer.removeEventListener("error", failed);
        resolve();
      };
      const failed = () => {
        buffer.removeEventListener("updateend", done);
        buffer.removeEventListener("error", failed);
        reject(new Error("append failed"));
      };
      buffer.addEventListener("updateend", done);
      buffer.addEventListener("error", failed);
      buffer.appendBuffer(bytes as BufferSource);
    });
  }

  private async remove(from: number, to: number): Promise<void> {
    const buffer = this.buffer!;
    await new Promise<void>((resolve) => {
      const done = () => {
        buffer.removeEventListener("updateend", done);
        resolve();
      };
      buffer.addEventListener("updateend", done);
      buffer.remove(from, to);
    });
  }

  private async readWhole(f: Fragment): Promise<Uint8Array | null> {
    const out = new Uint8Array(f.end - f.start);
    let got = 0;
    while (got < out.length) {
      const piece = await this.read(f.start + got, out.length - got);
      if (piece.bytes.length === 0) return null;
      out.set(piece.bytes.subarray(0, out.length - got), got);
      got += piece.bytes.length;
    }
    return out;
  }

  private async evict(at: number): Promise<void> {
    let run: Fragment[] = [];
    const flush = async () => {
      if (run.length) await this.remove(run[0].t0, run[run.length - 1].t1);
      run = [];
    };
    const frags = this.scanner.fragments;
    for (let i = 0; i < frags.length; i++) {
      const far = frags[i].t1 < at - 2 * BEHIND || frags[i].t0 > at + 2 * AHEAD;
      if (far && this.appended.has(i)) {
        run.push(frags[i]);
        this.appended.delete(i);
      } else await flush();
    }
    await flush();
  }

  private async pump(): Promise<void> {
    while (!this.dead) {
      let short = true;
      try {
        const piece = await this.read(this.scanner.offset, READ_SIZE);
        if (this.dead) return;
        short = piece.bytes.length < READ_SIZE;
        if (piece.length > 0 && piece.length < this.scanner.offset) {
          // The worker started the file anew.
          this.scanner = new FragmentScanner();
          this.appended.clear();
          this.held.clear();
          this.reported = -1;
          this.attach();
          continue;
        }
        const at = this.video.currentTime;
        for (const { fragment, index, bytes } of this.scanner.push(piece.bytes)) {
          if (this.inWindow(fragment, at)) this.held.set(index, bytes);
        }
        if (this.scanner.failed || (this.buffer && this.source?.readyState === "closed")) return;
        if (this.scanner.init && !this.buffer) {
          const source = this.source!;
          if (source.readyState !== "open") await new Promise((r) => source.addEventListener("sourceopen", r, { once: true }));
          if (this.dead) return;
          if (!MediaSource.isTypeSupported(this.scanner.init.mime)) return;
          this.buffer = source.addSourceBuffer(this.scanner.init.mime);
          if (this.durationS > 0) source.duration = this.durationS;
          await this.append(this.scanner.init.bytes);
        }
        if (this.buffer) {
          let added = false;
          const now = this.video.currentTime;
          const frags = this.scanner.fragments;
          for (let i = 0; i < frags.length && !this.dead; i++) {
            if (this.appended.has(i) || !this.inWindow(frags[i], now)) continue;
            const bytes = this.held.get(i) ?? (await this.readWhole(frags[i]));
            if (!bytes) break;
            try {
              await this.append(bytes);
            } catch (error) {
              if ((error as DOMException)?.name === "QuotaExceededError") await this.evict(now);
              break;
            }
            this.held.delete(i);
            this.appended.add(i);
            added = true;
          }
          for (const i of [...this.held.keys()]) if (!this.inWindow(frags[i], now)) this.held.delete(i);
          await this.evict(now);
          if (added && this.scanner.readyS !== this.reported) {
            this.reported = this.scanner.readyS;
            this.onReady(this.reported);
          }
        }
      } catch {
        // A pass that failed is tried again on the next one.
      }
      if (this.dead) return;
      if (short) await this.sleep();
    }
  }
}
