import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const invoke = vi.fn();
vi.mock("../../host/ipc", () => ({ invoke: (...args: unknown[]) => invoke(...args), listen: vi.fn() }));

import { Onboarding } from "./Onboarding";
import { DEFAULTS_KEY } from "../../stores/answers";
import { readWatchState } from "../../stores/watch";

const settings = { defaultMode: "creator", defaultOutput: "both", defaultStills: 12, useApi: true, hasKey: false, onboarded: false, clipStyle: { captions: "bold", length: "auto", format: "9:16" } };

beforeEach(() => {
  localStorage.clear();
  invoke.mockReset();
  invoke.mockImplementation(async (command: string, args: Record<string, unknown>) => {
    if (command === "host:dialog_open") return "/home/me/Incoming";
    if (command === "watch_folder_refusal") return args.folder === "/home/me/Incoming" ? null : "No.";
    if (command === "set_watch_folder") return { folder: args.folder, present: true };
    return {};
  });
  // Reduced motion: the introduction starts explained and nothing waits.
  vi.stubGlobal("matchMedia", (query: string) => ({ matches: query.includes("reduce"), addEventListener() {} }));
});
afterEach(() => {
  vi.unstubAllGlobals();
  document.body.innerHTML = "";
});

const key = (k: string) => act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { key: k })));

describe("onboarding", () => {
  it("the introduction's words read right", () => {
    render(<Onboarding settings={settings} onFinish={() => {}} />);
    screen.getByText(/saves what you make to an Orvy folder with your videos\./);
  });

  it("Skip setup hands back only onboarded", () => {
    const finish = vi.fn();
    render(<Onboarding settings={settings} onFinish={finish} />);
    fireEvent.click(screen.getAllByRole("button", { name: "Skip setup" })[0]);
    expect(finish).toHaveBeenCalledWith({ onboarded: true }, null);
  });

  it("a highlight-only walk, by keys, stores the choices and hands back the preferences", async () => {
    const finish = vi.fn();
    render(<Onboarding settings={settings} onFinish={finish} />);
    fireEvent.click(screen.getByRole("button", { name: "Set up Orvy" }));
    await screen.findByText("What do you mostly make?");
    expect(screen.getByText("Welcome to Orvy. About forty seconds.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "A highlight" }));
    expect(screen.getAllByRole("button", { name: /How long should a highlight run/ })).toHaveLength(2);
    expect(screen.queryAllByRole("button", { name: /How long should a clip run/ })).toHaveLength(0);
    key("ArrowRight");
    expect(screen.getByText("Welcome to Orvy. 2 of 6, about forty seconds.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Vlogs" }));
    key("Enter"); // highlight length
    fireEvent.click(screen.getByRole("button", { name: "1m 30s" }));
    key("Enter"); // stills
    fireEvent.click(screen.getByRole("button", { name: "No stills" }));
    key("Enter"); // watch
    fireEvent.click(screen.getByRole("button", { name: "Choose a folder" }));
    await screen.findByRole("button", { name: "Incoming" });
    key("Enter"); // ai
    expect(screen.getByRole("button", { name: "Review" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "On this computer only" }));
    key("Enter"); // the end
    expect(screen.getByRole("button", { name: "Watching Incoming for new videos" })).toBeTruthy();
    key("ArrowLeft");
    key("ArrowRight");
    key("ArrowRight"); // finishes
    await waitFor(() => expect(finish).toHaveBeenCalledTimes(1));
    expect(finish).toHaveBeenCalledWith(
      { defaultLength: "90s", defaultOutput: "video", useApi: false, onboarded: true },
      null,
    );
    expect(JSON.parse(localStorage.getItem(DEFAULTS_KEY) ?? "{}")).toMatchObject({ make: "cut", madeChosen: true, kinds: ["vlog"], kind: "vlog" });
    const style = invoke.mock.calls.find(([c]) => c === "set_clip_style")?.[1];
    expect(style.style).toMatchObject({ captions: "bold", length: "auto", format: "9:16" });
    expect(invoke).toHaveBeenCalledWith("set_watch_folder", { folder: "/home/me/Incoming" });
    // The watch loop sees the folder now, not after Settings is opened.
    expect(readWatchState()).toMatchObject({ folder: "/home/me/Incoming", present: true });
    key("Enter");
    expect(finish).toHaveBeenCalledTimes(1);
  });

  it("a refused watch folder is shown and not taken", async () => {
    invoke.mockImplementation(async (command: string) => {
      if (command === "host:dialog_open") return "/media/usb";
      if (command === "watch_folder_refusal") return "Orvy can't watch a folder on a drive that comes and goes.";
      return {};
    });
    render(<Onboarding settings={settings} onFinish={() => {}} />);
    fireEvent.click(screen.getByRole("button", { name: "Set up Orvy" }));
    fireEvent.click(await screen.findByRole("button", { name: /Should Orvy watch a folder/ }));
    fireEvent.click(screen.getByRole("button", { name: "Choose a folder" }));
    expect((await screen.findByRole("alert")).textContent).toBe("Orvy can't watch a folder on a drive that comes and goes.");
    expect(screen.getByRole("button", { name: "Choose a folder" })).toBeTruthy();
  });

  it("where no chooser can be shown, the folder's path is typed, and the back end still judges it", async () => {
    const NO_WINDOW = "Orvy can't show a dialog here: it is running without a window.";
    invoke.mockImplementation(async (command: string, args: { folder?: string }) => {
      if (command === "host:dialog_open") throw NO_WINDOW;
      if (command === "watch_folder_refusal") return args.folder === "/media/usb" ? "Orvy can't watch a folder on a drive that comes and goes." : null;
      return {};
    });
    render(<Onboarding settings={settings} onFinish={() => {}} />);
    fireEvent.click(screen.getByRole("button", { name: "Set up Orvy" }));
    fireEvent.click(await screen.findByRole("button", { name: /Should Orvy watch a folder/ }));
    fireEvent.click(screen.getByRole("button", { name: "Choose a folder" }));
    expect((await screen.findByRole("alert")).textContent).toBe(`${NO_WINDOW} Type the folder's path below, or open Orvy in its own window.`);
    const field = screen.getByRole("textbox", { name: "Path of the folder to watch" });
    fireEvent.change(field, { target: { value: "/media/usb" } });
    fireEvent.submit(field.closest("form")!);
    await screen.findByText("Orvy can't watch a folder on a drive that comes and goes.");
    fireEvent.change(field, { target: { value: " /home/me/Incoming " } });
    fireEvent.submit(field.closest("form")!);
    await waitFor(() => expect(screen.queryByRole("textbox", { name: "Path of the folder to watch" })).toBeNull());
    screen.getByText("/home/me/Incoming");
  });
});
