import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, test, vi } from "vitest";

const invoke = vi.fn();
vi.mock("../../host/ipc", () => ({ invoke: (...args: unknown[]) => invoke(...args), listen: vi.fn(async () => () => {}) }));

import { describedWord, mentionsPeople, resolutionText, startRefusal, things } from "./sentence";
import { answerDefaults, projectKey, type Answers } from "../../stores/project";
import { SetupView } from "./Setup";
import { RunTracker } from "../../stores/runTracker";
import type { LibraryEntry } from "../../api/answers";

const answers = (over: Partial<Answers> = {}): Answers => ({ ...answerDefaults(null), ...over });

beforeEach(() => {
  localStorage.clear();
  invoke.mockReset();
});

test.each([
  ["the   big reveal", "“the big reveal”"],
  ["when everyone finally sees the new kitchen after months", "“when everyone finally sees…”"],
  ["abcdefghijklmnopqrstuvwxyz0123456789", "“abcdefghijklmnopqrstuvwxyz01…”"],
  ["the moment the cake, falls over onto the floor", "“the moment the cake, falls…”"],
])("own words %j read %s", (text, word) => {
  expect(describedWord(text)).toBe(word);
});

test.each([
  ["the people laughing", true],
  ["only the dog’s tricks", true],
  ["only dogs", true],
  ["no-one talking", true],
  ["the goals", false],
  ["peoples of the world", false],
])("%j mentions people: %s", (text, yes) => {
  expect(mentionsPeople(text)).toBe(yes);
});

test.each([
  [3840, 2160, "4K"],
  [2560, 1440, "1440p"],
  [1080, 1920, "1080p"],
  [1280, 720, "720p"],
  [640, 360, "640×360"],
])("%s×%s reads %s", (w, h, text) => {
  expect(resolutionText(w, h)).toBe(text);
});

test.each([
  [{ make: "both", count: 30, length: "auto", cutLength: "auto", stills: 12 }, 600, ["clips of any length", "a highlight", "12 stills"], [true, true, true]],
  [{ make: "clips", count: 10, length: "30s", cutLength: "60s", stills: 0 }, 600, ["10 clips under 30s", "a 1m highlight", "stills"], [true, false, false]],
  [{ make: "cut", cutLength: "90s", name: "Our wonderful summer holiday", stills: 6 }, 40, ["2 clips of any length", "“Our wonderful summer…”, 30s", "6 stills"], [false, true, true]],
] as const)("the sentence for %j of a %s s video", (over, duration, texts, on) => {
  const list = things(answers(over as Partial<Answers>), duration);
  expect(list.map((t) => t.text)).toEqual(texts);
  expect(list.map((t) => t.on)).toEqual(on);
});

// Clips never overlap, each lasts at least what its length choice allows (15 s
// for any length, 25 s under 30s), a video shorter than that gives one clip of
// itself from 5 s, and none below.
test.each([
  ["a 3 s video", { count: 5 }, 3, false, "clips", false, "At 3 seconds, this video is too short for clips: a clip needs at least 5."],
  ["a 3 s video, clips of an auto count", { count: 30 }, 3, false, "clips", false, "At 3 seconds, this video is too short for clips: a clip needs at least 5."],
  ["a 20 s video", { count: 5 }, 20, false, "1 clip of any length", true, "At 20 seconds, this video has room for 1 clip of any length."],
  ["a 10 s video, an auto count", { count: 30 }, 10, false, "1 clip of any length", true, "At 10 seconds, this video has room for 1 clip of any length."],
  ["a 60 s video, under 30s", { count: 10, length: "30s" }, 60, false, "2 clips under 30s", true, "At 60 seconds, this video has room for 2 clips under 30s."],
  ["a 3 s part of a long video", { count: 5, fromS: 10, toS: 13 }, 600, false, "clips", false, "At 3 seconds, the part of this video used is too short for clips: a clip needs at least 5."],
  ["a 20 s video, clips trimmed to their words", { count: 5 }, 20, true, "5 clips of any length", true, undefined],
  ["a 10 min video", { count: 15 }, 600, false, "15 clips of any length", true, undefined],
] as const)("the clips promised for %s", (_, over, duration, trimmed, text, on, why) => {
  const [clips] = things(answers({ make: "both", length: "auto", ...over } as Partial<Answers>), duration, trimmed);
  expect(clips).toEqual({ key: "clips", text, on, why });
});

