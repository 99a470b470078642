import { beforeEach, describe, expect, it, vi } from "vitest";

const invoke = vi.fn();
vi.mock("../host/ipc", () => ({ invoke: (...args: unknown[]) => invoke(...args), listen: vi.fn() }));

import {
  changeClipLook,
  changeProjectClipStyle,
  projectClipStyle,
  currentKitForCommands,
  deleteKit,
  effectiveVolume,
  forgetClipLook,
  kitsSummary,
  loadClipLook,
  newKit,
  newKitId,
  readClipLook,
  readVolume,
  renameKit,
  setCurrentProject,
  setKitOverride,
  setProjectKit,
} from "./look";

const HASH = "a".repeat(32);
const OTHER = "b".repeat(32);

type View = Record<string, any>;
let view: View;
let refuse: Set<string>;
let hold: Map<string, (() => void)[]>;
const sent = (command: string) => invoke.mock.calls.filter(([c]) => c === command).map(([, a]) => a);

/** The settings commands as the application answers them: each change is kept and the whole view answered. */
function answer(command: string, args: any): View {
  switch (command) {
    case "settings":
      return view;
    case "set_clip_style":
      view = { ...view, clip_style: args.style };
      return view;
    case "set_brand_kits":
      view = { ...view, brand_kits: args.kits, brand_kit_name: args.mainName };
      return view;
    case "set_project_kit": {
      const kits = { ...view.project_kits };
      if (args.kit) kits[args.fileHash] = args.kit;
      else delete kits[args.fileHash];
      view = { ...view, project_kits: kits };
      return view;
    }
    case "set_project_style":
      view = { ...view, project_styles: { ...view.project_styles, [args.fileHash]: { ...view.project_styles[args.fileHash], ...args.style } } };
      return view;
  }
  throw `Command ${command} not found`;
}

beforeEach(() => {
  forgetClipLook();
  invoke.mockReset();
  refuse = new Set();
  hold = new Map();
  view = {
    clip_style: { highlight: "fern", caption_size: "m", format: "9:16", hook: true },
    brand_kits: [{ id: "k1", name: "Coral", caption_size: "l", highlight: "coral", logo: "", logo_corner: "bottom-right", logo_size: "m", end_card: "none", end_text: "", caption_place: "lower", progress_bar: false }],
    brand_kit_name: "",
    project_kits: { [HASH]: "k1" },
    project_styles: {},
  };
  invoke.mockImplementation(async (command: string, args: any) => {
    const waiting = hold.get(command);
    if (waiting) await new Promise<void>((resolve) => waiting.push(resolve));
    if (refuse.has(command)) throw `Orvy couldn't save that. (${command})`;
    return answer(command, args);
  });
});

