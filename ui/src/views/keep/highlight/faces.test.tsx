import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { beforeEach, describe, expect, test, vi } from "vitest";

const invoke = vi.fn();
vi.mock("../../../host/ipc", () => ({ invoke: (...args: unknown[]) => invoke(...args), listen: vi.fn(async () => () => {}) }));

import { KeepRun } from "./KeepRun";
import { RunTracker } from "../../../stores/runTracker";
import { forgetClipLook, projectRunKit, setProjectKit } from "../../../stores/look";
import { answerDefaults, cutsOf, runCuts } from "../../../stores/project";
import { forgetRunViews } from "./useRunView";
import { forgetRecut } from "../../../stores/recut";

type Moment = { id: number; start_s: number; end_s: number; kept: boolean | null; marked: boolean; trimmed: boolean; added: boolean };
type Still = { id: number; time_s: number; path: string; kept: boolean | null; added: boolean };

// The library as the commands see it: a run's moments and stills, changed by
// the edit commands as the back end changes them.
function library() {
  const moments: Moment[] = [
    { id: 1, start_s: 2, end_s: 6, kept: null, marked: false, trimmed: false, added: false },
    { id: 2, start_s: 10, end_s: 14, kept: null, marked: false, trimmed: false, added: false },
    { id: 3, start_s: 20, end_s: 25, kept: false, marked: false, trimmed: false, added: false },
  ];
  const stills: Still[] = [
    { id: 11, time_s: 3, path: "/out/stills/a.jpg", kept: null, added: false },
    { id: 12, time_s: 12, path: "/out/stills/b.jpg", kept: null, added: false },
  ];
  const sent: [string, unknown][] = [];
  const fail: Record<string, string> = {};
  let hold: Promise<void> | null = null;
  let recutHeld: Promise<void> | null = null;
  let needsRecut = false;
  // Reads held: each answers the library as it was when asked, once let go.
  let reads: (() => void)[] | null = null;
  const find = (id: unknown) => moments.find((m) => m.id === id)!;
  invoke.mockImplementation(async (cmd: string, args: any) => {
    if (cmd !== "results" && cmd !== "media" && cmd !== "settings") sent.push([cmd, args]);
    if (hold && cmd !== "results") await hold;
    if (fail[cmd]) throw fail[cmd];
    switch (cmd) {
      case "results": {
        const answer = { run_id: 5, cut_path: "/out/cut.mp4", needs_recut: needsRecut, asked_seconds: 30, cut_clips: moments.map((m) => ({ ...m })), stills: stills.map((s) => ({ ...s })) };
        if (reads) await new Promise<void>((r) => reads!.push(r));
        return answer;
      }
      case "media":
        return { ready: false };
      case "settings":
        return {};
      case "remove_from_cut":
        find(args.id).kept = false;
        return null;
      case "restore_to_cut":
        find(args.id).kept = null;
        return null;
      case "trim_in_cut":
        Object.assign(find(args.id), { start_s: args.startS, end_s: args.endS, trimmed: true });
        return { start_s: args.startS, end_s: args.endS };
      case "remove_still":
        stills.find((s) => s.id === args.id)!.kept = false;
        return null;
      case "restore_still":
        stills.find((s) => s.id === args.id)!.kept = null;
        return null;
      case "restill":
        return { ok: false, code: 1, detail: "No sharper frame of that moment." };
      case "replace_in_cut": {
        // Orvy's next best moment is the one left out.
        find(args.id).kept = false;
        const next = moments.find((m) => m.kept === false && m.id !== args.id)!;
        next.kept = null;
        return next.id;
      }
      case "recut":
        if (recutHeld) await recutHeld;
        return { ok: true, code: 0, detail: null };
      default:
        throw `no ${cmd}`;
    }
  });
  return {
    moments,
    stills,
    sent,
    fail,
    holdReads: () => {
      reads = [];
      return () => {
        const waiting = reads ?? [];
        reads = null;
        waiting.forEach((r) => r());
      };
    },
    /** The highlight has changes to make; its making again waits until let go. */
    holdRecut: () => {
      needsRecut = true;
      let release = () => {};
      recutHeld = new Promise<void>((r) => (release = r));
      return () => {
        recutHeld = null;
        needsRecut = false;
        release();
      };
    },
    holdEdits: () => {
      let release = () => {};
      hold = new Promise<void>((r) => (release = r));
      return () => {
        hold = null;
        release();
      };
    },
  };
}

