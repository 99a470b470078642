import { act } from "react";
import { beforeEach, expect, test, vi } from "vitest";

const invoke = vi.fn();
vi.mock("../host/ipc", () => ({ invoke: (...args: unknown[]) => invoke(...args), listen: vi.fn(() => new Promise(() => {})) }));

import type { PostingEvent } from "../api/events";
import { enqueue, readQueue, resetQueue } from "../stores/postQueue";
import { click, render } from "../test/render";
import { PostingIndicator } from "./PostingIndicator";

let hear: (e: PostingEvent) => void = () => {};
let answer: (v: unknown) => void = () => {};

beforeEach(() => {
  invoke.mockReset();
  invoke.mockImplementation((command: string) => {
    if (command === "clips") return Promise.resolve({ clips: [{ startS: 1, endS: 9, kept: true, post: null }] });
    if (command === "edit_clip") return Promise.resolve({ clips: [] });
    return new Promise((resolve) => (answer = resolve));
  });
  resetQueue({ listen: (l) => ((hear = l), () => (hear = () => {})), setTimer: () => 0, clearTimer: () => {} });
});

test("tells the upload under way, then the notice, and opens Post for the task's project", async () => {
  const open = vi.fn();
  const shown = render(<PostingIndicator onOpen={open} />);
  expect(shown.container.textContent).toBe("");
  act(() =>
    enqueue({ target: { kind: "clip", fileHash: "h", startS: 1, endS: 9 }, items: [{ key: "linkedin", words: "w" }], source: "/v.mp4", name: "Harbour", file: "/c.mp4", title: "t", coverS: null }),
  );
  const text = () => shown.container.textContent;
  await vi.waitFor(() => expect(text()).toBe("Posting Harbour to LinkedIn. Open Post."));
  act(() => hear({ platform: "linkedin", stage: "uploading", fraction: 0.42 }));
  expect(text()).toBe("Posting Harbour to LinkedIn, 42%. Open Post.");
  act(() => hear({ platform: "linkedin", stage: "processing", fraction: 0.92 }));
  expect(text()).toBe("Posting Harbour to LinkedIn, getting it ready. Open Post.");
  await act(async () => answer({ url: "https://www.linkedin.com/feed/update/urn:li:share:1/", note: null }));
  await vi.waitFor(() => expect(text()).toBe("✓Posted to LinkedIn"));
  click(shown.container.querySelector("button")!);
  expect(open).toHaveBeenCalledWith("h", "/v.mp4");
  expect(readQueue().notice).toBeNull();
  expect(text()).toBe("");
  shown.unmount();
});
