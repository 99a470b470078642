// Where a post goes and what it says: the destinations, the rule by which one
// shared caption gives each destination its words, the tightest limit of the
// chosen destinations, hashtag suggestions, a clip's default caption and the
// schedule time text. Pure: the stores keep the records these work on.

import { clipName, type NamedClip } from "./names";

export type DestinationKey = "tiktok" | "shorts" | "reels" | "facebook" | "linkedin" | "x";

export type Destination = { key: DestinationKey; name: string; short: string; field: string; limit: number; note: string; available: boolean };

export const DESTINATIONS: readonly Destination[] = [
  { key: "tiktok", name: "TikTok", short: "TikTok", field: "Caption", limit: 2200, note: "Opens TikTok Studio.", available: true },
  { key: "shorts", name: "YouTube Shorts", short: "Shorts", field: "Title", limit: 100, note: "Opens YouTube's upload page.", available: true },
  { key: "reels", name: "Instagram Reels", short: "Reels", field: "Caption", limit: 2200, note: "Opens Instagram. Press + and choose Reel.", available: true },
  { key: "facebook", name: "Facebook Reels", short: "Facebook", field: "Description", limit: 2200, note: "Opens Facebook Reels.", available: true },
  { key: "linkedin", name: "LinkedIn", short: "LinkedIn", field: "Post", limit: 3000, note: "Opens a new post.", available: true },
  { key: "x", name: "X", short: "X", field: "Post", limit: 280, note: "Opens a new post.", available: false },
];

export const destination = (key: string): Destination | null => DESTINATIONS.find((d) => d.key === key) ?? null;
export const shortName = (key: string) => destination(key)?.short ?? key;

/** The words of a post: "all" holds the shared caption, a destination key that destination's own words. */
export type PostWords = { to?: string[]; text?: Record<string, string> | null };

const words = (record: PostWords | null | undefined): Record<string, string> => {
  const text = record?.text;
  if (!text || typeof text !== "object") return {};
  const out: Record<string, string> = {};
  for (const [k, v] of Object.entries(text)) if (typeof v === "string") out[k] = v;
  return out;
};

/** The chosen destinations in table order. */
export const chosen = (record: PostWords | null | undefined): Destination[] =>
  DESTINATIONS.filter((d) => Array.isArray(record?.to) && record.to.includes(d.key));

/** The shared caption: "all", else the first own words of a chosen destination, then of any, else the fallback. */
export function sharedText(record: PostWords | null | undefined, fallback: string): string {
  const text = words(record);
  if (text.all !== undefined) return text.all;
  for (const d of chosen(record)) if (text[d.key] !== undefined) return text[d.key];
  for (const d of DESTINATIONS) if (text[d.key] !== undefined) return text[d.key];
  return fallback;
}

// A "#" word (letters, digits, underscores) at the start or after white space.
const HASHTAG = /(^|\s)#[\p{L}\p{N}_]+(?=$|[^\p{L}\p{N}_])/gu;

/** The words a destination posts: its own, else the shared caption (without hashtags on Shorts, unless nothing is left). */
export function destinationText(record: PostWords | null | undefined, key: string, fallback: string): string {
  const own = words(record)[key];
  if (own !== undefined) return own;
  const shared = sharedText(record, fallback);
  if (key !== "shorts") return shared;
  const bare = shared.replace(HASHTAG, "$1").replace(/\s+/g, " ").trim();
  return bare || shared;
}

/** True when a destination has words of its own that differ from the shared caption. */
export function hasOwnText(record: PostWords | null | undefined, key: string, fallback: string): boolean {
  const own = words(record)[key];
  return own !== undefined && own !== sharedText(record, fallback);
}

/** A new shared caption; own words that equalled the old one follow it. */
export function setSharedText<R extends PostWords>(record: R, text: string, fallback: string): R {
  const old = sharedText(record, fallback);
  const next: Record<string, string> = {};
  for (const [k, v] of Object.entries(words(record))) if (k !== "all" && v !== old) next[k] = v;
  next.all = text;
  return { ...record, text: next };
}

/** A destination's own words (none: it takes the shared caption again). */
export function setOwnText<R extends PostWords>(record: R, key: string, text: string | null, fallback: string): R {
  const next = words(record);
  if (next.all === undefined) next.all = sharedText(record, fallback);
  if (text === null) delete next[key];
  else next[key] = text;
  return { ...record, text: next };
}

export type Limit = { at: number; name: string | null };

/** The smallest limit among chosen destinations without own words; named when exactly one of several sets it. */
export function tightestLimit(record: PostWords | null | undefined, fallback: string): Limit | null {
  const sharing = chosen(record).filter((d) => !hasOwnText(record, d.key, fallback));
  if (sharing.length === 0) return null;
  const at = Math.min(...sharing.map((d) => d.limit));
  const setting = sharing.filter((d) => d.limit === at);
  const name = sharing.length > 1 && setting.length === 1 ? `${setting[0].short} ${setting[0].field.toLowerCase()}` : null;
  return { at, name };
}

/** Length in characters as the limits count them (code points). */
export const textLength = (text: string) => [...text].length;

/** True when the destination's words fit its limit. */
export const fits = (record: PostWords | null | undefined, key: string, fallback: string) =>
  textLength(destinationText(record, key, fallback)) <= (destination(key)?.limit ?? Infinity);

