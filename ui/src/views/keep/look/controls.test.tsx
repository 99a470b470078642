import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";

const invoke = vi.fn();
vi.mock("../../../host/ipc", () => ({ invoke: (...args: unknown[]) => invoke(...args), listen: vi.fn() }));
const openDialog = vi.fn();
vi.mock("../../../host", async (original) => ({ ...(await original<object>()), openDialog: (...args: unknown[]) => openDialog(...args) }));

import { clipStyleOver } from "../../../lib/look";
import { forgetClipLook, forgetEditorPrefs, forgetMusicList, loadClipLook, readClipLook, setCurrentProject } from "../../../stores/look";
import { BrandKitManager, deleteQuestion, kitUseText } from "./BrandKits";
import { CaptionControls, ExtrasControls, languageNote, offeredCaptionStyles, ProjectKitChooser, punchInsNote, ShapeChooser, shapeNote, stillOf } from "./LookControls";
import { MusicPicker, rightsLine, trackSubtitle } from "./MusicPicker";

const HASH = "c".repeat(32);
let view: Record<string, any>;
let tracks: Record<string, any>[];
const sent = (command: string) => invoke.mock.calls.filter(([c]) => c === command).map(([, a]) => a);

beforeEach(() => {
  localStorage.clear();
  forgetEditorPrefs();
  forgetClipLook();
  forgetMusicList();
  invoke.mockReset();
  openDialog.mockReset();
  tracks = [
    { id: "orvy/calm", title: "Calm", artist: "Ann", mood: "Calm", licence: "CC0", path: "/m/calm.mp3", mine: false },
    { id: "orvy/drive", title: "Drive", artist: "", mood: "", licence: "", path: "/m/drive.mp3", mine: false },
    { id: "mine/intro.mp3", title: "Intro", path: "/w/music/intro.mp3", mine: true },
  ];
  view = { clip_style: { captions: "bold", logo: "", end_card: "none" }, brand_kits: [], brand_kit_name: "", project_kits: {}, project_styles: {} };
  invoke.mockImplementation(async (command: string, args: any) => {
    switch (command) {
      case "settings":
        return view;
      case "set_clip_style":
        return (view = { ...view, clip_style: args.style });
      case "set_brand_kits":
        return (view = { ...view, brand_kits: args.kits, brand_kit_name: args.mainName });
      case "set_project_kit":
        return (view = { ...view, project_kits: args.kit ? { ...view.project_kits, [args.fileHash]: args.kit } : {} });
      case "music_tracks":
        return tracks;
      case "add_music": {
        const track = { id: "mine/new.mp3", title: "New", path: "/w/music/new.mp3", mine: true };
        tracks = [...tracks, track];
        return track;
      }
      case "remove_music":
        tracks = tracks.filter((t) => t.id !== args.id);
        return null;
    }
    throw `Command ${command} not found`;
  });
});

describe("caption controls", () => {
  it.each([
    [["bold", "pop", "plain"], "bold", ["bold", "pop", "plain", "none"]],
    [["bold"], "karaoke", ["bold", "karaoke", "none"]],
    [["plain", "box"], "none", ["plain", "box", "none"]],
    [["bold"], "subtitle", ["bold", "subtitle", "none"]],
  ])("kept %j with %s current offer %j", (kept, current, offered) => {
    expect(offeredCaptionStyles(kept, current)).toEqual(offered);
  });

  it.each([
    ["", true, "Captions are the same on every clip. As it was said."],
    ["fr", true, "Captions are the same on every clip. Translated with Orvy AI, about 1¢ a clip."],
    ["", false, "Captions are the same on every clip. Translating needs Orvy AI."],
  ])("the language note for %j with AI %s", (language, ai, note) => {
    expect(languageNote(language, ai)).toBe(note);
  });

  it("offers only As spoken while AI is off, and sends the style through the project's answers", async () => {
    localStorage.setItem(`orvy-one-project:${HASH}`, JSON.stringify({ make: "clips", shape: "9:16", captions: "bold" }));
    await loadClipLook();
    render(<CaptionControls look={readClipLook()} fileHash={HASH} aiOn={false} />);
    const languages = screen.getByRole("group", { name: "Language" });
    expect(within(languages).getByRole("button", { name: "French" })).toHaveProperty("disabled", true);
    expect(within(languages).getByRole("button", { name: "French" }).title).toBe("Translating needs Orvy AI");
    expect(within(languages).getByRole("button", { name: "As spoken" })).toHaveProperty("disabled", false);
    fireEvent.click(within(screen.getByRole("group", { name: "Caption style" })).getByRole("button", { name: /^Plain/ }));
    await waitFor(() => expect(JSON.parse(localStorage.getItem(`orvy-one-project:${HASH}`)!).captions).toBe("plain"));
    expect(sent("set_clip_style")).toHaveLength(0);
    fireEvent.click(within(screen.getByRole("group", { name: "Where they sit" })).getByRole("button", { name: "Middle" }));
    await waitFor(() => expect(sent("set_clip_style").at(-1).style.caption_place).toBe("middle"));
  });

  it("shows a refused change's words beside the control", async () => {
    await loadClipLook();
    invoke.mockImplementation(async (command: string) => {
      if (command === "set_clip_style") throw "Error: Orvy couldn't save the clip style. (disk full)";
      return view;
    });
    render(<CaptionControls look={readClipLook()} fileHash={null} aiOn />);
    fireEvent.click(within(screen.getByRole("group", { name: "Where they sit" })).getByRole("button", { name: "Middle" }));
    expect((await screen.findByRole("alert")).textContent).toBe("Orvy couldn't save the clip style. (disk full)");
    expect(readClipLook().captionPlace).toBe("lower");
  });
});

