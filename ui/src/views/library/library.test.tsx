import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, test, vi } from "vitest";

const invoke = vi.fn();
vi.mock("../../host/ipc", () => ({ invoke: (...args: unknown[]) => invoke(...args), listen: vi.fn(async () => () => {}) }));

import type { CutMade, LibraryEntry } from "../../api/answers";
import { buildItems, COUNTS_KEY, highlightName, whereText } from "./items";
import { Library } from "./Library";

beforeEach(() => {
  localStorage.clear();
  invoke.mockReset();
});

test.each([
  ["trip (2).mp4", "trip.mp4", "Highlight cut (2)"],
  ["trip", "trip.mp4", "Highlight"],
  ["", "trip.mp4", "Highlight"],
  ["Best bits", "trip.mp4", "Best bits"],
  ["trip (x)", "trip.mp4", "trip (x)"],
])("a cut named %j from %j reads %s", (name, source, text) => {
  expect(highlightName(name, source)).toBe(text);
});

test("where an item is: posted, scheduled, or in its folder", () => {
  const now = new Date("2026-03-01T10:00:00");
  expect(whereText({ posted: { reels: "2026-02-02", shorts: "2026-02-01" } }, now)).toEqual({ where: "Posted · Shorts, Reels", live: true, posted: true });
  expect(whereText({ when: "2026-03-03T09:05:00" }, now).where).toBe("Scheduled · Tue 3 Mar 09:05");
  expect(whereText({ when: "2026-02-03T09:05:00" }, now).where).toBe("In folder");
  expect(whereText(null, now).where).toBe("In folder");
});

const cut = (over: Partial<CutMade> = {}): CutMade => ({
  runId: 1,
  fileHash: "h",
  sourceFile: "/v/trip.mp4",
  name: null,
  sourceName: "trip.mp4",
  madeAt: "2026-01-01T00:00:00Z",
  cutPath: "/out/a.mp4",
  cutWrittenMs: 1,
  outputDir: "/out",
  present: true,
  cutSeconds: 30,
  stillCount: 0,
  posterPath: null,
  ...over,
});

test("items: only the newest present cut of a video can be posted; forgotten and missing ones go", () => {
  const items = buildItems({
    cuts: [cut({ runId: 2, madeAt: "2026-01-02" }), cut({ runId: 1, stillCount: 6 }), cut({ runId: 3, present: false, forgotten: true })],
    clipLists: [],
    archived: [{ fileHash: "g", sources: ["/v/old.mp4"], clips: [{ startS: 0, endS: 9, title: "Gone clip", saved: { path: "/out/old/c.mp4", at: "2026-01-05" } }] }],
    outputDir: "/out",
  });
  expect(items.map((i) => [i.key, i.canPost, i.forgotten])).toEqual([
    ["clip-/out/old/c.mp4", false, true],
    ["cut-2", true, false],
    ["cut-1", false, false],
    ["stills-1", false, false],
  ]);
  expect(items[3].name).toBe("Highlight, 6 stills");
});

test("items: a made clip's length is what its file holds, after the stretches cut out of it", () => {
  const made = { path: "/out/c.mp4", at: "2026-01-05T10:00:00Z" };
  const [cutOut, editedLater] = buildItems({
    cuts: [],
    clipLists: [],
    archived: [
      {
        fileHash: "g",
        sources: ["/v/talk.mp4"],
        clips: [
          { startS: 10, endS: 41.9, title: "Pauses cut", cutWords: [[12, 20], [25, 34]], saved: made },
          { startS: 50, endS: 60, title: "Edited since", editedAt: "2026-01-06T10:00:00Z", saved: { ...made, path: "/out/d.mp4" } },
        ],
      },
    ],
    outputDir: "/out",
  }).sort((a, b) => (a.name < b.name ? 1 : -1));
  expect([cutOut.name, cutOut.length, cutOut.lengthS, cutOut.changed]).toEqual(["Pauses cut", "14.9s", expect.closeTo(14.9, 6), false]);
  expect([editedLater.name, editedLater.changed]).toEqual(["Edited since", true]);
});

