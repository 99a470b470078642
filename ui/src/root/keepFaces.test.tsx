import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const invoke = vi.fn();
vi.mock("../host/ipc", () => ({ invoke: (...args: unknown[]) => invoke(...args), listen: vi.fn(async () => () => {}) }));

import { useNavigation, type Navigation } from "./navigation";
import { Workspace } from "./Workspace";
import { RunTracker } from "../stores/runTracker";
import { forgetClipJob } from "../stores/clipJob";
import { forgetFirstCuts } from "../stores/firstCut";
import { forgetClipLook } from "../stores/look";
import { answerDefaults, projectKey, startProject, type Answers } from "../stores/project";
import { stubPlayback } from "../test/jsdom";

// One video, "aa", whose finding and run are held until the test lets them
// end, with the clip list the finding leaves behind.
function backEnd({ durationS = 60, found = [{ start_s: 5, end_s: 20, kept: false }] } = {}) {
  const sent: [string, any][] = [];
  let list: { clips: unknown[] } | null = null;
  let endFind: () => void = () => {};
  let endRun: (answer: unknown) => void = () => {};
  invoke.mockImplementation(async (cmd: string, args: any) => {
    sent.push([cmd, args]);
    switch (cmd) {
      case "probe_video":
        return { path: args.path, name: "a.mp4", file_hash: "aa", duration_s: durationS };
      case "timeline":
        return { run_id: null, duration_s: durationS, source_file: "/v/a.mp4", segments: [] };
      case "results":
        return { run_id: null, cut_path: null, cut_clips: [], stills: [] };
      case "clips":
        return list ?? { clips: [] };
      case "find_clips":
        await new Promise<void>((r) => (endFind = r));
        list = { clips: found };
        return { ok: true, code: 0, detail: null };
      case "run_pipeline":
        return new Promise((r) => (endRun = r));
      case "cancel_run":
        endRun({ ok: false, code: null, detail: "cancelled" });
        return null;
      case "settings":
        return {};
      case "library":
      case "targets":
      case "cuts_made":
        return [];
      case "media":
        return { ready: false, strip: null, strip_path: null };
      default:
        return null;
    }
  });
  return {
    of: (cmd: string) => sent.filter(([c]) => c === cmd).map(([, a]) => a),
    endFind: () => endFind(),
    endRun: (answer: unknown) => endRun(answer),
    setList: (clips: unknown[]) => (list = { clips }),
  };
}

let nav: Navigation;
function Harness({ tracker }: { tracker: RunTracker }) {
  nav = useNavigation(tracker);
  return nav.project ? <Workspace nav={nav} tracker={tracker} settings={null} onSettingsChange={() => {}} /> : null;
}

const both = (over: Partial<Answers> = {}): Answers => ({ ...answerDefaults(null), make: "both", cutLength: "30s", stills: 6, ...over });
const switcher = () => screen.getByRole("group", { name: "What Keep is about" });
/** The face named `name` once it shows `heading` (a face is drawn anew as its state changes). */
async function faceWith(name: string, heading: string): Promise<HTMLElement> {
  const found = await screen.findByRole("heading", { name: heading });
  const face = found.closest("section")!;
  expect(face.getAttribute("aria-label")).toBe(name);
  return face;
}
const choose = (part: RegExp) => fireEvent.click(within(switcher()).getByRole("button", { name: part }));

let tracker: RunTracker;
beforeEach(() => {
  localStorage.clear();
  invoke.mockReset();
  forgetClipLook();
  forgetClipJob("aa");
  forgetFirstCuts();
  stubPlayback();
  tracker = new RunTracker(undefined, () => () => {});
});
afterEach(() => {
  tracker.dispose();
  document.body.innerHTML = "";
});

