import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const invoke = vi.fn();
vi.mock("../host/ipc", () => ({ invoke: (...args: unknown[]) => invoke(...args), listen: vi.fn(() => new Promise(() => {})) }));

import { Root, openErrorText } from "./Root";
import { RunTracker } from "../stores/runTracker";

let settings: Record<string, unknown>;

beforeEach(() => {
  localStorage.clear();
  invoke.mockReset();
  settings = { onboarded: true, seen_version: "0.3.8", use_api: false, has_key: false };
  invoke.mockImplementation(async (command: string, args: Record<string, unknown>) => {
    switch (command) {
      case "health":
        return { ffmpeg: true };
      case "settings":
        return settings;
      case "library":
        return [];
      case "set_preferences":
        return { ...settings, seen_version: args.seenVersion };
      case "about_this_orvy":
        return { version: "0.3.8", os: "linux", arch: "x86_64" };
      default:
        return null;
    }
  });
  vi.stubGlobal("matchMedia", (query: string) => ({ matches: query.includes("reduce"), addEventListener() {} }));
});
afterEach(() => {
  vi.unstubAllGlobals();
  document.body.innerHTML = "";
});

const tracker = () => new RunTracker({ now: () => 0, every: () => () => {} }, () => () => {});
const commands = () => invoke.mock.calls.map(([c]) => c);

describe("root", () => {
  it("a returning user who has seen this version gets home with nothing sent about news", async () => {
    render(<Root tracker={tracker()} />);
    await screen.findByRole("navigation", { name: "Places" });
    expect(screen.getByRole("button", { name: "Projects" }).getAttribute("aria-current")).toBe("page");
    expect(commands()).not.toContain("set_preferences");
    fireEvent.click(screen.getByRole("button", { name: "Library" }));
    expect(screen.getByRole("main").getAttribute("aria-label")).toBe("Library");
  });

  it("an older seen version shows what's new, and closing it marks this version seen", async () => {
    settings.seen_version = "0.3.7";
    render(<Root tracker={tracker()} />);
    const news = await screen.findByRole("dialog", { name: "Highlights that make themselves" });
    expect(news).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Skip" }));
    await waitFor(() => expect(invoke).toHaveBeenCalledWith("set_preferences", { seenVersion: "0.3.8" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
  });

  it("a newcomer gets the onboarding; skipping it stores onboarded and this version", async () => {
    settings = { onboarded: false, seen_version: "" };
    render(<Root tracker={tracker()} />);
    fireEvent.click((await screen.findAllByRole("button", { name: "Skip setup" }))[0]);
    await waitFor(() => expect(invoke).toHaveBeenCalledWith("set_preferences", { onboarded: true, seenVersion: "0.3.8" }));
  });

  it("orvy:report opens the report from the place on screen", async () => {
    render(<Root tracker={tracker()} />);
    await screen.findByRole("navigation", { name: "Places" });
    act(() => void window.dispatchEvent(new CustomEvent("orvy:report", { detail: {} })));
    expect(await screen.findByText("To Orvy · from Projects")).toBeTruthy();
  });

  it.each([
    ["That file could not be read. (moov atom not found)", "Orvy couldn't open that video. It may be damaged, or still copying — try it again once it's whole."],
    ["Error: The library is locked.", "Orvy couldn't open that. The library is locked."],
  ])("open error %j", (failure, text) => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    expect(openErrorText(failure)).toBe(text);
  });
});
