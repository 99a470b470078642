import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, test, vi } from "vitest";

const invoke = vi.fn();
let dragListener: ((e: { payload: unknown }) => void) | null = null;
vi.mock("../../host/ipc", () => ({
  invoke: (...args: unknown[]) => invoke(...args),
  listen: vi.fn(async (name: string, cb: (e: { payload: unknown }) => void) => {
    if (name === "host://drag-drop") dragListener = cb;
    return () => {};
  }),
}));

import { Projects } from "./Projects";
import { refusedDropText } from "./DropTile";
import { holdPageDrops } from "../../lib/pageDrops";
import { openedReels, rememberReel } from "../arrange/reel";
import { forgetTriedThumbnails } from "../../stores/thumbnails";
import { createCollection, deleteCollection, readCollections, renameCollection, setCollections, uniqueName, getCollections, forgetInCollections, addFavourite } from "./collections";
import { cardFrameTime, deleteReportText, faceNote, mergeRows, statusOf, summaryOf, type Row } from "./rows";
import { RunTracker } from "../../stores/runTracker";
import type { LibraryEntry } from "../../api/answers";

const entry = (over: Partial<LibraryEntry> = {}): LibraryEntry => ({
  fileHash: "a",
  name: "trip.mp4",
  fileName: "trip.mp4",
  durationS: 125,
  present: true,
  sourceFile: "/v/trip.mp4",
  lastSeen: "2026-01-02T10:00:00+00:00",
  madeCut: false,
  cutSeconds: null,
  stillCount: 0,
  runCount: 0,
  pendingVerdicts: 0,
  strip: null,
  stripPath: null,
  ...over,
});

const idle = new RunTracker(undefined, () => () => {}).snapshot;

beforeEach(() => {
  forgetTriedThumbnails();
  localStorage.clear();
  setCollections({ favourites: [], collections: [] });
  invoke.mockReset();
});

test.each([
  ["a 3 s video: not its opening tile", 3, { intervalS: 1, count: 3 }, 1],
  ["a 2 min video: 10 % in", 120, { intervalS: 1, count: 120 }, 12],
  ["a one-tile strip keeps its only tile", 0.8, { intervalS: 1, count: 1 }, 0.08],
])("a card's frame, %s", (_, durationS, strip, t) => {
  expect(cardFrameTime(durationS, strip)).toBeCloseTo(t, 6);
});

describe("a card's face without a picture", () => {
  const present = mergeRows([entry()], [])[0];
  test.each([
    ["its frames being taken", present, { taking: true } as const, "Taking a picture…"],
    ["its frames failed", present, { failed: "Orvy could not take the first frames of trip.mp4." }, "No picture. Orvy could not take the first frames of trip.mp4."],
    ["waiting for the worker", present, undefined, "A picture comes once Orvy is free"],
    ["its video missing", mergeRows([entry({ present: false })], [])[0], undefined, "No picture: the video is not where it was"],
    ["its frames taken, the list not read again yet", present, { taken: true } as const, null],
  ])("%s", (_what, row, state, note) => {
    expect(faceNote(row, state)).toBe(note);
  });
});

describe("status words", () => {
  const row = (e: Partial<LibraryEntry>, cp: Record<string, number> | null = null): Row =>
    mergeRows([entry(e)], cp ? [{ fileHash: "a", ...cp }] : [])[0];
  test.each([
    ["a missing file, even with clips made", row({ present: false }, { found: 3, kept: 2, saved: 2 }), "File missing"],
    ["found, nothing kept", row({}, { found: 4, kept: 0, saved: 0 }), "Ready to review"],
    ["kept beyond made", row({}, { found: 4, kept: 3, saved: 1 }), "2 kept to make"],
    ["all posted", row({}, { found: 4, kept: 2, saved: 2, posted: 2 }), "All posted"],
    ["some posted", row({}, { found: 4, kept: 2, saved: 2, posted: 1 }), "1 of 2 posted"],
    ["a cut made", row({ madeCut: true, runCount: 1 }), "Made"],
    ["a run cut short by Orvy's end", row({ stoppedRun: true }), "Stopped"],
    ["a run cut short after moments were found", row({ stoppedRun: true, runCount: 1 }), "Stopped"],
    ["a run without a cut", row({ runCount: 1 }), "Moments found"],
    ["nothing", row({}), "Not started"],
  ])("%s reads %s", (_what, r, word) => {
    expect(statusOf(r, idle, null).word).toBe(word);
  });

  test("a project started here that left no clip list or run reads stopped; one that found nothing does not", () => {
    const none = mergeRows([entry()], [])[0];
    expect(statusOf(none, idle, null, true)).toMatchObject({ word: "Stopped", tip: "This stopped before anything was made. Open it to start again." });
    expect(statusOf(none, idle, null, false).word).toBe("Not started");
    const foundNothing = mergeRows([entry()], [{ fileHash: "a", found: 0 }])[0];
    expect(statusOf(foundNothing, idle, null, true).word).toBe("Not started");
  });

  test("work under way comes first", () => {
    const r = row({ present: false });
    expect(statusOf(r, { ...idle, running: true, job: { id: 1, fileHash: "a", sourcePath: "", summary: "" } }, null).word).toBe("Working");
    expect(statusOf(r, { ...idle, preparing: { fileHash: "a", sourcePath: "" } }, null).word).toBe("Getting ready");
  });
});

