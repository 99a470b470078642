// The vocabulary of a clip's look and of a project's answers that the
// settings pages offer: framings, caption styles, colours, languages, logo
// places, end cards, moment paces and what to look for in each kind of video.

export const FRAMES = [
  { value: "follow", label: "Follow the speaker" },
  { value: "centre", label: "Centre" },
  { value: "fit", label: "Whole picture" },
] as const;

export type CaptionStyle = { value: string; label: string; description: string; words: number };

export const CAPTION_STYLES: readonly CaptionStyle[] = [
  { value: "bold", label: "Bold", description: "Big capitals, three words at a time", words: 3 },
  { value: "pop", label: "Word pop", description: "Big capitals, the word being said in your colour", words: 3 },
  { value: "plain", label: "Plain", description: "A quiet line of white text", words: 6 },
  { value: "box", label: "Boxed", description: "The line on a block of your colour", words: 4 },
  { value: "karaoke", label: "Karaoke", description: "The line fills with your colour as it is said", words: 4 },
  { value: "one", label: "One word", description: "A single large word at a time", words: 1 },
  { value: "none", label: "None", description: "No captions", words: 0 },
];

export const HIGHLIGHT_COLOURS = [
  { value: "yellow", label: "Yellow", hex: "#f2d14b" },
  { value: "fern", label: "Fern", hex: "#7ec487" },
  { value: "lilac", label: "Lilac", hex: "#b89df0" },
  { value: "coral", label: "Coral", hex: "#ff8a7a" },
  { value: "white", label: "White", hex: "#ffffff" },
] as const;

/** The colour of a highlight value: a shipped name or #rrggbb (either case); anything else is yellow. */
export function highlightHex(value: unknown): string {
  if (typeof value === "string" && /^#[0-9a-f]{6}$/i.test(value)) return value.toLowerCase();
  return HIGHLIGHT_COLOURS.find((c) => c.value === value)?.hex ?? HIGHLIGHT_COLOURS[0].hex;
}

export const LANGUAGES = [
  { value: "", label: "As spoken" },
  { value: "en", label: "English" },
  { value: "es", label: "Spanish" },
  { value: "fr", label: "French" },
  { value: "de", label: "German" },
  { value: "ja", label: "Japanese" },
] as const;

export const languageName = (value: unknown) => LANGUAGES.find((l) => l.value === value)?.label ?? String(value ?? "");

export const LOGO_CORNERS = [
  { value: "top-left", label: "Top left" },
  { value: "top-right", label: "Top right" },
  { value: "bottom-left", label: "Bottom left" },
  { value: "bottom-right", label: "Bottom right" },
] as const;

export const LOGO_SIZES = [
  { value: "s", label: "Small" },
  { value: "m", label: "Medium" },
  { value: "l", label: "Large" },
] as const;

export const CAPTION_SIZES = [
  { value: "s", label: "Small" },
  { value: "m", label: "Medium" },
  { value: "l", label: "Large" },
  { value: "xl", label: "Extra large" },
] as const;

export const END_CARDS = [
  { value: "none", label: "None" },
  { value: "card", label: "Logo card" },
  { value: "subscribe", label: "Subscribe line" },
] as const;

export const PACES = [
  { value: "auto", label: "Auto", spoken: "moments as long as the video suits" },
  { value: "snappy", label: "Snappy ~1s", spoken: "split-second moments" },
  { value: "standard", label: "Standard ~5s", spoken: "moments of a few seconds" },
  { value: "long", label: "Long ~10s", spoken: "ten-second moments" },
  { value: "extended", label: "Extended ~30s", spoken: "half-minute moments" },
  { value: "mixed", label: "Varied", spoken: "a mix of short and long moments" },
] as const;

export const paceLabel = (value: unknown) => PACES.find((p) => p.value === value)?.label ?? String(value ?? "Auto");

export const FOCUS_LABELS: Record<string, string> = {
  "": "the strongest moments",
  funny: "the funniest bits",
  stories: "stories",
  advice: "advice and how-tos",
  action: "the action",
  reactions: "the reactions",
  quiet: "the quiet moments",
};

/** What to look for, offered per kind of video, in order. */
export const FOCUS_BY_KIND: Record<string, readonly string[]> = {
  podcast: ["", "funny", "stories", "advice"],
  interview: ["", "stories", "advice", "funny"],
  vlog: ["", "funny", "stories", "advice", "reactions"],
  holiday: ["", "funny", "action", "quiet"],
  sport: ["", "action", "reactions", "funny"],
  esports: ["", "action", "reactions", "funny"],
};

/** The file name of a path, either separator. */
export const fileName = (path: string) => path.split(/[\\/]/).pop() ?? path;
