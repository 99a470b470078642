// The look of a social clip as the interface resolves and draws it: the clip
// style with its defaults, the brand-kit and project-style fields, the
// effective look, and the geometry the styled preview draws with. The
// drawing numbers are the renderer's own (worker/render: captions.cpp,
// overlay_text.cpp, cut_render.h), so a preview looks as the saved clip will.
// Pure functions only.

import { HIGHLIGHT_COLOURS } from "./options";

// ---- the look record ----------------------------------------------------------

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

/** A stored clip style (any record) laid over the defaults; nulls and absent fields keep the default. */
export function clipStyleOver(stored: unknown): ClipStyle {
  const style: Record<string, unknown> = { ...CLIP_STYLE_DEFAULTS };
  if (stored && typeof stored === "object" && !Array.isArray(stored))
    for (const [key, value] of Object.entries(stored)) if (value !== null && value !== undefined) style[key] = value;
  return style as ClipStyle;
}

/** The fields a brand kit carries. */
export const KIT_FIELDS = ["captionSize", "captionPlace", "logo", "logoCorner", "logoSize", "endCard", "endText", "highlight", "progressBar"] as const;
/** The fields a project keeps of its own. */
export const PROJECT_FIELDS = ["hook", "hookPlace", "broll", "punchIns"] as const;

export type KitField = (typeof KIT_FIELDS)[number];
export type ProjectField = (typeof PROJECT_FIELDS)[number];

export type BrandKit = { id: string; name: string } & Partial<Record<KitField, unknown>>;
export type ProjectStyle = Partial<Record<ProjectField, unknown>>;

/** Where a look comes from: the clip style, the kits, and what each project chose. */
export type LookSources = {
  clipStyle: ClipStyle;
  kits: BrandKit[];
  projectKits: Record<string, string>;
  projectStyles: Record<string, ProjectStyle>;
  project: string | null;
  /** A kit picked in an editor or being edited ("" the main kit), or null. */
  override: string | null;
};

/** The id of the kit in effect: the override, else the project's kit; "" (the main kit) when it names no kit. */
export function currentKitId(src: LookSources): string {
  const id = src.override ?? (src.project ? (src.projectKits[src.project] ?? "") : "");
  return id && src.kits.some((k) => k.id === id) ? id : "";
}

/** The clip style, the current kit's fields over it, then (without an override) the project's own fields. */
export function effectiveLook(src: LookSources): ClipStyle {
  const look: Record<string, unknown> = { ...src.clipStyle };
  const kitId = currentKitId(src);
  const kit = kitId ? src.kits.find((k) => k.id === kitId) : undefined;
  if (kit) for (const f of KIT_FIELDS) if (kit[f] !== undefined && kit[f] !== null) look[f] = kit[f];
  const own = src.override === null && src.project ? src.projectStyles[src.project] : undefined;
  if (own) for (const f of PROJECT_FIELDS) if (own[f] !== undefined && own[f] !== null) look[f] = own[f];
  return look as ClipStyle;
}

/** A change split by where each field goes. */
export function splitChange(change: Record<string, unknown>): { project: ProjectStyle; kit: Partial<Record<KitField, unknown>>; rest: Record<string, unknown> } {
  const project: Record<string, unknown> = {};
  const kit: Record<string, unknown> = {};
  const rest: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(change)) {
    if ((PROJECT_FIELDS as readonly string[]).includes(key)) project[key] = value;
    else if ((KIT_FIELDS as readonly string[]).includes(key)) kit[key] = value;
    else rest[key] = value;
  }
  return { project, kit, rest };
}

/** Switching the brand off drops the bar, the logo and the end card. */
export function brandApplied(look: ClipStyle): ClipStyle {
  if (look.brand !== false) return look;
  return { ...look, progressBar: false, logo: "", endCard: "none" };
}

// ---- shapes and framing -----------------------------------------------------------

/** Width ÷ height of a clip shape; another shape takes the source's, else 16:9. */
export function frameAspect(format: unknown, sourceAspect?: number | null): number {
  if (format === "9:16") return 0.5625;
  if (format === "1:1") return 1;
  if (format === "16:9") return 16 / 9;
  return sourceAspect && sourceAspect > 0 ? sourceAspect : 16 / 9;
}

