import { act, renderHook, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";

const invoke = vi.fn();
vi.mock("../host/ipc", () => ({ invoke: (...args: unknown[]) => invoke(...args), listen: vi.fn(() => new Promise(() => {})) }));
const openDialog = vi.fn();
vi.mock("../host", async (original) => ({ ...(await original<object>()), openDialog: (...args: unknown[]) => openDialog(...args) }));

import { useNavigation } from "./navigation";
import { RunTracker } from "../stores/runTracker";

let probes: Record<string, { file_hash: string; name: string; duration_s: number }>;
let prepareAnswers: Record<string, unknown>;

beforeEach(() => {
  localStorage.clear();
  invoke.mockReset();
  openDialog.mockReset();
  probes = {
    "/v/a.mp4": { file_hash: "aa", name: "a.mp4", duration_s: 10 },
    "/v/b.mp4": { file_hash: "bb", name: "b.mp4", duration_s: 20 },
    "/v/a-copy.mp4": { file_hash: "aa", name: "a-copy.mp4", duration_s: 10 },
  };
  prepareAnswers = {};
  invoke.mockImplementation(async (command: string, args: any) => {
    switch (command) {
      case "probe_video":
        if (!probes[args.path]) throw "That file could not be read.";
        return { ...probes[args.path], path: args.path };
      case "media":
        return args.fileHash === "bb" ? { ready: true, strip: { columns: 1, rows: 1, tile_width: 88, tile_height: 50, interval_s: 1, count: 1 }, strip_path: "/m/bb/strip.jpg" } : { ready: false, strip: null, strip_path: null };
      case "reel_identity":
        return "r1";
      case "timeline":
        return { run_id: null, duration_s: 0, source_file: "", segments: [] };
      case "library":
        return [];
      case "prepare_media":
        return prepareAnswers[args.paths[0]] ?? { ok: true, code: 0, detail: null };
      default:
        return null;
    }
  });
});

const setUp = () => {
  const tracker = new RunTracker({ now: () => 0, every: () => () => {} }, () => () => {});
  const { result } = renderHook(() => useNavigation(tracker));
  return result;
};
const calls = (command: string) => invoke.mock.calls.filter(([c]) => c === command).map(([, a]) => a);

describe("gathering videos for a reel", () => {
  it("reads the gathered videos, drops the unreadable and names the repeated", async () => {
    const nav = setUp();
    await act(() => nav.current.openFiles(["/v/a.mp4", "/v/broken.mp4", "/v/b.mp4", "/v/a-copy.mp4"]));
    expect(nav.current.arranging).toBe(true);
    expect(nav.current.members!.map((m) => [m.name, m.fileHash, m.durationS, m.stripPath])).toEqual([
      ["a.mp4", "aa", 10, null],
      ["b.mp4", "bb", 20, "/m/bb/strip.jpg"],
    ]);
    expect(nav.current.refused).toEqual(["a-copy.mp4"]);
    expect(nav.current.readingVideos).toBe(false);
  });

  it("none readable: the list says so and Arrange is left", async () => {
    const nav = setUp();
    await act(() => nav.current.openFiles(["/v/broken.mp4", "/v/gone.mp4"]));
    expect(nav.current.listError).toBe("None of those files could be read.");
    expect(nav.current.arranging).toBe(false);
  });

  it("adds picked videos once each", async () => {
    const nav = setUp();
    await act(() => nav.current.openFiles(["/v/a.mp4", "/v/broken.mp4"]));
    openDialog.mockResolvedValue(["/v/b.mp4", "/v/a.mp4"]);
    await act(() => nav.current.addToArrange());
    expect(nav.current.members!.map((m) => m.fileHash)).toEqual(["aa", "bb"]);
    expect(nav.current.refused).toEqual(["a.mp4"]);
  });

  it("opens the reel under its identity, in the arranged order", async () => {
    const nav = setUp();
    await act(() => nav.current.openFiles(["/v/a.mp4", "/v/b.mp4"]));
    const reversed = [...nav.current.members!].reverse();
    await act(() => nav.current.openReel(reversed));
    expect(calls("reel_identity")).toEqual([{ hashes: ["bb", "aa"] }]);
    expect(nav.current.project?.fileHash).toBe("r1");
    expect(nav.current.members!.map((m) => m.fileHash)).toEqual(["bb", "aa"]);
    expect(nav.current.arranging).toBe(false);
  });

  it("keeps them separate: noted, restored as set up, home, and only the ones without frames prepared", async () => {
    const nav = setUp();
    await act(() => nav.current.openFiles(["/v/a.mp4", "/v/b.mp4"]));
    const libraryBefore = calls("library").length;
    await act(() => nav.current.keepSeparate(nav.current.members!));
    expect(calls("note_opened")).toEqual([
      { fileHash: "aa", sourceFile: "/v/a.mp4", durationS: 10 },
      { fileHash: "bb", sourceFile: "/v/b.mp4", durationS: 20 },
    ]);
    expect(calls("restore_recents")).toEqual([{ fileHashes: ["aa", "bb"], setUp: true }]);
    expect(nav.current.arranging).toBe(false);
    expect(calls("prepare_media")).toEqual([{ paths: ["/v/a.mp4"], force: false }]);
    // Home reloads the list, and so does each preparation.
    expect(calls("library").length - libraryBefore).toBe(2);
    expect(nav.current.waitingPrepare).toBe(0);
  });

  it("a cancelled preparation ends the queue", async () => {
    delete probes["/v/b.mp4"];
    probes["/v/c.mp4"] = { file_hash: "cc", name: "c.mp4", duration_s: 5 };
    probes["/v/d.mp4"] = { file_hash: "dd", name: "d.mp4", duration_s: 5 };
    prepareAnswers["/v/c.mp4"] = { ok: false, code: null, detail: "cancelled" };
    const nav = setUp();
    await act(() => nav.current.openFiles(["/v/a.mp4", "/v/c.mp4", "/v/d.mp4"]));
    await act(() => nav.current.keepSeparate(nav.current.members!));
    expect(calls("prepare_media").map((a) => a.paths[0])).toEqual(["/v/a.mp4", "/v/c.mp4"]);
  });
});

describe("opening a project on a chosen step", () => {
  // A project with found clips, whose video is read only once `release` is called.
  const heldProject = () => {
    const usual = invoke.getMockImplementation()!;
    let release!: () => void;
    const held = new Promise<void>((resolve) => (release = resolve));
    invoke.mockImplementation(async (command: string, args: any) => {
      if (command === "clips") return { clips: [{ start_s: 1, end_s: 20, kept: true }, { start_s: 30, end_s: 50 }] };
      if (command === "probe_video") await held;
      return usual(command, args);
    });
    const tracker = new RunTracker({ now: () => 0, every: () => () => {} }, () => () => {});
    const faces: string[] = [];
    const { result } = renderHook(() => {
      const nav = useNavigation(tracker);
      faces.push(nav.face);
      return nav;
    });
    return { nav: result, faces, release };
  };

  it("without a step named, a project with found clips opens on Keep", async () => {
    const { nav, release } = heldProject();
    release();
    await act(() => nav.current.openProject("aa", "/v/a.mp4"));
    expect(nav.current.face).toBe("clips");
  });

  it.each(["publish", "results"] as const)("opens on %s from the first frame, while its video is still being read", async (face) => {
    const { nav, faces, release } = heldProject();
    let opened!: Promise<void>;
    act(() => {
      opened = nav.current.openProject("aa", "/v/a.mp4", null, face);
    });
    await waitFor(() => expect(nav.current.project?.fileHash).toBe("aa"));
    expect(calls("probe_video")).toHaveLength(1);
    expect(nav.current.face).toBe(face);
    release();
    await act(() => opened);
    expect(nav.current.face).toBe(face);
    expect([...new Set(faces)]).toEqual(["setup", face]);
  });
});
