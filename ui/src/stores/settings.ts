// The settings view as the interface holds it (camelCase), and the clip style
// with its defaults, sent whole whenever one of its fields changes. The clip
// style itself is held by the look store, so every page that changes it
// builds on the same record.

import type { Settings } from "../api/answers";
import { CLIP_STYLE_DEFAULTS, clipStyleOver, type ClipStyle } from "../lib/look";
import { isClipLookLoaded, sendClipStyle, takeSettings } from "./look";

export { CLIP_STYLE_DEFAULTS, type ClipStyle };

/** The clip style of a settings view laid over the defaults. */
export function clipStyleOf(settings: Settings | null): ClipStyle {
  return clipStyleOver(settings?.clipStyle);
}

/** Sends the clip style with a change; answers the new settings view. */
export async function changeClipStyle(settings: Settings | null, change: Partial<ClipStyle>): Promise<Settings> {
  // Until the look store has read the settings, the caller's view is the newest there is.
  if (settings && !isClipLookLoaded()) takeSettings(settings);
  return sendClipStyle(change);
}