describe("shape and extras", () => {
  it("shape cards show the video's frame from its strip while the clip has no poster", () => {
    const strip = { columns: 10, rows: 1, tileWidth: 90, tileHeight: 160, intervalS: 1, count: 10 };
    const still = stillOf({ strip, stripPath: "/w/media/h/strip.jpg" }, 4.5);
    const { container } = render(<ShapeChooser value="9:16" frame="centre" sourceAspect={0.5625} inEditor onPick={() => {}} still={still} />);
    const cards = within(screen.getByRole("group", { name: "Shape" })).getAllByRole("button");
    expect(cards).toHaveLength(3);
    for (const card of cards) {
      const frames = card.querySelectorAll<HTMLElement>(".shape-still");
      expect(frames.length).toBeGreaterThan(0);
      for (const frame of frames) expect(frame.style.backgroundImage).toContain("strip.jpg");
    }
    expect(container.querySelector(".shape-stripes")).toBeNull();
    // No strip yet: the quiet stripes, not a broken picture.
    expect(stillOf({ strip: null, stripPath: null }, 4.5)).toBeNull();
  });

  it.each([
    ["9:16", 16 / 9, "follow", true, "The bright box is what each shape keeps of the picture. The shape is the same on every clip."],
    ["9:16", 16 / 9, "follow", false, "The bright box is what each shape keeps of the picture. Follow is shown in the middle here; the made highlight finds who is talking in each scene."],
    ["9:16", 16 / 9, "centre", false, "The bright box is what each shape keeps of the picture."],
    ["16:9", 16 / 9, "follow", false, "Nothing to reframe in this shape."],
    ["source", 4 / 3, "follow", true, "Nothing to reframe in this shape. The shape is the same on every clip."],
    ["1:1", 0.5625, "follow", false, "Nothing to reframe in this shape."],
  ])("the note for %s over a %s video framed %s (editor %s)", (shape, source, frame, editor, note) => {
    expect(shapeNote(shape, source, frame, editor)).toBe(note);
  });

  it.each([
    [{ format: "9:16", frame: "fit" }, 16 / 9, "Not with Whole picture"],
    [{ format: "9:16", frame: "follow" }, 16 / 9, "A slow push in on the strongest lines"],
    [{ format: "16:9", frame: "fit" }, 16 / 9, "A slow push in on the strongest lines"],
  ])("the zoom note for %j", (fields, source, note) => {
    expect(punchInsNote(clipStyleOver(fields), source)).toBe(note);
  });

  it("turns the end card back on as the kind last used, a logo card the first time", async () => {
    await loadClipLook();
    const look = clipStyleOver({ logo: "/m/logo.png", endCard: "none" });
    const shown = render(<ExtrasControls look={look} fileHash={null} sourceAspect={16 / 9} />);
    fireEvent.click(screen.getByRole("switch", { name: "End card" }));
    await waitFor(() => expect(sent("set_clip_style").at(-1).style.end_card).toBe("card"));
    shown.rerender(<ExtrasControls look={{ ...look, endCard: "subscribe" }} fileHash={null} sourceAspect={16 / 9} />);
    fireEvent.click(screen.getByRole("switch", { name: "End card" }));
    await waitFor(() => expect(sent("set_clip_style").at(-1).style.end_card).toBe("none"));
    shown.rerender(<ExtrasControls look={{ ...look, endCard: "none" }} fileHash={null} sourceAspect={16 / 9} />);
    fireEvent.click(screen.getByRole("switch", { name: "End card" }));
    await waitFor(() => expect(sent("set_clip_style").at(-1).style.end_card).toBe("subscribe"));
  });

  it("needs a logo for the end card and the corners; pressing the chosen corner again takes the logo off", async () => {
    await loadClipLook();
    const shown = render(<ExtrasControls look={clipStyleOver({ logo: "" })} fileHash={null} sourceAspect={16 / 9} />);
    expect(screen.getByRole("switch", { name: "End card" })).toHaveProperty("disabled", true);
    expect(screen.getByText("Needs a logo")).toBeTruthy();
    expect(screen.getByText(/No logo yet\./)).toBeTruthy();
    expect(within(screen.getByRole("group", { name: "Logo corner" })).getByRole("button", { name: "Top left" })).toHaveProperty("disabled", true);
    shown.rerender(<ExtrasControls look={clipStyleOver({ logo: "/m/logo.png", logoCorner: "top-left" })} fileHash={null} sourceAspect={16 / 9} />);
    expect(screen.getByText(/Press its corner again to take it off\./)).toBeTruthy();
    fireEvent.click(within(screen.getByRole("group", { name: "Logo corner" })).getByRole("button", { name: "Top left" }));
    await waitFor(() => expect(sent("set_clip_style").at(-1).style.logo_corner).toBe("off"));
    fireEvent.click(within(screen.getByRole("group", { name: "Logo corner" })).getByRole("button", { name: "Bottom right" }));
    await waitFor(() => expect(sent("set_clip_style").at(-1).style.logo_corner).toBe("bottom-right"));
  });

  it("offers the video's kit only with two or more kits and an open project", async () => {
    await loadClipLook();
    const shown = render(<ProjectKitChooser fileHash={HASH} />);
    expect(screen.queryByRole("group", { name: "Brand kit for this video" })).toBeNull();
    view = { ...view, brand_kits: [{ id: "k1", name: "Evenings", highlight: "coral" }] };
    forgetClipLook();
    await act(() => loadClipLook());
    setCurrentProject(HASH);
    shown.rerender(<ProjectKitChooser fileHash={null} />);
    expect(screen.queryByRole("group", { name: "Brand kit for this video" })).toBeNull();
    shown.rerender(<ProjectKitChooser fileHash={HASH} />);
    const kits = screen.getByRole("group", { name: "Brand kit for this video" });
    expect(screen.getByText(/changes every video on Main\./)).toBeTruthy();
    fireEvent.click(within(kits).getByRole("button", { name: "Evenings" }));
    await waitFor(() => expect(sent("set_project_kit")).toEqual([{ fileHash: HASH, kit: "k1" }]));
    expect(readClipLook().highlight).toBe("coral");
    expect(await screen.findByText(/changes every video on Evenings\./)).toBeTruthy();
  });
});

