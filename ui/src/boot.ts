// What runs once when the page script loads, around the first render.

import { windowReady } from "./api/direct";

export type PaintClock = {
  fontsReady: Promise<unknown> | null;
  frame: (callback: () => void) => void;
  after: (ms: number, callback: () => void) => void;
};

const pageClock = (): PaintClock => ({
  fontsReady: typeof document !== "undefined" && document.fonts ? document.fonts.ready : null,
  frame: (callback) => requestAnimationFrame(() => callback()),
  after: (ms, callback) => {
    setTimeout(callback, ms);
  },
});

const FONTS_WAIT_MS = 900;
const FRAMES_WAIT_MS = 100;

/**
 * Resolves once the first frame is on screen: after the fonts are ready (or
 * 900 ms), then two animation frames (or 100 ms), whichever comes first.
 */
export function firstPaint(clock: PaintClock = pageClock()): Promise<void> {
  return new Promise((resolve) => {
    let fontsSettled = false;
    let painted = false;
    const paintDone = () => {
      if (painted) return;
      painted = true;
      resolve();
    };
    const fontsDone = () => {
      if (fontsSettled) return;
      fontsSettled = true;
      clock.frame(() => clock.frame(paintDone));
      clock.after(FRAMES_WAIT_MS, paintDone);
    };
    if (clock.fontsReady) clock.fontsReady.then(fontsDone, fontsDone);
    else fontsDone();
    clock.after(FONTS_WAIT_MS, fontsDone);
  });
}

let windowAsked = false;

/** Asks the back end to show the window once the first frame is painted; only the first call does anything. */
export function showWindowWhenPainted(
  ready: () => Promise<void> = windowReady,
  clock?: PaintClock,
): Promise<void> | null {
  if (windowAsked) return null;
  windowAsked = true;
  return firstPaint(clock ?? pageClock()).then(ready);
}