describe("the clip-look store", () => {
  it("resolves a project's kit and own fields while the clip style keeps its own", async () => {
    view.project_styles = { [HASH]: { hook: false } };
    await loadClipLook();
    setCurrentProject(HASH);
    expect(readClipLook()).toMatchObject({ highlight: "coral", captionSize: "l", hook: false, format: "9:16" });
    setCurrentProject(OTHER);
    expect(readClipLook()).toMatchObject({ highlight: "fern", captionSize: "m", hook: true });
    expect(currentKitForCommands()).toBeNull();
    setCurrentProject(HASH);
    expect(currentKitForCommands()).toBe("k1");
    setKitOverride("");
    expect(currentKitForCommands()).toBe("k1");
    expect(readClipLook().highlight).toBe("fern");
  });

  it("writes a kit's fields to the current kit and the rest to the clip style", async () => {
    await loadClipLook();
    setCurrentProject(HASH);
    await changeClipLook({ captionSize: "xl", format: "1:1" });
    expect(sent("set_brand_kits")).toHaveLength(1);
    expect(sent("set_brand_kits")[0].kits[0]).toMatchObject({ id: "k1", caption_size: "xl" });
    expect(sent("set_clip_style")).toHaveLength(1);
    expect(sent("set_clip_style")[0].style).toMatchObject({ format: "1:1", caption_size: "m" });
    expect(readClipLook()).toMatchObject({ captionSize: "xl", format: "1:1" });
  });

  it("sends with each change what it read, so that only the change is stored over another window's", async () => {
    await loadClipLook();
    setCurrentProject(HASH);
    // Another window changes both records after this page read them.
    view = { ...view, clip_style: { ...view.clip_style, logo: "/elsewhere/logo.png" }, brand_kits: [...view.brand_kits, { id: "k2", name: "Other" }] };
    await changeClipLook({ captionSize: "xl", format: "1:1" });
    const [style] = sent("set_clip_style");
    expect(style.was).toMatchObject({ format: "9:16", highlight: "fern", logo: "" });
    const differ = (a: Record<string, unknown>, b: Record<string, unknown>) => Object.keys(a).filter((k) => JSON.stringify(a[k]) !== JSON.stringify(b[k]));
    expect(differ(style.style, style.was)).toEqual(["format"]);
    const [kits] = sent("set_brand_kits");
    expect(kits.was.kits.map((k: { id: string }) => k.id)).toEqual(["k1"]);
    expect(kits.was.mainName).toBe("");
    expect(differ(kits.kits[0], kits.was.kits[0])).toEqual(["caption_size"]);
  });

  it("writes a project's own fields to the project, and only there", async () => {
    await loadClipLook();
    setCurrentProject(HASH);
    await changeClipLook({ hook: false, broll: true });
    expect(sent("set_project_style")).toEqual([{ fileHash: HASH, style: { hook: false, broll: true }, clear: false }]);
    expect(sent("set_clip_style")).toHaveLength(0);
    expect(readClipLook()).toMatchObject({ hook: false, broll: true });
  });

  it("with a kit override, a project's own fields go to the clip style", async () => {
    await loadClipLook();
    setCurrentProject(HASH);
    setKitOverride("");
    await changeClipLook({ hook: false, highlight: "white" });
    expect(sent("set_project_style")).toHaveLength(0);
    expect(sent("set_clip_style")[0].style).toMatchObject({ hook: false, highlight: "white" });
  });

  it.each([
    ["set_clip_style", { format: "1:1" }, (look: any) => expect(look.format).toBe("9:16")],
    ["set_brand_kits", { highlight: "white" }, (look: any) => expect(look.highlight).toBe("coral")],
    ["set_project_style", { hook: false }, (look: any) => expect(look.hook).toBe(true)],
  ])("takes a change back when %s is refused, and says why", async (command, change, check) => {
    await loadClipLook();
    setCurrentProject(HASH);
    refuse.add(command);
    await expect(changeClipLook(change)).rejects.toBe(`Orvy couldn't save that. (${command})`);
    check(readClipLook());
  });

  it("shows a change before the application answers it", async () => {
    await loadClipLook();
    const waiting: (() => void)[] = [];
    hold.set("set_clip_style", waiting);
    const change = changeClipLook({ captions: "plain" });
    expect(readClipLook().captions).toBe("plain");
    await vi.waitFor(() => expect(waiting).toHaveLength(1));
    waiting[0]();
    await change;
    expect(readClipLook().captions).toBe("plain");
  });

  it("a second change made before the first is answered keeps the first, whichever answer comes last", async () => {
    await loadClipLook();
    const waiting: (() => void)[] = [];
    hold.set("set_clip_style", waiting);
    const first = changeClipLook({ captions: "plain" });
    const second = changeClipLook({ format: "16:9" });
    await vi.waitFor(() => expect(waiting).toHaveLength(2));
    expect(sent("set_clip_style")[1].style).toMatchObject({ captions: "plain", format: "16:9" });
    // The second answer first, then the first's (older) answer.
    waiting[1]();
    await second;
    waiting[0]();
    await first;
    expect(readClipLook()).toMatchObject({ captions: "plain", format: "16:9" });
  });

  it("keeps its look when the settings cannot be read", async () => {
    refuse.add("settings");
    await loadClipLook();
    expect(readClipLook()).toMatchObject({ captions: "bold", format: "9:16", highlight: "yellow" });
  });
});

describe("the project look setter", () => {
  it("lays the project's set-up shape, captions and length over the look, once it has answers", async () => {
    await loadClipLook();
    expect(projectClipStyle(readClipLook(), HASH).format).toBe("9:16");
    localStorage.setItem(`orvy-one-project:${HASH}`, JSON.stringify({ make: "clips", shape: "1:1", captions: "pop", length: "30s" }));
    expect(projectClipStyle(readClipLook(), HASH)).toMatchObject({ format: "1:1", captions: "pop", length: "30s", highlight: "fern" });
    localStorage.removeItem(`orvy-one-project:${HASH}`);
  });

  it("sends shape and captions into the project's answers, the rest to the look; without answers all to the look", async () => {
    await loadClipLook();
    localStorage.setItem(`orvy-one-project:${HASH}`, JSON.stringify({ make: "clips", shape: "9:16", captions: "bold" }));
    await changeProjectClipStyle(HASH, { format: "16:9", captions: "plain", frame: "fit" });
    expect(JSON.parse(localStorage.getItem(`orvy-one-project:${HASH}`)!)).toMatchObject({ shape: "16:9", captions: "plain" });
    expect(sent("set_clip_style")).toHaveLength(1);
    expect(sent("set_clip_style")[0].style).toMatchObject({ frame: "fit", format: "9:16", captions: "bold" });
    await changeProjectClipStyle(OTHER, { format: "1:1" });
    expect(sent("set_clip_style").at(-1).style.format).toBe("1:1");
    localStorage.removeItem(`orvy-one-project:${HASH}`);
  });
});