export const HASHTAGS: Record<string, string[]> = {
  story: ["#storytime"],
  take: ["#hottake", "#opinion"],
  quote: ["#quotes"],
  exchange: ["#conversation"],
  advice: ["#advice", "#tips"],
  reveal: ["#didyouknow"],
};

/** The tag buttons: the "#" words of the saved tags, then the kind's suggestions, repeats dropped. */
export function tagButtons(savedTags: string, kind: string | null | undefined): string[] {
  const out: string[] = [];
  for (const word of [...savedTags.split(/\s+/).filter((w) => w.startsWith("#") && w.length > 1), ...(HASHTAGS[kind ?? ""] ?? [])])
    if (!out.includes(word)) out.push(word);
  return out;
}

const escape = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
const wholeTag = (tag: string) => new RegExp(`(^|\\s)${escape(tag)}(?=$|\\s)`, "u");

/** True when the caption holds the tag as a whole word. */
export const hasTag = (caption: string, tag: string) => wholeTag(tag).test(caption);

/** Takes the tag out of the caption when it is there as a whole word, else adds it at the end. */
export function toggleTag(caption: string, tag: string): string {
  if (hasTag(caption, tag)) return caption.replace(new RegExp(`(^|\\s)${escape(tag)}(?=$|\\s)`, "gu"), "").replace(/[ \t]+$/gm, "").trim();
  return `${caption.trimEnd()} ${tag}`.trimStart();
}

const LEAD_LIMIT = 100;

/** A title written as one word of parts joined by "_" or "-" becomes words, capitalised. */
function titleLead(title: string): string {
  const t = title.trim();
  if (/\s/.test(t) || !/[_-]/.test(t)) return t;
  const joined = t.split(/[_-]+/).filter(Boolean).join(" ");
  return joined ? joined[0].toUpperCase() + joined.slice(1) : t;
}

/** What was said, cut to whole sentences within 100 characters (or whole words of a long first sentence). */
export function saidLead(said: string): string {
  const text = said.replace(/\s+/g, " ").trim();
  if (!text) return "";
  const sentences = text.match(/[^.!?]+(?:[.!?]+["'”’)\]]*|$)/g)?.map((s) => s.trim()).filter(Boolean) ?? [text];
  let out = "";
  for (const s of sentences) {
    const next = out ? `${out} ${s}` : s;
    if (textLength(next) > LEAD_LIMIT) break;
    out = next;
  }
  if (out) return out;
  for (const w of sentences[0].split(" ")) {
    const next = out ? `${out} ${w}` : w;
    if (textLength(next) > LEAD_LIMIT) break;
    out = next;
  }
  return out.replace(/[,;:]$/, "");
}

/** A clip's caption before the user writes one: its lead, then the saved tags after a blank line. */
export function defaultCaption(clip: NamedClip, savedTags: string): string {
  const title = typeof clip.title === "string" ? titleLead(clip.title) : "";
  const lead = title || saidLead(typeof clip.said === "string" ? clip.said : "") || clipName(clip);
  const tags = savedTags.trim();
  return tags ? `${lead}\n\n${tags}` : lead;
}

const SHORT_DAYS = ["Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"];
const SHORT_MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];

/** 12-hour clock: "9am", "6:05pm", "12pm". */
export function clockText(at: Date): string {
  const h = at.getHours();
  const m = at.getMinutes();
  const hour = h % 12 === 0 ? 12 : h % 12;
  return `${hour}${m ? `:${String(m).padStart(2, "0")}` : ""}${h < 12 ? "am" : "pm"}`;
}

const dayNumber = (d: Date) => Math.round(new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime() / 86_400_000);

/** Calendar days from `now` to `at`, in the local zone. */
export const daysFrom = (now: Date, at: Date) => dayNumber(at) - dayNumber(now);

/** When a planned post goes: "Today 3pm", "Tonight 6:05pm", "Tomorrow 9am", "Yesterday 9am" or "Fri 3 Jan 9am". */
export function scheduleText(time: string | null | undefined, now: Date = new Date()): string {
  const at = time ? new Date(time) : null;
  if (!at || Number.isNaN(at.getTime())) return "Not set";
  const clock = clockText(at);
  const days = daysFrom(now, at);
  if (days === 0) return `${at.getHours() >= 17 ? "Tonight" : "Today"} ${clock}`;
  if (days === 1) return `Tomorrow ${clock}`;
  if (days === -1) return `Yesterday ${clock}`;
  return `${SHORT_DAYS[at.getDay()]} ${at.getDate()} ${SHORT_MONTHS[at.getMonth()]} ${clock}`;
}

/** Names joined as "A", "A and B", "A, B and C". */
export function namesText(names: string[]): string {
  const list = names.filter((n, i) => names.indexOf(n) === i);
  if (list.length <= 1) return list.join("");
  return `${list.slice(0, -1).join(", ")} and ${list[list.length - 1]}`;
}

// The posts Orvy can take back: a LinkedIn feed update and a Facebook Reel,
// known by the destination they went to and the path their site gave them.
const DELETABLE_PATHS: Partial<Record<DestinationKey, string>> = { linkedin: "/feed/update/", facebook: "/reel/" };

/** A post Orvy can delete: a LinkedIn feed update or a Facebook Reel (an Instagram Reel's address has /reel/ too, and is not). */
export function deletable(url: string | null | undefined, key: string): boolean {
  const path = DELETABLE_PATHS[key as DestinationKey];
  if (!url || !path) return false;
  try {
    return new URL(url).pathname.startsWith(path);
  } catch {
    return false;
  }
}
