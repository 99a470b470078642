import { describe, expect, it } from "vitest";
import {
  aimCentre,
  brandApplied,
  captionAt,
  captionGroups,
  captionLayout,
  captionLines,
  captionText,
  captionTopUnderHook,
  clipStyleOver,
  clipWords,
  drawnHighlight,
  effectiveLook,
  captionShrink,
  endCardText,
  endsOnCard,
  fillPlacement,
  fillsAround,
  fittedText,
  frameAspect,
  keptBox,
  madeTime,
  musicEnvelope,
  musicPlan,
  musicRecord,
  musicToSend,
  overlayLayout,
  pressPart,
  punchInsApply,
  punchInScale,
  punchInTimes,
  skipCutOut,
  splitChange,
  thirds,
  toggleCutOut,
  videoPlacement,
  wordLit,
  wordsInMadeTime,
  type LookSources,
  type Word,
} from "./look";

const words = (...list: [string, number, number][]): Word[] => list.map(([text, startS, endS]) => ({ text, startS, endS }));
const texts = (groups: Word[][]) => groups.map((g) => g.map((w) => w.text).join(" "));

const sources = (over: Partial<LookSources> = {}): LookSources => ({
  clipStyle: clipStyleOver({ highlight: "fern", hook: true, captionSize: "m", format: "9:16" }),
  kits: [
    { id: "k1", name: "Coral", highlight: "coral", captionSize: "l", logo: "/logo.png" },
    { id: "k2", name: "Other", progressBar: true },
  ],
  projectKits: { aaa: "k1", bbb: "gone" },
  projectStyles: { aaa: { hook: false }, ccc: { broll: true, hookPlace: "middle" } },
  project: null,
  override: null,
  ...over,
});

describe("the effective look", () => {
  it.each([
    ["no project: the clip style", {}, { highlight: "fern", hook: true, captionSize: "m", logo: "" }],
    ["a project's kit and own hook", { project: "aaa" }, { highlight: "coral", hook: false, captionSize: "l", logo: "/logo.png" }],
    ["a kit that is gone is the main kit", { project: "bbb" }, { highlight: "fern", hook: true, captionSize: "m" }],
    ["a project without a kit keeps its own fields", { project: "ccc" }, { highlight: "fern", broll: true, hookPlace: "middle" }],
    ["an override picks the kit and drops the project's fields", { project: "aaa", override: "k2" }, { highlight: "fern", hook: true, progressBar: true }],
    ["the main kit as override", { project: "aaa", override: "" }, { highlight: "fern", hook: true, captionSize: "m" }],
  ])("%s", (_name, over, expected) => {
    const look = effectiveLook(sources(over as Partial<LookSources>));
    for (const [key, value] of Object.entries(expected)) expect(look[key]).toBe(value);
  });

  it("keeps the clip style itself untouched", () => {
    const src = sources({ project: "aaa" });
    effectiveLook(src);
    expect(src.clipStyle.highlight).toBe("fern");
    expect(src.clipStyle.hook).toBe(true);
  });

  it("splits a change by where each field belongs", () => {
    expect(splitChange({ captionSize: "l", format: "1:1", hook: false, highlight: "#aabbcc", frame: "fit" })).toEqual({
      project: { hook: false },
      kit: { captionSize: "l", highlight: "#aabbcc" },
      rest: { format: "1:1", frame: "fit" },
    });
  });

  it("reads a stored style over the defaults, nulls keeping the default", () => {
    const style = clipStyleOver({ captions: "pop", logo: null, extra: 1 });
    expect(style.captions).toBe("pop");
    expect(style.logo).toBe("");
    expect(style.format).toBe("9:16");
    expect(style.extra).toBe(1);
    expect(clipStyleOver("nonsense").captions).toBe("bold");
  });

  it("drops the bar, logo and end card with the brand off", () => {
    const off = brandApplied(clipStyleOver({ brand: false, progressBar: true, logo: "/l.png", endCard: "card" }));
    expect([off.progressBar, off.logo, off.endCard]).toEqual([false, "", "none"]);
  });
});

