import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const invoke = vi.fn();
vi.mock("../../host/ipc", () => ({ invoke: (...args: unknown[]) => invoke(...args), listen: vi.fn() }));
const openDialog = vi.fn();
vi.mock("../../host", async (original) => ({ ...(await original<object>()), openDialog: (...args: unknown[]) => openDialog(...args) }));

import { Settings } from "./Settings";
import { forgetEditorPrefs } from "../../stores/editorPrefs";
import { forgetClipLook, forgetMusicList } from "../../stores/look";
import { forgetOpenPlatforms } from "../../stores/publishing";

let view: Record<string, any>;
let answers: Record<string, (args: any) => unknown>;
const sent = (command: string) => invoke.mock.calls.filter(([c]) => c === command).map(([, a]) => a);

beforeEach(() => {
  // jsdom lays nothing out, so it has no scrolling.
  Element.prototype.scrollIntoView = () => {};
  localStorage.clear();
  forgetEditorPrefs();
  forgetClipLook();
  forgetMusicList();
  forgetOpenPlatforms();
  invoke.mockReset();
  openDialog.mockReset();
  view = { use_api: false, has_key: false, output_dir: "/home/me/Videos/Orvy", work_dir: "/home/me/.orvy", advanced: {}, clip_style: { format: "9:16", language: "" }, default_pace: "auto" };
  answers = {
    settings: () => view,
    health: () => ({ ffmpeg: true }),
    cache_size: () => 0,
    social_connections: () => [],
    open_platforms: () => [],
    set_clip_style: (args) => ({ ...view, clip_style: args.style }),
    set_preferences: (args) => ({ ...view, default_pace: args.defaultPace ?? view.default_pace }),
  };
  invoke.mockImplementation(async (command: string, args: unknown) => {
    const answer = answers[command];
    if (!answer) throw `Command ${command} not found`;
    return answer(args);
  });
});
afterEach(() => {
  document.body.innerHTML = "";
});

const open = (page?: string) => render(<Settings page={page} dismissSignal={0} running={false} onChange={() => {}} onClose={() => {}} />);
const pageButton = (short: string) => screen.getAllByRole("button").find((b) => b.classList.contains("sheet-page") && b.textContent?.startsWith(short))!;

