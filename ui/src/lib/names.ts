// Names: what the user typed, what a project is called, the readable name
// of a downloaded video, and what a clip is called.

import { clockTime } from "./texts";

const NAME_LIMIT = 80;

/**
 * The first `count` characters of `text`, counted as code points: a cut by
 * UTF-16 units could split a character outside the Basic Multilingual Plane
 * (an emoji) into half a pair, which no JSON reader takes back.
 */
export function firstCharacters(text: string, count: number): string {
  return Array.from(text).slice(0, count).join("");
}

/** Control characters to blanks, white space folded, trimmed, at most 80 characters. */
export function tidyName(text: string): string {
  const folded = text
    .replace(/\p{Cc}/gu, " ")
    .replace(/\s+/g, " ")
    .trim();
  return firstCharacters(folded, NAME_LIMIT).trimEnd();
}

/**
 * The name to save for an edit: null when nothing changes, "" to go back to
 * the file's own name, else the tidied name. `current` is the name the
 * project has ("" or the file name when it has none of its own); the file's
 * name as a field shows it (without its extension) counts as the file name.
 */
export function nameChange(input: string, current: string, file: string): string | null {
  const next = tidyName(input);
  if (next === current) return null;
  const isFile = (name: string) => name === "" || name === file || (file !== "" && name === nameFromFile(file, file));
  const unnamed = current === "" || current === file;
  if (isFile(next)) return unnamed ? null : "";
  return next;
}

export type NamedEntry = { name?: string | null; fileName?: string | null };

/** The part of a file name before its extension (a leading dot is not one). */
export function withoutExtension(name: string): string {
  const dot = name.lastIndexOf(".");
  return dot > 0 ? name.slice(0, dot) : name;
}

/** The name the user gave the project, if any. */
export function customName(entry: NamedEntry | null | undefined): string | null {
  if (!entry?.name) return null;
  return entry.name !== entry.fileName ? entry.name : null;
}

/** What a project is called: its own name, else its file's name without extension, else "Video". */
export function displayName(entry: NamedEntry | null | undefined, fallback?: string | null): string {
  const custom = customName(entry);
  if (custom) return custom;
  const base = entry?.fileName || entry?.name || fallback || "";
  return withoutExtension(base) || "Video";
}

const DOWNLOAD_ID = /^(.*)\s\[[A-Za-z0-9_-]{6,}\]$/;

/** A project name from its file: downloaded videos lose their bracketed id and underscores. */
export function nameFromFile(name: string, file: string): string {
  if (name !== file) return name;
  const base = withoutExtension(name);
  const download = DOWNLOAD_ID.exec(base);
  if (!download) return base;
  return download[1].replace(/_/g, " ").trim();
}

/** What a key does in a name field. */
export function editKey(key: string): "save" | "cancel" | null {
  if (key === "Enter") return "save";
  if (key === "Escape") return "cancel";
  return null;
}

/** What a clip carries that names it. */
export type NamedClip = { title?: string | null; said?: string | null; words?: unknown; startS?: number | null };

/** What was said in a clip, word by word: its text, else its timed words. */
export function spokenWords(clip: NamedClip): string[] {
  const said = typeof clip.said === "string" ? clip.said.trim() : "";
  if (said) return said.split(/\s+/);
  const words = Array.isArray(clip.words) ? clip.words : [];
  return words.map((w) => (Array.isArray(w) && typeof w[2] === "string" ? w[2].trim() : "")).filter(Boolean);
}

/**
 * A clip's name wherever it is shown: its title; else the first nine words
 * said, with "…" when more were said; else "A moment at m:ss".
 */
export function clipName(clip: NamedClip): string {
  const title = typeof clip.title === "string" ? clip.title.trim() : "";
  if (title) return title;
  const words = spokenWords(clip);
  if (words.length > 9) return `${words.slice(0, 9).join(" ")}…`;
  if (words.length > 0) return words.join(" ");
  return `A moment at ${clockTime(clip.startS ?? 0)}`;
}