describe("shapes and crops", () => {
  it.each([
    ["9:16", null, 0.5625],
    ["1:1", null, 1],
    ["16:9", null, 16 / 9],
    ["source", 4 / 3, 4 / 3],
    ["source", null, 16 / 9],
  ])("%s with a source of %s is %s wide", (format, source, aspect) => {
    expect(frameAspect(format, source)).toBeCloseTo(aspect, 6);
  });

  // The crop the renderer makes: the largest box of the shape's aspect,
  // centred on the aim and kept inside the picture; fit keeps it all.
  it.each([
    ["9:16 of 16:9, centred", 0.5625, 16 / 9, "centre", 0.5, { left: 0.341797, top: 0, width: 0.316406, height: 1 }],
    ["9:16 of 16:9, aimed right", 0.5625, 16 / 9, "follow", 0.8, { left: 0.641797, top: 0, width: 0.316406, height: 1 }],
    ["9:16 of 16:9, aimed past the edge", 0.5625, 16 / 9, "follow", 0.99, { left: 0.683594, top: 0, width: 0.316406, height: 1 }],
    ["1:1 of 16:9", 1, 16 / 9, "centre", 0.5, { left: 0.21875, top: 0, width: 0.5625, height: 1 }],
    ["16:9 of 9:16 crops top and bottom", 16 / 9, 0.5625, "centre", 0.5, { left: 0, top: 0.341797, width: 1, height: 0.316406 }],
    ["16:9 of 16:9 keeps it all", 16 / 9, 16 / 9, "follow", 0.9, { left: 0, top: 0, width: 1, height: 1 }],
    ["fit keeps it all", 0.5625, 16 / 9, "fit", 0.9, { left: 0, top: 0, width: 1, height: 1 }],
  ])("%s", (_name, shape, source, frame, cx, box) => {
    const kept = keptBox(shape, source, frame, cx);
    for (const key of ["left", "top", "width", "height"] as const) expect(kept[key]).toBeCloseTo(box[key], 5);
  });

  it.each([
    ["covering: the kept box fills the frame", 0.5625, 16 / 9, "centre", { left: -1.080247, top: 0, width: 3.160494, height: 1 }],
    ["fit into a tall frame: the whole picture across its middle", 0.5625, 16 / 9, "fit", { left: 0, top: 0.341797, width: 1, height: 0.316406 }],
    ["fit into a wide frame: the whole picture up its middle", 16 / 9, 0.5625, "fit", { left: 0.341797, top: 0, width: 0.316406, height: 1 }],
  ])("places the video %s", (_name, shape, source, frame, box) => {
    const place = videoPlacement(shape, source, frame, 0.5);
    for (const key of ["left", "top", "width", "height"] as const) expect(place[key]).toBeCloseTo(box[key], 5);
  });

  it.each([
    ["a wide picture in a tall frame", 0.5625, 16 / 9, { left: -1.238272, top: -0.05, width: 3.476543, height: 1.1 }],
    ["a tall picture in a wide frame", 16 / 9, 0.5625, { left: -0.05, top: -1.238272, width: 1.1, height: 3.476543 }],
  ])("a fit picture's blurred copy covers the frame, a tenth larger: %s", (_name, shape, source, box) => {
    expect(fillsAround(shape, source, "fit")).toBe(true);
    const fill = fillPlacement(shape, source);
    for (const key of ["left", "top", "width", "height"] as const) expect(fill[key]).toBeCloseTo(box[key], 5);
  });

  it("fills nothing around a picture of the frame's own shape, or one that is cropped", () => {
    expect(fillsAround(16 / 9, 16 / 9, "fit")).toBe(false);
    expect(fillsAround(0.5625, 16 / 9, "centre")).toBe(false);
  });

  it.each([
    ["follow", { cx: 0.8, looked: true }, 0.8],
    ["follow", { cx: 0.8, looked: false }, 0.5],
    ["follow", { cx: 0.8 }, 0.5],
    ["centre", { cx: 0.8, looked: true }, 0.5],
    ["follow", null, 0.5],
    ["follow", { cx: 1.7, looked: true }, 1],
  ])("aims %s at a poster %j: %s", (frame, poster, cx) => {
    expect(aimCentre(frame, poster)).toBe(cx);
  });
});