// Every thing struck out says why: the kind's default, what the video has, or a choice.
test.each([
  ["a holiday video's clips, by its kind", { kind: "holiday", make: "cut", madeChosen: false }, undefined, 0, "Orvy makes a holiday video into a highlight. Click clips and choose Yes for clips too."],
  ["a podcast's highlight, by its kind", { kind: "podcast", make: "clips", madeChosen: false }, undefined, 1, "Orvy makes a podcast into clips. Click the highlight and choose Yes for one too."],
  ["clips turned off", { kind: "vlog", make: "cut", madeChosen: true }, undefined, 0, "No clips, as chosen."],
  ["a highlight turned off", { kind: "vlog", make: "clips", madeChosen: true }, undefined, 1, "No highlight, as chosen."],
  ["clips, matching a video with a highlight only", { make: "cut", madeChosen: true }, "made", 0, "No clips, as this video has a highlight and no clips yet."],
  ["a highlight, matching a video with clips only", { make: "clips", madeChosen: true }, "made", 1, "No highlight, as this video has clips and no highlight yet."],
  ["stills", { stills: 0 }, undefined, 2, "No stills, as chosen."],
] as const)("%s", (_, over, madeBy, index, off) => {
  const list = things(answers(over as Partial<Answers>), 600, false, madeBy);
  expect(list[index]).toMatchObject({ on: false, off });
  expect(list.filter((t) => t.on).every((t) => t.off === undefined)).toBe(true);
});

test("the start is refused with the first reason that holds", () => {
  expect(startRefusal({ paths: [], present: true, hereBusy: false, anyBusy: false })).toBe("Can't find this video. Reconnect its drive.");
  expect(startRefusal({ paths: ["/v"], present: true, hereBusy: true, anyBusy: true })).toBe("Already working on this video.");
  expect(startRefusal({ paths: ["/v"], present: true, hereBusy: false, anyBusy: true })).toBe("Busy with another video.");
  expect(startRefusal({ paths: ["/v"], present: true, hereBusy: false, anyBusy: false })).toBeNull();
});