describe("the brand-kit manager", () => {
  it.each([
    ["", 0, "Used for every video not given another."],
    ["k1", 0, "Not on any video yet. Choose it in a video's editor, under Extras."],
    ["k1", 1, "On 1 video."],
    ["k1", 3, "On 3 videos."],
  ])("says of kit %j used %s times: %s", (id, used, text) => {
    expect(kitUseText(id, used)).toBe(text);
  });

  it.each([
    [0, "Delete it?"],
    [1, "Delete it? Its video goes back to Main."],
    [2, "Delete it? Its videos go back to Main."],
  ])("asks before deleting a kit on %s videos: %s", (used, question) => {
    expect(deleteQuestion(used, "Main")).toBe(question);
  });

  it("makes, names and deletes a kit; a blank name is ignored and the old one restored", async () => {
    await loadClipLook();
    render(<BrandKitManager />);
    fireEvent.click(screen.getByRole("button", { name: "+ New kit" }));
    await waitFor(() => expect(sent("set_brand_kits")).toHaveLength(1));
    expect(sent("set_brand_kits")[0].kits[0]).toMatchObject({ name: "Brand 2", highlight: "yellow", caption_size: "m" });
    const kits = screen.getByRole("group", { name: "Brand kits" });
    await waitFor(() => expect(within(kits).getByRole("button", { name: "Brand 2" }).getAttribute("aria-pressed")).toBe("true"));
    const name = screen.getByRole("textbox", { name: "Name" }) as HTMLInputElement;
    fireEvent.change(name, { target: { value: "   " } });
    fireEvent.blur(name);
    expect(name.value).toBe("Brand 2");
    expect(sent("set_brand_kits")).toHaveLength(1);
    fireEvent.change(name, { target: { value: "  Evenings " } });
    fireEvent.blur(name);
    await waitFor(() => expect(sent("set_brand_kits").at(-1).kits[0].name).toBe("Evenings"));
    // Cut at 40 characters, never inside one: 39 letters and an emoji are 41 UTF-16 units.
    fireEvent.change(name, { target: { value: `${"k".repeat(39)}😀 and more` } });
    fireEvent.blur(name);
    await waitFor(() => expect(sent("set_brand_kits").at(-1).kits[0].name).toBe(`${"k".repeat(39)}😀`));
    fireEvent.click(screen.getByRole("button", { name: "Delete this kit" }));
    expect(screen.getByText("Delete it?")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Delete" }));
    await waitFor(() => expect(sent("set_brand_kits").at(-1).kits).toEqual([]));
    await waitFor(() => expect(within(kits).getByRole("button", { name: "Main" }).getAttribute("aria-pressed")).toBe("true"));
  });

  it("holds the name field while a new kit is being made, so a name typed then cannot rename the kit shown before", async () => {
    await loadClipLook();
    let answer = () => {};
    const normal = invoke.getMockImplementation()!;
    invoke.mockImplementation((command: string, args: any) =>
      command === "set_brand_kits" ? new Promise((done) => (answer = () => done(normal(command, args)))) : normal(command, args),
    );
    render(<BrandKitManager />);
    fireEvent.click(screen.getByRole("button", { name: "+ New kit" }));
    await waitFor(() => expect(sent("set_brand_kits")).toHaveLength(1));
    const name = screen.getByRole("textbox", { name: "Name" }) as HTMLInputElement;
    expect(name.disabled).toBe(true);
    expect(screen.getByRole("button", { name: "+ New kit" })).toHaveProperty("disabled", true);
    answer();
    const kits = screen.getByRole("group", { name: "Brand kits" });
    await waitFor(() => expect(within(kits).getByRole("button", { name: "Brand 2" }).getAttribute("aria-pressed")).toBe("true"));
    await waitFor(() => expect(name.disabled).toBe(false));
    expect(name.value).toBe("Brand 2");
  });

  it("turns New kit off past twelve kits", async () => {
    view.brand_kits = Array.from({ length: 12 }, (_, i) => ({ id: `k${i}`, name: `Kit ${i}` }));
    await loadClipLook();
    render(<BrandKitManager />);
    expect(screen.getByRole("button", { name: "+ New kit" })).toHaveProperty("disabled", true);
  });

  it("changes the chosen kit's fields, not the clip style", async () => {
    view.brand_kits = [{ id: "k1", name: "Evenings", highlight: "coral" }];
    await loadClipLook();
    const { BrandLook } = await import("./BrandKits");
    render(
      <>
        <BrandKitManager />
        <BrandLook />
      </>,
    );
    fireEvent.click(within(screen.getByRole("group", { name: "Brand kits" })).getByRole("button", { name: "Evenings" }));
    fireEvent.click(within(screen.getByRole("group", { name: "Caption size" })).getByRole("button", { name: "Large" }));
    await waitFor(() => expect(sent("set_brand_kits").at(-1).kits[0].caption_size).toBe("l"));
    expect(sent("set_clip_style")).toHaveLength(0);
    fireEvent.click(within(screen.getByRole("group", { name: "Captions" })).getByRole("button", { name: "Plain captions" }));
    await waitFor(() => expect(sent("set_clip_style").at(-1).style.captions).toBe("plain"));
  });
});

describe("the music picker", () => {
  it.each([
    [{ title: "Calm", mood: "Calm", artist: "Ann" }, false, "Calm"],
    [{ title: "Drive", mood: "", artist: "Bo" }, true, "★ Bo"],
    [{ title: "X", mood: "", artist: "" }, false, "Orvy"],
    [{ title: "Intro", mine: true, mood: "Calm" }, false, "Your track"],
  ])("subtitles %j (favourite %s) %s", (track, favourite, text) => {
    expect(trackSubtitle({ id: "t", path: "/t", ...track } as any, favourite)).toBe(text);
  });

  it.each([
    [{ title: "Calm", artist: "Ann", licence: "CC0" }, "Calm by Ann · CC0, free to post."],
    [{ title: "Drive", artist: "", licence: "CC-BY" }, "Drive · CC-BY, free to post."],
    [{ title: "Drive", licence: "" }, "Use only music you have the rights to post. Your own tracks stay on this computer."],
    [null, "Use only music you have the rights to post. Your own tracks stay on this computer."],
  ])("says of %j: %s", (track, line) => {
    expect(rightsLine(track ? ({ id: "t", path: "/t", ...track } as any) : null)).toBe(line);
  });

  it("lists favourites first without the hidden ones, and says how many are hidden", async () => {
    localStorage.setItem("orvy-editor-prefs", JSON.stringify({ musicFavourites: ["orvy/drive"], musicHidden: ["orvy/calm"] }));
    render(<MusicPicker value={null} onChange={() => {}} />);
    const cards = await screen.findAllByRole("button", { pressed: false });
    expect(cards.map((c) => c.querySelector(".row-title")?.textContent).filter(Boolean)).toEqual(["Drive", "Intro"]);
    expect(screen.getByText("1 hidden, in Style kit")).toBeTruthy();
  });

  it("adds an own track and chooses it; removing the chosen one chooses none", async () => {
    openDialog.mockResolvedValue("/home/me/new.mp3");
    const onChange = vi.fn();
    const shown = render(<MusicPicker value={null} onChange={onChange} />);
    fireEvent.click(await screen.findByRole("button", { name: /Add your own/ }));
    await waitFor(() => expect(onChange).toHaveBeenLastCalledWith(expect.objectContaining({ track: "mine/new.mp3" })));
    expect(sent("add_music")).toEqual([{ path: "/home/me/new.mp3" }]);
    expect(await screen.findByText("New")).toBeTruthy();
    shown.rerender(<MusicPicker value={{ track: "mine/new.mp3" }} onChange={onChange} />);
    const card = screen.getByText("New").closest(".music-card-wrap")!;
    fireEvent.click(within(card as HTMLElement).getByRole("button", { name: "Remove Orvy's copy of this track" }));
    await waitFor(() => expect(onChange).toHaveBeenLastCalledWith(null));
    await waitFor(() => expect(screen.queryByText("New")).toBeNull());
  });

  it("sends null once the track is gone and the voice is back at 100", async () => {
    const onChange = vi.fn();
    render(<MusicPicker value={{ track: null, voice: 80 }} onChange={onChange} />);
    fireEvent.change(await screen.findByRole("slider", { name: "Voice" }), { target: { value: "100" } });
    await waitFor(() => expect(onChange).toHaveBeenCalledTimes(1), { timeout: 2000 });
    expect(onChange).toHaveBeenLastCalledWith(null);
  });

  it("presses parts: from the whole clip only that part, and never none", async () => {
    const onChange = vi.fn();
    const shown = render(<MusicPicker value={{ track: "orvy/calm" }} onChange={onChange} />);
    const parts = await screen.findByRole("group", { name: "Where the music plays" });
    fireEvent.click(within(parts).getByRole("button", { name: "Ending" }));
    expect(onChange).toHaveBeenLastCalledWith(expect.objectContaining({ parts: ["ending"] }));
    shown.rerender(<MusicPicker value={{ track: "orvy/calm", parts: ["ending"] }} onChange={onChange} />);
    fireEvent.click(within(parts).getByRole("button", { name: "Ending" }));
    expect(onChange).toHaveBeenLastCalledWith(expect.objectContaining({ parts: ["ending"] }));
  });

  it("says when the clip's music is no longer here", async () => {
    render(<MusicPicker value={{ track: "orvy/gone" }} onChange={() => {}} />);
    expect(await screen.findByText("This clip's music isn't on this computer any more.")).toBeTruthy();
  });

  it("hands the sound to every clip and says so", async () => {
    const everywhere = vi.fn();
    render(<MusicPicker value={{ track: "orvy/calm", music: 50 }} onChange={() => {}} onUseEverywhere={everywhere} />);
    fireEvent.click(await screen.findByRole("button", { name: "Use this sound on every clip" }));
    expect(everywhere).toHaveBeenCalledWith(expect.objectContaining({ track: "orvy/calm", music: 50 }));
    expect(await screen.findByRole("button", { name: "Every clip has this sound" })).toBeTruthy();
  });
});