describe("colours as drawn", () => {
  it.each([
    ["yellow", "#f2d14b"],
    ["fern", "#7ec487"],
    ["lilac", "#b89df0"],
    ["coral", "#ff8a7a"],
    ["white", "#ffffff"],
    ["#AABBCC", "#aabbcc"],
    ["plum", "#f2d14b"],
    ["#abc", "#f2d14b"],
    [null, "#f2d14b"],
  ])("%s is drawn in %s", (value, hex) => {
    expect(drawnHighlight(value)).toBe(hex);
  });
});

describe("caption groups", () => {
  it.each([
    ["bold: three words", "bold", words(["one", 0, 0.2], ["two", 0.3, 0.5], ["three", 0.6, 0.8], ["four", 0.9, 1]), ["one two three", "four"]],
    ["one word at a time", "one", words(["a", 0, 0.2], ["b", 0.3, 0.5]), ["a", "b"]],
    ["a pause over 0.45 s starts a group", "plain", words(["so", 0, 0.2], ["then", 0.66, 1], ["we", 1.1, 1.2]), ["so", "then we"]],
    ["a pause of 0.45 s does not", "plain", words(["so", 0, 0.4], ["then", 0.85, 1.2]), ["so then"]],
    ["a long word shares its group", "pop", words(["extraordinary", 0, 0.5], ["things", 0.5, 0.8]), ["extraordinary things"]],
    ["plain holds six words", "plain", words(["a", 0, 0.1], ["b", 0.1, 0.2], ["c", 0.2, 0.3], ["d", 0.3, 0.4], ["e", 0.4, 0.5], ["f", 0.5, 0.6], ["g", 0.6, 0.7]), ["a b c d e f", "g"]],
    ["box and karaoke hold four", "karaoke", words(["a", 0, 0.1], ["b", 0.1, 0.2], ["c", 0.2, 0.3], ["d", 0.3, 0.4], ["e", 0.4, 0.5]), ["a b c d", "e"]],
    ["subtitle holds nine", "subtitle", words(...Array.from({ length: 10 }, (_, i): [string, number, number] => [`w${i}`, i / 10, i / 10 + 0.05])), ["w0 w1 w2 w3 w4 w5 w6 w7 w8", "w9"]],
    ["a sentence's end starts a group", "bold", words(["so.", 0, 0.3], ["what", 0.4, 0.7], ["now", 0.8, 1]), ["so.", "what now"]],
    ["so do ! ? and their wide forms", "plain", words(["no!", 0, 0.1], ["why?", 0.1, 0.2], ["はい。", 0.2, 0.3], ["ok", 0.3, 0.4]), ["no!", "why?", "はい。", "ok"]],
    ["blank words are left out", "bold", words(["a", 0, 0.1], [" ", 0.1, 0.2], ["b", 0.2, 0.3]), ["a b"]],
    ["an unknown style groups as bold", "fancy", words(["a", 0, 0.1], ["b", 0.1, 0.2], ["c", 0.2, 0.3], ["d", 0.3, 0.4]), ["a b c", "d"]],
  ])("%s", (_name, style, list, expected) => {
    expect(texts(captionGroups(list, style))).toEqual(expected);
  });

  const groups = captionGroups(words(["one", 0, 0.4], ["two", 0.3, 0.7], ["three", 0.8, 1.2], ["four", 3, 3.2]), "bold");
  it.each([
    [0, "one two three", 0],
    [0.6, "one two three", 1],
    [1.19, "one two three", 2],
    [1.2, null, 0],
    [2.9, null, 0],
    [3.1, "four", 0],
    [3.49, "four", 0],
    [3.5, null, 0],
  ])("at %s s shows %s (word %s being said)", (t, shown, said) => {
    const at = captionAt(groups, t);
    expect(at ? at.words.map((w) => w.text).join(" ") : null).toBe(shown);
    if (at) expect(at.said).toBe(said);
  });

  it("stops a group at the clip's end", () => {
    expect(captionAt(groups, 3.1, 3.05)).toBeNull();
  });

  it("never shows a group into the next one", () => {
    const g = captionGroups(words(["a", 1, 1], ["b", 1, 1], ["c", 1, 1], ["d", 1.1, 1.25]), "bold");
    expect(captionAt(g, 1.05)?.words.map((w) => w.text)).toEqual(["a", "b", "c"]);
    expect(captionAt(g, 1.1)?.words.map((w) => w.text)).toEqual(["d"]);
  });

  it.each([
    ["bold", 1, 1, false],
    ["bold", 0, 1, false],
    ["pop", 1, 1, true],
    ["box", 1, 1, false],
    ["karaoke", 0, 1, true],
    ["karaoke", 2, 1, false],
    ["plain", 1, 1, false],
    ["one", 0, 0, false],
    ["subtitle", 0, 0, false],
  ])("%s lights word %s when word %s is said: %s", (style, index, said, lit) => {
    expect(wordLit(style, index, said)).toBe(lit);
  });

  it.each([
    ["bold", "hello", "HELLO"],
    ["pop", "i'm", "I'M"],
    ["plain", "i", "I"],
    ["plain", "i'm", "I'm"],
    ["plain", "it", "it"],
  ])("%s shows %s as %s", (style, text, shown) => {
    expect(captionText(text, style)).toBe(shown);
  });
});

