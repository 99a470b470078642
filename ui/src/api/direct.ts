// The four commands called straight through the invoke bridge, without the
// call wrappers: their failures are not kept in the error list.

import { invoke } from "../host/ipc";

/** Asks the back end to show the window; failures are ignored. */
export async function windowReady(): Promise<void> {
  try {
    await invoke("window_ready");
  } catch {
    // The back end shows the window by itself a few seconds after start.
  }
}

/** True when the system's bar (taskbar, panel) is light; a failure counts as false. */
export async function taskbarLight(): Promise<boolean> {
  try {
    return (await invoke<unknown>("taskbar_light")) === true;
  } catch {
    return false;
  }
}

const numbers = (png: Uint8Array): number[] => Array.from(png);

/** Sets the window's icons from PNG file bytes. */
export function setWindowIcons(taskbar: Uint8Array, title: Uint8Array): Promise<unknown> {
  return invoke("set_window_icons", { taskbar: numbers(taskbar), title: numbers(title) });
}

/** Sets the dock icon from PNG file bytes (only where the system has a dock). */
export function setDockIcon(png: Uint8Array): Promise<unknown> {
  return invoke("set_dock_icon", { png: numbers(png) });
}
