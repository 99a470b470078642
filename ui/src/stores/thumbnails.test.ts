import { beforeEach, expect, test, vi } from "vitest";

vi.mock("../host/ipc", () => ({ invoke: vi.fn(), listen: vi.fn(async () => () => {}) }));

import type { RunOutcome } from "../api/answers";
import { act, renderHook } from "@testing-library/react";
import { askForThumbnail, forgetTriedThumbnails, useThumbnailStates } from "./thumbnails";

beforeEach(() => forgetTriedThumbnails());

const wanted = [
  { fileHash: "a", path: "/v/a.mp4" },
  { fileHash: "b", path: "/v/b.mp4" },
];

/** A prepare whose answer the test gives. */
function pending() {
  const calls: { paths: string[]; answer: (v: Partial<RunOutcome>) => void; refuse: (e: unknown) => void }[] = [];
  const prepare = (paths: string[]) =>
    new Promise<RunOutcome>((answer, refuse) => calls.push({ paths, answer: (v) => answer(v as RunOutcome), refuse }));
  return { calls, prepare };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

test("one video at a time, only while the worker is free, each asked for once", async () => {
  const { calls, prepare } = pending();
  const made = vi.fn();
  const ended = vi.fn();
  expect(askForThumbnail(wanted, false, made, ended, prepare)).toBe(false);
  expect(askForThumbnail(wanted, true, made, ended, prepare)).toBe(true);
  expect(askForThumbnail(wanted, true, made, ended, prepare)).toBe(false); // one runs
  calls[0].answer({ ok: true, code: 0, detail: null });
  await settle();
  expect(made).toHaveBeenCalledWith("a");
  expect(ended).toHaveBeenCalledTimes(1);
  expect(askForThumbnail(wanted, true, made, ended, prepare)).toBe(true);
  expect(calls.map((c) => c.paths)).toEqual([["/v/a.mp4"], ["/v/b.mp4"]]);
  calls[1].answer({ ok: false, code: 1, detail: "Orvy could not take the first frames of b.mp4. (broken)" });
  await settle();
  // A video that failed is not asked for again on this page; nothing is left.
  expect(askForThumbnail(wanted, true, made, ended, prepare)).toBe(false);
  expect(made).toHaveBeenCalledTimes(1);
  forgetTriedThumbnails();
  expect(askForThumbnail(wanted, true, made, ended, prepare)).toBe(true);
  calls[2].answer({ ok: true });
  await settle();
});

test("each video's thumbnail state: taking while it runs, then taken, or why it failed", async () => {
  const { calls, prepare } = pending();
  const seen = renderHook(() => useThumbnailStates());
  act(() => void askForThumbnail(wanted, true, () => {}, () => {}, prepare));
  expect(seen.result.current.get("a")).toEqual({ taking: true });
  await act(async () => calls[0].answer({ ok: true, code: 0, detail: null }));
  expect(seen.result.current.get("a")).toEqual({ taken: true });
  act(() => void askForThumbnail(wanted, true, () => {}, () => {}, prepare));
  await act(async () => calls[1].refuse(new Error("The video could not be read.")));
  expect(seen.result.current.get("b")).toEqual({ failed: "The video could not be read." });
  // Giving way is no failure: nothing is said, and it is asked for again.
  act(() => forgetTriedThumbnails());
  expect(seen.result.current.size).toBe(0);
  act(() => void askForThumbnail(wanted, true, () => {}, () => {}, prepare));
  await act(async () => calls[2].answer({ ok: false, code: null, detail: "yielded" }));
  expect(seen.result.current.has("a")).toBe(false);
});

test("a video whose frames gave way to the user's own work is asked for again", async () => {
  const { calls, prepare } = pending();
  askForThumbnail(wanted, true, () => {}, () => {}, prepare);
  calls[0].answer({ ok: false, code: null, detail: "yielded" });
  await settle();
  askForThumbnail(wanted, true, () => {}, () => {}, prepare);
  calls[1].refuse("Orvy is already working on something. Try again when it has finished.");
  await settle();
  askForThumbnail(wanted, true, () => {}, () => {}, prepare);
  expect(calls.map((c) => c.paths[0])).toEqual(["/v/a.mp4", "/v/a.mp4", "/v/a.mp4"]);
});