describe("caption line breaks", () => {
  it.each([
    ["all on one line when there is room", [40, 50, 40], 5, 200, [[0, 1, 2]]],
    ["the lower line takes a word to even them", [45, 55, 40], 5, 120, [[0], [1, 2]]],
    ["a break that is already even stays", [40, 55, 45], 5, 120, [[0, 1], [2]]],
    ["a word wider than the room keeps a line of its own", [300, 20], 5, 100, [[0], [1]]],
    ["a short last line takes a word from the one above", [30, 30, 30, 30, 30, 30, 30], 5, 100, [[0, 1, 2], [3, 4], [5, 6]]],
    ["no words", [], 5, 100, []],
  ])("%s", (_name, widths, space, room, lines) => {
    expect(captionLines(widths, space, room)).toEqual(lines);
  });
});

// The clip look's caption figures, as the renderer draws them too
// (worker/render/captions_test.cpp holds the same table): big capitals at
// 0.078 of a tall frame's height and 0.085 of a wide one's, the plain line at
// 0.042 / 0.06, subtitles at 0.032 / 0.05; sizes S 0.8, M 1, L 1.25, XL 1.5;
// the lower third centred at 0.68 (tall) or 0.82 (wide), the middle at 0.5.
const CAPTION_FIGURES: [number, number, string, string, string, number, number, string, number][] = [
  // width, height, style, size, place: em, outline, anchor, centre (share of the height) or edge (px)
  [1080, 1920, "bold", "m", "lower", 149.76, 10.7, "centre", 0.68],
  [1080, 1920, "bold", "xl", "middle", 224.64, 16.05, "centre", 0.5],
  [1080, 1920, "pop", "s", "lower", 119.81, 8.56, "centre", 0.68],
  [1080, 1920, "one", "l", "lower", 243.36, 13.37, "centre", 0.68],
  [1080, 1920, "plain", "m", "lower", 80.64, 5.76, "centre", 0.68],
  [1080, 1920, "box", "m", "middle", 88.7, 0, "centre", 0.5],
  [1080, 1920, "karaoke", "l", "lower", 120.96, 7.2, "centre", 0.68],
  [1080, 1920, "subtitle", "m", "middle", 61.44, 0, "bottom", 134],
  [1080, 1920, "pop", "m", "top", 149.76, 10.7, "top", 211],
  [1080, 1920, "fancy", "huge", "sideways", 149.76, 10.7, "centre", 0.68],
  [1920, 1080, "bold", "m", "lower", 91.8, 6.56, "centre", 0.82],
  [1920, 1080, "plain", "s", "middle", 51.84, 3.7, "centre", 0.5],
  [90, 160, "bold", "m", "lower", 12.48, 1.5, "centre", 0.68],
  [90, 160, "plain", "m", "lower", 6.72, 1, "centre", 0.68],
];