describe("new projects", () => {
  it("picks what to look for among the kind's choices and keeps it in the default choices", async () => {
    localStorage.setItem("orvy-one-defaults", JSON.stringify({ kind: "sport", kinds: ["sport"] }));
    open("people");
    const pick = await screen.findByRole("group", { name: "Pick" });
    expect(within(pick).getAllByRole("button").map((b) => b.textContent)).toEqual(["The strongest moments", "The action", "The reactions", "Funny bits"].map((t) => t.replace("Funny bits", "The funniest bits")));
    fireEvent.click(within(pick).getByRole("button", { name: "The action" }));
    expect(JSON.parse(localStorage.getItem("orvy-one-defaults")!).focus).toBe("action");
    expect(screen.getByRole("button", { name: /What Orvy looks for/ }).textContent).toContain("Action · balanced");
  });

  it("follows the frame only for cropping shapes; without AI only the words as spoken and the current language", async () => {
    view.clip_style = { format: "16:9", language: "fr" };
    open("clips");
    fireEvent.click(await screen.findByRole("button", { name: /^Clips.+·/ }));
    expect(screen.queryByRole("group", { name: "What the frame follows" })).toBeNull();
    const languages = screen.getByRole("group", { name: "Caption language" });
    expect(within(languages).getAllByRole("button").map((b) => b.textContent)).toEqual(["As spoken", "French"]);
    expect(screen.getByText("Translating needs Orvy AI.")).toBeTruthy();
    fireEvent.click(within(screen.getByRole("group", { name: "Clip shape" })).getByRole("button", { name: "1:1" }));
    const frames = await screen.findByRole("group", { name: "What the frame follows" });
    fireEvent.click(within(frames).getByRole("button", { name: "Whole picture" }));
    await waitFor(() => expect(sent("set_clip_style").at(-1).style.frame).toBe("fit"));
  });

  it("a clip-style change refused shows its sentence on its row, and the choice goes back", async () => {
    view.clip_style = { format: "9:16", language: "" };
    answers.set_clip_style = () => Promise.reject("Error: Orvy couldn't save the settings file.");
    open("clips");
    fireEvent.click(await screen.findByRole("button", { name: /^Clips.+·/ }));
    fireEvent.click(within(screen.getByRole("group", { name: "Clip shape" })).getByRole("button", { name: "1:1" }));
    expect(await screen.findByText("That didn't save. Orvy couldn't save the settings file.")).toBeTruthy();
    await waitFor(() => expect(within(screen.getByRole("group", { name: "Clip shape" })).getByRole("button", { name: /9:16/ }).getAttribute("aria-pressed")).toBe("true"));
  });

  it("sends the moment pace as a preference and opens Brand from the highlight captions", async () => {
    open("length");
    fireEvent.click(await screen.findByRole("button", { name: "Snappy ~1s" }));
    await waitFor(() => expect(sent("set_preferences")).toEqual([{ defaultPace: "snappy" }]));
    expect(screen.getByRole("button", { name: /^Highlights/ }).textContent).toContain("Snappy ~1s");
    fireEvent.click(screen.getByRole("button", { name: "Change the look in Brand" }));
    expect(await screen.findByRole("group", { name: "Captions" })).toBeTruthy();
    expect(screen.getByRole("heading", { name: "Brand kit" })).toBeTruthy();
  });

  it("marks the rows and sections that differ from Orvy's own with the changed dot", async () => {
    answers.set_advanced = (args) => ({ ...view, advanced: args.advanced });
    view.advanced = { lead_in: 0.5 };
    open("people");
    const dotted = (title: string) => !!screen.getAllByText(title, { selector: ".row-title" })[0].querySelector('[title="Changed from Orvy\'s own"]');
    const vary = await screen.findByRole("switch", { name: "New moments each time" });
    expect(dotted("New moments each time")).toBe(false);
    expect(dotted("What Orvy looks for")).toBe(false);
    fireEvent.click(vary);
    await waitFor(() => expect(dotted("New moments each time")).toBe(true));
    expect(dotted("What Orvy looks for")).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: /^Highlights/ }));
    expect(dotted("Highlights")).toBe(true);
    expect(dotted("Extra time before")).toBe(true);
    expect(dotted("Extra time after")).toBe(false);
    fireEvent.click(within(screen.getByRole("group", { name: "Extra time before" })).getByRole("button", { name: "Auto" }));
    await waitFor(() => expect(dotted("Extra time before")).toBe(false));
    expect(dotted("Highlights")).toBe(false);
    expect(dotted("Quality and sound")).toBe(false);
  });

  it("says nothing of a download for listening", async () => {
    open("new");
    await screen.findByRole("switch", { name: "Transcribe speech" });
    expect(document.body.textContent).not.toMatch(/Downloads|460MB/);
  });
});