test("rows merge entries and clip projects, hidden ones out, newest first", () => {
  const rows = mergeRows(
    [entry({ fileHash: "a", lastSeen: "2026-01-01" }), entry({ fileHash: "b", name: "Our day", lastSeen: "2026-01-03" })],
    [
      { fileHash: "a", madeAt: "2026-01-05", saved: 2 },
      { fileHash: "c", sources: ["/v/x.mp4", "/v/y.mp4"], madeAt: "2026-01-02" },
      { fileHash: "d", hidden: true, madeAt: "2026-01-09" },
    ],
  );
  expect(rows.map((r) => [r.fileHash, r.name])).toEqual([
    ["a", "trip"],
    ["b", "Our day"],
    ["c", "x.mp4 +1"],
  ]);
  expect(summaryOf(rows[0])).toEqual({ duration: "2m 05s", made: "2 clips" });
});

describe("collections", () => {
  test("names are unique regardless of case; a blank is New collection", () => {
    let c = createCollection(readCollections(null), "Trips").next;
    const second = createCollection(c, "trips");
    expect(second.made.name).toBe("trips 2");
    c = second.next;
    expect(createCollection(c, "  ").made.name).toBe("New collection");
    expect(uniqueName("x".repeat(40), ["x".repeat(40)])).toBe(`${"x".repeat(38)} 2`);
    const id = c.collections[0].id;
    expect(renameCollection(c, id, "TRIPS").collections[0].name).toBe("TRIPS");
    expect(renameCollection(c, id, "TRIPS 2").collections[0].name).toBe("TRIPS 2 2");
    expect(renameCollection(c, id, "   ").collections[0].name).toBe("Trips");
  });

  test("reading keeps only sound collections", () => {
    const read = readCollections(
      JSON.stringify({ favourites: ["a", "a", "", 3], collections: [{ id: "c1", name: " A ", projects: ["x", "x"] }, { id: "c1", name: "B" }, { id: "", name: "C" }, { id: "c2", name: "  " }] }),
    );
    expect(read).toEqual({ favourites: ["a"], collections: [{ id: "c1", name: "A", projects: ["x"] }] });
    expect(readCollections("not json")).toEqual({ favourites: [], collections: [] });
  });

  test("a deleted project leaves favourites and every collection", () => {
    const { next } = createCollection(addFavourite(readCollections(null), "a"), "Trips", "a");
    expect(forgetInCollections(next, "a")).toEqual({ favourites: [], collections: [{ ...next.collections[0], projects: [] }] });
  });
});

test("the delete report says what moved and what stayed", () => {
  expect(deleteReportText("Trip", { movedFiles: 3, movedBytes: 2_500_000 }, true)).toBe("Deleted “Trip”. 3 files (3 MB) moved to the Trash.");
  expect(deleteReportText("Trip", { movedFiles: 0, leftFiles: 1 }, true)).toBe("Deleted “Trip”. 1 file was left where it is.");
  expect(deleteReportText("Trip", { movedFiles: 0 }, true)).toBe("Deleted “Trip”. There was nothing it had made to move.");
  expect(deleteReportText("Trip", { copiesKept: true }, false)).toBe(
    "Deleted “Trip”. Orvy was busy, so its working copies were kept; Temporary files in Settings clears them.",
  );
});

test.each([
  [["/v/a.txt", "/v/b.doc"], "None of those are videos Orvy can open."],
  [["/v/notes.txt"], "notes.txt isn't a video Orvy can open."],
  [["/"], "That file isn't a video Orvy can open."],
])("a drop of %j says %s", (paths, text) => {
  expect(refusedDropText(paths)).toBe(text);
});