describe("caption and overlay layout", () => {
  it.each(CAPTION_FIGURES)("%s × %s, %s at %s, %s: %s px, outline %s, %s %s", (width, height, captions, captionSize, captionPlace, em, outline, anchor, at) => {
    const l = captionLayout({ captions, captionSize, captionPlace }, width, height);
    expect(l.fontPx).toBeCloseTo(em, 2);
    expect(l.outline).toBeCloseTo(outline, 2);
    expect(l.anchor).toBe(anchor);
    if (anchor === "centre") expect(l.centreY).toBe(Math.round(at * height));
    else expect(l.marginV).toBe(at);
    expect(l.marginH).toBe(Math.round(width * 0.08));
    expect(l.lineHeightPx).toBeCloseTo((em * 2384) / 2048, 1);
  });

  // The colours of each style, as the renderer's table has them: the letters,
  // the block behind them (its opacity), and which words said are lit.
  it.each([
    ["bold", "coral", "#ffffff", null, 1, ""],
    ["pop", "coral", "#ffffff", null, 1, "word"],
    ["one", "coral", "#ffffff", null, 1, ""],
    ["plain", "coral", "#ffffff", null, 1, ""],
    ["karaoke", "coral", "#ffffff", null, 1, "so far"],
    ["subtitle", "coral", "#ffffff", "#000000", 0.62, ""],
    ["box", "coral", "#161616", "#ff8a7a", 1, ""],
    ["box", "#AABBCC", "#161616", "#aabbcc", 1, ""],
  ])("%s captions in %s: letters %s on %s (%s), lighting %j", (captions, highlight, letters, block, opacity, marks) => {
    const l = captionLayout({ captions, captionSize: "m", captionPlace: "lower", highlight }, 1080, 1920);
    expect(l.letters).toBe(letters);
    expect(l.block).toBe(block);
    if (block) expect(l.blockOpacity).toBe(opacity);
    const lit = [0, 1, 2].filter((i) => wordLit(captions, i, 1));
    expect(lit).toEqual(marks === "word" ? [1] : marks === "so far" ? [0, 1] : []);
  });

  it("stands middle captions under a middle hook line: the first line's middle 1.1 ems below its box", () => {
    const l = captionLayout({ captions: "bold", captionSize: "m", captionPlace: "middle" }, 1080, 1920);
    const top = captionTopUnderHook(l, 900);
    expect(top + l.lineHeightPx / 2).toBeCloseTo(900 + 1.1 * 149.76, 0);
    expect(top).toBeGreaterThan(900);
  });

  it.each([
    ["s", 108, 43],
    ["m", 152, 43],
    ["l", 216, 43],
  ])("a logo of size %s is %s px wide, %s px from the edges", (logoSize, width, margin) => {
    const o = overlayLayout({ hookPlace: "top", logoSize }, 1080, 1920);
    expect([o.logoWidth, o.logoMargin]).toEqual([width, margin]);
  });

  it("places the hook, bar, end card and their words as drawn", () => {
    const top = overlayLayout({ hookPlace: "top", logoSize: "m" }, 1080, 1920);
    expect([top.textEm, top.textLine, top.textMargin, top.hookPad, top.hookTop, top.barHeight, top.cardLogoWidth, top.cardLogoY]).toEqual([81, 94, 86, 24, 211, 10, 346, 806]);
    expect(overlayLayout({ hookPlace: "middle", logoSize: "m" }, 1080, 1920).hookTop).toBe("middle");
    // A wide frame's words are larger for its height; the bar is never under 3 px.
    expect(overlayLayout({ hookPlace: "top", logoSize: "m" }, 1920, 1080)).toMatchObject({ textEm: 65 });
    expect(overlayLayout({ hookPlace: "top", logoSize: "m" }, 200, 200)).toMatchObject({ barHeight: 3, logoMargin: 8 });
  });

  it.each([
    [{ endCard: "none", logo: "/l.png" }, false, ""],
    [{ endCard: "card", logo: "/l.png" }, true, ""],
    [{ endCard: "card", logo: "" }, false, ""],
    [{ endCard: "card", logo: "/l.png", logoCorner: "off" }, false, ""],
    // A logo card says the end text when there is one, with a logo or without.
    [{ endCard: "card", logo: "", endText: "  Follow us  " }, true, "Follow us"],
    [{ endCard: "card", logo: "/l.png", endText: "Follow us" }, true, "Follow us"],
    [{ endCard: "card", logo: "", endText: "   " }, false, ""],
    [{ endCard: "card", endText: "Follow us", brand: false }, false, ""],
    [{ endCard: "subscribe", endText: "  Follow along  " }, true, "Follow along"],
    [{ endCard: "subscribe", endText: "   " }, true, "Subscribe for more"],
    [{ endCard: "subscribe", endText: "x", brand: false }, false, ""],
  ])("an end card of %j: shown %s, saying %j", (fields, shown, text) => {
    const look = clipStyleOver(fields);
    expect(endsOnCard(look)).toBe(shown);
    expect(endCardText(look)).toBe(text);
  });
});

