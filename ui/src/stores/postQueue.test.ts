import { beforeEach, describe, expect, it, vi } from "vitest";

const invoke = vi.fn();
vi.mock("../host/ipc", () => ({ invoke: (...args: unknown[]) => invoke(...args), listen: vi.fn(() => new Promise(() => {})) }));

import type { PostingEvent } from "../api/events";
import {
  enqueue,
  markPosted,
  noticeText,
  outcomeOf,
  readCutRecord,
  readQueue,
  resetQueue,
  rowKey,
  subscribeQueue,
  updateClipRecord,
  type Target,
} from "./postQueue";

// The back end as the queue meets it: a clip list that edit_clip really
// changes, and uploads that answer only when the test says so.
type Pending = { command: string; args: Record<string, unknown>; answer: (v: unknown) => void; refuse: (e: unknown) => void };
let list: { clips: Record<string, unknown>[] };
let uploads: Pending[];
let calls: { command: string; args: Record<string, unknown> }[];
let hear: (e: PostingEvent) => void;
let timers: { run: () => void; ms: number }[];

beforeEach(() => {
  localStorage.clear();
  list = { clips: [{ startS: 10, endS: 20, kept: true, post: null }, { startS: 30, endS: 40, kept: true, post: null }] };
  uploads = [];
  calls = [];
  timers = [];
  invoke.mockReset();
  invoke.mockImplementation((command: string, args: Record<string, unknown>) => {
    calls.push({ command, args });
    if (command === "clips") return Promise.resolve(structuredClone(list));
    if (command === "edit_clip") {
      const clip = list.clips.find((c) => c.startS === args.startS && c.endS === args.endS);
      if (!clip) return Promise.reject("Orvy couldn't find that clip.");
      Object.assign(clip, args.edit as object);
      return Promise.resolve(structuredClone(list));
    }
    if (command.startsWith("post_to_")) return new Promise((answer, refuse) => uploads.push({ command, args, answer, refuse }));
    return Promise.reject(`Command ${command} not found`);
  });
  resetQueue({
    copy: async () => true,
    listen: (l) => ((hear = l), () => (hear = () => {})),
    setTimer: (run, ms) => timers.push({ run, ms }),
    clearTimer: () => {},
    now: () => new Date("2026-12-15T12:00:00.000Z"),
  });
});

const clip: Target = { kind: "clip", fileHash: "h", startS: 10, endS: 20 };
const settle = () => new Promise((r) => setTimeout(r, 0));
/** Waits until the queue has started an upload (the clip list reads come first). */
async function nextUpload(): Promise<Pending> {
  for (let i = 0; i < 50 && uploads.length === 0; i++) await settle();
  const next = uploads.shift();
  if (!next) throw new Error("no upload started");
  return next;
}
const base = { source: "/v.mp4", name: "Clip", file: "/out/clip.mp4", title: "The title", coverS: 2.5 };

