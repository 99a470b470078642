// The options Orvy offers wherever a project's answers or a clip's look are
// chosen: kinds of video, what to look for, lengths, paces, counts, shapes,
// caption styles, places and colours. Each value is listed once, with the
// words each place shows it in; a view picks the values it offers and the
// wording it needs.

/** One choice as a row of buttons shows it. */
export type Option<V extends string | number = string> = { value: V; label: string };

/** A choice that a sentence may say differently from its button. */
export type Choice = { value: string; label: string; spoken?: string };

/** The label of a value in a table; the value itself when unknown. */
export function choiceLabel(table: readonly Choice[], value: string): string {
  return table.find((c) => c.value === value)?.label ?? value;
}

/** The spoken form of a value: its spoken text, else its label, else the value. */
export function choiceSpoken(table: readonly Choice[], value: string): string {
  const found = table.find((c) => c.value === value);
  return found?.spoken ?? found?.label ?? value;
}

/** "bold" -> "Bold". */
export const capitalise = (text: string) => text.charAt(0).toUpperCase() + text.slice(1);

// ---- kinds of video ---------------------------------------------------------

export type Kind = "vlog" | "holiday" | "sport" | "esports" | "podcast" | "interview";
export type Make = "clips" | "cut" | "both";

export type KindOption = {
  value: Kind;
  /** As a sentence says it: "a holiday video". */
  label: string;
  /** What a project of this kind makes unless the user chose. */
  make: Make;
  /** The kind clip finding is asked for (null: it guesses). */
  clipKind: string | null;
  /** The highlight preset a run of this kind uses. */
  preset: string;
  /** An example of own words, for the set-up's text field. */
  example: string;
};

export const KINDS: readonly KindOption[] = [
  { value: "vlog", label: "a vlog", make: "both", clipKind: "vlog", preset: "balanced", example: "the big reveal" },
  { value: "holiday", label: "a holiday video", make: "cut", clipKind: null, preset: "auto", example: "the kids laughing" },
  { value: "sport", label: "a sports or action video", make: "cut", clipKind: "sport", preset: "action", example: "the goals and big saves" },
  { value: "esports", label: "an e-sports video", make: "both", clipKind: "stream", preset: "balanced", example: "the clutch plays" },
  { value: "podcast", label: "a podcast", make: "clips", clipKind: "podcast", preset: "speech", example: "advice about mixing" },
  { value: "interview", label: "an interview", make: "clips", clipKind: "interview", preset: "speech", example: "the best stories" },
];

export const KIND_VALUES: readonly Kind[] = KINDS.map((k) => k.value);

/** The row of a kind (the first kind's for an unknown one). */
export const kindOption = (kind: Kind) => KINDS.find((k) => k.value === kind) ?? KINDS[0];

/** A kind without its article: "holiday video". */
export const kindNoun = (kind: Kind) => kindOption(kind).label.replace(/^an? /, "");

/** A kind as a button names all such videos: "Holiday videos". */
export const kindPlural = (kind: Kind) => capitalise(`${kindNoun(kind)}s`);

// ---- what to look for ---------------------------------------------------------

export const FOCUS_LABELS: Readonly<Record<string, string>> = {
  "": "the strongest moments",
  funny: "the funniest bits",
  stories: "stories",
  advice: "advice and how-tos",
  action: "the action",
  reactions: "the reactions",
  quiet: "the quiet moments",
};

export const FOCUSES: readonly string[] = Object.keys(FOCUS_LABELS);

/** What to look for, offered per kind of video, in order. */
export const FOCUS_BY_KIND: Readonly<Record<Kind, readonly string[]>> = {
  podcast: ["", "funny", "stories", "advice"],
  interview: ["", "stories", "advice", "funny"],
  vlog: ["", "funny", "stories", "advice", "reactions"],
  holiday: ["", "funny", "action", "quiet"],
  sport: ["", "action", "reactions", "funny"],
  esports: ["", "action", "reactions", "funny"],
};

// ---- lengths, paces and counts ------------------------------------------------

export const HIGHLIGHT_LENGTHS: readonly Choice[] = [
  { value: "auto", label: "Auto", spoken: "as long as it needs" },
  { value: "30s", label: "30s" },
  { value: "60s", label: "1m" },
  { value: "90s", label: "1m 30s" },
  { value: "3m", label: "3m" },
];

/** A highlight length's label ("1m 30s"); the value itself when unknown. */
export const highlightLengthLabel = (value: string) => choiceLabel(HIGHLIGHT_LENGTHS, value);

/** The clock hand's angle (degrees) for a highlight length's little icon. */
export function lengthHandAngle(value: string): number {
  return { auto: 0, "30s": 180, "60s": 360, "90s": 540, "3m": 1080 }[value] ?? 0;
}

export type ClipLength = Choice & {
  /** As a button inside the set-up sentence's drawer shows it. */
  phrase: string;
  /** As the sentence says it after "clips". */
  spoken: string;
};

export const CLIP_LENGTHS: readonly ClipLength[] = [
  { value: "auto", label: "Auto", phrase: "auto", spoken: "of any length" },
  { value: "30s", label: "Under 30s", phrase: "under 30s", spoken: "under 30s" },
  { value: "60s", label: "Under 60s", phrase: "under 60s", spoken: "under 60s" },
  { value: "90s", label: "Under 90s", phrase: "under 90s", spoken: "under 90s" },
];