describe("Keep's Highlight face while the set-up is made, and after it failed", () => {
  it("shows the finding and then the run with their Stop, the highlight starting without Clips ever shown, and the failure in its own words", async () => {
    const back = backEnd();
    render(<Harness tracker={tracker} />);
    await act(() => nav.openProject("aa", "/v/a.mp4", null, "setup"));
    await act(() => startProject({ fileHash: "aa", paths: ["/v/a.mp4"], answers: both(), aiOn: false, tracker, videoName: "a", kit: null }));
    act(() => nav.setFace("clips"));
    await screen.findByRole("region", { name: "Finding clips" });
    choose(/^Highlight/);

    const face = await faceWith("Highlight", "Not made yet.");
    within(face).getByText("Orvy makes it as soon as the moments are found. Change its scenes here.");
    within(face).getByRole("status", { name: "Finding clips" });
    expect(within(face).getByRole("button", { name: "Stop" })).toBeTruthy();

    await act(async () => back.endFind());
    await waitFor(() => expect(back.of("run_pipeline")).toHaveLength(1));
    expect(back.of("run_pipeline")[0]).toMatchObject({ paths: ["/v/a.mp4"], duration: "30s", stills: 6 });
    const making = await faceWith("Highlight", "Orvy is making it now.");
    within(making).getByText("Its scenes will be here in a moment, to change as you like.");
    within(making).getByRole("status", { name: "Making the highlight" });
    expect(within(making).getByRole("button", { name: "Stop" })).toBeTruthy();
    expect(screen.queryByRole("region", { name: "Keep" })).toBeNull();

    choose(/^Stills/);
    const stills = await faceWith("Stills", "Orvy is making it now.");
    within(stills).getByText("The stills will be here as soon as the highlight is made.");

    await act(async () => back.endRun({ ok: false, code: 1, detail: "No moments to cut." }));
    const stillsFailed = await faceWith("Stills", "It didn't finish.");
    within(stillsFailed).getByText("No moments to cut. Keep a clip and press Make on the clips to try again.");
    choose(/^Highlight/);
    const failed = await faceWith("Highlight", "It didn't finish.");
    const alarm = within(failed).getByRole("alert");
    expect(alarm.textContent).toBe("The highlight could not be made. No moments to cut. Dismiss");
    expect(screen.queryByRole("region", { name: "That did not work" })).toBeNull();
    fireEvent.click(within(alarm).getByRole("button", { name: "Dismiss" }));
    await faceWith("Highlight", "Not made yet.");
    expect(tracker.snapshot.error).toBeNull();
  });

  it("on Clips, a failed highlight says so over the clips", async () => {
    const back = backEnd();
    back.setList([{ start_s: 5, end_s: 20, kept: false }]);
    localStorage.setItem(projectKey("aa"), JSON.stringify({ ...both(), startedAt: 1 }));
    render(<Harness tracker={tracker} />);
    await act(() => nav.openProject("aa", "/v/a.mp4", null, "clips"));
    await screen.findByRole("region", { name: "Keep" });
    await waitFor(() => expect(back.of("run_pipeline")).toHaveLength(1));
    await act(async () => back.endRun({ ok: false, code: 1, detail: "No moments to cut." }));
    const alarm = await within(screen.getByRole("region", { name: "Keep" })).findByRole("alert");
    expect(alarm.textContent).toBe("The highlight could not be made. No moments to cut. Dismiss");
  });
});

describe("Keep while this file's run runs and no clip exists", () => {
  const running = async (durationS: number) => {
    const back = backEnd({ durationS });
    back.setList([]);
    localStorage.setItem(projectKey("aa"), JSON.stringify({ ...both(), startedAt: 1 }));
    render(<Harness tracker={tracker} />);
    await act(() => nav.openProject("aa", "/v/a.mp4", null, "setup"));
    void tracker.start({ summary: "a highlight", fileHash: "aa", paths: ["/v/a.mp4"] });
    act(() => nav.setFace("clips"));
    return back;
  };

  it("shows the run's progress, not that there are no clips yet", async () => {
    await running(60);
    await screen.findByRole("region", { name: "Making the highlight" });
    expect(screen.queryByRole("heading", { name: "No clips yet" })).toBeNull();
    expect(screen.queryByRole("button", { name: "Go to Set up" })).toBeNull();
  });

  it("a video too short for clips keeps saying so, with the run's progress under it", async () => {
    await running(3);
    const keep = await faceWith("Keep", "No clips");
    within(keep).getByText("At 3 seconds, this video is too short for clips: a clip needs at least 5.");
    await within(keep).findByRole("status", { name: "Making the highlight" });
  });
});

describe("Made after this file's run failed", () => {
  it.each([
    ["a run that said nothing has no technical details to open", [], null],
    ["a run's last words open under Technical details", ["reading the video", "ffmpeg gave up"], "reading the video\nffmpeg gave up"],
  ])("%s", async (_what, lines, shown) => {
    const back = backEnd();
    let emit: (event: Record<string, unknown>) => void = () => {};
    const heard = new RunTracker(undefined, (listener) => ((emit = listener as never), () => {}));
    render(<Harness tracker={heard} />);
    await act(() => nav.openProject("aa", "/v/a.mp4", null, "results"));
    const run = heard.start({ summary: "a highlight", fileHash: "aa", paths: ["/v/a.mp4"] });
    await waitFor(() => expect(back.of("run_pipeline")).toHaveLength(1));
    act(() => lines.forEach((message) => emit({ stage: "log", message })));
    await act(async () => {
      back.endRun({ ok: false, code: 1, detail: "Orvy could not read the video." });
      await run;
    });
    const failure = await screen.findByRole("region", { name: "That did not work" });
    within(failure).getByText("Orvy could not read the video.");
    const details = within(failure).queryByRole("button", { name: "Technical details" });
    if (shown === null) expect(details).toBeNull();
    else {
      fireEvent.click(details!);
      expect(failure.querySelector(".run-log")?.textContent).toBe(shown);
    }
    heard.dispose();
  });
});