describe("brand kits", () => {
  it("lists the main kit first, names the unnamed and counts their videos", () => {
    const s = kitsSummary({ kits: [{ id: "k1", name: "Coral" }, { id: "k2", name: "  " }], mainName: "", projectKits: { [HASH]: "k1", [OTHER]: "k1", c: "gone" } });
    expect(s.kits).toEqual([
      { id: "", name: "Main" },
      { id: "k1", name: "Coral" },
      { id: "k2", name: "Untitled" },
    ]);
    expect(s.used.k1).toBe(2);
    expect(s.kitOf(HASH)).toBe("k1");
    expect(s.kitOf("c")).toBe("");
  });

  it.each([
    [0, 0, "k00"],
    [1_700_000_000_000, 0.9999, "kloyw3v28zz"],
    [35, 0.5, "kzi0"],
  ])("makes kit ids from the time %s and the draw %s: %s", (now, random, id) => {
    expect(newKitId(now, random)).toBe(id);
  });

  it("makes a kit with the current kit's look, renames and deletes it", async () => {
    await loadClipLook();
    setCurrentProject(HASH);
    const id = await newKit("Brand 3");
    const made = sent("set_brand_kits").at(-1).kits.find((k: any) => k.id === id);
    expect(made).toMatchObject({ name: "Brand 3", highlight: "coral", caption_size: "l" });
    await renameKit(id, "Evenings");
    expect(sent("set_brand_kits").at(-1).kits.find((k: any) => k.id === id).name).toBe("Evenings");
    await renameKit("", "House");
    expect(sent("set_brand_kits").at(-1).mainName).toBe("House");
    await deleteKit(id);
    expect(sent("set_brand_kits").at(-1).kits.map((k: any) => k.id)).toEqual(["k1"]);
  });

  it("gives a project a kit at once and takes it back when refused", async () => {
    await loadClipLook();
    setCurrentProject(OTHER);
    await setProjectKit(OTHER, "k1");
    expect(readClipLook().highlight).toBe("coral");
    refuse.add("set_project_kit");
    await expect(setProjectKit(OTHER, "")).rejects.toContain("couldn't");
    expect(readClipLook().highlight).toBe("coral");
    refuse.clear();
    await setProjectKit(OTHER, "");
    expect(readClipLook().highlight).toBe("fern");
  });

  it("puts kits, main name and project kits back when saving kits is refused", async () => {
    await loadClipLook();
    refuse.add("set_brand_kits");
    await expect(deleteKit("k1")).rejects.toContain("couldn't");
    setCurrentProject(HASH);
    expect(readClipLook().highlight).toBe("coral");
  });
});

describe("the shared volume", () => {
  const storage = (values: Record<string, string>) => ({ getItem: (k: string) => values[k] ?? null });
  it.each([
    [{}, { volume: 1, muted: false }],
    [{ "orvy.volume": "0.4" }, { volume: 0.4, muted: false }],
    [{ "orvy.volume": "0.4", "orvy.muted": "1" }, { volume: 0.4, muted: true }],
    [{ "orvy.volume": "loud" }, { volume: 1, muted: false }],
    [{ "orvy.volume": "1.5" }, { volume: 1, muted: false }],
    [{ "orvy.volume": "" }, { volume: 1, muted: false }],
    [{ "orvy.muted": "yes" }, { volume: 1, muted: false }],
  ])("reads %j as %j", (values, volume) => {
    expect(readVolume(storage(values))).toEqual(volume);
  });

  it("plays at 0 when muted", () => {
    expect(effectiveVolume({ volume: 0.6, muted: true })).toBe(0);
    expect(effectiveVolume({ volume: 0.6, muted: false })).toBe(0.6);
  });
});