describe("words fitted to the picture", () => {
  // Every letter 0.6 em wide, a space 0.3 em.
  const measure = (texts: string[], em: number) => texts.map((t) => (t === " " ? 0.3 * em : [...t].length * 0.6 * em));
  it.each([
    ["a short line stays whole", "Would you?", 10, 200, 10, ["Would you?"]],
    ["a long line wraps evenly", "Would you marry a man like him?", 10, 120, 10, ["Would you marry", "a man like him?"]],
    ["a word too wide for the room shrinks everything", "Supercalifragilistic ok", 10, 60, 5, ["Supercalifragilistic", "ok"]],
    ["white space runs are one blank", "  a   b ", 10, 200, 10, ["a b"]],
    ["nothing to set", "   ", 10, 200, 10, []],
  ])("%s", (_name, text, em, room, fittedEm, lines) => {
    const fitted = fittedText(text, em, room, measure);
    expect(fitted).toEqual({ em: fittedEm, lines });
    for (const line of fitted.lines) expect(measure([line], fitted.em)[0]).toBeLessThanOrEqual(room);
  });

  it("keeps one line where text cannot be measured", () => {
    expect(fittedText("a b", 10, 5, () => null)).toEqual({ em: 10, lines: ["a b"] });
  });

  it.each([
    ["fits as it is", [40, 60], 2, 100, 1],
    ["a word too wide, its outline kept", [120, 30], 2, 100, 96 / 120],
  ])("a caption %s", (_name, widths, outline, room, scale) => {
    expect(captionShrink(widths, outline, room)).toBeCloseTo(scale, 6);
  });
});

describe("clip words, cut-outs and made time", () => {
  const transcript: [number, number, string][] = [
    [9, 10.25, "before"],
    [10.5, 11, "first"],
    [11, 12, "cut"],
    [12.5, 13, "kept"],
    [19.8, 21, "over"],
    [21, 22, "after"],
  ];
  it("takes the words that overlap the clip and are not cut out", () => {
    expect(clipWords(transcript, 10, 20, [[11, 12]])).toEqual([
      { startS: 0, endS: 0.25, text: "before" },
      { startS: 0.5, endS: 1, text: "first" },
      { startS: 2.5, endS: 3, text: "kept" },
      { startS: 9.8, endS: 11, text: "over" },
    ]);
  });

  it.each([
    ["adds a range, in order", [[5, 6]], [1, 2], [[1, 2], [5, 6]]],
    ["splits the range it lies in", [[1, 5]], [2, 3], [[1, 2], [3, 5]]],
    ["drops a piece of 0.01 s or less", [[1, 5]], [1.005, 3], [[3, 5]]],
    ["pressing the same range takes it out", [[2, 3]], [2, 3], []],
  ])("toggling a cut-out %s", (_name, ranges, range, expected) => {
    expect(toggleCutOut(ranges as [number, number][], range as [number, number])).toEqual(expected);
  });

  it.each([
    [15, 10, [], 5],
    [15, 10, [[11, 12]], 4],
    [11.5, 10, [[11, 12]], 1],
    [15, 10, [[8, 11]], 4],
    [9, 10, [], 0],
    [20, 15, [[12, 12.4]], 5],
  ])("source %s from a clip at %s with cut-outs %j is %s s in", (t, start, cuts, made) => {
    expect(madeTime(t, start, cuts as [number, number][])).toBeCloseTo(made, 9);
  });

  it.each([
    [11, [[11, 12]], 12],
    [11.97, [[11, 12]], 12],
    [11.99, [[11, 12]], null],
    [12, [[11, 12]], null],
    [10, [[11, 12]], null],
  ])("at %s with %j skips to %s", (t, cuts, to) => {
    expect(skipCutOut(t, cuts as [number, number][])).toBe(to);
  });

  it("moves words to made time", () => {
    expect(wordsInMadeTime(words(["a", 0.5, 1], ["b", 3, 3.5]), 10, [[11, 12]])).toEqual(words(["a", 0.5, 1], ["b", 2, 2.5]));
  });

  it.each([
    [[], [[0, 30]]],
    [["opening"], [[0, 10]]],
    [["opening", "ending"], [[0, 10], [20, 30]]],
    [["middle", "ending"], [[10, 30]]],
  ])("the thirds %j of 30 s are %j", (picks, ranges) => {
    expect(thirds(30, picks)).toEqual(ranges);
  });
});