const show = (part: "highlight" | "stills", fileHash = "h", onMade: () => void = () => {}) =>
  render(
    <KeepRun
      part={part}
      fileHash={fileHash}
      paths={[]}
      project={{ runId: 5, durationS: 60, sourceFile: "/v.mp4", segments: [{ id: 2, transcript: "we went down to the harbour at dawn" }] }}
      chosenRun={null}
      durationS={60}
      sourceAspect={16 / 9}
      settings={null}
      tracker={new RunTracker(undefined, () => () => {})}
      hasClips={false}
      switcher={null}
      onMade={onMade}
      onClips={() => {}}
      onSetUp={() => {}}
    />,
  );

const face = () => screen.getByRole("region", { name: "Highlight" });
const resultsAsked = () => invoke.mock.calls.filter(([cmd]) => cmd === "results").length;

beforeEach(() => {
  invoke.mockReset();
  localStorage.clear();
  forgetClipLook();
  forgetRunViews();
  forgetRecut();
});

describe("the highlight face", () => {
  test("a removal shows before its command answers, and its undo brings the scene back", async () => {
    const lib = library();
    show("highlight");
    await screen.findByRole("heading", { name: "Highlight, 2 scenes" });
    const release = lib.holdEdits();
    fireEvent.click(within(face()).getByRole("button", { name: "Remove" }));
    await screen.findByRole("heading", { name: "Highlight, 1 scene" });
    expect(lib.sent).toEqual([["remove_from_cut", { id: 1 }]]);
    await act(async () => release());
    const undo = await screen.findByRole("button", { name: "Undo drop" });
    fireEvent.click(undo);
    await screen.findByRole("heading", { name: "Highlight, 2 scenes" });
    await waitFor(() => expect(lib.sent.at(-1)).toEqual(["restore_to_cut", { id: 1 }]));
    expect(screen.queryByRole("button", { name: /^Undo/ })).toBeNull();
  });

  test("the side panel follows the highlight: after an undone replace the scene put back, after a removal the next scene", async () => {
    library();
    show("highlight");
    await screen.findByRole("heading", { name: "Highlight, 2 scenes" });
    const side = () => screen.getByRole("complementary", { name: "This scene" });
    const live = (name: string) => !(within(side()).getByRole("button", { name }) as HTMLButtonElement).disabled;
    expect(within(side()).getByText(/^0:02 in the video/)).toBeTruthy();
    fireEvent.click(within(side()).getByRole("button", { name: "Replace" }));
    await within(side()).findByText(/^0:20 in the video/);
    fireEvent.click(await screen.findByRole("button", { name: "Undo replace" }));
    await within(side()).findByText(/^0:02 in the video/);
    await waitFor(() => expect([live("Replace"), live("Remove")]).toEqual([true, true]));

    fireEvent.click(within(side()).getByRole("button", { name: "Remove" }));
    await screen.findByRole("heading", { name: "Highlight, 1 scene" });
    await within(side()).findByText(/^0:10 in the video/);
    expect([live("Replace"), live("Remove"), live("+1s")]).toEqual([true, true, true]);
  });

  test("a failed command shows its sentence, and the view is read again", async () => {
    const lib = library();
    lib.fail.trim_in_cut = "That moment would run into the next one.";
    show("highlight");
    await screen.findByRole("heading", { name: "Highlight, 2 scenes" });
    const before = resultsAsked();
    fireEvent.click(within(face()).getByRole("button", { name: "+1s" }));
    await screen.findByText(/That moment would run into the next one\./);
    expect(resultsAsked()).toBeGreaterThan(before);
    // The screen shows what is stored: the scene's old length.
    expect(within(face()).getByText("0:02 in the video · 4.0s · Picked by Orvy")).toBeTruthy();
    expect(screen.queryByRole("button", { name: /^Undo/ })).toBeNull();
  });

  test("the Add a scene row lists the candidates, and bringing one back sends restore_to_cut", async () => {
    const lib = library();
    show("highlight");
    await screen.findByRole("heading", { name: "Highlight, 2 scenes" });
    fireEvent.click(screen.getByRole("button", { name: "Add a scene" }));
    const row = screen.getByRole("dialog", { name: "Add a scene" });
    fireEvent.click(within(row).getByRole("button", { name: /The moment at 0:20/ }));
    await screen.findByRole("heading", { name: "Highlight, 3 scenes" });
    expect(lib.sent).toEqual([["restore_to_cut", { id: 3 }]]);
    await screen.findByRole("button", { name: "Undo bring back" });
    fireEvent.click(screen.getByRole("button", { name: "Add a scene" }));
    expect(
      within(screen.getByRole("dialog", { name: "Add a scene" })).getByText(
        "Every moment Orvy found is in the highlight. Click the whole video below to add one of your own.",
      ),
    ).toBeTruthy();
  });

  test("the undo of an edit is still there after going to Stills and back", async () => {
    const lib = library();
    const first = show("highlight");
    await screen.findByRole("heading", { name: "Highlight, 2 scenes" });
    fireEvent.click(within(face()).getByRole("button", { name: "Remove" }));
    await screen.findByRole("button", { name: "Undo drop" });
    first.unmount();
    const stills = show("stills");
    await screen.findByRole("heading", { name: "2 of 2 stills kept" });
    stills.unmount();
    show("highlight");
    await screen.findByRole("heading", { name: "Highlight, 1 scene" });
    fireEvent.click(screen.getByRole("button", { name: "Undo drop" }));
    await screen.findByRole("heading", { name: "Highlight, 2 scenes" });
    expect(lib.sent.at(-1)).toEqual(["restore_to_cut", { id: 1 }]);
  });

  test("a first read that fails shows its sentence, not that nothing was made", async () => {
    const lib = library();
    lib.fail.results = "Orvy's library could not be read.";
    show("highlight");
    expect(await screen.findByText("Orvy's library could not be read.")).toBeTruthy();
    expect(screen.queryByText("Not made yet.")).toBeNull();
    delete lib.fail.results;
    fireEvent.click(screen.getByRole("button", { name: "Try again" }));
    await screen.findByRole("heading", { name: "Highlight, 2 scenes" });
  });

  test("a scene's title comes from its words", async () => {
    library();
    show("highlight");
    await screen.findByRole("heading", { name: "Highlight, 2 scenes" });
    expect(screen.getByRole("button", { name: "Scene 2: we went down to the harbour at dawn" })).toBeTruthy();
  });
});

