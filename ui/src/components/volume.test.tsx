import { act, fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, expect, test, vi } from "vitest";

vi.mock("../host/ipc", () => ({ invoke: vi.fn(), listen: vi.fn(async () => () => {}) }));

import { setSharedVolume, VolumeControl } from "./Volume";

const stored = () => [localStorage.getItem("orvy.volume"), localStorage.getItem("orvy.muted")];

beforeEach(() => {
  setSharedVolume({ volume: 0.8, muted: false });
  localStorage.clear();
});

// jsdom has no PointerEvent: a mouse event of the pointer's type carries the place.
const pointer = (target: Element, type: string, clientX: number) => target.dispatchEvent(new MouseEvent(type, { bubbles: true, clientX }));

test("the mute button mutes and unmutes, keeping the volume", () => {
  render(<VolumeControl />);
  fireEvent.click(screen.getByRole("button", { name: "Mute" }));
  expect(stored()).toEqual(["0.8", "1"]);
  expect(screen.getByRole("button", { name: "Unmute" }).getAttribute("aria-pressed")).toBe("true");
  expect(screen.getByRole("slider", { name: "Volume" }).getAttribute("aria-valuenow")).toBe("0");
  fireEvent.click(screen.getByRole("button", { name: "Unmute" }));
  expect(stored()).toEqual(["0.8", "0"]);
  expect(screen.getByRole("slider", { name: "Volume" }).getAttribute("aria-valuenow")).toBe("80");
});

test("the slider follows the pointer; down to nothing is muted, and unmuting then plays at full volume", () => {
  render(<VolumeControl />);
  const track = screen.getByRole("slider", { name: "Volume" });
  track.getBoundingClientRect = () => ({ left: 100, width: 200, top: 0, height: 10, right: 300, bottom: 10, x: 100, y: 0, toJSON: () => ({}) });
  let held = false;
  track.setPointerCapture = () => void (held = true);
  track.hasPointerCapture = () => held;
  act(() => void pointer(track, "pointerdown", 250));
  expect(stored()).toEqual(["0.75", "0"]);
  act(() => void pointer(track, "pointermove", 40));
  expect(stored()).toEqual(["0", "1"]);
  expect(screen.getByRole("button", { name: "Unmute" })).toBeTruthy();
  fireEvent.click(screen.getByRole("button", { name: "Unmute" }));
  expect(stored()).toEqual(["1", "0"]);
});

test("a disabled control ignores presses", () => {
  render(<VolumeControl disabled />);
  act(() => void pointer(screen.getByRole("slider", { name: "Volume" }), "pointerdown", 0));
  expect(screen.getByRole("button", { name: "Mute" })).toHaveProperty("disabled", true);
  expect(stored()).toEqual([null, null]);
});
