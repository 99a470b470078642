import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const invoke = vi.fn();
vi.mock("../../../host/ipc", () => ({ invoke: (...args: unknown[]) => invoke(...args), listen: vi.fn() }));

import { ClipEditor, type ClipEditorProps } from "./ClipEditor";
import type { ClipEdit, EditorClip, WordEntry } from "./editing";
import { forgetMusicList } from "../../../stores/look";

const WORDS: WordEntry[] = [
  [5.2, 5.5, "So"],
  [5.6, 5.9, "um,"],
  [6.0, 6.3, "this"],
  [6.4, 6.7, "is"],
  [8.2, 8.5, "uh"],
  [8.6, 9.0, "good."],
];

const baseClip = (over: Partial<EditorClip> = {}): EditorClip => ({
  startS: 5,
  endS: 25,
  title: "A line",
  found: { startS: 5, endS: 25, title: "A line" },
  words: WORDS,
  pauses: [[6.7, 8.2]],
  cutWords: [],
  broll: null,
  kept: false,
  score: 0.74,
  parts: { hook: 0.8, flow: 0.6, payoff: 0.7, standsAlone: 0.9 },
  kind: "story",
  reason: "A clear story with an ending.",
  ...over,
});

type Owner = {
  edits: ClipEdit[];
  /** Settles the newest edit. */
  settle: () => Promise<void>;
  calls: Record<string, number>;
};

function setUp(over: Partial<ClipEditorProps> = {}, clip: EditorClip = baseClip()) {
  const owner: Owner = { edits: [], settle: async () => {}, calls: { previous: 0, next: 0, back: 0, close: 0, make: 0 } };
  let pending: (() => void) | null = null;
  owner.settle = async () => {
    await act(async () => {
      pending?.();
    });
  };
  const props: ClipEditorProps = {
    layout: "page",
    fileHash: "a".repeat(32),
    clip,
    index: 1,
    count: 3,
    media: { ready: false, peaks: [0.2, 0.5, 0.9, 0.4], peaksHz: 0.1 },
    look: { format: "9:16", captions: "bold", hook: true, hookPlace: "top", broll: false, punchIns: false, logo: "", logoCorner: "bottom-right", language: "" },
    durationS: 30,
    joins: [],
    aiOn: false,
    stockKey: false,
    canEdit: true,
    canMake: true,
    makeState: "unsaved",
    onPrevious: () => owner.calls.previous++,
    onNext: () => owner.calls.next++,
    onBack: () => owner.calls.back++,
    onClose: () => owner.calls.close++,
    onEdit: (edit) => {
      owner.edits.push(edit);
      return new Promise<void>((resolve) => {
        pending = resolve;
      });
    },
    onSuggestHooks: async () => {},
    onSuggestBroll: async () => {},
    onSoundForEveryClip: () => {},
    onMake: () => owner.calls.make++,
    onReveal: () => {},
    ...over,
  };
  const view = render(<ClipEditor {...props} />);
  return { owner, props, view };
}

beforeEach(() => {
  // jsdom lays nothing out and plays no media.
  Element.prototype.scrollIntoView = () => {};
  HTMLMediaElement.prototype.pause = () => {};
  HTMLMediaElement.prototype.play = () => Promise.resolve();
  localStorage.clear();
  invoke.mockReset();
  invoke.mockImplementation(async (command: string) => {
    if (command === "settings") return { clip_style: {} };
    if (command === "music_tracks") return [];
    throw `Command ${command} not found`;
  });
});
afterEach(() => {
  document.body.innerHTML = "";
});

const key = (name: string, target: EventTarget = document.body) =>
  act(() => {
    target.dispatchEvent(new KeyboardEvent("keydown", { key: name, bubbles: true }));
  });

describe("keys on the page", () => {
  it.each([
    ["ArrowLeft", "previous"],
    ["ArrowRight", "next"],
    ["Escape", "back"],
  ])("%s runs %s, never while typing in a field", (name, call) => {
    const { owner } = setUp();
    key(name);
    expect(owner.calls[call]).toBe(1);
    fireEvent.click(screen.getByRole("tab", { name: /Hook/ }));
    const field = screen.getByPlaceholderText("Write a line for this clip");
    field.focus();
    key(name, field);
    expect(owner.calls[call]).toBe(1);
  });
});

