import { beforeEach, describe, expect, it, vi } from "vitest";

const invoke = vi.fn();
vi.mock("../host/ipc", () => ({ invoke: (...args: unknown[]) => invoke(...args) }));

import { api, readGrowingPiece } from "./commands";
import { clearErrors, installErrorReporting, recentErrors } from "./errors";
import { setDockIcon, setWindowIcons, taskbarLight, windowReady } from "./direct";

beforeEach(() => {
  invoke.mockReset();
  invoke.mockResolvedValue({ some_key: 1 });
  clearErrors();
});

type Case = [string, () => Promise<unknown>, string, Record<string, unknown>];

// Each row: the method call, the command and argument record it must send.
const cases: Case[] = [
  ["health", () => api.health(), "health", {}],
  ["setPreferences spreads only the given keys", () => api.setPreferences({ seenVersion: "0.3.8" }), "set_preferences", { seenVersion: "0.3.8" }],
  ["setWatchFolder left out", () => api.setWatchFolder(), "set_watch_folder", { folder: null }],
  ["setAdvanced", () => api.setAdvanced({ keepRaw: true, nested: { deepKey: 1 } }), "set_advanced", { advanced: { keep_raw: true, nested: { deepKey: 1 } } }],
  ["setClipStyle", () => api.setClipStyle({ captionSize: "m", logoCorner: "top-left" }), "set_clip_style", { style: { caption_size: "m", logo_corner: "top-left" } }],
  ["setBrandKits", () => api.setBrandKits([{ id: "k", endText: "Hi" }], "Main"), "set_brand_kits", { kits: [{ id: "k", end_text: "Hi" }], mainName: "Main" }],
  ["setClipStyle with what was read", () => api.setClipStyle({ logoSize: "l" }, { logoSize: "m" }), "set_clip_style", { style: { logo_size: "l" }, was: { logo_size: "m" } }],
  ["setBrandKits with what was read", () => api.setBrandKits([{ id: "k", endText: "Hi" }], "Main", { kits: [{ id: "k", endText: "" }], mainName: "" }), "set_brand_kits", { kits: [{ id: "k", end_text: "Hi" }], mainName: "Main", was: { kits: [{ id: "k", end_text: "" }], mainName: "" } }],
  ["restoreRecents default", () => api.restoreRecents(["a"]), "restore_recents", { fileHashes: ["a"], setUp: false }],
  ["results without a run", () => api.results("h"), "results", { fileHash: "h", runId: null }],
  ["recut", () => api.recut(4), "recut", { runId: 4, look: null, kit: null }],
  ["premakeClips order", () => api.premakeClips(["/v.mp4"], [1, 2], "9:16"), "premake_clips", { paths: ["/v.mp4"], ranks: [1, 2], format: "9:16", captions: null, kit: null, fileHash: null }],
  ["saveClips", () => api.saveClips(["/v.mp4"], [3], null, "bold", "h", "kit1"), "save_clips", { paths: ["/v.mp4"], ranks: [3], format: null, captions: "bold", fileHash: "h", kit: "kit1" }],
  ["setProjectStyle default", () => api.setProjectStyle("h", { hook: true }), "set_project_style", { fileHash: "h", style: { hook: true }, clear: false }],
  ["fetchLink default", () => api.fetchLink("https://example.com/v"), "fetch_link", { url: "https://example.com/v", update: false }],
  ["cuts", () => api.cuts(), "cuts_made", {}],
  ["runPipeline spreads the run", () => api.runPipeline({ paths: ["/a.mp4"], length: 60 }), "run_pipeline", { paths: ["/a.mp4"], length: 60, kit: null }],
  ["prepareMedia default", () => api.prepareMedia(["/a.mp4"]), "prepare_media", { paths: ["/a.mp4"], force: false }],
  ["revealNearest", () => api.revealNearest("/a"), "reveal", { path: "/a", nearest: true }],
  ["openChangelog", () => api.openChangelog(), "open_known_page", { which: "changelog" }],
  ["openStockKeyPage", () => api.openStockKeyPage(), "open_known_page", { which: "stock-key" }],
  ["postToYouTube default", () => api.postToYouTube("/c.mp4", "T", "D", "F"), "post_to_youtube", { path: "/c.mp4", title: "T", description: "D", fallbackTitle: "F", private: false }],
  ["postToInstagram", () => api.postToInstagram("/c.mp4", "cap"), "post_to_instagram", { path: "/c.mp4", caption: "cap", coverMs: null }],
  ["addTarget", () => api.addTarget("h", 1.5, 9), "add_target", { fileHash: "h", tS: 1.5, boxId: 9 }],
  ["reportProblem", () => api.reportProblem({ kind: "problem", message: "m", email: "", place: "keep", ai: "own key", errors: ["a: b"] }), "report_problem", { kind: "problem", message: "m", email: "", place: "keep", ai: "own key", errors: ["a: b"] }],
];

describe("command API", () => {
  it.each(cases)("%s", async (_name, call, command, args) => {
    await call();
    expect(invoke).toHaveBeenCalledTimes(1);
    expect(invoke).toHaveBeenCalledWith(command, args);
  });

  it.each([
    ["settings (converted)", () => api.settings(), { someKey: 1 }],
    ["library (converted)", () => api.library(), { someKey: 1 }],
    ["peopleGallery (converted)", () => api.peopleGallery("h", 24), { someKey: 1 }],
    ["clips (as sent)", () => api.clips("h"), { some_key: 1 }],
    ["watchState (as sent)", () => api.watchState(), { some_key: 1 }],
  ])("%s", async (_name, call, want) => {
    await expect(call()).resolves.toEqual(want);
  });

  it("reads the growing preview's length and bytes", async () => {
    invoke.mockResolvedValue(new Uint8Array([0x10, 0x27, 0, 0, 0, 0, 0, 0, 7, 8, 9]));
    const piece = await api.growingPreview("abc", 0, 4);
    expect(invoke).toHaveBeenCalledWith("growing_preview", { fileHash: "abc", offset: 0, max: 4 });
    expect(piece.length).toBe(10000);
    expect(Array.from(piece.bytes)).toEqual([7, 8, 9]);
    expect(readGrowingPiece(new Uint8Array(8)).bytes).toHaveLength(0);
    expect(() => readGrowingPiece(new Uint8Array(3))).toThrow();
    expect(() => readGrowingPiece({})).toThrow();
  });
});

describe("direct invokes", () => {
  it("bypass the error list and send PNG bytes as number lists", async () => {
    const remove = installErrorReporting();
    invoke.mockRejectedValue("not now");
    await expect(windowReady()).resolves.toBeUndefined();
    await expect(taskbarLight()).resolves.toBe(false);
    expect(recentErrors()).toEqual([]);
    invoke.mockReset();
    invoke.mockResolvedValue(true);
    await expect(taskbarLight()).resolves.toBe(true);
    await setWindowIcons(new Uint8Array([137, 80]), new Uint8Array([1]));
    expect(invoke).toHaveBeenLastCalledWith("set_window_icons", { taskbar: [137, 80], title: [1] });
    await setDockIcon(new Uint8Array([2, 3]));
    expect(invoke).toHaveBeenLastCalledWith("set_dock_icon", { png: [2, 3] });
    remove();
  });
});