describe("making the highlight again", () => {
  test("one that ends while Stills shows stays there and says so; a Swap meanwhile says it waits", async () => {
    const lib = library();
    const release = lib.holdRecut();
    const onMade = vi.fn();
    const highlight = show("highlight", "h", onMade);
    fireEvent.click(await screen.findByRole("button", { name: /^Make the highlight/ }));
    await waitFor(() => expect(lib.sent.some(([c]) => c === "recut")).toBe(true));
    highlight.unmount();
    show("stills", "h", onMade);
    await screen.findByRole("heading", { name: "2 of 2 stills kept" });
    expect((screen.getByRole("button", { name: "Swap" }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByText("Orvy is making the highlight. Swap, Drop and Keep are ready the moment it is done.")).toBeTruthy();
    await act(async () => release());
    await screen.findByText("The highlight is made again.", { exact: false });
    expect(onMade).not.toHaveBeenCalled();
    expect(screen.getByRole("heading", { name: "2 of 2 stills kept" })).toBeTruthy();
    expect((screen.getByRole("button", { name: "Swap" }) as HTMLButtonElement).disabled).toBe(false);
    fireEvent.click(screen.getByRole("button", { name: "See Made →" }));
    expect(onMade).toHaveBeenCalledTimes(1);
  });

  test("one that ends while the Highlight face shows goes on to Made", async () => {
    const lib = library();
    const release = lib.holdRecut();
    const onMade = vi.fn();
    show("highlight", "h", onMade);
    fireEvent.click(await screen.findByRole("button", { name: /^Make the highlight/ }));
    await screen.findByRole("button", { name: /^Making the highlight…/ });
    await act(async () => release());
    await waitFor(() => expect(onMade).toHaveBeenCalledTimes(1));
    expect(screen.queryByText("The highlight is made again.", { exact: false })).toBeNull();
  });
});

describe("the first make", () => {
  test("uses the AI only when a key is there to use it with", async () => {
    const sent: [string, any][] = [];
    invoke.mockImplementation(async (cmd: string, args: any) => {
      sent.push([cmd, args]);
      if (cmd === "results") return { run_id: 5, cut_path: null, needs_recut: false, cut_clips: [{ id: 1, start_s: 2, end_s: 9, kept: null }], stills: [] };
      if (cmd === "run_pipeline") return { ok: true, code: 0, detail: null };
      if (cmd === "targets" || cmd === "cuts_made") return [];
      if (cmd === "media") return { ready: false };
      return {};
    });
    localStorage.setItem("orvy-one-project:h", JSON.stringify({ make: "cut", cutLength: "30s", stills: 0, describe: "the harbour", startedAt: 1 }));
    render(
      <KeepRun
        part="highlight"
        fileHash="h"
        paths={["/v.mp4"]}
        project={{ runId: 5, durationS: 60, sourceFile: "/v.mp4", segments: [] }}
        chosenRun={null}
        durationS={60}
        sourceAspect={16 / 9}
        settings={{ useApi: true, hasKey: false }}
        tracker={new RunTracker(undefined, () => () => {})}
        hasClips={false}
        switcher={null}
        onMade={() => {}}
        onClips={() => {}}
        onSetUp={() => {}}
      />,
    );
    fireEvent.click(await screen.findByRole("button", { name: /^Make the highlight/ }));
    await waitFor(() => expect(sent.some(([c]) => c === "run_pipeline")).toBe(true));
    expect(sent.find(([c]) => c === "run_pipeline")![1]).toMatchObject({ useApi: false, lookFor: "" });
  });
});

describe("the highlight's look", () => {
  test("choosing the video's kit turns on the kit's logo, bar and end card, and Make sends them with the kit", async () => {
    const lib = library();
    const base = invoke.getMockImplementation()!;
    let kits: Record<string, string> = {};
    const view = () => ({
      clip_style: { logo: "" },
      brand_kits: [{ id: "k1", name: "Shop", logo: "/brand/shop.png", logo_corner: "top-left", progress_bar: true, end_card: "card", highlight: "coral" }],
      project_kits: kits,
    });
    invoke.mockImplementation(async (cmd: string, args: any) => {
      if (cmd === "settings") return view();
      if (cmd === "set_project_kit") {
        kits = { [args.fileHash]: args.kit };
        return view();
      }
      if (cmd === "recut") {
        lib.sent.push([cmd, args]);
        return { ok: true };
      }
      return base(cmd, args);
    });
    show("highlight");
    await screen.findByRole("heading", { name: "Highlight, 2 scenes" });
    fireEvent.click(screen.getByRole("button", { name: /Captions, shape, logo and music/ }));
    fireEvent.click(screen.getByRole("tab", { name: /Extras/ }));
    fireEvent.click(await screen.findByRole("button", { name: "Shop" }));
    await screen.findByRole("tab", { name: /Extras\s*3 on/ });
    expect(screen.getByText("Changed since made")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: /Make the highlight/ }));
    await waitFor(() => expect(lib.sent.some(([c]) => c === "recut")).toBe(true));
    const [, recut] = lib.sent.find(([c]) => c === "recut")!;
    expect(recut).toMatchObject({ runId: 5, kit: "k1", look: { logo: true, progressBar: true, endCard: true } });
  });
});

