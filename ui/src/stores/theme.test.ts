import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const invoke = vi.fn();
vi.mock("../host/ipc", () => ({ invoke: (...args: unknown[]) => invoke(...args), listen: vi.fn() }));

import { applyTheme, readThemeChoice, resetThemeState, setMode, setThemeChoice, THEME_KEY } from "./theme";

let systemDark = false;
const schemeListeners: (() => void)[] = [];

beforeEach(() => {
  invoke.mockReset();
  invoke.mockImplementation(async (command: string) => (command === "taskbar_light" ? taskbarIsLight : null));
  localStorage.clear();
  resetThemeState();
  document.documentElement.removeAttribute("data-theme");
  vi.stubGlobal("matchMedia", (query: string) => ({
    matches: query.includes("dark") ? systemDark : false,
    addEventListener: (_: string, listener: () => void) => schemeListeners.push(listener),
  }));
  vi.stubGlobal(
    "fetch",
    vi.fn(async (path: string) => ({ ok: true, arrayBuffer: async () => new TextEncoder().encode(path).buffer })),
  );
});
afterEach(() => {
  vi.unstubAllGlobals();
  systemDark = false;
});

let taskbarIsLight = true;
const settle = () => new Promise((r) => setTimeout(r, 0));
const calls = (command: string) => invoke.mock.calls.filter(([c]) => c === command);
const text = (bytes: number[]) => new TextDecoder().decode(new Uint8Array(bytes));

describe("theme choice", () => {
  it.each([
    [null, "auto"],
    ["dark", "dark"],
    ["contrast", "contrast"],
    ["purple", "auto"],
  ])("stored %s reads as %s", (stored, choice) => {
    if (stored) localStorage.setItem(THEME_KEY, stored);
    expect(readThemeChoice()).toBe(choice);
  });

  it("auto removes the key; others store it and set the document, window theme and background", async () => {
    setThemeChoice("contrast");
    expect(localStorage.getItem(THEME_KEY)).toBe("contrast");
    expect(document.documentElement.getAttribute("data-theme")).toBe("contrast");
    expect(invoke).toHaveBeenCalledWith("host:window_set_theme", { theme: "light" });
    expect(invoke).toHaveBeenCalledWith("host:window_set_background", { color: "#ffffff" });
    setThemeChoice("auto");
    expect(localStorage.getItem(THEME_KEY)).toBeNull();
    expect(document.documentElement.hasAttribute("data-theme")).toBe(false);
    expect(invoke).toHaveBeenLastCalledWith("host:window_set_background", { color: "#f4f0fa" });
    expect(invoke).toHaveBeenCalledWith("host:window_set_theme", { theme: null });
  });

  it("while auto, a system switch to dark applies dark without storing it", () => {
    applyTheme("auto");
    systemDark = true;
    for (const listener of schemeListeners) listener();
    expect(document.documentElement.getAttribute("data-theme")).toBe("dark");
    expect(localStorage.getItem(THEME_KEY)).toBeNull();
  });
});

describe("window icons", () => {
  it("system dark, interface light: light title icon, dark taskbar icon; once per pair", async () => {
    taskbarIsLight = false;
    setMode("creator");
    applyTheme("light");
    applyTheme("light");
    await settle();
    await settle();
    expect(calls("set_window_icons")).toHaveLength(1);
    const [, args] = calls("set_window_icons")[0];
    expect(text(args.taskbar)).toBe("/window-icons/dark.png");
    expect(text(args.title)).toBe("/window-icons/light.png");
    expect(calls("set_dock_icon")).toHaveLength(0);
    applyTheme("dark");
    await settle();
    await settle();
    expect(calls("set_window_icons")).toHaveLength(2);
    taskbarIsLight = true;
  });

  it("no icons before a mode is set", async () => {
    applyTheme("dark");
    await settle();
    expect(calls("set_window_icons")).toHaveLength(0);
  });
});
