import { beforeEach, describe, expect, it, vi } from "vitest";

const invoke = vi.fn();
type Callback = (event: { event: string; payload: unknown }) => void;
const listeners = new Map<string, Callback>();
let confirm: (() => void) | null = null;
const unlisten = vi.fn();

vi.mock("../host/ipc", () => ({
  invoke: (...args: unknown[]) => invoke(...args),
  listen: (name: string, cb: Callback) => {
    listeners.set(name, cb);
    return new Promise((resolve) => {
      confirm = () => resolve(unlisten);
    });
  },
}));

import { convertFileSrc } from "../host";
import { assetUrl } from "./assets";
import { cssUrl } from "../lib/css";
import { onDragDrop, onProgress } from "./events";
import { isVideoPath } from "../lib/files";
import { pickFolder, pickImage, pickMusic, pickVideos } from "./pickers";

beforeEach(() => {
  invoke.mockReset();
  unlisten.mockReset();
  listeners.clear();
});

describe("pickers", () => {
  it.each([
    [["/a.mp4", "/b.mov"], ["/a.mp4", "/b.mov"]],
    ["/a.mp4", ["/a.mp4"]],
    [null, []],
  ])("pickVideos answers a list for %j", async (answer, want) => {
    invoke.mockResolvedValue(answer);
    await expect(pickVideos()).resolves.toEqual(want);
    const [command, args] = invoke.mock.calls[0];
    expect(command).toBe("host:dialog_open");
    expect(args).toMatchObject({ multiple: true, directory: false });
    expect(args.filters[0].name).toBe("Video");
    expect(args.filters[0].extensions).toContain("m2ts");
  });

  it("opens folders at the current one, and picks single files by kind", async () => {
    invoke.mockResolvedValue("/home/me/Out");
    await expect(pickFolder("/home/me/Videos")).resolves.toBe("/home/me/Out");
    expect(invoke).toHaveBeenLastCalledWith("host:dialog_open", {
      multiple: false,
      directory: true,
      defaultPath: "/home/me/Videos",
    });
    await pickFolder(null);
    expect(invoke.mock.lastCall?.[1]).not.toHaveProperty("defaultPath");
    invoke.mockResolvedValue(null);
    await expect(pickImage()).resolves.toBeNull();
    expect(invoke.mock.lastCall?.[1].filters).toEqual([{ name: "Image", extensions: ["png", "jpg", "jpeg", "webp"] }]);
    await expect(pickMusic()).resolves.toBeNull();
    expect(invoke.mock.lastCall?.[1].filters[0].name).toBe("Music");
  });
});

describe("asset URLs", () => {
  it("encodes the whole path and adds a version", () => {
    expect(convertFileSrc("/home/me/a b#1.mp4")).toBe(`${location.origin}/asset/%2Fhome%2Fme%2Fa%20b%231.mp4`);
    expect(assetUrl("")).toBeUndefined();
    expect(assetUrl(null)).toBeUndefined();
    expect(assetUrl("/x.png", 3)).toBe(`${location.origin}/asset/%2Fx.png?v=3`);
    expect(assetUrl("/x.png")).toBe(`${location.origin}/asset/%2Fx.png`);
    expect(cssUrl(undefined)).toBeUndefined();
    expect(cssUrl('/a"b.png')).toBe('url("/a\\"b.png")');
  });

  it.each([
    ["/v/Trip.MP4", true],
    ["/v/clip.m2ts", true],
    ["/v/notes.txt", false],
    ["/v.mp4/readme", false],
    ["noext", false],
  ])("isVideoPath(%s) = %s", (path, want) => {
    expect(isVideoPath(path)).toBe(want);
  });
});

describe("events", () => {
  it("gives drag-and-drop as one stream of {kind, paths}", async () => {
    const heard: unknown[] = [];
    onDragDrop((e) => heard.push(e));
    const deliver = listeners.get("host://drag-drop")!;
    deliver({ event: "host://drag-drop", payload: { kind: "over" } });
    deliver({ event: "host://drag-drop", payload: { kind: "drop", paths: ["/a.mp4"] } });
    deliver({ event: "host://drag-drop", payload: { kind: "drop" } });
    deliver({ event: "host://drag-drop", payload: { kind: "leave", paths: ["/x"] } });
    deliver({ event: "host://drag-drop", payload: { kind: "enter" } });
    expect(heard).toEqual([
      { kind: "over" },
      { kind: "drop", paths: ["/a.mp4"] },
      { kind: "drop", paths: [] },
      { kind: "leave" },
    ]);
  });

  it("an unsubscribe before the host confirms removes the listener once confirmed", async () => {
    const off = onProgress(() => undefined);
    off();
    expect(unlisten).not.toHaveBeenCalled();
    confirm!();
    await Promise.resolve();
    await Promise.resolve();
    expect(unlisten).toHaveBeenCalledTimes(1);

    const stay = onProgress(() => undefined);
    confirm!();
    await Promise.resolve();
    await Promise.resolve();
    expect(unlisten).toHaveBeenCalledTimes(1);
    stay();
    expect(unlisten).toHaveBeenCalledTimes(2);
  });
});