describe("a kit chosen for the video after its highlight was made", () => {
  // As the clip editor's kit chooser does it: the video's kit changes in the
  // look store, and the highlight, made by the first run with its captions in
  // the main kit's colour, is then in the new kit's look and not made yet.
  test("marks the highlight changed since made, and Make sends the new kit", async () => {
    const lib = library();
    const base = invoke.getMockImplementation()!;
    let kits: Record<string, string> = {};
    const view = () => ({
      clip_style: { highlight: "yellow" },
      brand_kits: [{ id: "k1", name: "Shop", highlight: "coral" }],
      project_kits: kits,
    });
    invoke.mockImplementation(async (cmd: string, args: any) => {
      if (cmd === "settings") return view();
      if (cmd === "targets") return [];
      if (cmd === "set_project_kit") {
        kits = args.kit ? { [args.fileHash]: args.kit } : {};
        return view();
      }
      if (cmd === "recut") {
        lib.sent.push([cmd, args]);
        return { ok: true };
      }
      return base(cmd, args);
    });
    // A video of its own: the looks a page made highlights with are kept for its life.
    // The first run makes the highlight, with bold captions, on the main kit.
    const answers = { ...answerDefaults(null), make: "cut" as const, cutLook: { captions: "bold" } };
    localStorage.setItem("orvy-one-project:v2", JSON.stringify(answers));
    const started: unknown[] = [];
    const tracker = { start: async (record: unknown) => (started.push(record), true), setBusyJob: () => {} };
    await runCuts({ fileHash: "v2", paths: ["/v.mp4"], answers, aiOn: false, videoName: "v", kit: await projectRunKit("v2", null), tracker }, cutsOf(answers), 0);
    expect(started).toHaveLength(1);

    show("highlight", "v2");
    await screen.findByRole("heading", { name: "Highlight, 2 scenes" });
    expect(screen.getByRole("button", { name: /See Made/ })).toBeTruthy();
    expect(screen.queryByText(/not made yet/)).toBeNull();

    await act(async () => void (await setProjectKit("v2", "k1")));
    await screen.findByRole("button", { name: /Make the highlight/ });
    expect(screen.getByText(/Bold captions · not made yet/)).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: /Make the highlight/ }));
    await waitFor(() => expect(lib.sent.some(([c]) => c === "recut")).toBe(true));
    expect(lib.sent.find(([c]) => c === "recut")![1]).toMatchObject({ runId: 5, kit: "k1" });
  });
});

