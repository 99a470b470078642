import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const invoke = vi.fn();
vi.mock("../host/ipc", () => ({ invoke: (...args: unknown[]) => invoke(...args), listen: vi.fn(async () => () => {}) }));

import { useNavigation, type Navigation } from "./navigation";
import { StepBar, Workspace } from "./Workspace";
import { RunTracker } from "../stores/runTracker";
import { findClipsJob, saveClipsJob } from "../stores/clipJob";
import { forgetClipLook, useClipLook } from "../stores/look";

// The library as the commands see it: two videos that can be read, their
// clip lists, reels named by their members in order, and a project kit.
function library() {
  const lists: Record<string, { clips: Record<string, unknown>[] }> = {};
  const sent: [string, any][] = [];
  let finishJob: (() => void) | null = null;
  invoke.mockImplementation(async (cmd: string, args: any) => {
    sent.push([cmd, args]);
    switch (cmd) {
      case "probe_video": {
        const name = String(args.path).split("/").pop()!;
        return { path: args.path, name, file_hash: name.startsWith("a") ? "aa" : "bb", duration_s: 10 };
      }
      case "reel_identity":
        return `reel:${args.hashes.join("+")}`;
      case "timeline":
        return { run_id: null, duration_s: 20, source_file: "", segments: [] };
      case "clips":
        return lists[args.fileHash] ?? { clips: [] };
      case "find_clips":
        await new Promise<void>((r) => (finishJob = r));
        lists.aa = { clips: [{ start_s: 1, end_s: 20, kept: true }] };
        return { ok: true, code: 0, detail: null };
      case "save_clips":
        await new Promise<void>((r) => (finishJob = r));
        lists.aa = { clips: [{ start_s: 1, end_s: 20, kept: true, saved: { path: "/out/a clip 1.mp4" } }] };
        return { ok: true, code: 0, detail: null };
      case "settings":
        return { clip_style: { highlight: "yellow" }, brand_kits: [{ id: "k1", name: "Shop", highlight: "coral" }], project_kits: { aa: "k1" } };
      case "library":
        return [];
      case "media":
        return { ready: false, strip: null, strip_path: null };
      default:
        return null;
    }
  });
  return { lists, of: (cmd: string) => sent.filter(([c]) => c === cmd).map(([, a]) => a), finishJob: () => finishJob?.() };
}

let nav: Navigation;
function Harness({ tracker }: { tracker: RunTracker }) {
  nav = useNavigation(tracker);
  return nav.project ? (
    <>
      <StepBar nav={nav} tracker={tracker} onDismiss={() => {}} />
      <Workspace nav={nav} tracker={tracker} settings={null} onSettingsChange={() => {}} />
    </>
  ) : null;
}

// The look in effect, as a place outside the project (Settings' Brand page) sees it.
function LookProbe() {
  return <output aria-label="Highlight colour in effect">{String(useClipLook().highlight)}</output>;
}

let tracker: RunTracker;
beforeEach(() => {
  localStorage.clear();
  invoke.mockReset();
  forgetClipLook();
  tracker = new RunTracker({ now: () => 0, every: () => () => {} }, () => () => {});
});
afterEach(() => {
  tracker.dispose();
  document.body.innerHTML = "";
});

describe("a reel's order changed in Set up", () => {
  const openReel = async () => {
    render(<Harness tracker={tracker} />);
    await act(() => nav.openFiles(["/v/a.mp4", "/v/b.mp4"]));
    await act(() => nav.openReel(nav.members!));
    await screen.findByRole("button", { name: "Rearrange" });
  };

  it("Use this order opens the reel of the new order", async () => {
    const lib = library();
    await openReel();
    expect(lib.of("reel_identity")).toEqual([{ hashes: ["aa", "bb"] }]);
    fireEvent.click(screen.getByRole("button", { name: "Rearrange" }));
    fireEvent.click((await screen.findAllByRole("button", { name: "Move later" }))[0]);
    fireEvent.click(screen.getByRole("button", { name: "Use this order" }));
    await waitFor(() => expect(nav.project?.fileHash).toBe("reel:bb+aa"));
    expect(lib.of("reel_identity")).toEqual([{ hashes: ["aa", "bb"] }, { hashes: ["bb", "aa"] }]);
    expect(nav.members!.map((m) => m.fileHash)).toEqual(["bb", "aa"]);
    await screen.findByRole("button", { name: "Rearrange" });
  });

  it("Cancel goes back to Set up with the reel as it was", async () => {
    const lib = library();
    await openReel();
    fireEvent.click(screen.getByRole("button", { name: "Rearrange" }));
    fireEvent.click((await screen.findAllByRole("button", { name: "Move later" }))[0]);
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    await screen.findByRole("button", { name: "Rearrange" });
    expect(screen.queryByRole("button", { name: "Use this order" })).toBeNull();
    expect(lib.of("reel_identity")).toHaveLength(1);
    expect(nav.project?.fileHash).toBe("reel:aa+bb");
  });
});

// Finding clips opens and finishes Keep; saving them opens Made.
it.each([
  ["finding", "Keep", () => findClipsJob(["/v/a.mp4"], "aa", () => {}, null, { listen: () => () => {} })],
  ["saving", "Made", () => saveClipsJob(["/v/a.mp4"], "aa", [1], () => {}, {}, { listen: () => () => {} })],
] as const)("the step bar counts this project's clips again when its %s ends", async (_job, step, start) => {
  const lib = library();
  if (step === "Made") lib.lists.aa = { clips: [{ start_s: 1, end_s: 20, kept: true }] };
  render(<Harness tracker={tracker} />);
  // On Set up, which reads no clip list of its own when a job ends.
  await act(() => nav.openProject("aa", "/v/a.mp4", null, "setup"));
  const button = () => within(screen.getByRole("navigation", { name: "Steps" })).getByRole("button", { name: new RegExp(step) });
  expect(button().classList.contains("is-done")).toBe(false);
  let job!: Promise<void>;
  act(() => void (job = start()));
  await waitFor(() => expect(lib.of("find_clips").length + lib.of("save_clips").length).toBe(1));
  const asked = lib.of("clips").length;
  await act(async () => {
    lib.finishJob();
    await job;
  });
  await waitFor(() => expect(button().classList.contains("is-done")).toBe(true));
  expect(lib.of("clips").length).toBeGreaterThan(asked);
  expect((button() as HTMLButtonElement).disabled).toBe(false);
});

it("leaving the project leaves its kit behind: the main look is in effect again", async () => {
  library();
  localStorage.setItem("orvy-one-project:aa", JSON.stringify({ make: "clips" }));
  render(
    <>
      <LookProbe />
      <Harness tracker={tracker} />
    </>,
  );
  await act(() => nav.openProject("aa", "/v/a.mp4", null, "clips"));
  // Keep's clips face makes the project the look's own: its kit's coral is in effect.
  await waitFor(() => expect(screen.getByRole("status", { name: "Highlight colour in effect" }).textContent).toBe("coral"));
  act(() => nav.goHome());
  await waitFor(() => expect(screen.getByRole("status", { name: "Highlight colour in effect" }).textContent).toBe("yellow"));
});
