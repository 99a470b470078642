import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { firstPaint, showWindowWhenPainted, type PaintClock } from "./boot";

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => vi.useRealTimers());

function clock(fontsReady: Promise<unknown> | null, framesRun: boolean): PaintClock {
  return {
    fontsReady,
    frame: (cb) => {
      if (framesRun) setTimeout(cb, 16);
    },
    after: (ms, cb) => {
      setTimeout(cb, ms);
    },
  };
}

describe("first paint", () => {
  it("waits for fonts, then two frames", async () => {
    let fontsDone!: () => void;
    const done = vi.fn();
    firstPaint(clock(new Promise<void>((r) => (fontsDone = r)), true)).then(done);
    await vi.advanceTimersByTimeAsync(500);
    expect(done).not.toHaveBeenCalled();
    fontsDone();
    await vi.advanceTimersByTimeAsync(20);
    expect(done).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(15);
    expect(done).toHaveBeenCalledTimes(1);
  });

  it("gives up waiting after 900 ms for fonts and 100 ms for frames", async () => {
    const done = vi.fn();
    firstPaint(clock(new Promise(() => undefined), false)).then(done);
    await vi.advanceTimersByTimeAsync(999);
    expect(done).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(done).toHaveBeenCalledTimes(1);
  });

  it("asks for the window exactly once", async () => {
    const ready = vi.fn(async () => undefined);
    const fontsReady = Promise.resolve();
    const first = showWindowWhenPainted(ready, clock(fontsReady, true));
    expect(showWindowWhenPainted(ready, clock(fontsReady, true))).toBeNull();
    await vi.advanceTimersByTimeAsync(2000);
    await first;
    expect(ready).toHaveBeenCalledTimes(1);
  });
});
