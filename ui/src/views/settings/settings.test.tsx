import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const invoke = vi.fn();
vi.mock("../../host/ipc", () => ({ invoke: (...args: unknown[]) => invoke(...args), listen: vi.fn() }));

import { openingPage, Settings } from "./Settings";
import { advancedOf, typedSeconds } from "./advanced";

const view = { use_api: true, has_key: false, show_recents: true, output_dir: "/home/me/Videos/Orvy", work_dir: "/home/me/.orvy", advanced: { quality: "high", enabled: true }, clip_style: {} };
let answers: Record<string, (args: any) => unknown>;

beforeEach(() => {
  localStorage.clear();
  invoke.mockReset();
  answers = {
    settings: () => view,
    health: () => ({ ffmpeg: true }),
    cache_size: () => 0,
    watch_state: () => ({ folder: null, present: false }),
    mcp_setup: () => ({ server: true, claudeDesktop: false }),
  };
  invoke.mockImplementation(async (command: string, args: unknown) => {
    const answer = answers[command];
    if (!answer) throw `no ${command}`;
    return answer(args);
  });
});
afterEach(() => {
  document.body.innerHTML = "";
});

const open = (page?: string) =>
  render(<Settings page={page} dismissSignal={0} running={false} onChange={() => {}} onClose={() => {}} />);

describe("settings", () => {
  it("where no chooser can be shown, the output and watch folders take a typed path", async () => {
    const NO_WINDOW = "Orvy can't show a dialog here: it is running without a window.";
    answers["host:dialog_open"] = () => {
      throw NO_WINDOW;
    };
    answers.set_preferences = (args) => ({ ...view, output_dir: args.outputDir ?? view.output_dir });
    answers.set_watch_folder = (args) => ({ folder: args.folder, present: true });
    open();
    const change = await screen.findByRole("button", { name: "Change" });
    fireEvent.click(change);
    const saveIn = await screen.findByRole("textbox", { name: "Path of the folder to save in" });
    screen.getByText(`${NO_WINDOW} Type the folder's path below, or open Orvy in its own window.`);
    fireEvent.change(saveIn, { target: { value: "Videos/Made" } });
    screen.getByText("Orvy needs the whole path, starting with / (such as /home/you/Videos/trip.mp4).");
    fireEvent.change(saveIn, { target: { value: "/home/me/Made" } });
    fireEvent.submit(saveIn.closest("form")!);
    await waitFor(() => expect(screen.queryByRole("textbox", { name: "Path of the folder to save in" })).toBeNull());
    expect(invoke).toHaveBeenCalledWith("set_preferences", { outputDir: "/home/me/Made" });

    fireEvent.click(screen.getByRole("button", { name: "Choose" }));
    const watch = await screen.findByRole("textbox", { name: "Path of the folder to watch" });
    fireEvent.change(watch, { target: { value: "/home/me/Incoming" } });
    fireEvent.submit(watch.closest("form")!);
    await screen.findByText("/home/me/Incoming");
    expect(invoke).toHaveBeenCalledWith("set_watch_folder", { folder: "/home/me/Incoming" });
  });

  it("says why a stored output folder is passed over, beside the folder in use", async () => {
    const why = "Orvy doesn't put videos in /home/me, so they go to /home/me/Videos/Orvy. Pick a folder of its own for them, not a whole drive or your home folder.";
    answers.settings = () => ({ ...view, output_dir_note: why });
    open();
    const said = await screen.findByText(why);
    expect(said.className).toBe("is-alarm");
    screen.getByText("/home/me/Videos/Orvy");
  });

  it("shows no note while the stored output folder is the one in use", async () => {
    answers.settings = () => ({ ...view, output_dir_note: "" });
    open();
    await screen.findByText("/home/me/Videos/Orvy");
    expect(document.querySelector(".row-note .is-alarm")).toBeNull();
  });

  it.each([
    [undefined, "general", null],
    ["people", "new", "looks"],
    ["length", "new", "highlights"],
    ["clips", "new", null],
    ["accounts", "ai", null],
    ["machine", "machine", null],
    ["nonsense", "general", null],
  ])("page %s opens %s at %s", (page, key, section) => {
    expect(openingPage(page)).toEqual({ page: key, section });
  });

  it.each([
    ["1.5s", 1.5],
    ["0.7", 0.7],
    ["2S", 2],
    ["7", null],
    ["auto", null],
    ["", null],
  ])("typed length %j is %s", (text, seconds) => {
    expect(typedSeconds(text)).toBe(seconds);
  });

  it("shows the stored advanced record over its defaults without a stray enabled", () => {
    expect(advancedOf({ quality: "best", enabled: true })).toEqual({
      format: "source", quality: "best", size: "source", captions: false, sound: "keep",
      leadIn: null, leadOut: null, fadeLength: null, picky: "balanced", vary: true, featuring: "only",
    });
  });

  it("a saved preference replaces the view; a refusal shows under the heading", async () => {
    const change = vi.fn();
    answers.set_preferences = (args) => ({ ...view, show_recents: args.showRecents });
    render(<Settings dismissSignal={0} running={false} onChange={change} onClose={() => {}} />);
    const sw = await screen.findByRole("switch", { name: "Show recent videos on Projects" });
    fireEvent.click(sw);
    await waitFor(() => expect(change).toHaveBeenCalledWith(expect.objectContaining({ showRecents: false })));
    expect(sw.getAttribute("aria-checked")).toBe("false");
    answers.set_preferences = () => {
      throw "Orvy couldn't save your settings. (disk full)";
    };
    fireEvent.click(sw);
    expect((await screen.findByRole("alert")).textContent).toBe("That didn't save. Orvy couldn't save your settings. (disk full)");
  });

  it("the General page's status follows the appearance chosen", async () => {
    open();
    const general = await screen.findByRole("button", { name: /^General/ });
    expect(general.textContent).toContain("Auto");
    fireEvent.click(await screen.findByRole("button", { name: /^High contrast/ }));
    await waitFor(() => expect(general.textContent).toContain("Contrast"));
    fireEvent.click(screen.getByRole("button", { name: /^Dark/ }));
    await waitFor(() => expect(general.textContent).toContain("Dark"));
    fireEvent.click(screen.getByRole("button", { name: /^Auto/ }));
    await waitFor(() => expect(general.textContent).toContain("Auto"));
  });

  it("two quick quality changes: only the second answer counts", async () => {
    const pending: (() => void)[] = [];
    invoke.mockImplementation(async (command: string, args: any) => {
      if (command === "set_advanced") return new Promise((r) => pending.push(() => r({ ...view, advanced: args.advanced })));
      return answers[command]?.(args) ?? null;
    });
    const change = vi.fn();
    render(<Settings page="new" dismissSignal={0} running={false} onChange={change} onClose={() => {}} />);
    fireEvent.click(await screen.findByRole("button", { name: /Quality and sound/ }));
    fireEvent.click(screen.getByRole("button", { name: "Best" }));
    fireEvent.click(screen.getByRole("button", { name: "Smaller file" }));
    await act(async () => {
      pending[1]();
      pending[0]();
    });
    expect(change).toHaveBeenCalledTimes(1);
    expect(change.mock.calls[0][0].advanced.quality).toBe("smaller");
    expect(screen.getByRole("button", { name: "Smaller file" }).getAttribute("aria-pressed")).toBe("true");
  });

  it("clearing temporary files is not offered when there are none", async () => {
    open("machine");
    const clear = await screen.findByRole("button", { name: "Clear" });
    expect((clear as HTMLButtonElement).disabled).toBe(true);
  });

  it("the Claude row is absent without the Claude app", async () => {
    open();
    await screen.findByRole("switch", { name: "Show recent videos on Projects" });
    expect(screen.queryByText("Use Orvy from Claude")).toBeNull();
  });

  it("the Claude row, once connected, suggests a request in straight quotes", async () => {
    answers.mcp_setup = () => ({ server: true, claudeDesktop: true, claudeDesktopState: "connected", claudeCodeCommand: null });
    open();
    await screen.findByText('Connected. In Claude, try "find clips in my latest video and write their captions".');
  });
});

