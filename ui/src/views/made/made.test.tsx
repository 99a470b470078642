import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, test, vi } from "vitest";

const invoke = vi.fn();
vi.mock("../../host/ipc", () => ({ invoke: (...args: unknown[]) => invoke(...args), listen: vi.fn(async () => () => {}) }));

import { MadeView, runNotes } from "./Made";
import { RatingQueue, reasonsAfter, reasonsOffered } from "./Rating";
import { RunTracker } from "../../stores/runTracker";
import { forgetClipLook } from "../../stores/look";
import { RunProgress } from "./Progress";
import type { ProgressEvent } from "../../api/events";

beforeEach(() => {
  invoke.mockReset();
  forgetClipLook();
});

test.each([
  [{ askedSeconds: 60, choseSeconds: 45 }, ["Shorter than the 1m 00s asked for. Mark more moments in Keep to lengthen it."]],
  [{ askedSeconds: 60, choseSeconds: 50 }, []],
  [{ askedSeconds: 20, choseSeconds: 16 }, []],
  // The run pulled two of its own (one of them dropped since); the one swapped in is not the run's.
  [{ stillsAsked: 12, stills: [{ id: 1, timeS: 1, path: "/s/1.jpg" }, { id: 2, timeS: 2, path: "/s/2.jpg", added: true }, { id: 3, timeS: 3, path: "/s/3.jpg", kept: false }] }, ["2 of 12 stills; the rest weren't sharp enough."]],
  // Every still asked was pulled: one the user dropped is no shortfall of sharpness.
  [{ stillsAsked: 3, stills: [1, 2, 3].map((id) => ({ id, timeS: id, path: `/s/${id}.jpg`, kept: id !== 2 })) }, []],
])("a run of %j notes %j", (r, notes) => {
  expect(runNotes({ runId: 1, cutPath: "/c.mp4", ...r })).toEqual(notes);
});

test.each([
  [5, 4, ["found_good"], ["found_good"]],
  [4, 3, ["found_good"], []],
  [2, 1, ["short"], ["short"]],
  [null, 5, [], []],
])("from %s to %s the reasons %j become %j", (old, next, reasons, kept) => {
  expect(reasonsAfter(old, next, reasons)).toEqual(kept);
});

test.each([
  ["a run with stills", 5, true, [], ["right_length", "found_good", "clean_cuts", "stills_usable"]],
  ["a run without stills says nothing of them", 4, false, [], ["right_length", "found_good", "clean_cuts"]],
  ["unless the reason was chosen before", 4, false, ["stills_usable"], ["right_length", "found_good", "clean_cuts", "stills_usable"]],
  ["what went wrong", 2, false, [], ["short", "long", "missed", "padded", "bounds"]],
])("reasons offered for %s", (_, rating, hasStills, chosen, keys) => {
  expect(reasonsOffered(rating, hasStills, chosen).map((r) => r.key)).toEqual(keys);
});

test("ratings are sent one after another, in order, a failure not stopping the next", async () => {
  const sent: (number | null)[] = [];
  let release: () => void = () => {};
  const gate = new Promise<void>((r) => (release = r));
  const queue = new RatingQueue(async (rating) => {
    if (rating === 3) await gate;
    sent.push(rating);
    if (rating === 3) throw "no";
  });
  const a = queue.push(3, []);
  const b = queue.push(5, []);
  await Promise.resolve();
  expect(sent).toEqual([]);
  release();
  expect(await a).toBe(false);
  expect(await b).toBe(true);
  expect(sent).toEqual([3, 5]);
});