describe("keys in the side sheet", () => {
  it("Escape closes, but only restores the line while typing in it", () => {
    const { owner } = setUp({ layout: "side" });
    fireEvent.click(screen.getByRole("tab", { name: /Hook/ }));
    const field = screen.getByPlaceholderText("Write a line for this clip") as HTMLInputElement;
    fireEvent.change(field, { target: { value: "Something else" } });
    field.focus();
    fireEvent.keyDown(field, { key: "Escape" });
    key("Escape", field);
    expect(field.value).toBe("A line");
    expect(owner.calls.close).toBe(0);
    field.blur();
    key("Escape");
    expect(owner.calls.close).toBe(1);
  });

  it("closes on a press outside that lands on nothing interactive", () => {
    const { owner } = setUp({ layout: "side" });
    const outside = document.createElement("div");
    document.body.append(outside);
    act(() => {
      outside.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 0 }));
    });
    expect(owner.calls.close).toBe(1);
    act(() => {
      screen.getByText("Drag the ends to trim the clip.").dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 0 }));
    });
    expect(owner.calls.close).toBe(1);
  });
});

/** Lays the trim track out 300 px wide from x = 0, so 10 px is a second of the 0-30 s window. */
function layTrack() {
  const track = screen.getByTestId("trim-track");
  track.getBoundingClientRect = () => ({ left: 0, width: 300, top: 0, height: 64, right: 300, bottom: 64, x: 0, y: 0, toJSON: () => ({}) });
  return track;
}

const pointer = (type: string, element: Element, x: number) =>
  act(() => {
    element.dispatchEvent(new MouseEvent(type, { bubbles: true, button: 0, clientX: x }));
  });

describe("trimming by dragging", () => {
  it.each([
    ["the start to 8 s", "Where the clip starts", 80, { startS: 8, endS: 25 }],
    ["the start past end − 3 s stops there", "Where the clip starts", 260, { startS: 22, endS: 25 }],
    ["the end to 27.3 s", "Where the clip ends", 273, { startS: 5, endS: 27.3 }],
    ["the end before start + 3 s stops there", "Where the clip ends", 20, { startS: 5, endS: 8 }],
  ])("hands over {startS, endS} when %s is let go", async (_name, handleName, x, want) => {
    const { owner } = setUp();
    layTrack();
    const handle = screen.getByRole("slider", { name: handleName });
    pointer("pointerdown", handle, handleName.includes("starts") ? 50 : 250);
    pointer("pointermove", handle, x);
    pointer("pointerup", handle, x);
    expect(owner.edits).toEqual([want]);
  });

  it("shows the dragged span until the edit settles", async () => {
    const { owner } = setUp();
    layTrack();
    const handle = screen.getByRole("slider", { name: "Where the clip starts" });
    pointer("pointerdown", handle, 50);
    pointer("pointerup", handle, 80);
    expect(handle.getAttribute("aria-valuenow")).toBe("8");
    expect(screen.getByText("0:08.0")).toBeTruthy();
    await owner.settle();
    // The owner kept the clip as it was (say the edit failed): the clip's own span shows again.
    expect(handle.getAttribute("aria-valuenow")).toBe("5");
  });

  it("the length says what the made file holds once words are cut", () => {
    setUp({}, baseClip({ cutWords: [[6.7, 8.2]] }));
    expect(document.querySelector(".trim-times")!.textContent).toContain("Length 20.0s · 18.5s after cuts");
  });

  it("a press on the bar seeks without editing", () => {
    const { owner } = setUp();
    const track = layTrack();
    pointer("pointerdown", track, 123);
    expect(owner.edits).toEqual([]);
  });
});