describe("the stills face", () => {
  test("a still dropped shows at once, is sent, and kept again", async () => {
    const lib = library();
    show("stills");
    await screen.findByRole("heading", { name: "2 of 2 stills kept" });
    const release = lib.holdEdits();
    fireEvent.keyDown(window, { key: "x" });
    await screen.findByRole("heading", { name: "1 of 2 stills kept" });
    await act(async () => release());
    expect(lib.sent).toEqual([["remove_still", { id: 11 }]]);
    // The selection moved on to the next still; back to the first, and keep it.
    fireEvent.click(screen.getByRole("button", { name: "Still 1, at 0:03" }));
    fireEvent.click(screen.getByRole("button", { name: "Keep" }));
    await screen.findByRole("heading", { name: "2 of 2 stills kept" });
    await waitFor(() => expect(lib.sent.at(-1)).toEqual(["restore_still", { id: 11 }]));
  });

  test("a read asked before a drop and answered after it leaves the drop shown", async () => {
    const lib = library();
    show("stills");
    await screen.findByRole("heading", { name: "2 of 2 stills kept" });
    // A failed swap reads the run again; that read is held while still 11 is dropped.
    const releaseReads = lib.holdReads();
    fireEvent.click(screen.getByRole("button", { name: "Swap" }));
    await waitFor(() => expect(lib.sent).toEqual([["restill", { stillId: 11 }]]));
    const releaseEdits = lib.holdEdits();
    fireEvent.keyDown(window, { key: "x" });
    await screen.findByRole("heading", { name: "1 of 2 stills kept" });
    await act(async () => releaseReads());
    // The swap is over once its read has answered.
    await screen.findByRole("button", { name: "Swap" });
    expect(screen.getByRole("heading", { name: "1 of 2 stills kept" })).toBeTruthy();
    await act(async () => releaseEdits());
    await waitFor(() => expect(lib.stills[0].kept).toBe(false));
    expect(screen.getByRole("heading", { name: "1 of 2 stills kept" })).toBeTruthy();
  });

  test("a swap the worker could not make shows its words", async () => {
    const lib = library();
    show("stills");
    await screen.findByRole("heading", { name: "2 of 2 stills kept" });
    fireEvent.click(screen.getByRole("button", { name: "Swap" }));
    await screen.findByText(/No sharper frame of that moment\./);
    expect(lib.sent).toEqual([["restill", { stillId: 11 }]]);
    expect(screen.getByRole("button", { name: "Swap" })).toBeTruthy();
  });
});