test("items: a clip without a title is named by what was said, else by where it is", () => {
  const saved = (path: string) => ({ path, at: "2026-01-05T10:00:00Z" });
  const names = buildItems({
    cuts: [],
    clipLists: [],
    archived: [
      {
        fileHash: "g",
        sources: ["/v/talk.mp4"],
        clips: [
          { startS: 75.2, endS: 90, title: null, said: "", saved: saved("/out/a.mp4") },
          { startS: 10, endS: 30, title: " ", said: "one two three four five six seven eight nine ten eleven", saved: saved("/out/b.mp4") },
        ],
      },
    ],
    outputDir: "/out",
  }).map((i) => i.name);
  expect(names.sort()).toEqual(["A moment at 1:15", "one two three four five six seven eight nine…"]);
});

describe("the library", () => {
  const answer = (over: Record<string, unknown> = {}) =>
    invoke.mockImplementation(async (cmd: string) => {
      if (cmd in over) {
        const value = over[cmd];
        if (value instanceof Error) throw value.message;
        return value;
      }
      if (cmd === "cuts_made")
        return [{ run_id: 4, file_hash: "h", source_file: "/v/trip.mp4", name: null, source_name: "trip.mp4", made_at: new Date().toISOString(), cut_path: "/out/a.mp4", cut_written_ms: 1, output_dir: "/out", present: true, cut_seconds: 30, still_count: 0, poster_path: null, forgotten: false }];
      if (cmd === "clip_projects" || cmd === "archived_clips") return [];
      throw `no ${cmd}`;
    });

  test("shows cached counts before the list is built, then the items grouped, and opens the viewer", async () => {
    localStorage.setItem(COUNTS_KEY, JSON.stringify({ All: 9, Cuts: 4, Clips: 3, Stills: 2, Posted: 1 }));
    let finish: (v: unknown) => void = () => {};
    answer({ cuts_made: new Promise((r) => (finish = r)) });
    render(<Library library={[]} outputDir={null} onOpenCut={() => {}} onOpenVideo={() => {}} />);
    expect(screen.getByRole("tab", { name: "Highlights 4" })).toBeTruthy();
    screen.getByText("Opening your library…");
    screen.getByText("Everything you've made");
    finish([]);
    await screen.findByText("Nothing made yet");
    expect(screen.getByRole("tab", { name: "Highlights 0" })).toBeTruthy();
    expect(JSON.parse(localStorage.getItem(COUNTS_KEY)!)).toEqual({ All: 0, Cuts: 0, Clips: 0, Stills: 0, Posted: 0 });
  });

  test("a highlight of a tall video opens tall, at its strip's shape, before its file is read", async () => {
    answer();
    const entry: LibraryEntry = {
      fileHash: "h",
      name: "trip.mp4",
      fileName: "trip.mp4",
      durationS: 60,
      present: true,
      sourceFile: "/v/trip.mp4",
      lastSeen: null,
      madeCut: true,
      cutSeconds: 30,
      stillCount: 0,
      runCount: 1,
      pendingVerdicts: 0,
      strip: { columns: 10, rows: 1, tileWidth: 90, tileHeight: 160, intervalS: 6, count: 10 },
      stripPath: "/m/h/strip.jpg",
    };
    render(<Library library={[entry]} outputDir={null} onOpenCut={() => {}} onOpenVideo={() => {}} />);
    fireEvent.click(await screen.findByRole("button", { name: /^Highlight/ }));
    const dialog = screen.getByRole("dialog", { name: "Highlight: Highlight" });
    expect(dialog.querySelector<HTMLElement>(".viewer-video")!.style.getPropertyValue("--aspect")).toBe(String(90 / 160));
    expect(dialog.classList.contains("is-tall")).toBe(true);
  });

  test("the search count shows for any text in the field, blanks too", async () => {
    answer();
    render(<Library library={[]} outputDir={null} onOpenCut={() => {}} onOpenVideo={() => {}} />);
    await screen.findByRole("button", { name: /^Highlight/ });
    const search = screen.getByRole("searchbox", { name: "Search the library" });
    fireEvent.change(search, { target: { value: "  " } });
    expect(screen.getByText("1 of 1")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Clear the search" })).toBeTruthy();
    fireEvent.change(search, { target: { value: " nothing like it " } });
    expect(screen.getByText("0 of 1")).toBeTruthy();
    screen.getByText("Nothing matches");
  });

  test("a failure shows the error with Try again", async () => {
    answer({ cuts_made: new Error("cannot open /w/orvy.db: locked") });
    render(<Library library={[]} outputDir="/home/me/Videos/Orvy" onOpenCut={() => {}} onOpenVideo={() => {}} />);
    await screen.findByText("The library could not be read");
    screen.getByText("cannot open /w/orvy.db: locked");
    screen.getByText("Could not be read");
    answer();
    fireEvent.click(screen.getByRole("button", { name: "Try again" }));
    await screen.findByText("Today");
    screen.getByText(/saved in/);
    screen.getByRole("button", { name: "Videos/Orvy" });
    // Every highlight is called Highlight: its card names the video it came from.
    const card = screen.getByRole("button", { name: /^Highlight/ });
    expect(card.querySelector(".library-card-from")?.textContent).toBe("trip");
    // One way to clear the search: the field's own ×, not a second one of the browser's.
    const search = screen.getByRole("searchbox", { name: "Search the library" }) as HTMLInputElement;
    expect(search.type).not.toBe("search");
    fireEvent.change(search, { target: { value: "trip" } });
    expect(screen.getAllByRole("button", { name: "Clear the search" })).toHaveLength(1);
    fireEvent.click(screen.getByRole("button", { name: "Clear the search" }));
    fireEvent.click(card);
    const dialog = screen.getByRole("dialog", { name: "Highlight: Highlight" });
    // The player's keys work as soon as it shows, before anything in it was clicked.
    const play = vi.spyOn(HTMLMediaElement.prototype, "play").mockImplementation(async () => {});
    fireEvent.keyDown(window, { key: "k" });
    expect(play).toHaveBeenCalledTimes(1);
    expect(localStorage.getItem("orvy.muted")).not.toBe("1");
    fireEvent.keyDown(window, { key: "m" });
    expect(localStorage.getItem("orvy.muted")).toBe("1");
    fireEvent.keyDown(window, { key: "M" });
    expect(localStorage.getItem("orvy.muted")).not.toBe("1");
    play.mockRestore();
    fireEvent.keyDown(window, { key: "Escape" });
    await waitFor(() => expect(dialog.isConnected).toBe(false));
  });
});

test("the viewer tells a clip planned for a later day by that day", async () => {
  const { Viewer } = await import("./Viewer");
  const later = new Date();
  later.setDate(later.getDate() + 3);
  later.setHours(18, 30, 0, 0);
  const days = ["Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"];
  const months = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];
  invoke.mockImplementation(async () => null);
  render(
    <Viewer
      item={{
        key: "clip-/out/c.mp4",
        kind: "Clip",
        name: "The harbour",
        from: "trip.mp4",
        project: null,
        length: "20.0s",
        lengthS: 20,
        changed: false,
        where: "",
        live: true,
        posted: false,
        missing: false,
        at: "2026-01-01T00:00:00Z",
        poster: null,
        cx: null,
        cut: null,
        fileHash: "h",
        video: "/out/c.mp4",
        version: null,
        reveal: null,
        post: { when: later.toISOString() } as never,
        canPost: true,
        forgotten: false,
        sourceFile: "/v/trip.mp4",
      }}
      before={null}
      after={null}
      onShow={() => {}}
      onClose={() => {}}
    />,
  );
  expect(await screen.findByText(`Scheduled ${days[later.getDay()]} ${later.getDate()} ${months[later.getMonth()]}, 18:30`)).toBeTruthy();
});

test.each([
  [true, "ArrowRight", 12, 17],
  [true, "ArrowRight", 38, 40],
  [true, "ArrowLeft", 3, 0],
  [false, "ArrowRight", 12, 12],
])("with arrow seeking %s, %s at %s s leaves the video at %s s", async (arrowSeek, key, from, to) => {
  const { FinishedPlayer } = await import("./Player");
  const { container } = render(<FinishedPlayer src="/asset/c.mp4" arrowSeek={arrowSeek} />);
  const video = container.querySelector("video")!;
  let at = from;
  Object.defineProperty(video, "currentTime", { get: () => at, set: (t: number) => void (at = t), configurable: true });
  Object.defineProperty(video, "duration", { get: () => 40, configurable: true });
  fireEvent.keyDown(window, { key });
  expect(at).toBe(to);
});