describe("buttons and words hand over edits", () => {
  it.each<[string, Partial<EditorClip>, () => void, ClipEdit]>([
    ["5s earlier", { startS: 9, endS: 25 }, () => fireEvent.click(screen.getByRole("button", { name: "← 5s earlier" })), { startS: 4 }],
    ["5s later", {}, () => fireEvent.click(screen.getByRole("button", { name: "5s later →" })), { endS: 30 }],
    ["Reset", { startS: 7 }, () => fireEvent.click(screen.getByRole("button", { name: "Reset" })), { reset: true }],
    ["a word", {}, () => fireEvent.click(screen.getByRole("button", { name: "this" })), { cutWords: [[6.0, 6.3]] }],
    ["a pause", {}, () => fireEvent.click(screen.getByRole("button", { name: "1.5s" })), { cutWords: [[6.7, 8.2]] }],
    ["Cut them", {}, () => fireEvent.click(screen.getByRole("button", { name: "Cut them" })), { cutWords: [[5.6, 5.9], [6.7, 8.2], [8.2, 8.5]] }],
    ["Put it all back", { cutWords: [[6.7, 8.2]] }, () => fireEvent.click(screen.getByRole("button", { name: "Put it all back" })), { cutWords: [] }],
    ["Keep this clip", {}, () => fireEvent.click(screen.getByRole("button", { name: "Keep this clip" })), { kept: true }],
    ["Kept ✓", { kept: true }, () => fireEvent.click(screen.getByRole("button", { name: "Kept ✓" })), { kept: false }],
  ])("%s", (_name, over, act_, want) => {
    const { owner } = setUp({}, baseClip(over));
    act_();
    expect(owner.edits).toEqual([want]);
  });

  it("a word in start-or-end mode moves the nearer end", () => {
    const { owner } = setUp();
    fireEvent.click(screen.getByRole("button", { name: "Start or end there" }));
    expect(screen.getByText("Press a word to start or end the clip there.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "is" }));
    expect(owner.edits).toEqual([{ startS: 6.4 }]);
  });

  it("the hook line is sent when the field is left with a new line, Enter leaves", () => {
    const { owner } = setUp();
    fireEvent.click(screen.getByRole("tab", { name: /Hook/ }));
    const field = screen.getByPlaceholderText("Write a line for this clip");
    fireEvent.change(field, { target: { value: "  A better line " } });
    field.focus();
    fireEvent.keyDown(field, { key: "Enter" });
    expect(owner.edits).toEqual([{ title: "A better line" }]);
  });

  it("Orvy's lines are offered and one is taken by pressing it", () => {
    const { owner } = setUp({}, baseClip({ otherTitles: ["Another way in"] }));
    fireEvent.click(screen.getByRole("tab", { name: /Hook/ }));
    expect(screen.getByRole("button", { name: "A line" }).getAttribute("aria-pressed")).toBe("true");
    fireEvent.click(screen.getByRole("button", { name: "Another way in" }));
    expect(owner.edits).toEqual([{ title: "Another way in" }]);
  });
});

const panel = () => within(screen.getByRole("tabpanel"));

describe("the sound tab", () => {
  const tracks = [{ id: "calm", title: "Calm water", artist: "Orvy", mood: "calm", licence: "CC0", path: "/music/calm.mp3", mine: false }];
  beforeEach(() => {
    forgetMusicList();
    invoke.mockImplementation(async (command: string) => {
      if (command === "music_tracks") return tracks;
      if (command === "settings") return { clip_style: {} };
      throw `Command ${command} not found`;
    });
  });
  it.each<[string, Partial<EditorClip>, string, ClipEdit]>([
    ["a track", {}, "Calm water", { music: { track: "calm", parts: ["opening", "middle", "ending"], voice: 100, music: 35, duck: true } }],
    ["none after a track, as the empty record", { music: { track: "calm" } }, "None", { music: { track: null, parts: ["opening", "middle", "ending"], voice: 100, music: 35, duck: true } }],
  ])("%s", async (_name, over, card, want) => {
    const { owner } = setUp({}, baseClip(over));
    fireEvent.click(screen.getByRole("tab", { name: /Sound/ }));
    const cards = within(await panel().findByRole("group", { name: "Music" }));
    fireEvent.click(await cards.findByRole("button", { name: new RegExp(`^${card}`) }));
    expect(owner.edits).toEqual([want]);
  });
  it("names the clip's track in the tab and hands every clip the record", async () => {
    const every = vi.fn();
    setUp({ onSoundForEveryClip: every }, baseClip({ music: { track: "calm", parts: ["opening"] } }));
    await screen.findByText("Calm water", { selector: ".editor-tab-summary" });
    fireEvent.click(screen.getByRole("tab", { name: /Sound/ }));
    fireEvent.click(await panel().findByRole("button", { name: "Use this sound on every clip" }));
    expect(every).toHaveBeenCalledWith({ track: "calm", parts: ["opening"], voice: 100, music: 35, duck: true });
  });
  it.each([
    ["says so once every clip has it", () => Promise.resolve(), "Every clip has this sound", null],
    ["shows a refusal and does not say so", () => Promise.reject("Error: Orvy couldn't change that clip."), "Use this sound on every clip", "Orvy couldn't change that clip."],
  ])("the sound for every clip %s", async (_what, answer, label, alarm) => {
    let release: () => void = () => {};
    const held = new Promise<void>((r) => (release = r));
    setUp({ onSoundForEveryClip: () => held.then(answer) }, baseClip({ music: { track: "calm", parts: ["opening"] } }));
    fireEvent.click(screen.getByRole("tab", { name: /Sound/ }));
    fireEvent.click(await panel().findByRole("button", { name: "Use this sound on every clip" }));
    // Not said before the clips have it.
    expect(panel().queryByRole("button", { name: "Every clip has this sound" })).toBeNull();
    release();
    await panel().findByRole("button", { name: label });
    if (alarm) expect(panel().getByRole("alert").textContent).toBe(alarm);
  });
});

describe("look changes go to the look store, not to the clip", () => {
  const lastStyle = () => invoke.mock.calls.filter(([c]) => c === "set_clip_style").map(([, a]) => a.style).pop();
  it.each<[string, string, () => void, Record<string, unknown>]>([
    ["the line over the opening", "Hook", () => fireEvent.click(panel().getByRole("switch", { name: "Line over the opening" })), { hook: false }],
    ["where the line sits", "Hook", () => fireEvent.click(panel().getByRole("button", { name: "Middle" })), { hook_place: "middle" }],
    ["where captions sit", "Captions", () => fireEvent.click(panel().getByRole("button", { name: "Middle" })), { caption_place: "middle" }],
    ["the shape", "Reframe", () => fireEvent.click(panel().getByRole("button", { name: /1:1/ })), { format: "1:1" }],
    ["the shape switch over the preview", "Words", () => fireEvent.click(within(screen.getByRole("group", { name: "Shape" })).getByRole("button", { name: "16:9" })), { format: "16:9" }],
  ])("%s", async (_name, tab, press, want) => {
    invoke.mockImplementation(async (command: string, args: { style?: Record<string, unknown> }) => {
      if (command === "set_clip_style") return { clip_style: args.style };
      if (command === "settings") return { clip_style: {} };
      throw `Command ${command} not found`;
    });
    const { owner } = setUp();
    fireEvent.click(screen.getByRole("tab", { name: new RegExp(tab) }));
    press();
    await act(async () => {});
    expect(lastStyle()).toMatchObject(want);
    expect(owner.edits).toEqual([]);
  });
});

describe("a project with stored set-up answers keeps its own shape and captions", () => {
  it.each<[string, string, () => void, Record<string, string>]>([
    ["a caption style", "Captions", () => fireEvent.click(within(panel().getByRole("group", { name: "Caption style" })).getByRole("button", { name: /Plain/ })), { captions: "plain" }],
    ["a shape", "Reframe", () => fireEvent.click(panel().getByRole("button", { name: /1:1/ })), { shape: "1:1" }],
  ])("%s goes into the project's answers, not every clip's style", async (_name, tab, press, want) => {
    localStorage.setItem(`orvy-one-project:${"a".repeat(32)}`, JSON.stringify({ make: "both", shape: "9:16", captions: "bold" }));
    invoke.mockImplementation(async (command: string, args: { style?: Record<string, unknown> }) => {
      if (command === "set_clip_style") return { clip_style: args.style };
      if (command === "settings") return { clip_style: {} };
      throw `Command ${command} not found`;
    });
    const { owner } = setUp();
    fireEvent.click(screen.getByRole("tab", { name: new RegExp(tab) }));
    press();
    await act(async () => {});
    expect(JSON.parse(localStorage.getItem(`orvy-one-project:${"a".repeat(32)}`) ?? "{}")).toMatchObject(want);
    const sent = invoke.mock.calls.filter(([c]) => c === "set_clip_style").map(([, a]) => a.style);
    expect(sent.some((style) => "format" in style || "captions" in style)).toBe(false);
    expect(owner.edits).toEqual([]);
  });
});

describe("asking the AI", () => {
  it.each([
    ["hook lines", "Hook", "Write more lines", "onSuggestHooks"],
    ["shots", "Extras", "Suggest shots", "onSuggestBroll"],
  ] as const)("a failed ask for %s shows its text without a leading Error:", async (_name, tab, button, handler) => {
    setUp({ aiOn: true, look: { format: "9:16", captions: "bold", hook: true, broll: true }, [handler]: () => Promise.reject(new Error("Orvy AI is busy. (429)")) });
    fireEvent.click(screen.getByRole("tab", { name: new RegExp(tab) }));
    fireEvent.click(panel().getByRole("button", { name: button }));
    expect((await panel().findByRole("alert")).textContent).toBe("Orvy AI is busy. (429)");
  });

  it("with a stock key, each shot card asks for its picture by what it shows, its length and use", async () => {
    const shots = [
      { atS: 6, endS: 9, what: "a wooden boat", words: "the boat", use: true },
      { atS: 12, endS: 12.4, what: "a sunset", use: false },
    ];
    invoke.mockImplementation(async (command: string) => {
      if (command === "broll_looks") return { looks: [{ image: "/work/broll/boat.jpg", credit: "Photo by A", error: null }, { image: null, credit: null, error: "Nothing found" }] };
      if (command === "settings") return { clip_style: {} };
      throw `Command ${command} not found`;
    });
    const { owner } = setUp({ stockKey: true, look: { format: "1:1", captions: "bold", hook: true, broll: true } }, baseClip({ broll: shots }));
    fireEvent.click(screen.getByRole("tab", { name: /Extras/ }));
    const boat = await panel().findByRole("button", { name: /a wooden boat/ });
    await waitFor(() => expect(boat.title).toBe("Photo by A"));
    expect(invoke.mock.calls.find(([c]) => c === "broll_looks")?.[1]).toEqual({
      fileHash: "a".repeat(32),
      shots: [
        { what: "a wooden boat", seconds: 3, use: true },
        { what: "a sunset", seconds: 1, use: false },
      ],
      shape: "1:1",
    });
    expect(panel().getByRole("button", { name: /a sunset/ }).title).toBe("Nothing found");
    fireEvent.click(panel().getByRole("button", { name: /a sunset/ }));
    expect(owner.edits).toEqual([{ brollUse: [true, true] }]);
  });
});

describe("what the editor shows", () => {
  it("opens on Hook when the clip has no words", () => {
    setUp({}, baseClip({ words: [] }));
    expect(screen.getByRole("tab", { name: /Hook/ }).getAttribute("aria-selected")).toBe("true");
  });

  it("the make button is off with the owner's reason when the clip cannot be made", () => {
    setUp({ canMake: false, cannotMakeWhy: "Orvy is busy" });
    const make = screen.getByRole("button", { name: "Make this clip" }) as HTMLButtonElement;
    expect(make.disabled).toBe(true);
    expect(make.title).toBe("Orvy is busy");
  });

  it("a made clip offers Show and Make again", () => {
    const reveal = vi.fn();
    setUp({ makeState: "changed", onReveal: reveal }, baseClip({ saved: { path: "/out/clip.mp4" } }));
    expect(screen.getByText("Changed since made")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Show" }));
    expect(reveal).toHaveBeenCalledWith("/out/clip.mp4");
    expect(screen.getByRole("button", { name: "Make again" })).toBeTruthy();
  });

  it("the side sheet names the clip and why Orvy picked it", () => {
    setUp({ layout: "side" });
    const sheet = screen.getByRole("complementary", { name: "Clip editor" });
    expect(within(sheet).getByRole("heading", { name: "Edit A line" })).toBeTruthy();
    expect(within(sheet).getByText("Why Orvy picked it · Strong · Story")).toBeTruthy();
    expect(within(sheet).getByTitle("Orvy scored it 74 out of 100").textContent).toBe("74");
    expect(within(sheet).getByRole("button", { name: "Close (Esc)" })).toBeTruthy();
  });
});