describe("the made view", () => {
  const cut = {
    runId: 7,
    fileHash: "h",
    sourceFile: "/v/trip.mp4",
    name: "trip (2)",
    sourceName: "trip.mp4",
    madeAt: "2026-01-02T10:00:00+00:00",
    cutPath: "/out/trip/trip.mp4",
    cutWrittenMs: 5,
    outputDir: "/out/trip",
    present: true,
    cutSeconds: 31,
    stillCount: 2,
    posterPath: "/out/trip/stills/1.jpg",
    forgotten: false,
  };
  let rated: unknown[];
  const backEnd = (over: Record<string, (args: any) => unknown> = {}) => {
    rated = [];
    invoke.mockImplementation(async (cmd: string, args: any) => {
      if (over[cmd]) return over[cmd](args);
      switch (cmd) {
        case "clips":
          return { clips: [{ startS: 3, endS: 12, title: "The splash", kept: true, saved: { path: "/out/trip/Clips/splash.mp4", at: "2026-01-03T00:00:00Z" } }] };
        case "results":
          return { run_id: 7, cut_path: cut.cutPath, stills: [{ id: 1, time_s: 1, path: "/s/1.jpg" }], user_rating: null, user_reasons: [], output_dir: "/out/trip" };
        case "cuts_made":
          return [{ run_id: 7, file_hash: "h", source_file: cut.sourceFile, name: cut.name, source_name: cut.sourceName, made_at: cut.madeAt, cut_path: cut.cutPath, cut_written_ms: 5, output_dir: cut.outputDir, present: true, cut_seconds: 31, still_count: 2, poster_path: cut.posterPath, forgotten: false }];
        case "rate_run":
          rated.push(args);
          return null;
        default:
          throw `no ${cmd}`;
      }
    });
  };

  let kept: string[] = [];
  const show = (hasCut = true) =>
    render(
      <MadeView
        fileHash="h"
        tracker={new RunTracker(undefined, () => () => {})}
        hasCut={hasCut}
        chosenRun={null}
        sourceName="trip.mp4"
        onSetUp={() => {}}
        onRefresh={() => {}}
        onKeep={() => kept.push("keep")}
      />,
    );

  test("lists the clip, the highlight and the stills, and rates the highlight", async () => {
    backEnd();
    show();
    await screen.findByRole("heading", { name: "Made 3" });
    screen.getByRole("article", { name: "The splash" });
    screen.getByRole("article", { name: "Highlight cut (2)" });
    screen.getByRole("article", { name: "1 still" });
    fireEvent.click(screen.getByRole("button", { name: "How did Orvy do?" }));
    fireEvent.click(screen.getByRole("button", { name: "5: Nailed it" }));
    await screen.findByText(/Thanks. Saved on this computer./);
    fireEvent.click(screen.getByRole("button", { name: "Right length" }));
    fireEvent.click(screen.getByRole("button", { name: "4: Mostly right" }));
    fireEvent.click(screen.getByRole("button", { name: "3: About half right" }));
    await waitFor(() => expect(rated).toHaveLength(4));
    expect(rated).toEqual([
      { runId: 7, rating: 5, reasons: [] },
      { runId: 7, rating: 5, reasons: ["right_length"] },
      { runId: 7, rating: 4, reasons: ["right_length"] },
      { runId: 7, rating: 3, reasons: [] },
    ]);
  });

  test("a clip with a poster is labelled with the shape of its file, not As shot", async () => {
    backEnd({
      clips: () => ({
        clips: [{ startS: 3, endS: 12, title: "The splash", kept: true, poster: { path: "/p/splash.jpg", cx: 0.5 }, saved: { path: "/out/trip/Clips/splash.mp4" } }],
      }),
      settings: () => ({ clip_style: { format: "source" } }),
    });
    show();
    const tile = await screen.findByRole("article", { name: "The splash" });
    // Until the file is read, the project's shape (here As shot) stands in.
    await waitFor(() => expect(tile.textContent).toContain("As shot · 9.0s"));
    const video = tile.querySelector("video")!;
    Object.defineProperty(video, "videoWidth", { value: 1080 });
    Object.defineProperty(video, "videoHeight", { value: 1920 });
    fireEvent(video, new Event("loadedmetadata"));
    await waitFor(() => expect(tile.textContent).toContain("9:16 · 9.0s"));
    expect(tile.querySelector("img")).not.toBeNull();
  });

  test("a rating that does not save asks to press again", async () => {
    backEnd({ rate_run: () => Promise.reject("A rating runs from 1 to 5.") });
    show();
    fireEvent.click(await screen.findByRole("button", { name: "How did Orvy do?" }));
    fireEvent.click(screen.getByRole("button", { name: "2: A few good ones" }));
    await screen.findByText("That did not save. Press it again?");
  });

  test("with clips but no highlight run, only the clips show and their folder is revealed", async () => {
    backEnd({ reveal: (args) => (rated.push(args), null) });
    show(false);
    await screen.findByRole("heading", { name: "Made 1" });
    fireEvent.click(screen.getByRole("button", { name: "Show in folder" }));
    await waitFor(() => expect(rated).toEqual([{ path: "/out/trip", nearest: true }]));
    expect(invoke.mock.calls.some(([cmd]) => cmd === "results")).toBe(false);
  });

  test.each([
    ["the note of changes not made yet", true, "Make it again on Keep"],
    ["the shown cut's Edit", false, "Edit"],
  ])("%s leads to Keep", async (_, needsRecut, button) => {
    backEnd({
      results: () => ({ run_id: 7, cut_path: cut.cutPath, needs_recut: needsRecut, stills: [], user_rating: null, user_reasons: [], output_dir: "/out/trip" }),
    });
    kept = [];
    show();
    await screen.findByRole("article", { name: "Highlight cut (2)" });
    expect(screen.queryByRole("button", { name: "Make it again on Keep" }) !== null).toBe(needsRecut);
    fireEvent.click(await screen.findByRole("button", { name: button }));
    expect(kept).toEqual(["keep"]);
  });
});

