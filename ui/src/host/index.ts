// What the page needs from its desktop host besides application commands:
// native dialogs, the window's theme and background, relaunch and exit,
// dropped files and local-file URLs. Each host operation answers like a
// command; the names begin with "host:" so they never meet the command table.

import { invoke, listen, type Unlisten } from "./ipc";

export { invoke, listen, keepInvokeKey, LOST_TOUCH, NO_KEY, IpcBridge, pageBridge } from "./ipc";
export type { HostEvent, EventCallback, Unlisten } from "./ipc";

export type DialogFilter = { name: string; extensions: string[] };

export type OpenDialogOptions = {
  multiple?: boolean;
  directory?: boolean;
  title?: string;
  defaultPath?: string | null;
  filters?: DialogFilter[];
};

/** The native open dialog: one path, several paths, or null when cancelled. */
export function openDialog(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  const args: Record<string, unknown> = {
    multiple: options.multiple ?? false,
    directory: options.directory ?? false,
  };
  if (options.title !== undefined) args.title = options.title;
  if (options.defaultPath !== undefined) args.defaultPath = options.defaultPath;
  if (options.filters !== undefined) args.filters = options.filters;
  return invoke<string | string[] | null>("host:dialog_open", args);
}

export type MessageKind = "info" | "warning" | "error";

/** A native message box; resolves when the user closes it. */
export async function messageDialog(
  message: string,
  options: { title?: string; kind?: MessageKind } = {},
): Promise<void> {
  await invoke("host:dialog_message", { message, ...options });
}

/** A native yes/no question; resolves true for yes. */
export async function confirmDialog(message: string, options: { title?: string } = {}): Promise<boolean> {
  return (await invoke<boolean>("host:dialog_confirm", { message, ...options })) === true;
}

export type WindowTheme = "light" | "dark" | null;

/** The native window's theme; null follows the system. */
export async function setWindowTheme(theme: WindowTheme): Promise<void> {
  await invoke("host:window_set_theme", { theme });
}

/** The colour the native window shows behind the page (#rrggbb). */
export async function setWindowBackground(color: string): Promise<void> {
  await invoke("host:window_set_background", { color });
}

/**
 * The updater's check: null when the running version is the newest. A build
 * with no updater configured has no such operation, and the host answers
 * that it is not found.
 */
export async function checkForUpdate(): Promise<unknown> {
  return invoke("host:updater_check", {});
}

/** Restarts the application. */
export async function relaunch(): Promise<void> {
  await invoke("host:relaunch", {});
}

/** Ends the application with the given exit code. */
export async function exitApp(code = 0): Promise<void> {
  await invoke("host:exit", { code });
}

export type DragDrop = { kind: "drop"; paths: string[] } | { kind: "over" } | { kind: "leave" };

/** Reads one drag-and-drop event of the host; anything else gives null. */
export function readDragDrop(payload: unknown): DragDrop | null {
  if (!payload || typeof payload !== "object") return null;
  const p = payload as { kind?: unknown; paths?: unknown };
  switch (p.kind) {
    case "drop": {
      const paths = Array.isArray(p.paths) ? p.paths.filter((x): x is string => typeof x === "string") : [];
      return { kind: "drop", paths };
    }
    case "over":
      return { kind: "over" };
    case "leave":
      return { kind: "leave" };
    default:
      return null;
  }
}

/** Files dragged over, off, or dropped on the window, as one stream. */
export function listenDragDrop(callback: (event: DragDrop) => void): Promise<Unlisten> {
  return listen("host://drag-drop", (event) => {
    const drop = readDragDrop(event.payload);
    if (drop) callback(drop);
  });
}

/** The URL under which the back end serves a local file that lies in its asset scope. */
export function convertFileSrc(path: string): string {
  return `${location.origin}/asset/${encodeURIComponent(path)}`;
}

type PageBridgeHandle = {
  invoke: typeof invoke;
  listen: typeof listen;
};

declare global {
  interface Window {
    __ORVY_IPC__?: PageBridgeHandle;
  }
}

/**
 * Puts the invoke bridge where page scripts (and browser tests) reach it, as
 * the desktop framework did. It grants nothing new: any script on the page can
 * already read the invoke key.
 */
export function exposeBridge(): void {
  if (window.__ORVY_IPC__) return;
  Object.defineProperty(window, "__ORVY_IPC__", {
    value: Object.freeze({ invoke, listen }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
}
