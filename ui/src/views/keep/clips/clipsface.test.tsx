import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { beforeEach, describe, expect, onTestFinished, test, vi } from "vitest";

const invoke = vi.fn();
vi.mock("../../../host/ipc", () => ({ invoke: (...args: unknown[]) => invoke(...args), listen: vi.fn(async () => () => {}) }));

import { ClipsFace, forgetPreviewTries } from "./ClipsFace";
import { HighlightRunFace } from "./Progress";
import { RunTracker } from "../../../stores/runTracker";
import { forgetClipLook, forgetMusicList } from "../../../stores/look";
import { projectKey } from "../../../stores/project";
import { stubPlayback } from "../../../test/jsdom";

type Clip = Record<string, any> & { startS: number; endS: number };

// The project's clip list as the back end keeps it, changed by edit_clip and
// save_clips; the project on a kit of its own, and one music track.
function library() {
  const clips: Clip[] = [10, 40, 70].map((s, i) => ({
    startS: s,
    endS: s + 20,
    title: `Clip at ${s}`,
    score: 0.8 - i * 0.1,
    kept: false,
    poster: { path: `/p/${s}.jpg`, looked: true, cx: 0.5 },
    words: [
      [s + 0.2, s + 0.5, "we"],
      [s + 0.6, s + 1.1, "sailed"],
    ],
  }));
  clips[0].music = { track: "tide", music: 40, voice: 100, duck: true, parts: [] };
  const sent: [string, any][] = [];
  const list = () => ({ clips: clips.map((c) => ({ ...c })), sources: ["/v/walk.mp4"], durationS: 120, madeAt: "2026-01-01" });
  invoke.mockImplementation(async (cmd: string, args: any) => {
    if (!["clips", "media", "settings", "music_tracks", "targets"].includes(cmd)) sent.push([cmd, args]);
    switch (cmd) {
      case "clips":
        return list();
      case "edit_clip": {
        const clip = clips.find((c) => c.startS === args.startS && c.endS === args.endS)!;
        Object.assign(clip, args.edit);
        return list();
      }
      case "save_clips":
        for (const rank of args.ranks) clips[rank - 1].saved = { path: `/out/c${rank}.mp4`, at: "2026-01-02" };
        return { ok: true };
      case "run_pipeline":
        return { ok: true };
      case "media":
        return { ready: false };
      case "music_tracks":
        return [{ id: "tide", title: "Tide", path: "/music/tide.m4a" }];
      case "settings":
        return {
          make_ahead: false,
          clip_style: { format: "9:16", captions: "bold" },
          brand_kits: [{ id: "k1", name: "Shop", logo: "/brand/shop.png", logo_corner: "top-left", progress_bar: true, end_card: "none" }],
          project_kits: { h: "k1" },
        };
      case "targets":
        return [];
      default:
        return null;
    }
  });
  return { clips, sent, of: (cmd: string) => sent.filter(([c]) => c === cmd).map(([, a]) => a) };
}

/** The back end also makes the clips' previews, each time it is asked. */
function answerPreviews(lib: ReturnType<typeof library>) {
  const base = invoke.getMockImplementation()!;
  invoke.mockImplementation(async (cmd: string, args: any) => {
    if (cmd === "clip_previews") {
      lib.sent.push([cmd, args]);
      return { ok: true };
    }
    return base(cmd, args);
  });
}

function show(settings: Record<string, unknown> | null = { advanced: { captions: true } }) {
  const tracker = new RunTracker(undefined, () => () => {});
  render(
    <ClipsFace fileHash="h" paths={["/v/walk.mp4"]} tracker={tracker} settings={settings} durationS={120} videoName="Walk" hasCut onMade={() => {}} onSetUp={() => {}} />,
  );
  return tracker;
}

const key = (k: string, mods: Partial<KeyboardEventInit> = {}) => act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true, ...mods })));

beforeEach(() => {
  stubPlayback();
  invoke.mockReset();
  localStorage.clear();
  forgetClipLook();
  forgetMusicList();
  forgetPreviewTries();
});