describe("post queue", () => {
  it("sends one upload at a time, marks only what went out, and sums the results up", async () => {
    enqueue({ ...base, target: clip, items: [{ key: "shorts", words: "Short words" }, { key: "reels", words: "Reel words" }, { key: "facebook", words: "FB words" }] });
    const row = rowKey(clip);
    expect(outcomeOf(readQueue(), row, "reels")).toMatchObject({ queued: true });

    const shorts = await nextUpload();
    expect(shorts).toMatchObject({ command: "post_to_youtube", args: { path: "/out/clip.mp4", title: "Short words", fallbackTitle: "The title", private: false } });
    expect(uploads).toHaveLength(0); // the others wait
    hear({ platform: "shorts", stage: "processing", fraction: 0.95 });
    hear({ platform: "reels", stage: "uploading", fraction: 0.5 }); // not this task's
    expect(outcomeOf(readQueue(), row, "shorts")).toMatchObject({ progress: 0.95, said: "Uploaded. Shorts is getting it ready…" });
    expect(outcomeOf(readQueue(), row, "reels").progress).toBeNull();
    shorts.answer({ url: "https://www.youtube.com/shorts/a", note: null });

    const reels = await nextUpload();
    expect(reels).toMatchObject({ command: "post_to_instagram", args: { caption: "Reel words", coverMs: 2500 } });
    reels.answer({ url: "https://www.instagram.com/reel/b/", note: null });

    const facebook = await nextUpload();
    expect(facebook.args).toMatchObject({ description: "FB words" });
    facebook.refuse("Facebook couldn't be reached. Check the internet connection.");
    for (let i = 0; i < 20 && readQueue().tasks.length; i++) await settle();

    const q = readQueue();
    expect(q.tasks).toEqual([]);
    expect(q.notice).toMatchObject({ text: "Couldn't post to Facebook · posted to Shorts and Reels", failed: true, fileHash: "h" });
    expect(timers.at(-1)?.ms).toBe(16_000);
    expect(outcomeOf(q, row, "facebook")).toMatchObject({ failed: true, said: "Facebook couldn't be reached. Check the internet connection.", queued: false });
    expect(outcomeOf(q, row, "shorts")).toMatchObject({ url: "https://www.youtube.com/shorts/a", failed: false, progress: null });
    expect(list.clips[0].post).toMatchObject({ posted: { shorts: "2026-12-15T12:00:00.000Z", reels: "2026-12-15T12:00:00.000Z" } });
    expect(Object.keys((list.clips[0].post as { posted: object }).posted)).not.toContain("facebook");
    timers.at(-1)!.run();
    expect(readQueue().notice).toBeNull();
  });

  it("leaves out destinations the row already has waiting", async () => {
    enqueue({ ...base, target: clip, items: [{ key: "linkedin", words: "a" }, { key: "reels", words: "b" }] });
    enqueue({ ...base, target: clip, items: [{ key: "shorts", words: "c" }, { key: "reels", words: "d" }] });
    expect(readQueue().tasks.map((t) => t.key)).toEqual(["linkedin", "reels", "shorts"]);
    expect(readQueue().tasks.find((t) => t.key === "reels")?.words).toBe("b");
    enqueue({ ...base, target: clip, items: [{ key: "reels", words: "e" }] }); // nothing new: nothing happens
    expect(readQueue().tasks).toHaveLength(3);
  });

  it.each([
    ["a processing note", { note: "TikTok is still processing the video." }, "TikTok is still processing the video.", "TikTok is still processing it", true],
    ["no note, caption copied", { note: null }, "In your TikTok inbox, with the caption copied to paste there.", "Sent to TikTok drafts", true],
    ["no note, nothing copied", {}, "In your TikTok inbox. The caption couldn't be copied, so add it there by hand.", "Sent to TikTok drafts", false],
  ])("a TikTok send with %s is sent, never posted", async (_what, answer, said, notice, copied) => {
    resetQueue({
      copy: async () => copied,
      listen: () => () => {},
      setTimer: (run, ms) => timers.push({ run, ms }),
      clearTimer: () => {},
      now: () => new Date(),
    });
    enqueue({ ...base, target: clip, items: [{ key: "tiktok", words: "words" }] });
    const send = await nextUpload();
    expect(send).toMatchObject({ command: "post_to_tiktok", args: { path: "/out/clip.mp4" } });
    send.answer(answer);
    for (let i = 0; i < 20 && readQueue().tasks.length; i++) await settle();
    expect(outcomeOf(readQueue(), rowKey(clip), "tiktok")).toMatchObject({ sent: true, said });
    expect(readQueue().notice?.text).toBe(notice);
    expect(timers.at(-1)?.ms).toBe(8_000);
    expect(calls.some((c) => c.command === "edit_clip")).toBe(false);
  });

  it("a post that goes out but cannot be noted says so", async () => {
    const gone: Target = { kind: "clip", fileHash: "h", startS: 10, endS: 20 };
    enqueue({ ...base, target: gone, items: [{ key: "linkedin", words: "w" }] });
    const post = await nextUpload();
    invoke.mockImplementation((command: string) => (command === "clips" ? Promise.reject("Orvy couldn't read the clip list.") : Promise.reject("no")));
    post.answer({ url: "https://www.linkedin.com/feed/update/urn:li:share:1/", note: null });
    for (let i = 0; i < 20 && readQueue().tasks.length; i++) await settle();
    expect(outcomeOf(readQueue(), rowKey(gone), "linkedin").said).toBe(
      "Posted, but Orvy couldn't note it here (Orvy couldn't read the clip list.). Mark it posted.",
    );
  });

  it("tells subscribers of every change", () => {
    const heard = vi.fn();
    const off = subscribeQueue(heard);
    enqueue({ ...base, target: clip, items: [{ key: "reels", words: "b" }] });
    off();
    expect(heard).toHaveBeenCalled();
  });

  it.each([
    [[{ key: "shorts", result: "posted" }, { key: "reels", result: "posted" }, { key: "facebook", result: "failed" }], "Couldn't post to Facebook · posted to Shorts and Reels"],
    [[{ key: "linkedin", result: "posted" }], "Posted to LinkedIn"],
    [[{ key: "reels", result: "posted" }, { key: "tiktok", result: "sent" }], "Posted to Reels · sent to TikTok drafts"],
    [[{ key: "shorts", result: "failed" }, { key: "shorts", result: "failed" }], "Couldn't post to Shorts"],
    [[], ""],
  ] as const)("notice for %j: %s", (results, text) => {
    expect(noticeText([...results])).toBe(text);
  });
});

describe("post records", () => {
  it("marking a cut posted writes its stored record with the time", async () => {
    localStorage.setItem("orvy-publish-platforms", JSON.stringify(["reels"]));
    await markPosted({ kind: "cut", runId: 7, fileHash: "h" }, "reels", "2026-12-15T09:00:00.000Z");
    expect(JSON.parse(localStorage.getItem("orvy-one-cut-post:7")!)).toEqual({ to: ["reels"], text: {}, when: null, posted: { reels: "2026-12-15T09:00:00.000Z" } });
    await markPosted({ kind: "cut", runId: 7, fileHash: "h" }, "reels", null);
    expect(readCutRecord(7)?.posted).toEqual({});
  });

  it("clip updates of one video apply in order, each on the list as the one before left it", async () => {
    const first = updateClipRecord("h", 10, 20, (r) => ({ ...r, text: { all: "one" } }));
    const second = updateClipRecord("h", 10, 20, (r) => ({ ...r, text: { ...r.text, reels: `${r.text?.all}+reels` } }));
    await Promise.all([first, second]);
    expect(list.clips[0].post).toMatchObject({ text: { all: "one", reels: "one+reels" } });
  });

  it("a clip whose span changed is not updated", async () => {
    expect(await updateClipRecord("h", 10, 21, (r) => ({ ...r, skip: true }))).toBeNull();
    expect(calls.filter((c) => c.command === "edit_clip")).toEqual([]);
  });

  it("a failed update does not stop the next one of the same video", async () => {
    const failing = updateClipRecord("h", 10, 20, () => {
      throw new Error("broken change");
    });
    const next = updateClipRecord("h", 30, 40, (r) => ({ ...r, skip: true }));
    await expect(failing).rejects.toThrow("broken change");
    await next;
    expect(list.clips[1].post).toMatchObject({ skip: true });
  });
});
