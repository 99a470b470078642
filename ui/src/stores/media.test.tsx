import { act, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, expect, test, vi } from "vitest";

const invoke = vi.fn();
vi.mock("../host/ipc", () => ({ invoke: (...args: unknown[]) => invoke(...args), listen: vi.fn(async () => () => {}) }));

import { previewFailure, useMediaReady, workerFailureText } from "./media";
import { RunTracker } from "./runTracker";

beforeEach(() => {
  invoke.mockReset();
});
afterEach(() => {
  vi.useRealTimers();
});

test.each([
  ["yielded", null],
  ["  ", null],
  [null, null],
  ["Orvy is already working on something.", null],
  ["ffmpeg said:\n  Invalid data found  \n\nproxy failed at 12%\n", "proxy failed at 12%"],
  ["x".repeat(200), "x".repeat(180)],
])("a worker detail %j shows %j", (detail, text) => {
  expect(workerFailureText(detail)).toBe(text);
});

function Probe({ tracker }: { tracker: RunTracker }) {
  const status = useMediaReady("h", ["/v/a.mp4"], tracker);
  return <p>{status?.ready ? "ready" : "not yet"}</p>;
}

test("nothing prepared: it prepares the video, then reads it as ready", async () => {
  let prepared = false;
  invoke.mockImplementation(async (cmd: string) => {
    if (cmd === "media") return { ready: prepared };
    if (cmd === "prepare_media") {
      prepared = true;
      return { ok: true, code: 0, detail: null };
    }
    throw `no ${cmd}`;
  });
  render(<Probe tracker={new RunTracker(undefined, () => () => {})} />);
  await screen.findByText("ready");
  expect(invoke.mock.calls.filter(([c]) => c === "prepare_media")).toHaveLength(1);
});

test("a preparation that fails keeps its last line as the preview failure", async () => {
  invoke.mockImplementation(async (cmd: string) => {
    if (cmd === "media") return { ready: false };
    if (cmd === "prepare_media") return { ok: false, code: 1, detail: "one\ntwo\nthe proxy could not be written" };
    throw `no ${cmd}`;
  });
  render(<Probe tracker={new RunTracker(undefined, () => () => {})} />);
  await waitFor(() => expect(previewFailure("h")).toBe("the proxy could not be written"));
});

test("while the worker is busy with a run nothing is prepared", async () => {
  invoke.mockImplementation(async (cmd: string) => {
    if (cmd === "media") return { ready: false };
    throw `no ${cmd}`;
  });
  const tracker = new RunTracker(undefined, () => () => {});
  tracker.setBusyJob("Finding clips");
  render(<Probe tracker={tracker} />);
  await waitFor(() => expect(invoke).toHaveBeenCalledWith("media", { fileHash: "h" }));
  expect(invoke.mock.calls.some(([c]) => c === "prepare_media")).toBe(false);
});

test.each([
  ["refused while the worker was busy", () => Promise.reject("Orvy is already working on something.")],
  ["given up for a run", () => Promise.resolve({ ok: false, code: null, detail: "yielded" })],
])("a preparation %s is asked for again 3 s later, showing no failure", async (_name, refusal) => {
  vi.useFakeTimers();
  let prepared = false;
  const asked: number[] = [];
  invoke.mockImplementation(async (cmd: string) => {
    if (cmd === "media") return { ready: prepared };
    if (cmd === "prepare_media") {
      asked.push(Date.now());
      if (asked.length === 1) return refusal();
      prepared = true;
      return { ok: true, code: 0, detail: null };
    }
    throw `no ${cmd}`;
  });
  render(<Probe tracker={new RunTracker(undefined, () => () => {})} />);
  await act(() => vi.advanceTimersByTimeAsync(2900));
  expect(asked).toHaveLength(1);
  expect(screen.getByText("not yet")).toBeTruthy();
  await act(() => vi.advanceTimersByTimeAsync(200));
  expect(asked).toHaveLength(2);
  expect(asked[1] - asked[0]).toBeGreaterThanOrEqual(3000);
  expect(screen.getByText("ready")).toBeTruthy();
  expect(previewFailure("h")).toBeNull();
});