describe("run progress", () => {
  const following = () => {
    let emit: (event: ProgressEvent) => void = () => {};
    const tracker = new RunTracker(undefined, (listener) => ((emit = listener), () => {}));
    invoke.mockImplementation(() => new Promise(() => {}));
    void tracker.start({ summary: "a highlight", fileHash: "h", paths: ["/v/trip.mp4"] });
    render(<RunProgress tracker={tracker} />);
    return (event: ProgressEvent) => act(() => emit(event));
  };

  test("once the cut is ready it plays in place while the rest of the video is heard quietly", () => {
    const emit = following();
    emit({ stage: "stills", fraction: 0.5 });
    expect(screen.getByRole("status").textContent).toMatch(/^Pulling stills/);
    expect(screen.queryByRole("heading", { name: "Your highlight is ready" })).toBeNull();

    emit({ stage: "ready", fraction: 1, cut_path: "/out/Trip/cut.mp4", stills_dir: null, run_id: 3 });
    screen.getByRole("heading", { name: "Your highlight is ready" });
    expect((screen.getByLabelText("The highlight") as HTMLVideoElement).src).toContain("cut.mp4");
    expect(screen.getByRole("status").textContent).toBe("Hearing the rest of the video · 0%");
    expect(screen.queryByRole("img", { name: /percent/ })).toBeNull();

    emit({ stage: "transcribe", fraction: 0.42 });
    expect(screen.getByRole("status").textContent).toBe("Hearing the rest of the video · 42%");
    screen.getByRole("button", { name: "Stop listening" });
  });

  test("a run that ends ready with no cut keeps the ring", () => {
    const emit = following();
    emit({ stage: "ready", fraction: 1, cut_path: null, stills_dir: "/out/Trip/stills", run_id: 3 });
    expect(screen.queryByRole("heading", { name: "Your highlight is ready" })).toBeNull();
    screen.getByRole("img", { name: /percent/ });
    expect(screen.getByRole("status").textContent).toMatch(/^Hearing the rest of the video/);
  });
});
