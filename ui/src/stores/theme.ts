// The appearance: the user's choice (kept in local storage), the theme in
// use, the document's theme and mode attributes, the native window's theme
// and background, and the window icons that follow them.

import { useSyncExternalStore } from "react";
import { setDockIcon, setWindowIcons, taskbarLight } from "../api/direct";
import { setWindowBackground, setWindowTheme } from "../host";

export type ThemeChoice = "auto" | "light" | "dark" | "contrast";
export type Theme = "light" | "dark" | "contrast";

export const THEME_KEY = "orvy-theme";

export const THEME_LABELS: Record<ThemeChoice, string> = {
  auto: "Auto",
  light: "Light",
  dark: "Dark",
  contrast: "High contrast",
};

export const WINDOW_BACKGROUND: Record<Theme, string> = {
  light: "#f4f0fa",
  dark: "#15111e",
  contrast: "#ffffff",
};

const DARK_QUERY = "(prefers-color-scheme: dark)";

/** The stored choice; anything but light, dark or contrast (or no storage) reads as auto. */
export function readThemeChoice(): ThemeChoice {
  try {
    const stored = localStorage.getItem(THEME_KEY);
    return stored === "light" || stored === "dark" || stored === "contrast" ? stored : "auto";
  } catch {
    return "auto";
  }
}

/** The system's theme: dark when the web view prefers a dark colour scheme, else light. */
export function systemTheme(): Theme {
  try {
    return typeof matchMedia === "function" && matchMedia(DARK_QUERY).matches ? "dark" : "light";
  } catch {
    return "light";
  }
}

export function themeInUse(choice: ThemeChoice): Theme {
  return choice === "auto" ? systemTheme() : choice;
}

const listeners = new Set<(theme: Theme) => void>();
let systemHeard = false;

/** Calls the listener with the new theme whenever the system's changes while the choice is auto. */
export function onSystemTheme(listener: (theme: Theme) => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

function listenToSystem(): void {
  if (systemHeard) return;
  systemHeard = true;
  try {
    if (typeof matchMedia !== "function") return;
    matchMedia(DARK_QUERY).addEventListener("change", () => {
      if (readThemeChoice() !== "auto") return;
      applyTheme("auto");
      const theme = systemTheme();
      for (const listener of [...listeners]) listener(theme);
    });
  } catch {
    // Without the query the theme stays as it is.
  }
}

/** Applies a choice to the document, the window and the icons without storing it. */
export function applyTheme(choice: ThemeChoice): void {
  const theme = themeInUse(choice);
  const root = document.documentElement;
  if (theme === "light") root.removeAttribute("data-theme");
  else root.setAttribute("data-theme", theme);
  void refreshIcons();
  const windowTheme = choice === "auto" ? null : theme === "dark" ? "dark" : "light";
  setWindowTheme(windowTheme).catch(() => {});
  setWindowBackground(WINDOW_BACKGROUND[theme]).catch(() => {});
  listenToSystem();
}

const choiceListeners = new Set<() => void>();
let choiceInMemory: ThemeChoice | null = null;

/** Stores a choice (auto removes the key), applies it, and tells every view that shows it. */
export function setThemeChoice(choice: ThemeChoice): void {
  choiceInMemory = choice;
  try {
    if (choice === "auto") localStorage.removeItem(THEME_KEY);
    else localStorage.setItem(THEME_KEY, choice);
  } catch {
    // The look changes all the same; it is just not remembered.
  }
  applyTheme(choice);
  for (const listener of [...choiceListeners]) listener();
}

const currentChoice = (): ThemeChoice => {
  const stored = readThemeChoice();
  // Without storage the choice made on this page still counts.
  return stored === "auto" && choiceInMemory ? choiceInMemory : stored;
};

/** The appearance chosen, re-rendering whenever it changes. */
export function useThemeChoice(): ThemeChoice {
  return useSyncExternalStore(
    (listener) => {
      choiceListeners.add(listener);
      return () => choiceListeners.delete(listener);
    },
    currentChoice,
    currentChoice,
  );
}

let modeSet = false;
let lastPair: string | null = null;
let pendingPair: string | null = null;

/** Sets the colour mode; the first call also refreshes the icons on every focus of the window. */
export function setMode(mode: string): void {
  document.documentElement.setAttribute("data-mode", mode);
  if (!modeSet) {
    modeSet = true;
    window.addEventListener("focus", () => void refreshIcons());
  }
  void refreshIcons();
}

async function fileBytes(path: string): Promise<Uint8Array> {
  const response = await fetch(path);
  if (!response.ok) throw new Error(`${path}: ${response.status}`);
  return new Uint8Array(await response.arrayBuffer());
}

const onMac = () => typeof navigator !== "undefined" && /Mac/.test(navigator.userAgent);

/** Gives the window (and the dock, where there is one) the icons that suit the bar and the theme. */
export async function refreshIcons(): Promise<void> {
  if (!modeSet) return;
  let pair: string;
  try {
    const taskbar = (await taskbarLight()) ? "light" : "dark";
    const title = document.documentElement.getAttribute("data-theme") === "dark" ? "dark" : "light";
    pair = `${taskbar}|${title}`;
  } catch {
    return;
  }
  if (pair === lastPair || pair === pendingPair) return;
  pendingPair = pair;
  try {
    const [taskbar, title] = pair.split("|");
    const [taskbarPng, titlePng] = await Promise.all([
      fileBytes(`/window-icons/${taskbar}.png`),
      fileBytes(`/window-icons/${title}.png`),
    ]);
    await setWindowIcons(taskbarPng, titlePng);
    if (onMac()) await setDockIcon(await fileBytes(`/window-icons/dock-${taskbar}.png`));
    lastPair = pair;
  } catch {
    // The next refresh tries again.
  } finally {
    if (pendingPair === pair) pendingPair = null;
  }
}

/** Forgets the remembered icon pair and mode (tests). */
export function resetThemeState(): void {
  modeSet = false;
  lastPair = null;
  pendingPair = null;
}
