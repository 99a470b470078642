// Recent failures, kept for problem reports. Every entry is scrubbed first so
// a report never carries the user's name or the names of their videos.

const LIMIT = 10;
const MAX_CHARS = 300;

const SEP = String.raw`[^\\/\s"'\x60]+`;
const WINDOWS_HOME = new RegExp(String.raw`[A-Za-z]:\\Users\\` + SEP, "gi");
const UNIX_HOME = new RegExp(String.raw`/(?:Users|home)/` + SEP, "g");
const MEDIA_FILE = new RegExp(
  String.raw`[^\\/\s"'\x60(][^\\/\s"'\x60]*\.(mp4|mov|mkv|avi|m4v|webm|insv|lrv|mts|wav|mp3|m4a|jpg|jpeg|png)(?![A-Za-z0-9])`,
  "gi",
);

/** Removes home folders and media file names, folds white space, keeps 300 characters. */
export function scrubError(text: string): string {
  const scrubbed = text
    .replace(WINDOWS_HOME, "~")
    .replace(UNIX_HOME, "~")
    .replace(MEDIA_FILE, (_all, ext: string) => `(file).${ext}`)
    .replace(/\s+/g, " ")
    .trim();
  return Array.from(scrubbed).slice(0, MAX_CHARS).join("");
}

let list: string[] = [];

/** Records one failure text (scrubbed); a repeat of the newest entry is dropped. */
export function recordError(text: string): void {
  const entry = scrubError(text);
  if (!entry || entry === list[list.length - 1]) return;
  list.push(entry);
  if (list.length > LIMIT) list = list.slice(list.length - LIMIT);
}

/** A copy of the recorded failures, oldest first. */
export function recentErrors(): string[] {
  return [...list];
}

/** Empties the list (tests; a reload does the same). */
export function clearErrors(): void {
  list = [];
}

/** A failure of any shape as plain text. */
export function failureText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  if (error === null || error === undefined) return "";
  try {
    return JSON.stringify(error) ?? String(error);
  } catch {
    return String(error);
  }
}

export type ErrorHook = (command: string, error: unknown) => void;

let hook: ErrorHook | null = null;

/** Sets the function told about every failed command call. */
export function setErrorHook(next: ErrorHook | null): void {
  hook = next;
}

/** Tells the hook about a failed command; a faulty hook never hides the failure itself. */
export function reportCommandError(command: string, error: unknown): void {
  try {
    hook?.(command, error);
  } catch {
    // The caller still gets the original failure.
  }
}

/** The boot wiring: page errors and failed commands go into the list. */
export function installErrorReporting(target: Window = window): () => void {
  const onError = (event: ErrorEvent) => {
    recordError(`page: ${event.message || failureText(event.error)}`);
  };
  const onRejection = (event: PromiseRejectionEvent) => {
    recordError(`page: ${failureText(event.reason)}`);
  };
  target.addEventListener("error", onError);
  target.addEventListener("unhandledrejection", onRejection);
  setErrorHook((command, error) => recordError(`${command}: ${failureText(error)}`));
  return () => {
    target.removeEventListener("error", onError);
    target.removeEventListener("unhandledrejection", onRejection);
    setErrorHook(null);
  };
}