describe("zooms", () => {
  it("zooms at sentence starts from 2.5 s, at least 5 s apart, not in the last 2.3 s", () => {
    const list = [1, 3, 6, 9, 12, 29].map((t) => ({ text: "Word.", startS: t, endS: t + 0.3 }));
    expect(punchInTimes(list, 30)).toEqual([3, 9]);
  });

  it("counts a long pause as a sentence start", () => {
    expect(punchInTimes(words(["a", 0, 0.5], ["b", 0.6, 2.9], ["c", 3.4, 3.6]), 30)).toEqual([3.4]);
    expect(punchInTimes(words(["a", 0, 0.5], ["b", 0.6, 2.9], ["c", 3.3, 3.6]), 30)).toEqual([]);
  });

  it.each([
    [9.9, 1],
    [10, 1],
    [10.15, 1.06],
    [10.3, 1.12],
    [12.3, 1.12],
    [12.55, 1.06],
    [12.8, 1],
    [13, 1],
  ])("at %s s a zoom from 10 s is %s", (t, scale) => {
    expect(punchInScale([10], t)).toBeCloseTo(scale, 6);
  });

  it.each([
    [0.5625, 16 / 9, "follow", true],
    [0.5625, 16 / 9, "fit", false],
    [16 / 9, 16 / 9, "fit", true],
    [16 / 9, 0.5625, "centre", false],
  ])("a %s frame over a %s video framed %s zooms: %s", (frame, video, framing, zooms) => {
    expect(punchInsApply(frame, video, framing)).toBe(zooms);
  });
});

describe("music under the voice", () => {
  it.each([
    [0, 0],
    [0.3, 0.5],
    [0.6, 1],
    [5, 1],
    [9.7, 0.5],
    [10, 0],
    [20, 0],
  ])("the envelope over [0, 10] at %s is %s", (t, level) => {
    expect(musicEnvelope(t, [[0, 10]])).toBeCloseTo(level, 6);
  });

  it("fades a short span over a third of it, at least 0.05 s", () => {
    expect(musicEnvelope(0.05, [[0, 0.3]])).toBeCloseTo(0.5, 6);
    expect(musicEnvelope(0.025, [[0, 0.1]])).toBeCloseTo(0.5, 6);
  });

  it.each([
    ["no record", null, null],
    ["no track, full voice", { track: null, voice: 100 }, null],
    ["no track, quieter voice", { track: null, voice: 60 }, { url: null, spans: [], level: 0, voice: 0.6, duck: false }],
    ["a track here", { track: "orvy/calm", parts: ["ending"], music: 40, voice: 90, duck: false }, { url: "/a/calm", spans: [[20, 30]], level: 0.4, voice: 0.9, duck: false }],
    ["a track at 0", { track: "orvy/calm", music: 0 }, null],
    ["a track that is gone", { track: "orvy/gone" }, null],
  ])("plans %s", (_name, value, plan) => {
    const record = value ? musicRecord(value) : null;
    expect(musicPlan(record, 30, (t) => (t === "orvy/calm" ? "/a/calm" : null))).toEqual(plan);
  });

  it("sends no music for no track at full voice", () => {
    expect(musicToSend(musicRecord({ track: null, voice: 100, music: 80 }))).toBeNull();
    expect(musicToSend(musicRecord({ track: null, voice: 99 }))?.voice).toBe(99);
  });

  it.each([
    [["opening", "middle", "ending"], "middle", ["middle"]],
    [["opening", "ending"], "middle", ["opening", "middle", "ending"]],
    [["opening", "middle"], "middle", ["opening"]],
    [["ending"], "ending", ["ending"]],
  ])("parts %j, pressing %s, become %j", (parts, press, after) => {
    expect(pressPart(parts, press)).toEqual(after);
  });

  it("returns to the same two parts when Middle is pressed twice", () => {
    expect(pressPart(pressPart(["opening", "middle"], "middle"), "middle")).toEqual(["opening", "middle"]);
  });
});
