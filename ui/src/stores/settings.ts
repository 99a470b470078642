// The settings view as the interface holds it (camelCase), and the clip style
// with its defaults, sent whole whenever one of its fields changes.

import type { Settings } from "../api/answers";
import { api } from "../api/commands";

export const CLIP_STYLE_DEFAULTS = {
  length: "auto",
  format: "9:16",
  frame: "follow",
  captions: "bold",
  highlight: "yellow",
  captionSize: "m",
  captionPlace: "lower",
  punchIns: true,
  editorFiles: false,
  broll: false,
  hook: true,
  hookPlace: "top",
  progressBar: false,
  logo: "",
  logoCorner: "bottom-right",
  logoSize: "m",
  endCard: "none",
  endText: "",
  language: "",
  brand: true,
};

export type ClipStyle = typeof CLIP_STYLE_DEFAULTS & Record<string, unknown>;

/** The clip style of a settings view laid over the defaults. */
export function clipStyleOf(settings: Settings | null): ClipStyle {
  const stored = settings?.clipStyle && typeof settings.clipStyle === "object" ? settings.clipStyle : {};
  const style: Record<string, unknown> = { ...CLIP_STYLE_DEFAULTS };
  for (const [key, value] of Object.entries(stored)) if (value !== null && value !== undefined) style[key] = value;
  return style as ClipStyle;
}

// The style last sent and not yet answered: a second change made before the
// first is answered builds on it, so no change is lost to a stale view.
let unanswered: ClipStyle | null = null;
let sends = 0;

/** Sends the clip style with a change; answers the new settings view. */
export async function changeClipStyle(settings: Settings | null, change: Partial<ClipStyle>): Promise<Settings> {
  const style = { ...(unanswered ?? clipStyleOf(settings)), ...change } as ClipStyle;
  unanswered = style;
  const mine = ++sends;
  try {
    return await api.setClipStyle(style);
  } finally {
    if (mine === sends) unanswered = null;
  }
}