describe("brand kit", () => {
  it("a chosen logo is sent with a corner, and the rows that need a logo appear", async () => {
    view.clip_style = { logo: "", logoCorner: "off" };
    openDialog.mockResolvedValue("/home/me/logo.png");
    open("brand");
    expect(screen.queryByRole("group", { name: "Logo corner" })).toBeNull();
    fireEvent.click(await screen.findByRole("button", { name: "Choose a logo" }));
    await waitFor(() => expect(sent("set_clip_style").at(-1).style).toMatchObject({ logo: "/home/me/logo.png", logo_corner: "bottom-right" }));
    expect(await screen.findByRole("group", { name: "Logo size" })).toBeTruthy();
    expect(screen.getByText("logo.png")).toBeTruthy();
  });

  it("where no chooser can be shown, the logo's path is typed", async () => {
    view.clip_style = { logo: "", logoCorner: "off" };
    openDialog.mockRejectedValue("Orvy can't show a dialog here: it is running without a window.");
    open("brand");
    fireEvent.click(await screen.findByRole("button", { name: "Choose a logo" }));
    const field = await screen.findByRole("textbox", { name: "Path of the logo picture" });
    screen.getByText("Orvy can't show a dialog here: it is running without a window. Type the picture's path below, or open Orvy in its own window.");
    fireEvent.change(field, { target: { value: "/home/me/logo.png" } });
    fireEvent.submit(field.closest("form")!);
    await waitFor(() => expect(sent("set_clip_style").at(-1).style).toMatchObject({ logo: "/home/me/logo.png", logo_corner: "bottom-right" }));
    await waitFor(() => expect(screen.queryByRole("textbox", { name: "Path of the logo picture" })).toBeNull());
  });

  it("a typed logo is looked for only once the look naming it is answered, so it is not reported missing", async () => {
    view.clip_style = { logo: "", logoCorner: "off" };
    openDialog.mockRejectedValue("Orvy can't show a dialog here: it is running without a window.");
    let answer!: () => void;
    answers.set_clip_style = (args) => new Promise((r) => (answer = () => r({ ...view, clip_style: args.style })));
    open("brand");
    fireEvent.click(await screen.findByRole("button", { name: "Choose a logo" }));
    const field = await screen.findByRole("textbox", { name: "Path of the logo picture" });
    fireEvent.change(field, { target: { value: "/home/me/logo.png" } });
    fireEvent.submit(field.closest("form")!);
    await screen.findByText("logo.png");
    // Asked for now, the picture would be refused: the back end has not granted it yet.
    for (const probe of document.querySelectorAll("img.logo-probe")) fireEvent.error(probe);
    expect(document.querySelector("img.logo-probe")).toBeNull();
    expect(screen.queryByText(/can't find logo.png/)).toBeNull();
    await act(async () => answer());
    const probe = await waitFor(() => document.querySelector("img.logo-probe")!);
    fireEvent.load(probe);
    expect(screen.getByText("logo.png")).toBeTruthy();
    expect(screen.queryByText(/can't find logo.png/)).toBeNull();
    // A logo that truly is gone still says so.
    fireEvent.error(probe);
    await screen.findByText("Orvy can't find logo.png any more. Choose it again.");
  });

  it("a second change made before the first is answered keeps the first", async () => {
    const pending: (() => void)[] = [];
    answers.set_clip_style = (args) => new Promise((r) => pending.push(() => r({ ...view, clip_style: args.style })));
    open("brand");
    fireEvent.click(await screen.findByRole("button", { name: "Plain captions" }));
    fireEvent.click(screen.getByRole("button", { name: "Coral" }));
    await waitFor(() => expect(pending).toHaveLength(2));
    expect(sent("set_clip_style")[1].style).toMatchObject({ captions: "plain", highlight: "coral" });
    await act(async () => pending.forEach((answer) => answer()));
  });

  it("an own colour is added, picked and removed back to yellow", async () => {
    view.clip_style = { highlight: "coral" };
    open("brand");
    fireEvent.click(await screen.findByRole("button", { name: "Add a highlight colour" }));
    const field = screen.getByRole("textbox", { name: "Colour as hex" });
    fireEvent.change(field, { target: { value: "12AB34" } });
    fireEvent.keyDown(field, { key: "Enter" });
    await waitFor(() => expect(sent("set_clip_style").at(-1).style.highlight).toBe("#12ab34"));
    expect(JSON.parse(localStorage.getItem("orvy-editor-prefs")!).highlights).toEqual(["#12ab34"]);
    fireEvent.click(await screen.findByRole("button", { name: "Remove #12ab34" }));
    await waitFor(() => expect(sent("set_clip_style").at(-1).style.highlight).toBe("yellow"));
  });

  it("a shipped colour typed in is sent by its name and not kept as an own colour", async () => {
    open("brand");
    fireEvent.click(await screen.findByRole("button", { name: "Add a highlight colour" }));
    fireEvent.change(screen.getByRole("textbox", { name: "Colour as hex" }), { target: { value: "#7EC487" } });
    fireEvent.click(screen.getByRole("button", { name: "Add colour" }));
    await waitFor(() => expect(sent("set_clip_style").at(-1).style.highlight).toBe("fern"));
    expect(localStorage.getItem("orvy-editor-prefs")).toBeNull();
  });

  it("the preview turns to the end card when one is chosen, and asks for a logo for a logo card", async () => {
    open("brand");
    const preview = await screen.findByRole("group", { name: "A clip in this look" });
    expect(preview.textContent).toContain("WORDS");
    fireEvent.click(within(screen.getByRole("group", { name: "End card" })).getByRole("button", { name: "Logo card" }));
    expect(await screen.findByRole("group", { name: "The end card" })).toBeTruthy();
    expect(screen.getByText("Add a logo to see its card.")).toBeTruthy();
    // Whichever the preview shows, the logo card still lacks its logo.
    fireEvent.click(within(screen.getByRole("group", { name: "What the preview shows" })).getByRole("button", { name: "Clip" }));
    expect(await screen.findByRole("group", { name: "A clip in this look" })).toBeTruthy();
    expect(screen.getByText("Add a logo to see its card.")).toBeTruthy();
    fireEvent.click(within(screen.getByRole("group", { name: "What the preview shows" })).getByRole("button", { name: "Clip" }));
    expect(screen.getByRole("group", { name: "A clip in this look" })).toBeTruthy();
  });
});

describe("style kit", () => {
  it("shows and hides caption styles but never the last one; the status counts them", async () => {
    open("media");
    const styles = await screen.findByRole("group", { name: "Caption styles" });
    expect(pageButton("Style").textContent).toContain("3 styles");
    for (const name of ["Word pop", "Plain", "Bold"]) fireEvent.click(within(styles).getByRole("button", { name: new RegExp(`^${name}`) }));
    expect(within(styles).getByRole("button", { name: /^Bold/ }).getAttribute("aria-pressed")).toBe("true");
    expect(screen.getByText(/1 of 6 in the editors/)).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Back to the first three" }));
    expect(screen.getByText(/3 of 6 in the editors/)).toBeTruthy();
  });

  it("leaves the music out while there is no music list, and lists it when there is", async () => {
    open("media");
    await screen.findByRole("group", { name: "Caption styles" });
    await waitFor(() => expect(sent("music_tracks")).toHaveLength(1));
    expect(screen.queryByRole("list", { name: "Music" })).toBeNull();
  });

  it("where no chooser can be shown, a track's path is typed and added", async () => {
    let tracks: unknown[] = [{ id: "calm", title: "Calm", path: "/m/calm.mp3", mine: false }];
    answers.music_tracks = () => tracks;
    answers.add_music = (args) => {
      tracks = [...tracks, { id: "mine1", title: "Intro", path: args.path, mine: true }];
      return tracks.at(-1);
    };
    openDialog.mockRejectedValue("Orvy can't show a dialog here: it is running without a window.");
    open("media");
    fireEvent.click(await screen.findByRole("button", { name: "Add your own track" }));
    const field = await screen.findByRole("textbox", { name: "Path of the music file" });
    fireEvent.change(field, { target: { value: "/home/me/intro.mp3" } });
    fireEvent.submit(field.closest("form")!);
    await waitFor(() => expect(within(screen.getByRole("list", { name: "Music" })).getAllByRole("listitem")).toHaveLength(2));
    expect(sent("add_music")).toEqual([{ path: "/home/me/intro.mp3" }]);
    expect(screen.queryByRole("textbox", { name: "Path of the music file" })).toBeNull();
  });

  it("stars, hides and removes tracks", async () => {
    let tracks = [
      { id: "calm", title: "Calm", artist: "Orvy", mood: "Calm", licence: "CC0", path: "/m/calm.mp3", mine: false },
      { id: "mine1", title: "Intro", path: "/m/intro.mp3", mine: true },
    ];
    answers.music_tracks = () => tracks;
    answers.remove_music = (args) => {
      tracks = tracks.filter((t) => t.id !== args.id);
      return null;
    };
    open("media");
    const list = await screen.findByRole("list", { name: "Music" });
    expect(within(list).getByText("Calm · Orvy · CC0")).toBeTruthy();
    fireEvent.click(within(list).getAllByRole("button", { name: "Make it a favourite" })[1]);
    expect(within(list).getAllByRole("listitem")[0].textContent).toContain("Intro");
    fireEvent.click(within(list).getAllByRole("button", { name: "Offered in the Sound tab. Hide it" })[1]);
    expect(screen.getByText(/1 of 2 offered in the Sound tab/)).toBeTruthy();
    expect(within(list).getByText("Calm · Orvy · CC0 · hidden")).toBeTruthy();
    fireEvent.click(within(list).getByRole("button", { name: /Remove Orvy's copy/ }));
    await waitFor(() => expect(within(screen.getByRole("list", { name: "Music" })).getAllByRole("listitem")).toHaveLength(1));
    expect(JSON.parse(localStorage.getItem("orvy-editor-prefs")!).musicFavourites).toEqual([]);
  });
});

describe("posting", () => {
  it.each([
    ["nothing connected or open", [], [], "tiktok", "Opens TikTok to post", null],
    ["open for connecting", [], ["tiktok"], "tiktok", "Sends clips to your TikTok drafts, to finish in the app", "Connect"],
    ["Shorts open for connecting", [], ["youtube"], "shorts", "By connecting, you agree to YouTube's Terms of Service.", "Connect"],
    ["connected and renewing", [{ platform: "linkedin", name: "Ada", expiresAt: 0, renews: true }], [], "linkedin", "● Connected as Ada", "Disconnect"],
    ["expired", [{ platform: "facebook", name: "Ada", expiresAt: 1, renews: false }], [], "facebook", "Sign-in expired", "Reconnect"],
    ["X", [], [], "x", "Not yet available", null],
  ])("%s", async (_, connections, openList, key, note, button) => {
    answers.social_connections = () => connections;
    answers.open_platforms = () => openList;
    open("posting");
    const names: Record<string, string> = { tiktok: "TikTok", shorts: "YouTube Shorts", linkedin: "LinkedIn", facebook: "Facebook Reels", x: "X" };
    const row = (await screen.findByRole("switch", { name: `New clips post to ${names[key]}` })).closest("section")!;
    await waitFor(() => expect(row.querySelector(".row-note")!.textContent).toBe(note));
    const buttons = within(row).queryAllByRole("button").filter((b) => b.getAttribute("role") !== "switch" && !b.classList.contains("link"));
    expect(buttons.map((b) => b.textContent)).toEqual(button ? [button] : []);
  });

  it.each([
    ["nothing open, nothing connected", [], [], true],
    ["a platform open", [], ["tiktok"], false],
    ["an account connected", [{ platform: "linkedin", name: "Ada", expiresAt: 0, renews: true }], [], false],
  ])("%s: whether the page says connecting isn't possible, with posting by hand as the way on", async (_, connections, openList, said) => {
    answers.social_connections = () => connections;
    answers.open_platforms = () => openList;
    open("posting");
    await screen.findByRole("switch", { name: "New clips post to TikTok" });
    const sentence = /^Connecting accounts isn't possible right now: .* You can still post by hand: on Post, “Open …” copies a clip's words and shows its file, and “Mark posted” keeps count\.$/;
    if (said) expect((await screen.findByRole("note")).textContent).toMatch(sentence);
    else {
      await waitFor(() => expect(invoke).toHaveBeenCalledWith("open_platforms", {}));
      await new Promise((r) => setTimeout(r, 0));
      expect(screen.queryByText(sentence)).toBeNull();
    }
  });

  it("connecting asks again for the accounts; the page status counts the usable ones", async () => {
    let connections: unknown[] = [];
    answers.social_connections = () => connections;
    answers.open_platforms = () => ["linkedin"];
    answers.connect_platform = () => {
      connections = [{ platform: "linkedin", name: "Ada", expiresAt: Date.now() + 86_400_000, renews: false }];
      return connections[0];
    };
    open("posting");
    expect(pageButton("Posting").textContent).toContain("None");
    const row = (await screen.findByRole("switch", { name: "New clips post to LinkedIn" })).closest("section")!;
    fireEvent.click(await within(row).findByRole("button", { name: "Connect" }));
    await waitFor(() => expect(row.querySelector(".row-note")!.textContent).toMatch(/^● Connected as Ada · until \d+ \w+$/));
    expect(pageButton("Posting").textContent).toContain("1 linked");
  });

  it("a waiting connect can be cancelled and says so", async () => {
    let refuse: (text: string) => void = () => {};
    answers.open_platforms = () => ["tiktok"];
    answers.connect_platform = () => new Promise((_, reject) => (refuse = reject));
    answers.cancel_connect = () => {
      refuse("Cancelled. Nothing was connected.");
      return null;
    };
    open("posting");
    const row = (await screen.findByRole("switch", { name: "New clips post to TikTok" })).closest("section")!;
    fireEvent.click(await within(row).findByRole("button", { name: "Connect" }));
    expect(row.querySelector(".row-note")!.textContent).toBe("Approve in your browser…");
    fireEvent.click(within(row).getByRole("button", { name: "Cancel" }));
    await waitFor(() => expect(row.querySelector(".row-note")!.textContent).toBe("Cancelled. Nothing was connected."));
  });

  it("the switches keep the default destinations and the tags are kept as typed", async () => {
    open("posting");
    fireEvent.click(await screen.findByRole("switch", { name: "New clips post to LinkedIn" }));
    fireEvent.click(screen.getByRole("switch", { name: "New clips post to TikTok" }));
    expect(JSON.parse(localStorage.getItem("orvy-publish-platforms")!)).toEqual(["shorts", "reels", "linkedin"]);
    expect((screen.getByRole("switch", { name: "New clips post to X" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(screen.getByRole("textbox", { name: "Your tags" }), { target: { value: "#show" } });
    expect(localStorage.getItem("orvy-publish-tags")).toBe("#show");
  });
});

describe("this computer", () => {
  it("an empty cache reads Empty, never a lone dash", async () => {
    open("machine");
    await waitFor(() => expect(pageButton("Computer").textContent).toBe("ComputerEmpty"));
    expect(screen.getByText("Temporary files").nextElementSibling!.textContent).toBe("Empty");
  });

  it("Write to Orvy asks for the report from Settings", async () => {
    const asked = vi.fn();
    window.addEventListener("orvy:report", asked);
    open("machine");
    fireEvent.click(await screen.findByRole("button", { name: "Write to Orvy" }));
    window.removeEventListener("orvy:report", asked);
    expect(asked.mock.calls[0][0].detail).toEqual({ where: "Settings" });
  });
});

void act;
