import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { beforeEach, describe, expect, test, vi } from "vitest";

const invoke = vi.fn();
vi.mock("../../host/ipc", () => ({ invoke: (...args: unknown[]) => invoke(...args), listen: vi.fn(async () => () => {}) }));

import { PostView } from "./Post";
import { RunTracker } from "../../stores/runTracker";
import { forgetClipLook } from "../../stores/look";
import { projectKey } from "../../stores/project";
import { saveDestinations } from "../../stores/publishing";
import { resetQueue } from "../../stores/postQueue";
import type { PostingEvent } from "../../api/events";

type Clip = { startS: number; endS: number; kept: boolean; title: string; saved?: { path: string; present: boolean }; post?: Record<string, unknown> | null };

const tomorrow = () => {
  const d = new Date();
  d.setDate(d.getDate() + 1);
  d.setHours(9, 0, 0, 0);
  return d.toISOString();
};

// The project's clip list as the back end keeps it, changed by edit_clip;
// TikTok and YouTube connected, Instagram not; the project on a kit of its own.
function library(clips: Clip[]) {
  const sent: [string, any][] = [];
  let release: (() => void) | null = null;
  invoke.mockImplementation(async (cmd: string, args: any) => {
    sent.push([cmd, args]);
    switch (cmd) {
      case "clips":
        return { clips: clips.map((c) => ({ ...c })) };
      case "edit_clip": {
        const clip = clips.find((c) => c.startS === args.startS && c.endS === args.endS)!;
        clip.post = args.edit.post;
        return { clips: clips.map((c) => ({ ...c })) };
      }
      case "cuts_made":
        return [];
      case "social_connections":
        return [
          { platform: "tiktok", name: "T", renews: true },
          { platform: "youtube", name: "Y", renews: true },
        ];
      case "open_platforms":
        return [];
      case "settings":
        return { brand_kits: [{ id: "k1", name: "Shop", highlight: "coral" }], project_kits: { h: "k1" }, clip_style: { format: "9:16", captions: "bold" } };
      case "save_clips":
        await new Promise<void>((r) => (release = r));
        return { ok: true };
      default:
        return null;
    }
  });
  return { sent, of: (cmd: string) => sent.filter(([c]) => c === cmd).map(([, a]) => a), finishSave: () => release?.() };
}

const saved = (start: number, post: Record<string, unknown> | null = null): Clip => ({
  startS: start,
  endS: start + 20,
  kept: true,
  title: `Clip at ${start}`,
  saved: { path: `/out/c${start}.mp4`, present: true },
  post,
});

// Pointer events on the window, with the coordinates the drag reads.
const pointer = (type: string, x: number) => act(() => void window.dispatchEvent(new MouseEvent(type, { clientX: x, clientY: 10 })));

const press = (element: Element) => act(() => void element.dispatchEvent(new MouseEvent("pointerdown", { button: 0, clientX: 10, clientY: 10, bubbles: true })));

function show(tracker = new RunTracker(undefined, () => () => {})) {
  render(<PostView fileHash="h" paths={["/v/walk.mp4"]} tracker={tracker} onClips={() => {}} />);
  return tracker;
}

beforeEach(() => {
  invoke.mockReset();
  localStorage.clear();
  forgetClipLook();
});

