import { beforeEach, expect, test, vi } from "vitest";

const invoke = vi.fn();
vi.mock("../host/ipc", () => ({ invoke: (...args: unknown[]) => invoke(...args), listen: vi.fn(async () => () => {}) }));

import { fetchPercent, normaliseLink } from "../lib/links";
import { clearLinkFetch, fetchLink, readLinkFetch, stopLinkFetch } from "./linkFetch";
import type { ProgressEvent } from "../api/events";

test.each([
  ["youtube.com/watch?v=abc", "https://youtube.com/watch?v=abc"],
  ["  www.vimeo.com/123 ", "https://www.vimeo.com/123"],
  ["HTTP://Example.org/a b", null],
  ["https://example.org/v.mp4", "https://example.org/v.mp4"],
  ["holiday", null],
  ["my holiday.mp4 here", null],
])("%j is the link %j", (text, link) => {
  expect(normaliseLink(text)).toBe(link);
});

// Events reach the fetch through this stand-in of the progress channel.
let emit: (event: ProgressEvent) => void = () => {};
const listen = (l: (e: ProgressEvent) => void) => ((emit = l), () => (emit = () => {}));

beforeEach(() => {
  invoke.mockReset();
  clearLinkFetch();
});

test("a fetched link opens its file and leaves no state", async () => {
  let finish: (v: unknown) => void = () => {};
  invoke.mockImplementation((cmd: string) => (cmd === "fetch_link" ? new Promise((r) => (finish = r)) : Promise.resolve(true)));
  const opened: string[] = [];
  const done = fetchLink("https://x.org/v", (p) => opened.push(p), false, listen);
  emit({ stage: "fetch", fraction: 0.4, message: "Our trip" });
  expect(readLinkFetch()).toMatchObject({ stage: "fetch", title: "Our trip", running: true });
  expect(fetchPercent(readLinkFetch()!)).toBe(40);
  emit({ stage: "fetch", message: "downloading the video" });
  expect(readLinkFetch()).toMatchObject({ fraction: 0.4, title: "Our trip" });
  emit({ stage: "done", path: "/work/links/trip.mp4" });
  finish({ ok: true, code: 0, detail: null });
  await done;
  expect(opened).toEqual(["/work/links/trip.mp4"]);
  expect(readLinkFetch()).toBeNull();
});

test.each([
  ["This video is private or for members only.", false],
  ["The site answered something odd.", true],
])("a failure saying %j offers a retry: %s", async (message, retry) => {
  invoke.mockImplementation(async () => {
    emit({ stage: "error", message });
    return { ok: false, code: 1, detail: "x" };
  });
  await fetchLink("https://x.org/v", () => {}, false, listen);
  expect(readLinkFetch()).toMatchObject({ running: false, error: message, retry });
});

test("stopping a download clears it without an error", async () => {
  let finish: (v: unknown) => void = () => {};
  invoke.mockImplementation((cmd: string) =>
    cmd === "fetch_link" ? new Promise((r) => (finish = r)) : (finish({ ok: false, code: null, detail: "cancelled" }), Promise.resolve(true)),
  );
  const done = fetchLink("https://x.org/v", () => {}, false, listen);
  await stopLinkFetch();
  await done;
  expect(invoke).toHaveBeenCalledWith("cancel_run", {});
  expect(readLinkFetch()).toBeNull();
});

test("a typed or pasted address of Orvy itself is refused without asking the back end", async () => {
  invoke.mockImplementation(async () => ({ ok: true, code: 0, detail: null }));
  await fetchLink(`http://${location.host}/asset/%2Fw%2Fposter.jpg`, () => {}, false, listen);
  expect(invoke).not.toHaveBeenCalled();
  expect(readLinkFetch()).toMatchObject({ running: false, error: "That link points at Orvy itself, not at a video. Paste the video's path instead.", retry: false });
});