describe("the set-up view", () => {
  const calls: { cmd: string; args: any }[] = [];
  const backEnd = (clips: unknown = null, targets: number[] = []) =>
    invoke.mockImplementation(async (cmd: string, args: any) => {
      calls.push({ cmd, args });
      switch (cmd) {
        case "clips":
          return clips;
        case "targets":
          return targets.map((id) => ({ id, class: "person", t_s: 12, thumb: null, on_screen_s: 4, spans: [[10, 14]], matched: 0 }));
        case "people_scan":
          return { state: "done", scanned: 1 };
        case "guess_kind":
          return { guess: "sport" };
        case "media":
          return { ready: true, strip: null };
        case "restore_recents":
        case "people_gallery":
          return [];
        case "run_pipeline":
          return { ok: true, code: 0, detail: null };
        default:
          throw `no ${cmd}`;
      }
    });

  const show = (durationS = 40, settings: Record<string, unknown> = { useApi: true, hasKey: true }, entry: LibraryEntry | null = null) => {
    const tracker = new RunTracker(undefined, () => () => {});
    const onStarted = vi.fn();
    render(
      <SetupView
        fileHash="h"
        paths={["/v/game.mp4"]}
        info={null}
        durationS={durationS}
        entry={entry}
        members={1}
        hasCut={false}
        settings={settings}
        tracker={tracker}
        onSettingsChange={() => {}}
        onStarted={onStarted}
      />,
    );
    return { tracker, onStarted };
  };

  beforeEach(() => {
    calls.length = 0;
  });

  test("a reel of several videos offers Rearrange; a single video does not", async () => {
    backEnd();
    const rearrange = vi.fn();
    const props = { fileHash: "h", paths: ["/v/a.mp4", "/v/b.mp4"], info: null, durationS: 40, entry: null, hasCut: false, settings: null, onSettingsChange: () => {}, onStarted: () => {} };
    const { unmount } = render(<SetupView {...props} members={2} tracker={new RunTracker(undefined, () => () => {})} onRearrange={rearrange} />);
    fireEvent.click(await screen.findByRole("button", { name: "Rearrange" }));
    expect(rearrange).toHaveBeenCalledTimes(1);
    expect(screen.getByText(/2 videos/)).toBeTruthy();
    unmount();
    render(<SetupView {...props} members={1} tracker={new RunTracker(undefined, () => () => {})} />);
    await screen.findByText(/Stays on this computer/);
    expect(screen.queryByRole("button", { name: "Rearrange" })).toBeNull();
  });

  test("guesses the kind, clamps a stored 90s to a 40 s video and starts one run with it", async () => {
    backEnd();
    const { onStarted } = show(40, { useApi: true, hasKey: true, defaultLength: "90s" });
    await screen.findByRole("button", { name: "sports or action video" });
    fireEvent.click(screen.getByRole("button", { name: "a 30s highlight" }));
    const drawer = screen.getByRole("group", { name: "The highlight" });
    const mockup = screen.getByRole("complementary", { name: "What you'll get" });
    expect(mockup.textContent).toContain("Orvy sets the pace, joined with fades");
    fireEvent.click(screen.getByRole("button", { name: "cuts" }));
    expect(mockup.textContent).toContain("Orvy sets the pace, joined with cuts");
    for (const label of ["1m", "1m 30s", "3m"]) expect((screen.getByRole("button", { name: label }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "No" }));
    expect(drawer.textContent).toContain("Orvy needs clips or a highlight to make.");
    fireEvent.click(screen.getByRole("button", { name: /stills$/ }));
    fireEvent.click(screen.getByRole("button", { name: "No" }));
    fireEvent.click(screen.getByRole("button", { name: "Find the moments" }));
    expect(onStarted).toHaveBeenCalled();
    await waitFor(() => expect(calls.some((c) => c.cmd === "run_pipeline")).toBe(true));
    const run = calls.find((c) => c.cmd === "run_pipeline")!.args;
    expect(run).toMatchObject({ paths: ["/v/game.mp4"], preset: "action", duration: "30s", stills: 0, noCut: false, at: "", fileHash: "h" });
    expect(JSON.parse(localStorage.getItem(projectKey("h"))!)).toMatchObject({ kind: "sport", make: "cut" });
  });

  test("a start that came to nothing (no clip list, no run) is offered again; a clip list that found none is not", async () => {
    localStorage.setItem(projectKey("h"), JSON.stringify({ ...answers({ make: "clips" }), startedAt: 1 }));
    backEnd(null);
    show(40);
    await screen.findByText("This stopped before anything was made. Start it again, or change a choice first.");
    screen.getByRole("button", { name: "Start again" });
  });

  test("a 3 s video promises no clips, says why, and shows none to come", async () => {
    backEnd();
    localStorage.setItem("orvy-one-defaults", JSON.stringify({ kind: "podcast", kinds: ["podcast"], make: "both", madeChosen: true, count: 5, focus: "" }));
    show(3);
    const clips = await screen.findByRole("button", { name: "clips" });
    expect(clips.className).toContain("is-off");
    const why = "At 3 seconds, this video is too short for clips: a clip needs at least 5.";
    screen.getByText(why, { selector: ".setup-hint" });
    expect(document.querySelector(".setup-sentence")!.textContent).not.toMatch(/\d+ clips/);
    expect(document.querySelectorAll(".mock-clip")).toHaveLength(0);
    fireEvent.click(clips);
    screen.getByText(why, { selector: ".drawer-note" });
  });

  test("an 8 s video whose kind makes a highlight strikes its clips out and says why", async () => {
    backEnd();
    show(8);
    // The guess (a sports video) makes a highlight and no clips.
    const clips = await screen.findByRole("button", { name: "1 clip of any length" });
    await waitFor(() => expect(clips.className).toContain("is-off"));
    const why = "Orvy makes a sports or action video into a highlight. Click clips and choose Yes for clips too.";
    expect(clips.title).toBe(why);
    fireEvent.click(clips);
    screen.getByText(why, { selector: ".drawer-note" });
  });

  test("the clips drawer names its caption choices in words, not their stored values", async () => {
    backEnd();
    show(600, { useApi: true, hasKey: true });
    fireEvent.click(await screen.findByRole("button", { name: /clips of any length$/ }));
    const row = screen.getByText("Captions", { selector: ".drawer-row > .label" }).parentElement!;
    expect([...row.querySelectorAll("button")].map((b) => b.textContent)).toEqual(["bold", "word pop", "plain", "none"]);
  });

  test("a run cut short by Orvy's end is offered again, saying why", async () => {
    backEnd();
    const entry: LibraryEntry = {
      fileHash: "h", name: "game.mp4", fileName: "game.mp4", durationS: 40, present: true, sourceFile: "/v/game.mp4", lastSeen: null,
      madeCut: false, cutSeconds: null, stillCount: 0, runCount: 0, pendingVerdicts: 0, strip: null, stripPath: null, stoppedRun: true,
    };
    const { onStarted } = show(40, { useApi: true, hasKey: true }, entry);
    screen.getByText("Orvy was closed before this was finished, so it stopped partway. Start it again, or change a choice first.");
    fireEvent.click(await screen.findByRole("button", { name: "Start again" }));
    expect(onStarted).toHaveBeenCalled();
    await waitFor(() => expect(calls.some((c) => c.cmd === "run_pipeline" || c.cmd === "find_clips")).toBe(true));
  });

  test("a clip list that asked for a kind opens with it, making what exists", async () => {
    backEnd({ clips: [{ startS: 0, endS: 5 }], asked: { kind: "podcast" } });
    show(600);
    await screen.findByRole("button", { name: "podcast" });
    await screen.findByRole("button", { name: "Find new clips" });
    const cut = screen.getByRole("button", { name: "a highlight" });
    expect(cut.className).toContain("is-off");
    expect(cut.title).toBe("No highlight, as this video has clips and no highlight yet.");
    fireEvent.click(cut);
    screen.getByText("No highlight, as this video has clips and no highlight yet.", { selector: ".drawer-note" });
    // Chosen now: the reason is the choice.
    fireEvent.click(screen.getByRole("button", { name: "No" }));
    expect(cut.title).toBe("No highlight, as chosen.");
  });

  test("no comma or full stop of the sentence can start a line: each stays with its word", async () => {
    backEnd();
    show(600);
    await screen.findByRole("button", { name: "sports or action video" });
    const sentence = document.querySelector(".setup-sentence")!;
    const loose = [...sentence.childNodes].filter((n) => n.nodeType === Node.TEXT_NODE && /^\s*[,.]/.test(n.textContent ?? ""));
    expect(loose).toEqual([]);
    const glued = [...sentence.querySelectorAll(".say-glue")].map((g) => [g.firstElementChild?.tagName, g.textContent?.slice(-1)]);
    expect(glued).toEqual([
      ["BUTTON", ","],
      ["BUTTON", ","],
      ["BUTTON", ","],
      ["BUTTON", "."],
    ]);
  });

  test("the preview's bar is in the footer, with the one length text, and a press on the picture hides it", async () => {
    backEnd();
    show(250.6);
    fireEvent.click(await screen.findByRole("button", { name: "Preview the video" }));
    const foot = document.querySelector(".setup-foot")!;
    const hide = screen.getByRole("button", { name: /^Hide the video/ });
    expect(foot.contains(hide)).toBe(true);
    expect(hide.textContent).toBe("Hide the video · 0:00 / 4:10");
    expect(foot.textContent).toContain("4m 10s · Stays on this computer");
    fireEvent.click(screen.getByLabelText("The video"));
    await screen.findByRole("button", { name: "Preview the video" });
  });

  test("own words about people with a highlight on warn that words can't pick faces", async () => {
    backEnd();
    show(600);
    fireEvent.click(await screen.findByRole("button", { name: "the strongest moments" }));
    fireEvent.change(screen.getByRole("textbox", { name: "What to look for, in your own words" }), { target: { value: "the people dancing" } });
    screen.getByText("Words can't pick faces. Use Featuring above.");
    expect(screen.getByRole("button", { name: "“the people dancing”" })).toBeTruthy();
  });

  test.each([
    { what: "nobody picked", targets: [], noPeople: false, make: "cut", says: "featuring anyone," },
    { what: "no people wanted", targets: [], noPeople: true, make: "cut", says: "featuring no people," },
    { what: "one picked and named", targets: [5], noPeople: false, make: "cut", says: "featuring Sam," },
    { what: "clips only", targets: [5], noPeople: false, make: "clips", says: null },
  ])("the sentence with $what", async ({ targets, noPeople, make, says }) => {
    localStorage.setItem("orvy-one-names:h", JSON.stringify({ t5: "Sam" }));
    localStorage.setItem(projectKey("h"), JSON.stringify({ kind: "sport", make, noPeople }));
    backEnd(null, targets);
    show(600);
    const sentence = document.querySelector(".setup-sentence")!;
    if (says) await waitFor(() => expect(sentence.textContent).toContain(says));
    else await waitFor(() => expect(calls.some((c) => c.cmd === "targets")).toBe(true));
    if (!says) expect(sentence.textContent).not.toContain("featuring");
  });

  test("the people picked, how much of them and the arrow reach the run", async () => {
    localStorage.setItem(projectKey("h"), JSON.stringify({ kind: "sport", make: "cut", cutShape: "16:9" }));
    backEnd(null, [5]);
    show(600);
    const cast = await screen.findByRole("button", { name: "the person at 0:12" });
    fireEvent.click(cast);
    const drawer = screen.getByRole("group", { name: "Who is it about?" });
    // The people row's code comes with the drawer's first opening.
    expect((await screen.findByRole("checkbox", { name: "Feature The person at 0:12" })).getAttribute("aria-checked")).toBe("true");
    fireEvent.click(screen.getByRole("button", { name: "Only them" }));
    fireEvent.click(screen.getByRole("button", { name: "Over them" }));
    expect(drawer.textContent).toContain("The arrow is only drawn on a highlight made as shot. This one is wide 16:9.");
    fireEvent.click(screen.getByRole("button", { name: "Find the moments" }));
    await waitFor(() => expect(calls.some((c) => c.cmd === "run_pipeline")).toBe(true));
    expect(calls.find((c) => c.cmd === "run_pipeline")!.args).toMatchObject({ targets: [5], featuring: "only", mark: true, format: "16:9" });
  });
});