describe("the Keep clips face", () => {
  test("the middle clip plays with the music its Sound tab chose", async () => {
    library();
    show();
    await screen.findByText(/Clip 1 of 3/);
    await waitFor(() => expect(document.querySelector("audio")?.getAttribute("src") ?? "").toContain("tide.m4a"));
  });

  test("previews missing are asked for once for the page, not again on coming back", async () => {
    const lib = library();
    delete lib.clips[1].poster;
    answerPreviews(lib);
    const first = render(
      <ClipsFace fileHash="h" paths={["/v/walk.mp4"]} tracker={new RunTracker(undefined, () => () => {})} settings={null} durationS={120} videoName="Walk" hasCut onMade={() => {}} onSetUp={() => {}} />,
    );
    await waitFor(() => expect(lib.of("clip_previews")).toHaveLength(1));
    first.unmount();
    show();
    await screen.findByText(/Clip 1 of 3/);
    await act(async () => new Promise((r) => setTimeout(r, 50)));
    expect(lib.of("clip_previews")).toHaveLength(1);
  });

  test("posters cleared away with the temporary files show a stand-in, not a broken picture, and are made again each time", async () => {
    const lib = library();
    answerPreviews(lib);
    // Wide enough for the neighbours, which show their posters.
    const width = vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockReturnValue(1200);
    onTestFinished(() => width.mockRestore());
    show();
    await screen.findByText(/Clip 1 of 3/);
    const poster = () => document.querySelector<HTMLImageElement>("img.keep-poster")!;
    await waitFor(() => expect(poster()).not.toBeNull());
    for (const round of [1, 2]) {
      window.dispatchEvent(new CustomEvent("orvy:cache-cleared"));
      const broken = poster();
      const src = broken.getAttribute("src");
      fireEvent.error(broken);
      // The stand-in tells the clip's time until the poster is back.
      expect(document.querySelector(".keep-poster.is-empty")?.textContent).toMatch(/^\d+:\d\d$/);
      await waitFor(() => expect(lib.of("clip_previews")).toHaveLength(round));
      await waitFor(() => expect(poster()?.getAttribute("src")).not.toBe(src));
    }
  });

  test("K keeps, Ctrl+Z takes it back, E opens the side editor; the full editor holds K and Ctrl+Z", async () => {
    const lib = library();
    show();
    await screen.findByText(/Clip 1 of 3/);
    key("k");
    await waitFor(() => expect(lib.of("edit_clip")).toEqual([{ fileHash: "h", startS: 10, endS: 30, edit: { kept: true } }]));
    await screen.findByRole("button", { name: /Undo keep/ });
    key("z", { ctrlKey: true });
    await waitFor(() => expect(lib.of("edit_clip").at(-1)).toMatchObject({ startS: 10, edit: { kept: false } }));
    key("x");
    await waitFor(() => expect(screen.getByRole("button", { name: /Undo drop/ })).toBeTruthy());
    key("e");
    expect(await screen.findByRole("complementary", { name: "Clip editor" })).toBeTruthy();
    key("Escape");
    key("k");
    await waitFor(() => expect(lib.of("edit_clip").at(-1)).toMatchObject({ edit: { kept: true } }));
    await screen.findByRole("button", { name: /Undo keep/ });
    fireEvent.click(screen.getByRole("button", { name: "Full editor" }));
    await screen.findByRole("region", { name: "Clip editor" });
    const before = lib.sent.length;
    key("k");
    key("z", { ctrlKey: true });
    // Give a stray command every chance to be sent before saying none was.
    await act(async () => new Promise((r) => setTimeout(r, 50)));
    expect(lib.sent.slice(before)).toEqual([]);
  });

  test.each([
    ["k", "keep"],
    ["x", "drop"],
  ])("after %s moves on to the next clip, Ctrl+Z goes back to the clip it changed", async (press, label) => {
    library();
    show();
    await screen.findByText(/Clip 1 of 3/);
    key(press);
    await screen.findByText(/Clip 2 of 3/);
    await screen.findByRole("button", { name: `Undo ${label}` });
    key("z", { ctrlKey: true });
    await screen.findByText(/Clip 1 of 3/);
    expect(screen.queryByRole("button", { name: `Undo ${label}` })).toBeNull();
  });

  test("the make flow saves with the project's shape, captions and kit, and the highlight carries the kit's logo and bar", async () => {
    localStorage.setItem(projectKey("h"), JSON.stringify({ make: "both", shape: "1:1", captions: "plain", cutShape: "9:16", stills: 0, startedAt: 1 }));
    const lib = library();
    show();
    await screen.findByText(/Clip 1 of 3/);
    key("k");
    await waitFor(() => expect(lib.of("edit_clip")).toHaveLength(1));
    fireEvent.click(await screen.findByRole("button", { name: /^Make / }));
    const sheet = await screen.findByRole("dialog", { name: "Choose what to make" });
    // The sheet holds the keys: K and Ctrl+Z do nothing under it.
    const before = lib.sent.length;
    key("x");
    key("z", { ctrlKey: true });
    await act(async () => new Promise((r) => setTimeout(r, 50)));
    expect(lib.sent.slice(before)).toEqual([]);
    fireEvent.click(within(sheet).getByRole("button", { name: /^Make / }));
    await waitFor(() => expect(lib.of("run_pipeline")).toHaveLength(1));
    expect(lib.of("save_clips")[0]).toMatchObject({ ranks: [1], format: "1:1", captions: "plain", kit: "k1" });
    expect(lib.of("run_pipeline")[0]).toMatchObject({ kit: "k1", format: "9:16", look: { logo: true, progressBar: true, endCard: false, shape: "9:16" } });
  });
});

describe("the highlight run on Keep", () => {
  test("shows its steps, the likely moments it chooses from, and stops the run", async () => {
    let emit: (event: Record<string, unknown>) => void = () => {};
    let finish: (value: unknown) => void = () => {};
    invoke.mockImplementation(async (cmd: string) => {
      if (cmd === "run_pipeline") return new Promise((r) => (finish = r));
      if (cmd === "cancel_run") {
        finish({ ok: false, detail: "cancelled" });
        return null;
      }
      return null;
    });
    const tracker = new RunTracker(undefined, (listener) => ((emit = listener as never), () => {}));
    void tracker.start({ summary: "a highlight", fileHash: "h", paths: ["/v/walk.mp4"] });
    render(<HighlightRunFace tracker={tracker} durationS={120} withStills={false} />);
    await screen.findByText("Orvy is making the highlight");
    expect(screen.queryByText("Pulling stills")).toBeNull();
    act(() => emit({ stage: "select", fraction: 0.5, maybe: [{ start_s: 10, end_s: 20 }, { start_s: 50, end_s: 58 }, { start_s: 90, end_s: 99 }] }));
    await screen.findByText("Choosing from 3 likely moments");
    expect(screen.getByRole("status").textContent).toMatch(/^Choosing moments · \d+%$/);
    expect(document.querySelectorAll(".keep-strip-hint")).toHaveLength(3);
    fireEvent.click(screen.getByRole("button", { name: "Stop" }));
    await waitFor(() => expect(invoke.mock.calls.some(([c]) => c === "cancel_run")).toBe(true));
    await waitFor(() => expect(tracker.snapshot.running).toBe(false));
    tracker.dispose();
  });
});