/** Whether a shape cuts into a picture of the given aspect (as the renderer decides: more than 0.01 apart). */
export function shapeCrops(frame: number, source: number): boolean {
  return Math.abs(frame - source) > 0.01;
}

/** The horizontal centre the picture is aimed at: the poster's, where the clip's subject was looked for and framing follows. */
export function aimCentre(frame: unknown, poster: { cx?: number | null; looked?: boolean } | null | undefined): number {
  if (frame === "fit" || frame === "centre") return 0.5;
  if (!poster || poster.looked !== true || typeof poster.cx !== "number" || !Number.isFinite(poster.cx)) return 0.5;
  return Math.min(1, Math.max(0, poster.cx));
}

/** A box as fractions of the picture: left, top, width, height. */
export type Box = { left: number; top: number; width: number; height: number };

/**
 * What a shape keeps of a picture: the largest box of the shape's aspect,
 * centred on the aim (clamped inside the picture) and on the middle
 * vertically. "fit" keeps all of it.
 */
export function keptBox(shape: number, source: number, frame: unknown, cx = 0.5): Box {
  if (frame === "fit" || !shapeCrops(shape, source)) return { left: 0, top: 0, width: 1, height: 1 };
  const width = Math.min(1, shape / source);
  const height = Math.min(1, source / shape);
  const left = Math.min(1 - width, Math.max(0, cx - width / 2));
  return { left, top: (1 - height) / 2, width, height };
}

/**
 * Where the video sits in a frame, in frame fractions: covering the frame and
 * shifted so the kept box fills it, or for "fit" the whole picture inside the
 * frame (over its blurred copy, `fillPlacement`).
 */
export function videoPlacement(shape: number, source: number, frame: unknown, cx = 0.5): Box {
  if (frame === "fit" && shapeCrops(shape, source)) {
    if (source > shape) {
      const height = shape / source;
      return { left: 0, top: (1 - height) / 2, width: 1, height };
    }
    const width = source / shape;
    return { left: (1 - width) / 2, top: 0, width, height: 1 };
  }
  const kept = keptBox(shape, source, frame, cx);
  return { left: -kept.left / kept.width, top: -kept.top / kept.height, width: 1 / kept.width, height: 1 / kept.height };
}

/** The blurred copy behind a "fit" picture: a tenth larger than covering the frame, centred. */
export const FILL = { scale: 1.1, blurShare: 0.05, brightness: 0.7 } as const;

/** Whether a "fit" picture leaves bands for the blurred copy to fill. */
export const fillsAround = (shape: number, source: number, frame: unknown): boolean => frame === "fit" && shapeCrops(shape, source);

/** Where the blurred copy sits, in frame fractions: covering the frame, scaled up by FILL.scale, centred. */
export function fillPlacement(shape: number, source: number): Box {
  const cover = source > shape ? { width: source / shape, height: 1 } : { width: 1, height: shape / source };
  const width = cover.width * FILL.scale;
  const height = cover.height * FILL.scale;
  return { left: (1 - width) / 2, top: (1 - height) / 2, width, height };
}

// ---- colours ------------------------------------------------------------------

