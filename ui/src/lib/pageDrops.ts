// Files and links dropped on the page itself. Orvy's window hands dropped
// files to the page through its host with their paths; a browser tab drops
// them on the page, where a drop left alone makes the tab leave Orvy for the
// file, and where the file's place on disk is never told. So every drop on
// the page is held, and what a browser drop carries is read here.

import { isVideoPath } from "./files";
import { isOwnAddress, isPastedLink } from "./links";

/** Whether the page runs inside Orvy's own window (its web view names Orvy in its user agent). */
export function inOrvyWindow(agent: string = typeof navigator === "undefined" ? "" : navigator.userAgent): boolean {
  return /(^|\s)Orvy(\/|\s|$)/.test(agent);
}

const carries = (data: DataTransfer | null, type: string) => !!data && Array.from(data.types ?? []).includes(type);

const editable = (target: EventTarget | null) =>
  target instanceof Element && !!target.closest("input, textarea, [contenteditable]:not([contenteditable='false'])");

/**
 * Keeps any drop of files, and any drop of a link outside a text field, from
 * taking the page away; answers the function that stops holding them.
 */
export function holdPageDrops(target: Window = window): () => void {
  const hold = (event: DragEvent) => {
    const files = carries(event.dataTransfer, "Files");
    const link = carries(event.dataTransfer, "text/uri-list");
    if (files || (link && !editable(event.target))) {
      event.preventDefault();
      if (event.type === "dragover" && event.dataTransfer) event.dataTransfer.dropEffect = "copy";
    }
  };
  target.addEventListener("dragover", hold);
  target.addEventListener("drop", hold);
  return () => {
    target.removeEventListener("dragover", hold);
    target.removeEventListener("drop", hold);
  };
}

/** What a drop on the page gave: local paths, web links, and the names of files that came without a path. */
export type PageDrop = { paths: string[]; links: string[]; unplaced: string[] };

/** A local path from a file:// address, or null. */
export function pathOfFileUrl(text: string): string | null {
  const m = /^file:\/\/(localhost)?(\/[^?#]*)$/i.exec(text.trim());
  if (!m) return null;
  try {
    return decodeURIComponent(m[2]);
  } catch {
    return null;
  }
}

/**
 * Reads a drop: file:// entries of its address list as paths, http(s)
 * entries as links, other files by name. Addresses of this computer (the
 * page's own pictures, dragged about) are neither.
 */
export function readPageDrop(data: Pick<DataTransfer, "getData" | "files"> | null): PageDrop {
  const out: PageDrop = { paths: [], links: [], unplaced: [] };
  if (!data) return out;
  const list = (data.getData("text/uri-list") || "")
    .split(/\r?\n/)
    .map((l) => l.trim())
    .filter((l) => l && !l.startsWith("#"));
  for (const entry of list) {
    const path = pathOfFileUrl(entry);
    if (path) out.paths.push(path);
    else if (isPastedLink(entry) && !isOwnAddress(entry)) out.links.push(entry);
  }
  if (out.paths.length === 0 && list.length === 0)
    for (const file of Array.from(data.files ?? [])) out.unplaced.push(file.name);
  return out;
}

/** The way on after a file could not be taken in a browser tab. */
export const BROWSER_WAY_ON = "Paste the video's path or a link below, or open Orvy in its own window.";

/** What a browser drop of files without paths says. */
export function unplacedDropText(names: string[]): string {
  const what = names.length === 1 && names[0] ? names[0] : names.length > 1 ? "Those files" : "That file";
  return `${what} can't be opened from a browser tab: the browser keeps where ${names.length > 1 ? "they are" : "it is"} to itself. ${BROWSER_WAY_ON}`;
}

/** A typed or pasted absolute path (or file:// address) of a file on this computer, or null. */
export function typedPath(text: string): string | null {
  const trimmed = text.trim();
  if (/^file:\/\//i.test(trimmed)) return pathOfFileUrl(trimmed);
  return trimmed.startsWith("/") && trimmed.length > 1 && !/[\r\n]/.test(trimmed) ? trimmed : null;
}

/**
 * Whether typed text is a path that does not start at the root ("~/v.mp4",
 * "Videos/v.mp4", "v.mp4"): the page cannot tell where that is, and it is
 * no web address either.
 */
export function isRelativePath(text: string): boolean {
  const t = text.trim();
  if (!t || t.startsWith("/") || /^[a-z][a-z0-9+.-]*:/i.test(t) || /[\r\n]/.test(t)) return false;
  if (/^(~|\.{1,2})(\/|$)/.test(t)) return true;
  const slash = t.indexOf("/");
  if (slash > 0) return !t.slice(0, slash).includes(".");
  return isVideoPath(t);
}

/** The hint under a typed path that does not start at the root. */
export const RELATIVE_PATH_HINT = "Orvy needs the whole path, starting with / (such as /home/you/Videos/trip.mp4).";