export const PACES: readonly Choice[] = [
  { value: "auto", label: "Auto", spoken: "moments as long as the video suits" },
  { value: "snappy", label: "Snappy ~1s", spoken: "split-second moments" },
  { value: "standard", label: "Standard ~5s", spoken: "moments of a few seconds" },
  { value: "long", label: "Long ~10s", spoken: "ten-second moments" },
  { value: "extended", label: "Extended ~30s", spoken: "half-minute moments" },
  { value: "mixed", label: "Varied", spoken: "a mix of short and long moments" },
];

/** A pace's label; Auto for none. */
export const paceLabel = (value: unknown) => PACES.find((p) => p.value === value)?.label ?? String(value ?? "Auto");

/** How many clips to find; 30 stands for as many as Orvy finds. */
export const CLIP_COUNTS: readonly Option<number>[] = [
  { value: 30, label: "Auto" },
  { value: 5, label: "5" },
  { value: 10, label: "10" },
  { value: 15, label: "15" },
];

export const STILL_COUNTS = [6, 12, 24] as const;
export const STILLS = [0, ...STILL_COUNTS] as const;

/** "No stills", "12 stills". */
export const stillsText = (count: number) => (count === 0 ? "No stills" : `${count} stills`);

export const JOINS: readonly Option[] = [
  { value: "cut", label: "Cuts" },
  { value: "fade", label: "Fades" },
];

// ---- the look of clips and highlights ----------------------------------------------

export type Shape = {
  value: string;
  /** The plain name: "9:16", "As shot". */
  short: string;
  /** As the settings name a highlight's shape: "Tall 9:16", "As filmed". */
  named: string;
  /** As a sentence says it: "vertical 9:16". */
  phrase: string;
};

export const SHAPES: readonly Shape[] = [
  { value: "source", short: "As shot", named: "As filmed", phrase: "as shot" },
  { value: "9:16", short: "9:16", named: "Tall 9:16", phrase: "vertical 9:16" },
  { value: "1:1", short: "1:1", named: "Square", phrase: "square 1:1" },
  { value: "16:9", short: "16:9", named: "Wide 16:9", phrase: "wide 16:9" },
];

/** The shapes a clip can take, in the order they are offered. */
export const CLIP_SHAPES = ["9:16", "1:1", "16:9"] as const;

/** The given shapes, in that order, labelled in one wording. */
export function shapeOptions(values: readonly string[], wording: "short" | "named" | "phrase"): Option[] {
  return values.map((value) => {
    const shape = SHAPES.find((s) => s.value === value);
    return { value, label: shape ? shape[wording] : value };
  });
}

export const FRAMES: readonly Option[] = [
  { value: "follow", label: "Follow the speaker" },
  { value: "centre", label: "Centre" },
  { value: "fit", label: "Whole picture" },
];

export type CaptionStyle = {
  value: string;
  label: string;
  description: string;
  /** Words shown at a time. */
  words: number;
  /** As a sentence says it: "word-pop captions". */
  phrase: string;
};

export const CAPTION_STYLES: readonly CaptionStyle[] = [
  { value: "bold", label: "Bold", description: "Big capitals, three words at a time", words: 3, phrase: "bold captions" },
  { value: "pop", label: "Word pop", description: "Big capitals, the word being said in your colour", words: 3, phrase: "word-pop captions" },
  { value: "plain", label: "Plain", description: "A quiet line of white text", words: 6, phrase: "plain captions" },
  { value: "box", label: "Boxed", description: "The line on a block of your colour", words: 4, phrase: "boxed captions" },
  { value: "karaoke", label: "Karaoke", description: "The line fills with your colour as it is said", words: 4, phrase: "karaoke captions" },
  { value: "one", label: "One word", description: "A single large word at a time", words: 1, phrase: "one-word captions" },
  { value: "none", label: "None", description: "No captions", words: 0, phrase: "no captions" },
];

/** The caption styles a quick choice offers, in order. */
export const QUICK_CAPTIONS = ["bold", "pop", "plain", "none"] as const;

/** The given caption styles, in that order, labelled by the wording's rule. */
export function captionOptions(values: readonly string[], label: (style: CaptionStyle) => string): Option[] {
  return values.map((value) => {
    const style = CAPTION_STYLES.find((s) => s.value === value);
    return { value, label: style ? label(style) : value };
  });
}

export const CAPTION_SIZES: readonly Option[] = [
  { value: "s", label: "Small" },
  { value: "m", label: "Medium" },
  { value: "l", label: "Large" },
  { value: "xl", label: "Extra large" },
];

export const CAPTION_PLACES: readonly Option[] = [
  { value: "lower", label: "Lower third" },
  { value: "middle", label: "Middle" },
];

export const LOGO_CORNERS: readonly Option[] = [
  { value: "top-left", label: "Top left" },
  { value: "top-right", label: "Top right" },
  { value: "bottom-left", label: "Bottom left" },
  { value: "bottom-right", label: "Bottom right" },
];

export const LOGO_SIZES: readonly Option[] = [
  { value: "s", label: "Small" },
  { value: "m", label: "Medium" },
  { value: "l", label: "Large" },
];

export const END_CARDS: readonly Option[] = [
  { value: "none", label: "None" },
  { value: "card", label: "Logo card" },
  { value: "subscribe", label: "Subscribe line" },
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

export const LANGUAGES: readonly Option[] = [
  { value: "", label: "As spoken" },
  { value: "en", label: "English" },
  { value: "es", label: "Spanish" },
  { value: "fr", label: "French" },
  { value: "de", label: "German" },
  { value: "ja", label: "Japanese" },
];

export const languageName = (value: unknown) => LANGUAGES.find((l) => l.value === value)?.label ?? String(value ?? "");