describe("the projects view", () => {
  const view = (overrides: Partial<Parameters<typeof Projects>[0]> = {}) => {
    const tracker = new RunTracker(undefined, () => () => {});
    const props = {
      library: [entry(), entry({ fileHash: "b", name: "Our day", fileName: "day.mov", lastSeen: "2026-01-01" })],
      loading: false,
      listError: null,
      tracker,
      waitingPrepare: 0,
      onOpen: vi.fn(),
      onPick: vi.fn(async () => {}),
      onOpenPaths: vi.fn(),
      onOpenMade: vi.fn(),
      onDeleted: vi.fn(),
      onRenamed: vi.fn(),
      ...overrides,
    };
    render(<Projects {...props} />);
    return props;
  };

  beforeEach(() => {
    invoke.mockImplementation(async (cmd: string) => {
      if (cmd === "clip_projects") return [{ fileHash: "a", found: 5, kept: 0, saved: 0 }];
      if (cmd === "delete_project") return { movedFiles: 0 };
      throw `no ${cmd}`;
    });
  });

  test("a card's highlight length is its file's own, read from the file; until then it says only that there is one", async () => {
    const made: HTMLVideoElement[] = [];
    const create = document.createElement.bind(document);
    const spy = vi.spyOn(document, "createElement").mockImplementation((tag: string, options?: ElementCreationOptions) => {
      const el = create(tag, options);
      if (tag === "video") made.push(el as HTMLVideoElement);
      return el;
    });
    invoke.mockImplementation(async (cmd: string) => {
      if (cmd === "clip_projects") return [];
      if (cmd === "cuts_made")
        return [
          { run_id: 3, file_hash: "a", cut_path: "/out/trip/Highlight cut/old.mp4", cut_written_ms: 1, present: true, cut_seconds: 40, still_count: 0 },
          { run_id: 8, file_hash: "a", cut_path: "/out/trip/Highlight cut/trip.mp4", cut_written_ms: 2, present: true, cut_seconds: 30, still_count: 0 },
          { run_id: 9, file_hash: "a", cut_path: "/out/trip/Highlight cut/gone.mp4", cut_written_ms: 3, present: true, cut_seconds: 20, still_count: 0, forgotten: true },
        ];
      throw `no ${cmd}`;
    });
    view({ library: [entry({ madeCut: true, cutSeconds: 30, runCount: 1 })] });
    const card = await screen.findByRole("article", { name: "trip" });
    await waitFor(() => expect(made.some((v) => v.src.includes(encodeURIComponent("/out/trip/Highlight cut/trip.mp4")))).toBe(true));
    spy.mockRestore();
    expect(card.textContent).toContain("2m 05s · A highlight");
    expect(card.textContent).not.toContain("30.0s");
    const video = made.find((v) => v.src.includes(encodeURIComponent("/out/trip/Highlight cut/trip.mp4")))!;
    Object.defineProperty(video, "duration", { value: 27.4 });
    video.load = () => {};
    act(() => void video.dispatchEvent(new Event("loadedmetadata")));
    await waitFor(() => expect(card.textContent).toContain("2m 05s · 27.4s highlight"));
  });

  test("lists projects with their status, searches, and opens one", async () => {
    const props = view();
    const card = await screen.findByRole("article", { name: "trip" });
    await waitFor(() => expect(card.textContent).toContain("Ready to review"));
    fireEvent.change(screen.getByRole("searchbox", { name: "Search projects" }), { target: { value: "review" } });
    expect(screen.getByText("1 of 2")).toBeTruthy();
    expect(screen.queryByRole("article", { name: "Our day" })).toBeNull();
    fireEvent.change(screen.getByRole("searchbox", { name: "Search projects" }), { target: { value: "zebra" } });
    screen.getByText("No project matches “zebra”.");
    fireEvent.click(screen.getByRole("button", { name: "Show them all" }));
    fireEvent.click(screen.getByRole("button", { name: "Open Our day" }));
    expect(props.onOpen).toHaveBeenCalledWith("b", "/v/trip.mp4", undefined);
  });

  test("a drop opens only the videos; only a text file is refused for a while", async () => {
    const props = view();
    await waitFor(() => expect(dragListener).not.toBeNull());
    act(() => dragListener!({ payload: { kind: "over" } }));
    screen.getByRole("button", { name: "Drop it to start" });
    act(() => dragListener!({ payload: { kind: "drop", paths: ["/v/a.txt", "/v/b.MOV"] } }));
    expect(props.onOpenPaths).toHaveBeenCalledWith(["/v/b.MOV"]);
    vi.useFakeTimers();
    act(() => dragListener!({ payload: { kind: "drop", paths: ["/v/a.txt"] } }));
    screen.getByText("a.txt isn't a video Orvy can open.");
    act(() => vi.advanceTimersByTime(6000));
    expect(screen.queryByText("a.txt isn't a video Orvy can open.")).toBeNull();
    vi.useRealTimers();
  });

  test("a file chooser that cannot be shown says why, with a way on; a typed path opens as a drop does", async () => {
    const props = view({ onPick: vi.fn(async () => Promise.reject("Orvy can't show a dialog here: it is running without a window.")) });
    fireEvent.click(await screen.findByRole("button", { name: "Drop a video" }));
    const alert = await screen.findByRole("alert");
    expect(alert.textContent).toBe(
      "Orvy can't show a dialog here: it is running without a window. Paste the video's path or a link below, or open Orvy in its own window.",
    );
    const field = screen.getByRole("textbox", { name: "Paste a link to a video" });
    fireEvent.change(field, { target: { value: " /home/me/Beach day.mp4 " } });
    expect(screen.queryByRole("alert")).toBeNull();
    screen.getByText("Opens the video at this path on this computer.");
    fireEvent.submit(field.closest("form")!);
    expect(props.onOpenPaths).toHaveBeenCalledWith(["/home/me/Beach day.mp4"]);
    fireEvent.change(field, { target: { value: "file:///home/me/notes%20here.txt" } });
    fireEvent.submit(field.closest("form")!);
    screen.getByText("notes here.txt isn't a video Orvy can open.");
    expect(props.onOpenPaths).toHaveBeenCalledTimes(1);
    // A path that misses its start is told so, and is neither opened nor fetched.
    fireEvent.change(field, { target: { value: "Videos/Beach day.mp4" } });
    screen.getByText("Orvy needs the whole path, starting with / (such as /home/you/Videos/trip.mp4).");
    expect((screen.getByRole("button", { name: "Get the video" }) as HTMLButtonElement).disabled).toBe(true);
  });

  test.each([
    ["a video without its place", { types: ["Files"], files: ["trip.mp4"], list: "" }, "trip.mp4 can't be opened from a browser tab"],
    ["a text file", { types: ["Files"], files: ["notes.txt"], list: "" }, "notes.txt isn't a video Orvy can open."],
    ["a file address", { types: ["Files", "text/uri-list"], files: ["a.mov"], list: "file:///v/a.mov\r\n" }, null],
  ])("a browser drop of %s is held on the page and answered", async (_what, drag, text) => {
    const props = view();
    await screen.findByRole("button", { name: "Drop a video" });
    const dataTransfer = {
      types: drag.types,
      files: drag.files.map((name) => ({ name })),
      getData: (type: string) => (type === "text/uri-list" ? drag.list : ""),
      dropEffect: "none",
    };
    const stop = holdPageDrops(window);
    const drop = new Event("drop", { bubbles: true, cancelable: true });
    Object.defineProperty(drop, "dataTransfer", { value: dataTransfer });
    act(() => void document.body.dispatchEvent(drop));
    stop();
    expect(drop.defaultPrevented).toBe(true);
    if (text) expect((await screen.findByRole("alert")).textContent).toContain(text);
    else expect(props.onOpenPaths).toHaveBeenCalledWith(["/v/a.mov"]);
  });

  test("a link that failed is tried again as it was: there is no separate link reader to update", async () => {
    invoke.mockImplementation(async (cmd: string) => {
      if (cmd === "clip_projects") return [];
      if (cmd === "fetch_link") return { ok: false, code: 1, detail: "The site answered something odd." };
      throw `no ${cmd}`;
    });
    view();
    const field = await screen.findByRole("textbox", { name: "Paste a link to a video" });
    fireEvent.change(field, { target: { value: "https://example.org/v" } });
    fireEvent.submit(field.closest("form")!);
    fireEvent.click(await screen.findByRole("button", { name: "Try again" }));
    await waitFor(() => expect(invoke.mock.calls.filter(([c]) => c === "fetch_link")).toHaveLength(2));
    for (const [, args] of invoke.mock.calls.filter(([c]) => c === "fetch_link")) expect(args).toEqual({ url: "https://example.org/v", update: false });
    expect(screen.queryByText(/link reader/)).toBeNull();
  });

  test("a reel opened from Arrange stays listed, and opens with its videos, until the library lists it", async () => {
    const members = [
      { path: "/v/a.mp4", name: "a.mp4", fileHash: "m1", durationS: 60, strip: null, stripPath: null },
      { path: "/v/b.mp4", name: "b.mp4", fileHash: "m2", durationS: 30.5, strip: null, stripPath: null },
    ];
    rememberReel("r", members, new Date("2026-02-01T00:00:00Z"));
    const props = view();
    const card = await screen.findByRole("article", { name: "a +1" });
    expect(card.textContent).toContain("1m 30s");
    fireEvent.click(screen.getByRole("button", { name: "Open a +1" }));
    expect(props.onOpen).toHaveBeenCalledWith("r", "/v/a.mp4", members);
    document.body.innerHTML = "";
    view({ library: [entry({ fileHash: "r", name: "Trip", fileName: "a.mp4" })] });
    await screen.findByRole("article", { name: "Trip" });
    expect(screen.queryByRole("article", { name: "a +1" })).toBeNull();
    expect(openedReels()).toEqual([]);
  });

  test("a project without a thumbnail gets its first frames taken, and the list is read again", async () => {
    forgetTriedThumbnails();
    invoke.mockImplementation(async (cmd: string) => {
      if (cmd === "clip_projects") return [{ fileHash: "b", found: 1, poster: { path: "/out/b.jpg" } }];
      if (cmd === "prepare_media") return { ok: true, code: 0, detail: null };
      throw `no ${cmd}`;
    });
    const strip = { path: "strip.jpg", columns: 10, rows: 1, tileWidth: 160, tileHeight: 90, intervalS: 1, count: 10 };
    const props = view({
      library: [
        entry(),
        entry({ fileHash: "b", name: "Our day", fileName: "day.mov", sourceFile: "/v/day.mov" }),
        entry({ fileHash: "c", name: "Gone", fileName: "gone.mov", present: false }),
        entry({ fileHash: "d", name: "Strip", fileName: "d.mov", strip, stripPath: "/w/media/d/strip.jpg" }),
      ],
      onThumbnailMade: vi.fn(),
    });
    await waitFor(() => expect(props.onThumbnailMade).toHaveBeenCalled());
    // Only the present video with neither a strip nor a poster.
    expect(invoke.mock.calls.filter(([c]) => c === "prepare_media")).toEqual([
      ["prepare_media", { paths: ["/v/trip.mp4"], force: false, framesOnly: true }],
    ]);
  });

  // A card without a picture never stands blank: it says its picture is
  // being taken, or why there is none.
  test("a card without a picture says it is being taken, then why it could not be", async () => {
    let answer: (v: unknown) => void = () => {};
    invoke.mockImplementation((cmd: string) => {
      if (cmd === "prepare_media") return new Promise((r) => (answer = r));
      return Promise.resolve(cmd === "clip_projects" ? [] : null);
    });
    view({
      library: [
        entry({ name: "Park", madeCut: true, runCount: 1 }),
        entry({ fileHash: "g", name: "Gone", fileName: "gone.mov", present: false, lastSeen: "2026-01-01" }),
      ],
    });
    const park = await screen.findByRole("article", { name: "Park" });
    await waitFor(() => expect(park.querySelector(".project-card-note")?.textContent).toBe("Taking a picture…"));
    expect(screen.getByRole("article", { name: "Gone" }).querySelector(".project-card-note")?.textContent).toBe("No picture: the video is not where it was");
    await act(async () => answer({ ok: false, code: 1, detail: "Orvy could not take the first frames of trip.mp4. (moov atom not found)" }));
    expect(park.querySelector(".project-card-note")?.textContent).toBe("No picture. Orvy could not take the first frames of trip.mp4. (moov atom not found)");
  });

  test("card pictures are not the browser's to drag, and the star and menu sit on the name's line", async () => {
    invoke.mockImplementation(async (cmd: string) => (cmd === "clip_projects" ? [{ fileHash: "a", found: 1, poster: { path: "/out/a.jpg" } }] : null));
    view();
    const card = await screen.findByRole("article", { name: "trip" });
    await waitFor(() => expect(card.querySelector("img")).not.toBeNull());
    expect(card.querySelector("img")!.draggable).toBe(false);
    const head = screen.getByText("trip", { selector: ".project-card-name" }).parentElement!;
    expect(head.contains(screen.getByRole("button", { name: "Add trip to Favourites" }))).toBe(true);
    expect(head.contains(screen.getByRole("button", { name: "trip: more" }))).toBe(true);
  });

  test("favourites: the star adds, the shelf shows it, the empty shelf explains", async () => {
    view();
    fireEvent.click(await screen.findByRole("tab", { name: /Favourites/ }));
    screen.getByText("No favourites yet");
    fireEvent.click(screen.getByRole("tab", { name: /All/ }));
    fireEvent.click(screen.getByRole("button", { name: "Add trip to Favourites" }));
    expect(getCollections().favourites).toEqual(["a"]);
    fireEvent.click(screen.getByRole("tab", { name: /Favourites/ }));
    screen.getByRole("article", { name: "trip" });
    expect(screen.queryByRole("article", { name: "Our day" })).toBeNull();
  });

  test("deleting a collection can be undone, bringing back its projects and selecting it", async () => {
    setCollections(createCollection(readCollections(null), "Trips", "a").next);
    view();
    fireEvent.click(await screen.findByRole("tab", { name: /Trips/ }));
    fireEvent.click(screen.getByRole("button", { name: "Trips: more" }));
    fireEvent.click(screen.getByRole("menuitem", { name: "Delete collection" }));
    fireEvent.click(screen.getByRole("menuitem", { name: "Press again to delete it" }));
    screen.getByText("Trips deleted. Its projects are still here.");
    expect(getCollections().collections).toEqual([]);
    fireEvent.click(screen.getByRole("button", { name: "Undo" }));
    expect(getCollections().collections[0].projects).toEqual(["a"]);
    expect(screen.getByRole("tab", { name: /Trips/ }).getAttribute("aria-selected")).toBe("true");
    expect(deleteCollection(getCollections(), "nope")).toEqual(getCollections());
  });

  test("deleting a project takes it out of the list and says so; a failure keeps the dialog", async () => {
    setCollections(addFavourite(readCollections(null), "a"));
    const props = view();
    fireEvent.click(await screen.findByRole("button", { name: "trip: more" }));
    fireEvent.click(screen.getByRole("menuitem", { name: "Delete project…" }));
    const dialog = screen.getByRole("dialog", { name: "Delete project" });
    fireEvent.click(screen.getByRole("button", { name: "Delete" }));
    await screen.findByText("Deleted “trip”.");
    expect(dialog.isConnected).toBe(false);
    expect(screen.queryByRole("article", { name: "trip" })).toBeNull();
    expect(getCollections().favourites).toEqual([]);
    expect(props.onDeleted).toHaveBeenCalled();

    invoke.mockImplementation(async (cmd: string) => {
      if (cmd === "delete_project") throw "The database is locked.";
      return [];
    });
    fireEvent.click(screen.getByRole("button", { name: "Our day: more" }));
    fireEvent.click(screen.getByRole("menuitem", { name: "Delete project…" }));
    fireEvent.click(screen.getByRole("button", { name: "Delete" }));
    await screen.findByText("Orvy couldn't delete it. (The database is locked.)");
    screen.getByRole("dialog", { name: "Delete project" });
  });
});

test("as the replay lands on the drop tile it fans out the two sample pictures, then the newest posters again", async () => {
  vi.useFakeTimers();
  try {
    const { DropTile } = await import("./DropTile");
    const { container } = render(<DropTile onPick={async () => {}} onOpenPaths={() => {}} posters={["/out/a.jpg", "/out/b.jpg", "/out/c.jpg"]} />);
    const pictures = () => [...container.querySelectorAll(".drop-tile-fan img")].map((i) => i.getAttribute("src") ?? "");
    expect(pictures()).toHaveLength(2);
    expect(pictures().every((src) => src !== "" && !src.startsWith("/onboarding/"))).toBe(true);
    act(() => void window.dispatchEvent(new Event("orvy:landed")));
    expect(pictures()).toEqual(["/onboarding/clip-1.webp", "/onboarding/clip-2.webp"]);
    act(() => void vi.advanceTimersByTime(1900));
    expect(pictures().every((src) => src !== "" && !src.startsWith("/onboarding/"))).toBe(true);
  } finally {
    vi.useRealTimers();
  }
});
