// What jsdom lacks for the views that play and measure: media that plays
// nothing, and a ResizeObserver that observes nothing.

import { vi } from "vitest";

export function stubPlayback(): void {
  HTMLMediaElement.prototype.pause = () => {};
  HTMLMediaElement.prototype.play = () => Promise.resolve();
  vi.stubGlobal(
    "ResizeObserver",
    class {
      observe() {}
      unobserve() {}
      disconnect() {}
    },
  );
}