describe("the updates row", () => {
  const updates = async () => {
    open();
    const button = await screen.findByRole("button", { name: "Check now" });
    return { button, row: button.closest("section")! };
  };

  it.each([
    ["a build without an updater", () => Promise.reject("Command host:updater_check not found"), "A development build", false],
    ["an updater that is not set up", () => Promise.reject("plugin updater not initialised"), "A development build", false],
    ["the newest version", () => Promise.resolve(null), "Up to date", false],
    ["an unreachable server", () => Promise.reject("error sending request: dns error"), "Could not reach the update server. error sending request: dns error", true],
  ])("checking on %s reads as its state", async (_, check, note, alarm) => {
    answers["host:updater_check"] = check;
    const { button, row } = await updates();
    expect(row.textContent).not.toContain(note);
    fireEvent.click(button);
    await waitFor(() => expect(row.querySelector(".row-note")?.textContent).toBe(note));
    expect(screen.getByText(note).classList.contains("is-alarm")).toBe(alarm);
    expect(invoke.mock.calls.filter(([c]) => c === "host:updater_check")).toHaveLength(1);
    expect(screen.getByRole("button", { name: "Check now" })).toBeTruthy();
  });

  it("says Checking… while the check runs and takes no second press", async () => {
    let answer!: (value: null) => void;
    answers["host:updater_check"] = () => new Promise((r) => (answer = r));
    const { button, row } = await updates();
    fireEvent.click(button);
    const checking = await screen.findByRole("button", { name: "Checking…" });
    expect((checking as HTMLButtonElement).disabled).toBe(true);
    await act(async () => answer(null));
    await waitFor(() => expect(row.querySelector(".row-note")?.textContent).toBe("Up to date"));
  });

  it("a changelog the browser would not open says so and hands over its address to copy", async () => {
    const writeText = vi.fn(async () => {});
    Object.assign(navigator, { clipboard: { writeText } });
    answers.open_known_page = () => {
      throw "Orvy couldn't open your browser. (No program to open it is set up: xdg-open ended with status 3). Copy this address into your browser: https://orvy.app/changelog";
    };
    const { row } = await updates();
    fireEvent.click(screen.getByRole("button", { name: "Every version" }));
    const address = await screen.findByRole("textbox", { name: "The page's address" });
    expect((address as HTMLInputElement).value).toBe("https://orvy.app/changelog");
    expect(row.textContent).toContain("Orvy couldn't open your browser. (No program to open it is set up: xdg-open ended with status 3). Copy this address into your browser:");
    expect(invoke).toHaveBeenCalledWith("open_known_page", { which: "changelog" });
    fireEvent.click(screen.getByRole("button", { name: "Copy" }));
    await screen.findByRole("button", { name: "Copied" });
    expect(writeText).toHaveBeenCalledWith("https://orvy.app/changelog");
  });
});
