// Small texts every view shows: times, sizes, dates, file names, failures.

const WEEKDAYS = ["Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"];
const MONTHS = [
  "January",
  "February",
  "March",
  "April",
  "May",
  "June",
  "July",
  "August",
  "September",
  "October",
  "November",
  "December",
];

const pad = (n: number, width: number) => String(n).padStart(width, "0");

/** 1:02:05, 4:07, or with decimals 1:05.3. Non-finite or negative times count as 0. */
export function clockTime(s: number, decimals = 0): string {
  const d = Math.max(0, Math.floor(decimals));
  const scale = 10 ** d;
  const total = Number.isFinite(s) && s > 0 ? Math.round(s * scale) / scale : 0;
  const hours = Math.floor(total / 3600);
  const minutes = Math.floor((total - hours * 3600) / 60);
  const seconds = total - hours * 3600 - minutes * 60;
  const secText = seconds.toFixed(d).padStart(d > 0 ? 3 + d : 2, "0");
  return hours > 0 ? `${hours}:${pad(minutes, 2)}:${secText}` : `${minutes}:${secText}`;
}

// A length counted in steps (tenths, whole seconds) is the last step it has
// reached: a clip made under a minute that lasts 59.96 s must not read as a
// minute. The nudge keeps 12.3 stored as 12.29999… at 12.3.
const reached = (s: number, step: number) => Math.floor(s / step + 1e-6) * step;

/**
 * 1h 02m, 1m 01s, 12.3s; "-" for nothing. A length is never rounded up: under
 * a minute it reads the tenths it has reached, from a minute the whole
 * seconds, as the players' clocks (`lengthClock`) count them, so a video never
 * reads 4m 10s in one place and 4:11 in another.
 */
export function durationText(s: number): string {
  if (!Number.isFinite(s) || s <= 0) return "-";
  if (s < 60) return `${reached(s, 0.1).toFixed(1)}s`;
  const whole = Math.round(reached(s, 1));
  if (whole >= 3600) return `${Math.floor(whole / 3600)}h ${pad(Math.floor((whole % 3600) / 60), 2)}m`;
  return `${Math.floor(whole / 60)}m ${pad(whole % 60, 2)}s`;
}

/** A length or a place in a video on a player's clock: the whole seconds reached, 4:10 for 250.6 s. */
export const lengthClock = (s: number) => clockTime(Number.isFinite(s) ? reached(s, 1) : 0);

/** 1.23 GB, 456 MB, 12 KB (decimal units); "-" for nothing. */
export function sizeText(bytes: number | null | undefined): string {
  if (bytes === null || bytes === undefined || !Number.isFinite(bytes) || bytes <= 0) return "-";
  if (bytes >= 1e9) return `${(bytes / 1e9).toFixed(2)} GB`;
  if (bytes >= 1e6) return `${Math.round(bytes / 1e6)} MB`;
  return `${Math.max(1, Math.round(bytes / 1e3))} KB`;
}

type TimeLike = string | number | Date | null | undefined;

function readTime(time: TimeLike): Date | null {
  if (time === null || time === undefined || time === "") return null;
  const date = time instanceof Date ? new Date(time.getTime()) : new Date(time);
  return Number.isNaN(date.getTime()) ? null : date;
}

/** "just now", "5 min ago", "3h ago", "4d ago", else the local date; "-" when unreadable. */
export function agoText(time: TimeLike, now: Date = new Date()): string {
  const date = readTime(time);
  if (!date) return "-";
  const seconds = (now.getTime() - date.getTime()) / 1000;
  if (seconds < 90) return "just now";
  if (seconds < 3600) return `${Math.floor(seconds / 60)} min ago`;
  if (seconds < 86400) return `${Math.floor(seconds / 3600)}h ago`;
  if (seconds < 30 * 86400) return `${Math.round(seconds / 86400)}d ago`;
  return date.toLocaleDateString();
}

/** Whole calendar days from the time to now, by the local calendar. */
function daysBefore(date: Date, now: Date): number {
  const start = new Date(date.getFullYear(), date.getMonth(), date.getDate()).getTime();
  const today = new Date(now.getFullYear(), now.getMonth(), now.getDate()).getTime();
  return Math.round((today - start) / 86400000);
}

/** Today, Yesterday, Tuesday, 3 Mar, 3 Mar 2023; "Undated" when unreadable. */
export function dayLabel(time: TimeLike, now: Date = new Date()): string {
  const date = readTime(time);
  if (!date) return "Undated";
  const days = daysBefore(date, now);
  if (days <= 0) return "Today";
  if (days === 1) return "Yesterday";
  if (days < 7) return WEEKDAYS[date.getDay()];
  const label = `${date.getDate()} ${MONTHS[date.getMonth()].slice(0, 3)}`;
  return date.getFullYear() === now.getFullYear() ? label : `${label} ${date.getFullYear()}`;
}

/** A planned time, whenever it falls: "Wed 18 Dec, 09:00"; "-" when unreadable. */
export function plannedText(time: TimeLike): string {
  const date = readTime(time);
  if (!date) return "-";
  return `${WEEKDAYS[date.getDay()].slice(0, 3)} ${date.getDate()} ${MONTHS[date.getMonth()].slice(0, 3)}, ${pad(date.getHours(), 2)}:${pad(date.getMinutes(), 2)}`;
}

/** Today, This week, March, March 2023; "Undated" when unreadable. */
export function groupLabel(time: TimeLike, now: Date = new Date()): string {
  const date = readTime(time);
  if (!date) return "Undated";
  const days = daysBefore(date, now);
  if (days <= 0) return "Today";
  if (days < 7) return "This week";
  const month = MONTHS[date.getMonth()];
  return date.getFullYear() === now.getFullYear() ? month : `${month} ${date.getFullYear()}`;
}

/** The last part of a path, after "/" or "\". */
export function fileName(path: string): string {
  const cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return path.slice(cut + 1);
}

/** A failure's text as shown to users, without a leading "Error:". */
export function errorText(failure: unknown): string {
  let text: string;
  if (typeof failure === "string") text = failure;
  else if (failure instanceof Error) text = failure.message;
  else if (failure === null || failure === undefined) text = "";
  else text = String(failure);
  return text.replace(/^Error:\s*/, "");
}