/** The colour a made clip draws a highlight value in: #rrggbb as given (lower case), a named colour's own, else yellow. */
export function drawnHighlight(value: unknown): string {
  if (typeof value === "string" && /^#[0-9a-f]{6}$/i.test(value)) return value.toLowerCase();
  const named = HIGHLIGHT_COLOURS.find((c) => c.value === value);
  return (named ?? HIGHLIGHT_COLOURS[0]).hex;
}

// ---- captions -----------------------------------------------------------------

export type Word = { text: string; startS: number; endS: number };

export type CaptionRules = {
  bold: boolean;
  upper: boolean;
};

const RULES: Readonly<Record<string, CaptionRules>> = {
  one: { bold: true, upper: true },
  pop: { bold: true, upper: true },
  box: { bold: true, upper: false },
  plain: { bold: false, upper: false },
  karaoke: { bold: true, upper: false },
  subtitle: { bold: false, upper: false },
  bold: { bold: true, upper: true },
};

/** The styles drawn in big capitals. */
const DISPLAY_STYLES = ["bold", "pop", "one"];

/** A caption style as drawn; unknown styles draw as bold. */
export const captionStyleDrawn = (style: unknown): string => (typeof style === "string" && style in RULES ? style : "bold");

export const captionRules = (style: unknown): CaptionRules => RULES[captionStyleDrawn(style)];

/** The caption size factors as drawn; unknown sizes are M. */
export function captionSizeFactor(size: unknown): number {
  return size === "s" ? 0.8 : size === "l" ? 1.25 : size === "xl" ? 1.5 : 1;
}

/** A pause longer than this starts a new caption. */
const GROUP_PAUSE_S = 0.45;
/** A caption shows at least this long, unless the next one comes first. */
const GROUP_LEAST_S = 0.5;

/** Words a caption of each style shows at most; unknown styles show 3. */
const GROUP_WORDS: Readonly<Record<string, number>> = { bold: 3, pop: 3, plain: 6, box: 4, karaoke: 4, one: 1, subtitle: 9 };

export const groupWords = (style: unknown): number => (typeof style === "string" && style in GROUP_WORDS ? GROUP_WORDS[style] : 3);

/**
 * Words grouped into captions: up to the style's count of words, a new one
 * after a pause over 0.45 s or a word that ends a sentence. Blank words are
 * left out.
 */
export function captionGroups(words: readonly Word[], style: unknown): Word[][] {
  const most = groupWords(style);
  const shown = words.filter((w) => w.text.trim() !== "");
  const groups: Word[][] = [];
  for (let i = 0; i < shown.length; ) {
    let j = i + 1;
    while (j < shown.length && j - i < most && shown[j].startS - shown[j - 1].endS <= GROUP_PAUSE_S && !SENTENCE_END.test(shown[j - 1].text.trim())) j++;
    groups.push(shown.slice(i, j));
    i = j;
  }
  return groups;
}

/** When a caption shows: from its first word until its last is said, half a second at least, not into the next. */
export function groupSpan(groups: readonly Word[][], index: number): [number, number] {
  const g = groups[index];
  const start = g[0].startS;
  let end = Math.max(g[g.length - 1].endS, start + GROUP_LEAST_S);
  if (index + 1 < groups.length) end = Math.min(end, groups[index + 1][0].startS);
  return [start, end];
}

/** The line showing at t (made-clip seconds), and the index of its word being said (the last that has started). */
export function captionAt(groups: readonly Word[][], t: number, length = Infinity): { words: Word[]; said: number } | null {
  if (t >= length) return null;
  for (let i = 0; i < groups.length; i++) {
    const [start, end] = groupSpan(groups, i);
    if (t >= start && t < end) {
      const words = groups[i];
      let said = 0;
      for (let k = 0; k < words.length; k++) if (words[k].startS <= t) said = k;
      return { words, said };
    }
  }
  return null;
}

/**
 * A line of caption words broken as the caption renderer breaks it, given
 * each word's width, a space's and the room across: greedily at the width
 * first, then each break moved up a word for as long as that makes the two
 * lines around it more even. Answers each line's word indices.
 */
export function captionLines(widths: readonly number[], space: number, room: number): number[][] {
  if (widths.length === 0) return [];
  const lines: number[][] = [[0]];
  let width = widths[0];
  for (let i = 1; i < widths.length; i++) {
    if (width + space + widths[i] <= room) {
      lines[lines.length - 1].push(i);
      width += space + widths[i];
    } else {
      lines.push([i]);
      width = widths[i];
    }
  }
  const across = (line: readonly number[]) => line.reduce((sum, i, k) => sum + widths[i] + (k > 0 ? space : 0), 0);
  for (let moved = true; moved; ) {
    moved = false;
    for (let k = 0; k + 1 < lines.length; k++) {
      const upper = lines[k];
      const lower = lines[k + 1];
      if (upper.length < 2) continue;
      const before = Math.abs(across(upper) - across(lower));
      const after = Math.abs(across(upper.slice(0, -1)) - across([upper[upper.length - 1], ...lower]));
      if (after < before) {
        lower.unshift(upper.pop()!);
        moved = true;
      }
    }
  }
  return lines;
}

/** A word as a caption shows it: capitals where the style uses them, a lone "i" as "I" otherwise. */
export function captionText(text: string, style: unknown): string {
  if (captionRules(style).upper) return text.toUpperCase();
  if (text === "i") return "I";
  return text.startsWith("i'") ? `I${text.slice(1)}` : text;
}

/**
 * How a word of a line is coloured: as the line's letters, or lit in the
 * highlight colour: word pop lights the word being said, karaoke those said
 * so far. Bold lights none, nor a boxed line (its block is the highlight).
 */
export function wordLit(style: unknown, index: number, said: number): boolean {
  const s = captionStyleDrawn(style);
  if (s === "karaoke") return index <= said;
  if (s === "pop") return index === said;
  return false;
}

// ---- where things are drawn, in pixels of the frame ------------------------------------

/** ASS font sizes are line heights; the caption font's em is this share of it. */
const CAPTION_EM_PER_SIZE = 2048 / 2384;

export type CaptionLayout = {
  style: string;
  /** The font's pixel size (its em, the CSS font size), and the height of its lines. */
  fontPx: number;
  lineHeightPx: number;
  bold: boolean;
  upper: boolean;
  /** The lines' middle stands at `centreY` pixels down, or they sit `marginV` in from the top or bottom edge. */
  anchor: "centre" | "top" | "bottom";
  centreY: number;
  marginV: number;
  marginH: number;
  /** Black round the letters (0 on a block or a band), and the drop shadow's offset. */
  outline: number;
  shadow: number;
  /** The boxed style's block, or the subtitle line's band, and its padding. */
  boxed: boolean;
  boxPad: number;
  /** The letters' colour: dark on the boxed style's block, else white. */
  letters: string;
  /** The block's colour (the highlight for boxed captions, black for the subtitle band) and its opacity; null: none. */
  block: string | null;
  blockOpacity: number;
};

/** The boxed style's letters, dark on the highlight colour's block (as the hook line's are on its white box). */
export const BOX_LETTERS = "#161616";

/** The CSS colour of a caption's block or band, or undefined when it has none. */
export function blockBackground(layout: Pick<CaptionLayout, "block" | "blockOpacity">): string | undefined {
  if (!layout.block) return undefined;
  if (layout.blockOpacity >= 1) return layout.block;
  const n = parseInt(layout.block.slice(1), 16);
  return `rgba(${n >> 16}, ${(n >> 8) & 255}, ${n & 255}, ${layout.blockOpacity})`;
}

const round2 = (v: number) => Math.round(v * 100) / 100;

/**
 * Where and how big captions are drawn on a frame: the display styles in big
 * capitals (0.078 of a tall frame's height, 0.085 of a wide one's; a single
 * word 1.3 times that), the others from the plain line (0.042 / 0.06: boxed
 * 1.1 times, karaoke 1.2 times), subtitles small (0.032 / 0.05), all times
 * the caption size; the lower third centred at 0.68 of a tall frame and 0.82
 * of a wide one, the middle at 0.5.
 */
export function captionLayout(
  look: Pick<ClipStyle, "captions" | "captionSize" | "captionPlace"> & { highlight?: unknown },
  width: number,
  height: number,
): CaptionLayout {
  const style = captionStyleDrawn(look.captions);
  const r = RULES[style];
  const tall = height > width;
  const s = captionSizeFactor(look.captionSize);
  const big = height * (tall ? 0.078 : 0.085) * s;
  const plain = height * (tall ? 0.042 : 0.06) * s;
  const small = height * (tall ? 0.032 : 0.05) * s;
  const display = DISPLAY_STYLES.includes(style);
  const em = Math.max(6, round2(style === "subtitle" ? small : display ? (style === "one" ? big * 1.3 : big) : style === "box" ? plain * 1.1 : style === "karaoke" ? plain * 1.2 : plain));
  const lineHeightPx = em / CAPTION_EM_PER_SIZE;
  const boxed = style === "box" || style === "subtitle";
  const anchor = style === "subtitle" ? "bottom" : look.captionPlace === "top" ? "top" : "centre";
  return {
    style,
    fontPx: em,
    lineHeightPx,
    bold: r.bold,
    upper: r.upper,
    anchor,
    centreY: anchor === "centre" ? Math.round(height * (look.captionPlace === "middle" ? 0.5 : tall ? 0.68 : 0.82)) : 0,
    marginV: anchor === "bottom" ? Math.round(height * 0.07) : anchor === "top" ? Math.round(height * 0.11) : 0,
    marginH: Math.round(width * 0.08),
    outline: boxed ? 0 : round2(display ? Math.max(1.5, big / 14) : Math.max(1, plain / 14)),
    shadow: boxed ? 0 : 2,
    boxed,
    boxPad: boxed ? Math.max(2, Math.floor(lineHeightPx / 5)) : 0,
    letters: style === "box" ? BOX_LETTERS : "#ffffff",
    block: style === "box" ? drawnHighlight(look.highlight) : style === "subtitle" ? "#000000" : null,
    blockOpacity: style === "subtitle" ? 0.62 : 1,
  };
}

/**
 * Where middle captions stand while a hook line shows in the middle: the
 * first line's middle 1.1 ems under the hook's box, whose bottom is
 * `hookBottom` pixels down. Answers the lines' top.
 */
export function captionTopUnderHook(layout: CaptionLayout, hookBottom: number): number {
  return Math.round(hookBottom + 1.1 * layout.fontPx - layout.lineHeightPx / 2);
}

export type OverlayLayout = {
  /** The hook line's and end card's words: their em, the height of their lines, and the side margin they keep. */
  textEm: number;
  textLine: number;
  textMargin: number;
  /** The white box round the hook's lines reaches this far past them. */
  hookPad: number;
  /** Where the hook's box stands: its top in pixels, or "middle" (its middle at 0.4 of the height). */
  hookTop: number | "middle";
  /** The logo's width and its distance from the edges. */
  logoWidth: number;
  logoMargin: number;
  /** The bar along the top. */
  barHeight: number;
  /** The end card's logo: its width and where its middle stands (pixels down). */
  cardLogoWidth: number;
  cardLogoY: number;
};

/** Logo widths as shares of the frame's width; unknown sizes are M. */
export const logoShare = (size: unknown): number => (size === "s" ? 0.1 : size === "l" ? 0.2 : 0.14);

/** An even number of pixels, at least 2: the renderer's logo widths. */
const evenPx = (v: number) => Math.max(2, Math.round(v / 2) * 2);

export function overlayLayout(look: Pick<ClipStyle, "hookPlace" | "logoSize">, width: number, height: number): OverlayLayout {
  const textEm = Math.max(6, Math.round(height * (height > width ? 0.042 : 0.06)));
  return {
    textEm,
    textLine: Math.max(1, Math.round(textEm / CAPTION_EM_PER_SIZE)),
    textMargin: Math.round(width * 0.08),
    hookPad: Math.max(2, Math.round(textEm * 0.3)),
    hookTop: look.hookPlace === "middle" ? "middle" : Math.round(height * 0.11),
    logoWidth: evenPx(width * logoShare(look.logoSize)),
    logoMargin: Math.round(width * 0.04),
    barHeight: Math.max(3, Math.round(height * 0.005)),
    cardLogoWidth: evenPx(width * 0.32),
    cardLogoY: Math.round(height * 0.42),
  };
}

/** How long the hook line shows from the start, in seconds. */
export const HOOK_S = 3;

/** Whether the look draws a logo: a picture chosen, in a corner other than "off", with the brand on. */
export function drawsLogo(look: ClipStyle): boolean {
  const l = brandApplied(look);
  return typeof l.logo === "string" && l.logo.trim() !== "" && l.logoCorner !== "off";
}

/** Whether a made clip ends on a card: a subscribe card, or a logo card with a logo or words to show (brand on). */
export function endsOnCard(look: ClipStyle): boolean {
  const l = brandApplied(look);
  return l.endCard === "subscribe" || (l.endCard === "card" && (drawsLogo(look) || endCardText(look) !== ""));
}

/**
 * The end card's words: its text as written (trimmed, 80 characters at
 * most); when that is blank, "Subscribe for more" on a subscribe card and
 * nothing on a logo card.
 */
export function endCardText(look: ClipStyle): string {
  const card = brandApplied(look).endCard;
  if (card !== "subscribe" && card !== "card") return "";
  const text = [...String(look.endText ?? "").trim()].slice(0, 80).join("");
  return text || (card === "subscribe" ? "Subscribe for more" : "");
}

/**
 * Words set in lines that fit `room` pixels across, as the renderer sets the
 * hook line and the end card: wrapped as captions wrap, and when a word alone
 * is wider than the room, everything drawn smaller in proportion. `measure`
 * gives the widths of texts at an em (null where text cannot be measured:
 * one line at the em given).
 */
export function fittedText(text: string, em: number, room: number, measure: (texts: string[], em: number) => number[] | null): { em: number; lines: string[] } {
  const words = text.trim().split(/\s+/).filter(Boolean);
  if (words.length === 0) return { em, lines: [] };
  let sizes = measure([...words, " "], em);
  if (!sizes) return { em, lines: [words.join(" ")] };
  const widest = Math.max(...sizes.slice(0, -1));
  if (widest > room) {
    const smaller = Math.max(4, Math.min(em - 1, Math.floor((em * room) / widest)));
    sizes = sizes.map((w) => (w * smaller) / em);
    em = smaller;
  }
  const space = sizes.pop()!;
  return { em, lines: captionLines(sizes, space, room).map((line) => line.map((i) => words[i]).join(" ")) };
}

/** How much smaller a caption is drawn (1: as it is) so that its widest word, outline included, fits the room. */
export function captionShrink(widths: readonly number[], outline: number, room: number): number {
  const widest = Math.max(0, ...widths) + 2 * outline;
  if (widest <= room) return 1;
  return Math.max(0.05, (room - 2 * outline) / Math.max(1, widest - 2 * outline));
}

/** How long the end card holds, in seconds. */
export const END_CARD_S = 2;

// ---- clip words, cut-outs and made time ---------------------------------------------

export type Range = [number, number];

/** Transcript words [start, end, text] in a clip, clip-relative, without those whose middle is cut out. */
export function clipWords(transcript: readonly (readonly [number, number, string])[], start: number, end: number, cutOuts: readonly Range[] = []): Word[] {
  const out: Word[] = [];
  for (const [a, b, text] of transcript) {
    if (b <= start || a >= end) continue;
    const mid = (a + b) / 2;
    if (cutOuts.some(([s, e]) => s <= mid && mid < e)) continue;
    out.push({ startS: Math.max(0, a - start), endS: b - start, text });
  }
  return out;
}

/** Cut-outs after pressing a range: a press inside one splits it around the range; otherwise the range is added. */
export function toggleCutOut(ranges: readonly Range[], range: Range): Range[] {
  const mid = (range[0] + range[1]) / 2;
  const hit = ranges.findIndex(([s, e]) => s <= mid && mid < e);
  if (hit >= 0) {
    const [s, e] = ranges[hit];
    const pieces: Range[] = [
      [s, range[0]],
      [range[1], e],
    ];
    return [...ranges.slice(0, hit), ...pieces.filter(([a, b]) => b - a > 0.01), ...ranges.slice(hit + 1)];
  }
  return [...ranges, range].sort((a, b) => a[0] - b[0]);
}

/** Source time t as time in the made clip: from the clip's start, less what is cut out before t; never below 0. */
export function madeTime(t: number, clipStart: number, cutOuts: readonly Range[] = []): number {
  let out = t - clipStart;
  for (const [s, e] of cutOuts) {
    const from = Math.max(s, clipStart);
    // A cut-out wholly before the clip's start took nothing from it.
    if (from < t && from < e) out -= Math.min(e, t) - from;
  }
  return Math.max(0, out);
}

/** The end of the cut-out that t lies in (with 0.02 s to spare), or null. */
export function skipCutOut(t: number, cutOuts: readonly Range[]): number | null {
  const hit = cutOuts.find(([s, e]) => s <= t && t < e - 0.02);
  return hit ? hit[1] : null;
}

/** The clip's length once its cut-outs are gone. */
export function madeLength(start: number, end: number, cutOuts: readonly Range[] = []): number {
  return madeTime(end, start, cutOuts);
}

/** Words given in clip-relative source time, moved to made time. */
export function wordsInMadeTime(words: readonly Word[], clipStart: number, cutOuts: readonly Range[] = []): Word[] {
  if (cutOuts.length === 0) return [...words];
  return words.map((w) => ({ ...w, startS: madeTime(clipStart + w.startS, clipStart, cutOuts), endS: madeTime(clipStart + w.endS, clipStart, cutOuts) }));
}

export type Third = "opening" | "middle" | "ending";
export const THIRDS: readonly Third[] = ["opening", "middle", "ending"];

/** The picked thirds of a length as ranges (all three when none is picked), neighbours joined. */
export function thirds(length: number, picks: readonly string[] = []): Range[] {
  const chosen = picks.length === 0 ? THIRDS : THIRDS.filter((t) => picks.includes(t));
  const out: Range[] = [];
  for (const t of chosen) {
    const i = THIRDS.indexOf(t);
    const range: Range = [(length * i) / 3, (length * (i + 1)) / 3];
    const last = out[out.length - 1];
    if (last && Math.abs(last[1] - range[0]) < 1e-9) last[1] = range[1];
    else out.push(range);
  }
  return out;
}

// ---- zooms -----------------------------------------------------------------------

const SENTENCE_END = /[.!?。！？]$/;
const SENTENCE_GAP_S = 0.45;

/** Sentence starts from 2.5 s to 2.3 s before the end, at least 5 s apart, in milliseconds' precision. */
export function punchInTimes(words: readonly Word[], length: number): number[] {
  const shown = words.filter((w) => w.text.trim() !== "");
  const out: number[] = [];
  for (let i = 0; i < shown.length; i++) {
    const w = shown[i];
    const prev = shown[i - 1];
    const starts = !prev || w.startS - prev.endS > SENTENCE_GAP_S || SENTENCE_END.test(prev.text.trim());
    if (!starts || w.startS < 2.5 || w.startS > length - 2.3) continue;
    if (out.length && w.startS - out[out.length - 1] < 5) continue;
    out.push(Math.round(w.startS * 1000) / 1000);
  }
  return out;
}

const smooth = (x: number) => x * x * (3 - 2 * x);

/** The zoom at t: rising over 0.3 s, held 2 s, falling over 0.5 s, up to 1.12. */
export function punchInScale(times: readonly number[], t: number): number {
  let most = 0;
  for (const time of times) {
    const d = t - time;
    if (d < 0 || d > 2.8) continue;
    const amount = d < 0.3 ? smooth(d / 0.3) : d <= 2.3 ? 1 : smooth(1 - (d - 2.3) / 0.5);
    most = Math.max(most, amount);
  }
  return 1 + 0.12 * most;
}

/** Zooms apply only where the frame crops: the same shape as the video, or narrower and not "fit". */
export function punchInsApply(frame: number, video: number, framing: unknown): boolean {
  if (Math.abs(frame - video) <= 0.01) return true;
  return frame < video && framing !== "fit";
}

// ---- music under the voice ------------------------------------------------------------

/** How loud the music is at t over its spans: fading in and out over a third of each span (0.05-0.6 s). */
export function musicEnvelope(t: number, spans: readonly Range[]): number {
  let most = 0;
  for (const [a, b] of spans) {
    const h = Math.max(0.05, Math.min(0.6, (b - a) / 3));
    most = Math.max(most, Math.min(1, Math.max(0, Math.min((t - a) / h, (b - t) / h))));
  }
  return most;
}

/** Whether a word is being said at t (from 0.05 s before it to 0.2 s after). */
export function voiceAt(words: readonly Word[], t: number): boolean {
  return words.some((w) => t >= w.startS - 0.05 && t <= w.endS + 0.2);
}

export type MusicRecord = { track: string | null; parts: string[]; voice: number; music: number; duck: boolean; beat?: boolean };

export const MUSIC_DEFAULTS: MusicRecord = { track: null, parts: ["opening", "middle", "ending"], voice: 100, music: 35, duck: true };

/** A stored music record over the defaults. */
export function musicRecord(value: unknown): MusicRecord {
  const v = value && typeof value === "object" ? (value as Record<string, unknown>) : {};
  const num = (x: unknown, d: number) => (typeof x === "number" && Number.isFinite(x) ? Math.min(100, Math.max(0, x)) : d);
  const parts = Array.isArray(v.parts) ? v.parts.filter((p): p is string => typeof p === "string" && (THIRDS as readonly string[]).includes(p)) : null;
  const out: MusicRecord = {
    track: typeof v.track === "string" ? v.track : null,
    parts: parts && parts.length ? parts : [...MUSIC_DEFAULTS.parts],
    voice: num(v.voice, 100),
    music: num(v.music, 35),
    duck: v.duck !== false,
  };
  if ("beat" in v) out.beat = v.beat !== false;
  return out;
}

/** What a record sends: nothing (null) for no track at full voice, else the record. */
export function musicToSend(record: MusicRecord): MusicRecord | null {
  return record.track === null && record.voice === 100 ? null : record;
}

export type MusicPlan = { url: string | null; spans: Range[]; level: number; voice: number; duck: boolean };

/** How a clip's music plays in the preview; null for none. `urlOf` gives the track's address when the track is here. */
export function musicPlan(record: MusicRecord | null, madeLen: number, urlOf: (track: string) => string | null): MusicPlan | null {
  if (!record) return null;
  const url = record.track ? urlOf(record.track) : null;
  if (url && record.music > 0) return { url, spans: thirds(madeLen, record.parts), level: record.music / 100, voice: record.voice / 100, duck: record.duck };
  if (record.voice !== 100) return { url: null, spans: [], level: 0, voice: record.voice / 100, duck: false };
  return null;
}

/** Where the parts go when one is pressed: from the whole clip only that part; else toggled, never the last removed. */
export function pressPart(parts: readonly string[], part: string): string[] {
  const whole = THIRDS.every((t) => parts.includes(t));
  if (whole) return [part];
  if (parts.includes(part)) return parts.length === 1 ? [...parts] : parts.filter((p) => p !== part);
  return THIRDS.filter((t) => t === part || parts.includes(t));
}

// ---- the highlight's own look -----------------------------------------------------

export type CutLook = {
  captions: string;
  progressBar: boolean;
  logo: boolean;
  endCard: boolean;
  /** The music record (track, levels, ducking, beat), or null for the original sound. */
  music: Record<string, unknown> | null;
  shape: string;
  frame: string;
};

const LOOK_CAPTIONS = ["bold", "pop", "plain", "box", "karaoke", "one"];

/**
 * The look of the highlight: the defaults, the stored look over them; with no
 * stored look and captions on in the settings, the clip style's captions
 * (when they suit a highlight; else bold).
 */
export function highlightLook(args: {
  stored: Partial<CutLook> | null | undefined;
  cutShape: string | null | undefined;
  captionsOn: boolean;
  styleCaptions: unknown;
}): CutLook {
  const look: CutLook = {
    captions: "none",
    progressBar: false,
    logo: false,
    endCard: false,
    music: null,
    shape: args.cutShape || "source",
    frame: "fit",
  };
  if (args.stored) return { ...look, ...args.stored };
  if (args.captionsOn) look.captions = typeof args.styleCaptions === "string" && LOOK_CAPTIONS.includes(args.styleCaptions) ? args.styleCaptions : "bold";
  return look;
}

const BRAND_KEYS = ["captionPlace", "captionSize", "highlight", "logo", "logoCorner", "logoSize", "endCard", "endText"] as const;

/** A look's brand fields, as one text that changes when any of them does. */
export function brandFingerprint(style: Record<string, unknown> | null | undefined): string {
  return JSON.stringify(BRAND_KEYS.map((k) => style?.[k] ?? null));
}

/**
 * A highlight's look once a kit is chosen for its project: the kit's logo,
 * progress bar and end card come on. A kit without a logo (or with its logo
 * corner off) takes the logo and the logo card off, as neither can be drawn.
 */
export function withKitExtras(look: CutLook, kit: Partial<Record<KitField, unknown>>): CutLook {
  const logo = typeof kit.logo === "string" && kit.logo.trim() !== "" && kit.logoCorner !== "off";
  const card = kit.endCard === "card" || kit.endCard === "subscribe";
  return {
    ...look,
    logo,
    endCard: logo && (card || look.endCard),
    progressBar: kit.progressBar === true || look.progressBar,
  };
}
