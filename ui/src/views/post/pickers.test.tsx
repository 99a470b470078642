import { render } from "@testing-library/react";
import { afterEach, expect, test, vi } from "vitest";

vi.mock("../../host/ipc", () => ({ invoke: vi.fn(), listen: vi.fn(async () => () => {}) }));

import { CoverPicker } from "./Pickers";

afterEach(() => vi.unstubAllGlobals());

test("a new cover time glides the frame there over 380 ms, easing out", () => {
  // The frames are stepped by hand: each callback gets the time it is drawn at.
  const frames: FrameRequestCallback[] = [];
  vi.stubGlobal("requestAnimationFrame", (cb: FrameRequestCallback) => frames.push(cb));
  vi.stubGlobal("cancelAnimationFrame", () => {});
  vi.spyOn(performance, "now").mockReturnValue(1000);
  const props = { file: "/out/c.mp4", lengthS: 20, tall: true, titleOver: false, to: [], onChange: () => {} };
  const { container, rerender } = render(<CoverPicker {...props} coverS={null} />);
  const video = container.querySelector("video")!;
  let at = 1;
  Object.defineProperty(video, "currentTime", { get: () => at, set: (t: number) => void (at = t), configurable: true });
  frames.length = 0; // the frame settling on its first time
  rerender(<CoverPicker {...props} coverS={10} />);
  const draw = (t: number) => frames.shift()!(t);
  draw(1000 + 95); // a quarter of the way in time
  expect(at).toBeCloseTo(1 + 9 * (1 - 0.75 ** 3), 5);
  expect(at).toBeLessThan(10);
  draw(1000 + 380);
  expect(at).toBe(10);
  expect(frames).toHaveLength(0);
});