describe("the Post view", () => {
  test("while a platform gets an upload ready its line keeps a moving sheen, and a fraction fills the bar again", async () => {
    let hear: ((e: PostingEvent) => void) | null = null;
    resetQueue({ listen: (listener) => ((hear = listener), () => (hear = null)), copy: async () => true });
    const lib = library([saved(10, { to: ["tiktok"], text: {}, when: null, posted: {} })]);
    const base = invoke.getMockImplementation()!;
    let answer!: () => void;
    invoke.mockImplementation(async (cmd: string, args: any) => {
      if (cmd === "post_to_tiktok") {
        lib.sent.push([cmd, args]);
        await new Promise<void>((r) => (answer = r));
        return { note: null };
      }
      return base(cmd, args);
    });
    show();
    fireEvent.click(await screen.findByRole("tab", { name: /Where/ }));
    fireEvent.click(await screen.findByRole("button", { name: "Post 1 clip" }));
    await waitFor(() => expect(lib.of("post_to_tiktok")).toHaveLength(1));
    const line = () => document.querySelector<HTMLElement>('.dest-line[data-destination="tiktok"]')!;
    // The back end sends no fraction while the platform processes the upload.
    act(() => hear!({ platform: "tiktok", stage: "processing", fraction: null } as unknown as PostingEvent));
    expect(line().querySelector(".dest-bar")!.classList.contains("is-sheen")).toBe(true);
    expect(line().textContent).toContain("Uploaded. TikTok is getting it ready…");
    act(() => hear!({ platform: "tiktok", stage: "upload", fraction: 0.4 } as PostingEvent));
    expect(line().querySelector(".dest-bar")!.classList.contains("is-sheen")).toBe(false);
    expect(line().querySelector<HTMLElement>(".dest-bar span")!.style.width).toBe("40%");
    await act(async () => answer());
    await waitFor(() => expect(line().querySelector(".dest-bar")).toBeNull());
    resetQueue();
  });

  test("Post only this one now counts the connected destinations, even on a planned row", async () => {
    library([saved(10, { to: ["tiktok", "shorts", "reels"], text: {}, when: tomorrow(), posted: {} })]);
    show();
    fireEvent.click(await screen.findByRole("tab", { name: /Where/ }));
    const button = await screen.findByRole("button", { name: /Post only this one now/ });
    // TikTok and Shorts are connected; Reels' Instagram is not.
    expect(button.textContent).toBe("Post only this one now, to 2");
    expect((button as HTMLButtonElement).disabled).toBe(false);
    expect(button.getAttribute("title")).toBeNull();
  });

  test("a caption typed and not yet left stays with its clip when the wheel moves on", async () => {
    const lib = library([saved(10, { to: ["tiktok"], text: {}, when: null, posted: {} }), saved(40, { to: ["tiktok"], text: {}, when: null, posted: {} })]);
    show();
    const box = await screen.findByRole("textbox", { name: "Caption for this clip" });
    fireEvent.change(box, { target: { value: "The harbour at dawn" } });
    const strip = document.querySelector(".filmstrip")!;
    fireEvent.wheel(strip, { deltaY: 60 });
    await waitFor(() => expect(lib.of("edit_clip")).toHaveLength(1));
    expect(lib.of("edit_clip")[0]).toMatchObject({ startS: 10, endS: 30, edit: { post: { text: { all: "The harbour at dawn" } } } });
    // The next clip's box shows its own caption, not the words typed for the first.
    await waitFor(() => expect((screen.getByRole("textbox", { name: "Caption for this clip" }) as HTMLTextAreaElement).value).not.toBe("The harbour at dawn"));
  });

  test("Make it now makes the clip as Keep does: the project's shape, captions and kit, with Orvy busy meanwhile", async () => {
    localStorage.setItem(projectKey("h"), JSON.stringify({ make: "both", shape: "1:1", captions: "plain" }));
    const lib = library([saved(10), { startS: 40, endS: 60, kept: true, title: "Not made" }]);
    const tracker = show();
    const note = await screen.findByText(/1 kept clip is not made yet\./);
    fireEvent.click(within(note.closest("p, div")!).getByRole("button", { name: "Make it now" }));
    await waitFor(() => expect(lib.of("save_clips")).toHaveLength(1));
    expect(lib.of("save_clips")[0]).toMatchObject({ ranks: [2], format: "1:1", captions: "plain", kit: "k1", fileHash: "h" });
    expect(tracker.snapshot.busyJob).toBe("Orvy is saving clips");
    await act(async () => lib.finishSave());
    await waitFor(() => expect(tracker.snapshot.busyJob).toBeNull());
    tracker.dispose();
  });

  test("after a drop on another day, the next press on a chip is not swallowed", async () => {
    const lib = library([saved(10, { to: ["tiktok"], text: {}, when: null, posted: {} }), saved(40, { to: ["tiktok"], text: {}, when: null, posted: {} })]);
    show();
    const chips = await waitFor(() => {
      const found = document.querySelectorAll<HTMLElement>(".week-chip");
      expect(found).toHaveLength(2);
      return found;
    });
    const thirdDay = document.querySelector<HTMLElement>('[data-day="2"]')!;
    document.elementFromPoint = () => thirdDay;
    press(chips[0]);
    pointer("pointermove", 80);
    pointer("pointerup", 80);
    // Dropped on another chip's day: the browser sends no click to the chip pressed.
    await waitFor(() => expect(lib.of("edit_clip")).toHaveLength(1));
    const second = [...document.querySelectorAll<HTMLElement>(".week-chip")].find((c) => c.title === "Clip at 40")!;
    press(second);
    pointer("pointerup", 5);
    fireEvent.click(second);
    await waitFor(() => expect(screen.getByText(/Clip 2 of 2/)).toBeTruthy());
  });

  test("destinations saved in Settings meanwhile are where a clip without a record goes", async () => {
    library([saved(10)]);
    show();
    await screen.findByRole("tab", { name: /Where\s*3 places/ });
    act(() => void saveDestinations(["linkedin"]));
    expect(await screen.findByRole("tab", { name: /Where\s*1 place$/ })).toBeTruthy();
  });

  test.each([
    ["top", { hook: true, hook_place: "top" }, "is-top"],
    ["middle", { hook: true, hook_place: "middle" }, "is-middle"],
    ["off", { hook: false }, null],
  ])("a neighbour not made yet shows its title where the line over the opening is: %s", async (_what, style, place) => {
    const lib = library([saved(10), { startS: 40, endS: 60, kept: true, title: "The ferry", poster: { path: "/p/40.jpg" } } as Clip]);
    const base = invoke.getMockImplementation()!;
    invoke.mockImplementation(async (cmd: string, args: any) => (cmd === "settings" ? { clip_style: { format: "1:1", ...style } } : base(cmd, args)));
    show();
    const card = await waitFor(() => {
      const found = document.querySelector<HTMLElement>(".post-card.is-neighbour");
      expect(found).not.toBeNull();
      return found!;
    });
    // Clips start at the project's shape until their file says.
    await waitFor(() => expect(card.style.aspectRatio).toBe("1"));
    const title = card.querySelector(".post-card-title");
    if (place) expect(title?.className).toContain(place);
    else expect(title).toBeNull();
    expect(lib.of("clips").length).toBeGreaterThan(0);
  });

  test.each([
    ["a neighbour card", (second: Element) => second],
    ["the current card's grip", () => screen.getByRole("button", { name: "Drag onto a day to plan it" })],
  ])("%s dragged onto a day plans that clip for it", async (_what, grip) => {
    const lib = library([saved(10, { to: ["tiktok"], text: {}, when: null, posted: {} }), saved(40, { to: ["tiktok"], text: {}, when: null, posted: {} })]);
    show();
    await screen.findByText(/Clip 1 of 2/);
    const neighbour = await waitFor(() => {
      const found = document.querySelector(".post-card.is-neighbour");
      expect(found).not.toBeNull();
      return found!;
    });
    const thirdDay = document.querySelector<HTMLElement>('[data-day="2"]')!;
    document.elementFromPoint = () => thirdDay;
    press(grip(neighbour));
    pointer("pointermove", 80);
    pointer("pointerup", 80);
    await waitFor(() => expect(lib.of("edit_clip")).toHaveLength(1));
    const planned = lib.of("edit_clip")[0];
    // The neighbour is the second clip; the grip is on the current, first one.
    expect(planned.startS).toBe(_what === "a neighbour card" ? 40 : 10);
    const when = new Date(planned.edit.post.when);
    const third = new Date();
    third.setDate(third.getDate() + 2);
    expect([when.getDate(), when.getHours(), when.getMinutes()]).toEqual([third.getDate(), 9, 0]);
  });

  test.each([
    ["on", { hook: true }, true],
    ["off", { hook: false }, false],
  ])("a cover 5 s in says the title is not on it only while the line over the opening is %s", async (_what, style, said) => {
    library([saved(10, { to: ["reels"], text: {}, when: null, posted: {}, coverS: 5 })]);
    const base = invoke.getMockImplementation()!;
    invoke.mockImplementation(async (cmd: string, args: any) => (cmd === "settings" ? { clip_style: { format: "9:16", ...style } } : base(cmd, args)));
    show();
    fireEvent.click(await screen.findByRole("tab", { name: /Cover/ }));
    await screen.findByRole("slider", { name: "Cover time" });
    const note = "The title is only on screen for the first 3 seconds, so this cover has none.";
    // The look is read after the picker first shows: wait for the note to follow it.
    if (said) expect(await screen.findByText(note)).toBeTruthy();
    else await waitFor(() => expect(screen.queryByText(note)).toBeNull());
  });

  test("a highlight and a clip are counted as what they are", async () => {
    library([saved(10, { to: ["reels"], text: {}, when: null, posted: {} })]);
    const base = invoke.getMockImplementation()!;
    invoke.mockImplementation(async (cmd: string, args: any) =>
      cmd === "cuts_made"
        ? [{ run_id: 3, file_hash: "h", source_file: "/v/walk.mp4", name: null, source_name: "walk.mp4", made_at: "2026-01-01T00:00:00Z", cut_path: "/out/cut.mp4", cut_written_ms: 1, output_dir: "/out", present: true, cut_seconds: 30, still_count: 0, poster_path: null, forgotten: false }]
        : base(cmd, args),
    );
    show();
    await screen.findByText("1 highlight and 1 clip", { selector: ".week-summary strong" });
    // The highlight goes to TikTok and Shorts, connected; the clip only to Reels, which is not.
    const foot = document.querySelector<HTMLElement>(".post-foot")!;
    await waitFor(() => expect(foot.textContent).toContain("1 of 2 go now"));
    within(foot).getByRole("button", { name: "Post 1 highlight" });
  });

  test("when nothing can post, the footer's Where opens the Where tab", async () => {
    library([saved(10, { to: ["reels"], text: {}, when: null, posted: {} })]);
    show();
    const foot = await waitFor(() => {
      const found = document.querySelector<HTMLElement>(".post-foot");
      expect(found?.textContent).toContain("Nothing can post yet. Check Where, or connect a platform.");
      return found!;
    });
    within(foot).getByRole("button", { name: "Post 0 clips" });
    expect(screen.getByRole("tab", { name: /^Where/ }).getAttribute("aria-selected")).toBe("false");
    fireEvent.click(within(foot).getByRole("button", { name: "Where" }));
    expect(screen.getByRole("tab", { name: /^Where/ }).getAttribute("aria-selected")).toBe("true");
  });

  test("a clip not made yet says so over every tab, and its cover tab says why it has no frame", async () => {
    localStorage.setItem(projectKey("h"), JSON.stringify({ make: "both", shape: "9:16", captions: "bold" }));
    library([{ startS: 40, endS: 60, kept: true, title: "Not made" }]);
    show();
    expect(await screen.findByText("Not made yet, so it can't be posted.")).toBeTruthy();
    expect(screen.getByRole("textbox", { name: "Caption for this clip" })).toBeTruthy();
    fireEvent.click(screen.getByRole("tab", { name: /Cover/ }));
    expect(await screen.findByText(/^Make this one first: its cover is a frame of the made file\./)).toBeTruthy();
    expect(within(screen.getByRole("region", { name: "Details" })).getByRole("button", { name: "Make it now" })).toBeTruthy();
  });
});
