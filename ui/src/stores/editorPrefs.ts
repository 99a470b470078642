// The editor preferences kept in local storage: which caption styles the
// editors offer, the music the user favours or hides, and their own colours.
// Read once, then every change merges, stores and tells the listeners.

export const EDITOR_PREFS_KEY = "orvy-editor-prefs";

export type EditorPrefs = {
  captionStyles: string[];
  musicFavourites: string[];
  musicHidden: string[];
  highlights: string[];
};

export const FIRST_CAPTION_STYLES = ["bold", "pop", "plain"];

const defaults = (): EditorPrefs => ({ captionStyles: [...FIRST_CAPTION_STYLES], musicFavourites: [], musicHidden: [], highlights: [] });

const textList = (value: unknown): string[] | null =>
  Array.isArray(value) && value.every((v) => typeof v === "string") ? [...value] : null;

/** A stored record read over the defaults; own colours kept as lower-case #rrggbb, the last 6. */
export function readEditorPrefs(text: string | null): EditorPrefs {
  const out = defaults();
  let stored: unknown = null;
  try {
    stored = text ? JSON.parse(text) : null;
  } catch {
    return out;
  }
  if (!stored || typeof stored !== "object" || Array.isArray(stored)) return out;
  const record = stored as Record<string, unknown>;
  out.captionStyles = textList(record.captionStyles) ?? out.captionStyles;
  out.musicFavourites = textList(record.musicFavourites) ?? out.musicFavourites;
  out.musicHidden = textList(record.musicHidden) ?? out.musicHidden;
  const colours = textList(record.highlights);
  if (colours) out.highlights = colours.filter((c) => /^#[0-9a-f]{6}$/.test(c)).slice(-6);
  return out;
}

let cached: EditorPrefs | null = null;
const listeners = new Set<(prefs: EditorPrefs) => void>();

export function editorPrefs(): EditorPrefs {
  if (!cached) {
    let text: string | null = null;
    try {
      text = localStorage.getItem(EDITOR_PREFS_KEY);
    } catch {
      // Unreadable storage reads as the defaults.
    }
    cached = readEditorPrefs(text);
  }
  return cached;
}

export function changeEditorPrefs(change: Partial<EditorPrefs>): EditorPrefs {
  cached = { ...editorPrefs(), ...change };
  try {
    localStorage.setItem(EDITOR_PREFS_KEY, JSON.stringify(cached));
  } catch {
    // Not remembered; the change still applies now.
  }
  for (const listener of listeners) listener(cached);
  return cached;
}

export function onEditorPrefs(listener: (prefs: EditorPrefs) => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** Forgets the cached record, so the next read goes to storage again. */
export function forgetEditorPrefs() {
  cached = null;
}

/** The list with the value added once (on) or removed (off). */
export function toggleInList(list: string[], value: string, on: boolean): string[] {
  const without = list.filter((v) => v !== value);
  return on ? [...without, value] : without;
}

/** Tracks offered: the hidden ones left out (never the current one), favourites first, order otherwise kept. */
export function musicOrder<T extends { id: string }>(tracks: T[], prefs: EditorPrefs, current: string | null): T[] {
  const shown = tracks.filter((t) => t.id === current || !prefs.musicHidden.includes(t.id));
  const favourite = (t: T) => prefs.musicFavourites.includes(t.id);
  return [...shown.filter(favourite), ...shown.filter((t) => !favourite(t))];
}
