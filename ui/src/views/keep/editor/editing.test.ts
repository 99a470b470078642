import { describe, expect, it } from "vitest";
import {
  brollLooksShots,
  brollUseEdit,
  cutThemEdit,
  dragEnd,
  dragPreviewTime,
  dragStart,
  earlierEdit,
  firstTab,
  hookChoices,
  laterEdit,
  makeView,
  musicEdit,
  musicSpans,
  pausePress,
  peakBars,
  relativeTime,
  resetOffered,
  scoreBadge,
  slideFrom,
  tabSummaries,
  trimWindow,
  typedTitleEdit,
  whyHeading,
  wordCounts,
  wordLines,
  wordPress,
  wordsStatus,
  writeLinesLabel,
  type EditorClip,
  type WordEntry,
} from "./editing";

const clip = (over: Partial<EditorClip> = {}): EditorClip => ({ startS: 5, endS: 25, title: "A line", ...over });

describe("the trim window", () => {
  it.each([
    ["no joins, known length", clip(), 30, [], { lo: 0, hi: 30 }],
    ["a join before the middle", clip(), 30, [12], { lo: 12, hi: 30 }],
    ["a join after the middle", clip(), 30, [20], { lo: 0, hi: 20 }],
    ["joins on both sides, the nearest count", clip(), 60, [2, 11, 19, 40], { lo: 11, hi: 19 }],
    ["a long video reaches 20 s each side", clip({ startS: 100, endS: 120 }), 600, [], { lo: 80, hi: 140 }],
    ["unknown length: 20 s after the found end", clip({ startS: 100, endS: 120 }), null, [], { lo: 80, hi: 140 }],
    ["unknown length, short clip near the start", clip({ startS: 2, endS: 8 }), undefined, [], { lo: 0, hi: 28 }],
    [
      "the found span anchors it, not the moved one",
      clip({ startS: 40, endS: 60, found: { startS: 5, endS: 25, title: "A line" } }),
      100,
      [],
      { lo: 0, hi: 45 },
    ],
  ])("%s", (_name, c, duration, joins, want) => {
    expect(trimWindow(c, duration, joins)).toEqual(want);
  });
});

describe("dragging the handles", () => {
  const win = { lo: 0, hi: 30 };
  it.each([
    ["start follows the pointer to a tenth", 7.26, 25, 7.3],
    ["start stops 3 s before the end", 23.4, 25, 22],
    ["start stays inside the window", -4, 25, 0],
  ])("%s", (_name, t, end, want) => {
    expect(dragStart(t, end, win)).toBeCloseTo(want, 9);
  });
  it.each([
    ["end follows the pointer to a tenth", 27.04, 5, 27],
    ["end stops 3 s after the start", 6, 5, 8],
    ["end stays inside the window", 31.2, 5, 30],
  ])("%s", (_name, t, start, want) => {
    expect(dragEnd(t, start, win)).toBeCloseTo(want, 9);
  });
  it("shows the start, or half a second before the end but never before the start", () => {
    expect(dragPreviewTime("start", { startS: 5, endS: 25 })).toBe(5);
    expect(dragPreviewTime("end", { startS: 5, endS: 25 })).toBe(24.5);
    expect(dragPreviewTime("end", { startS: 5, endS: 5.2 })).toBe(5);
  });
});

describe("the five-second buttons", () => {
  const win = { lo: 2, hi: 30 };
  it.each([
    ["earlier moves the start back 5 s", clip(), { startS: 2 }],
    ["earlier stops at the window", clip({ startS: 9 }), { startS: 4 }],
    ["earlier is off at the window's edge", clip({ startS: 2.04 }), null],
  ])("%s", (_name, c, want) => {
    expect(earlierEdit(c, win)).toEqual(want);
  });
  it.each([
    ["later moves the end on 5 s", clip({ endS: 20 }), { endS: 25 }],
    ["later stops at the window", clip(), { endS: 30 }],
    ["later is off at the window's edge", clip({ endS: 29.96 }), null],
  ])("%s", (_name, c, want) => {
    expect(laterEdit(c, win)).toEqual(want);
  });
});

describe("Reset", () => {
  const found = { startS: 5, endS: 25, title: "A line" };
  it.each([
    ["never without a found record", clip({ startS: 7 }), false],
    ["not when nothing changed", clip({ found }), false],
    ["not for a hundredth", clip({ found, startS: 5.005 }), false],
    ["a moved start", clip({ found, startS: 4 }), true],
    ["another title", clip({ found, title: "Another" }), true],
    ["cut words", clip({ found, cutWords: [[6, 6.4]] }), true],
  ])("%s", (_name, c, want) => {
    expect(resetOffered(c)).toBe(want);
  });
});

// Words of a clip at 5-25 s, with surroundings.
const WORDS: WordEntry[] = [
  [3, 3.4, "Before."],
  [5.2, 5.5, "So"],
  [5.6, 5.9, "um,"],
  [6.0, 6.3, "this"],
  [6.4, 6.7, "is"],
  [8.2, 8.5, "uh"],
  [8.6, 9.0, "good."],
  [26, 26.4, "After"],
];

describe("pressing a word", () => {
  const win = { lo: 0, hi: 30 };
  it.each<[string, EditorClip, WordEntry, "cut" | "bounds", ReturnType<typeof wordPress>]>([
    ["cut mode cuts a word inside the clip", clip({ words: WORDS }), [6.0, 6.3, "this"], "cut", { edit: { cutWords: [[6.0, 6.3]] }, show: null }],
    [
      "a cut word inside a larger range comes back alone",
      clip({ words: WORDS, cutWords: [[5.6, 6.7]] }),
      [6.0, 6.3, "this"],
      "cut",
      { edit: { cutWords: [[5.6, 6.0], [6.3, 6.7]] }, show: null },
    ],
    ["cut mode on a word before the clip starts it there", clip({ words: WORDS }), [3, 3.4, "Before."], "cut", { edit: { startS: 3 }, show: 3 }],
    ["bounds mode on a word after the middle ends it there", clip({ words: WORDS }), [26, 26.4, "After"], "bounds", { edit: { endS: 26.4 }, show: 26 }],
    ["bounds mode on an early word inside starts it there", clip({ words: WORDS }), [6.4, 6.7, "is"], "bounds", { edit: { startS: 6.4 }, show: 6.4 }],
    ["a word outside the window does nothing", clip({ words: WORDS }), [31, 31.5, "far"], "bounds", null],
  ])("%s", (_name, c, word, mode, want) => {
    expect(wordPress(word, mode, c, win)).toEqual(want);
  });

  it("a pause toggles like a word", () => {
    expect(pausePress([6.7, 8.2], clip())).toEqual({ cutWords: [[6.7, 8.2]] });
    expect(pausePress([6.7, 8.2], clip({ cutWords: [[6.7, 8.2]] }))).toEqual({ cutWords: [] });
  });
});

describe("fillers and pauses", () => {
  const withPause = clip({ words: WORDS, pauses: [[6.7, 8.2], [25.5, 26]] });
  it("counts fillers and long pauses inside the clip and offers to cut them", () => {
    const counts = wordCounts(withPause);
    expect(counts).toEqual({ fillers: 2, pauses: 1, wordsCut: 0, pausesCut: 0 });
    expect(wordsStatus(counts)).toEqual({ text: "2 filler words and 1 long pause Orvy can cut", cutThem: true, putBack: null });
  });
  it("Cut them adds three ranges, and then reads what is cut", () => {
    const edit = cutThemEdit(withPause);
    expect(edit).toEqual({ cutWords: [[5.6, 5.9], [6.7, 8.2], [8.2, 8.5]] });
    const after = wordCounts({ ...withPause, cutWords: edit.cutWords });
    expect(wordsStatus(after)).toEqual({ text: "2 words and 1 pause cut", cutThem: false, putBack: "Put it all back" });
  });
  it.each([
    ["one filler", { fillers: 1, pauses: 0, wordsCut: 0, pausesCut: 0 }, "1 filler word Orvy can cut", null],
    ["a long pause, with a word cut", { fillers: 0, pauses: 1, wordsCut: 1, pausesCut: 0 }, "1 long pause Orvy can cut", "Put every word back"],
    ["one word cut", { fillers: 0, pauses: 0, wordsCut: 1, pausesCut: 0 }, "1 word cut", "Put every word back"],
    ["pauses only cut", { fillers: 0, pauses: 0, wordsCut: 0, pausesCut: 2 }, "2 pauses cut", "Put it all back"],
    ["nothing at all", { fillers: 0, pauses: 0, wordsCut: 0, pausesCut: 0 }, null, null],
  ])("%s", (_name, counts, text, putBack) => {
    const status = wordsStatus(counts);
    expect(status.text).toBe(text);
    expect(status.putBack).toBe(putBack);
  });
  it.each([
    ["Um,", true],
    ["LIKE", true],
    ["hmm…", true],
    ["likely", false],
    ["so", false],
  ])("%s is a filler: %s", (text, want) => {
    expect(cutThemEdit(clip({ words: [[6, 6.3, text]] })).cutWords!.length).toBe(want ? 1 : 0);
  });
});

describe("lines of words", () => {
  it("starts a line where the clip starts and ends, after a sentence and after a long gap", () => {
    const lines = wordLines(clip({ words: WORDS, pauses: [[6.7, 8.2]] }));
    const texts = lines.map((l) => l.items.map((i) => (i.type === "word" ? i.word[2] : `(${i.text})`)).join(" "));
    expect(texts).toEqual(["Before.", "So um, this is (1.5s)", "uh good.", "After"]);
    expect(lines.map((l) => l.at)).toEqual(["−0:02", "0:00", "0:03", "0:21"]);
    expect(lines.map((l) => [l.startsClip, l.endsClip])).toEqual([[false, false], [true, false], [false, true], [false, false]]);
  });
  it("breaks after a sentence only with a gap over a quarter second", () => {
    const words: WordEntry[] = [
      [5, 5.2, "One."],
      [5.3, 5.5, "Two."],
      [6, 6.2, "Three"],
      [8, 8.2, "four"],
    ];
    const lines = wordLines(clip({ words }));
    expect(lines.map((l) => l.items.length)).toEqual([2, 1, 1]);
  });
  it("breaks a run of 22 words after a comma", () => {
    const words: WordEntry[] = Array.from({ length: 30 }, (_, i) => [5 + i * 0.3, 5 + i * 0.3 + 0.2, i === 22 ? "and," : "word"]);
    const lines = wordLines(clip({ words }));
    expect(lines.map((l) => l.items.length)).toEqual([23, 7]);
  });
  it.each([
    [0.4, "0:00"],
    [-0.4, "0:00"],
    [-0.6, "−0:01"],
    [65, "1:05"],
  ])("a line at %s s reads %s", (t, want) => {
    expect(relativeTime(t)).toBe(want);
  });
});

describe("the hook line", () => {
  it.each([
    ["found title, others and the current one", clip({ title: "Mine", found: { startS: 5, endS: 25, title: "Found" }, otherTitles: ["Other", "Found", " "] }), ["Found", "Other", "Mine"]],
    ["without a found record the title", clip({ title: "Only" }), ["Only"]],
    ["nothing at all", clip({ title: null }), []],
  ])("%s", (_name, c, want) => {
    expect(hookChoices(c)).toEqual(want);
  });
  it.each([
    ["a new line", "  Better line ", { title: "Better line" }],
    ["the same line", " A line ", null],
    ["an emptied line", "   ", { title: "" }],
  ])("%s", (_name, text, want) => {
    expect(typedTitleEdit(text, clip())).toEqual(want);
  });
  it.each([
    ["AI off", false, clip(), false, null],
    ["one line", true, clip(), false, "Write more lines"],
    ["no line", true, clip({ title: null }), false, "Write lines for this clip"],
    ["while writing", true, clip(), true, "Writing…"],
    ["other titles already", true, clip({ otherTitles: ["B"] }), false, null],
  ])("%s", (_name, ai, c, writing, want) => {
    expect(writeLinesLabel(ai, c, writing)).toBe(want);
  });
});

describe("B-roll shots", () => {
  const shots = [
    { atS: 6, endS: 8, what: "a city", use: true },
    { atS: 10, endS: 10.5, what: "a cat", use: false },
  ];
  it("flips one shot and sends every flag", () => {
    expect(brollUseEdit(shots, 1)).toEqual({ brollUse: [true, true] });
    expect(brollUseEdit(shots, 0)).toEqual({ brollUse: [false, false] });
  });
  it("asks for pictures at least a second long", () => {
    expect(brollLooksShots(shots)).toEqual([
      { what: "a city", seconds: 2, use: true },
      { what: "a cat", seconds: 1, use: false },
    ]);
  });
});

describe("music", () => {
  it("plays over the chosen thirds, adjacent ones joined", () => {
    expect(musicSpans({ track: "t", parts: ["opening", "middle"] }, 0, 30)).toEqual([[0, 20]]);
    expect(musicSpans({ track: "t", parts: ["opening", "ending"] }, 0, 30)).toEqual([[0, 10], [20, 30]]);
    expect(musicSpans({ track: null }, 0, 30)).toEqual([]);
  });
  it("sends no music as the empty record, which the list drops", () => {
    expect(musicEdit(null)).toEqual({ music: { track: null, parts: ["opening", "middle", "ending"], voice: 100, music: 35, duck: true } });
  });
});

describe("names, badges and summaries", () => {
  it.each([
    [0.7, { value: 70, colour: "#7ec487", word: "Strong" }],
    [0.5, { value: 50, colour: "#f2d14b", word: "Good" }],
    [0.494, { value: 49, colour: "#ff8a7a", word: "Weaker" }],
    [null, null],
  ])("a score of %s", (score, want) => {
    expect(scoreBadge(score)).toEqual(want);
  });
  it("heads the reasons with the strength and kind", () => {
    expect(whyHeading(clip({ score: 0.8, kind: "take" }))).toBe("Why Orvy picked it · Strong · Opinion");
  });

  const look = { hook: true, captions: "karaoke", format: "9:16", broll: false, punchIns: false, logo: "", logoCorner: "bottom-right" };
  const sum = (over: Partial<Parameters<typeof tabSummaries>[0]>) => tabSummaries({ clip: clip(), look, kitName: null, trackTitle: null, ...over });
  it.each<[string, Partial<Parameters<typeof tabSummaries>[0]>, string, string]>([
    ["words as found", {}, "words", "As found"],
    ["words trimmed", { clip: clip({ found: { startS: 4, endS: 25 } }) }, "words", "Trimmed"],
    ["words cut", { clip: clip({ found: { startS: 4, endS: 25 }, cutWords: [[6, 7], [8, 9]] }) }, "words", "2 cut"],
    ["hook off", { look: { ...look, hook: false } }, "hook", "Off"],
    ["captions capitalised", {}, "captions", "Karaoke"],
    ["word pop", { look: { ...look, captions: "pop" } }, "captions", "Word pop"],
    ["no captions", { look: { ...look, captions: "none" } }, "captions", "None"],
    ["reframe as shot", { look: { ...look, format: "source" } }, "reframe", "As shot"],
    ["reframe", { look: { ...look, format: "1:1" } }, "reframe", "1:1"],
    ["no extras", {}, "extras", "None"],
    ["extras that fit", { look: { ...look, broll: true, punchIns: true } }, "extras", "B-roll · Zoom"],
    [
      "extras too long",
      { look: { ...look, broll: true, punchIns: true, logo: "/l.png" }, clip: clip({ broll: [{ atS: 6, endS: 8, what: "x", use: true }] }) },
      "extras",
      "3 on",
    ],
    ["a kit with one item", { kitName: "Main", look: { ...look, punchIns: true } }, "extras", "Main · Zoom"],
    ["a kit with too many", { kitName: "Main", look: { ...look, broll: true, punchIns: true, logo: "/l.png" } }, "extras", "Main · 3 on"],
    ["a kit with nothing on", { kitName: "Podcast" }, "extras", "Podcast"],
    ["a track", { clip: clip({ music: { track: "calm" } }), trackTitle: "Calm water" }, "sound", "Calm water"],
    ["a quieter voice", { clip: clip({ music: { track: null, voice: 80 } }) }, "sound", "Voice 80%"],
    ["the clip's own sound", {}, "sound", "Original"],
  ])("%s", (_name, over, tab, want) => {
    expect(sum(over)[tab as keyof ReturnType<typeof tabSummaries>]).toBe(want);
  });

  it("opens on Words with words, else Hook, and slides by tab order", () => {
    expect(firstTab(clip({ words: WORDS }))).toBe("words");
    expect(firstTab(clip({ words: [] }))).toBe("hook");
    expect(slideFrom("words", "sound")).toBe("right");
    expect(slideFrom("extras", "hook")).toBe("left");
  });

  it.each([
    ["saving", false, "Saving…", null],
    ["waiting", false, "Waiting", null],
    ["saved", true, "Made", "Make again"],
    ["changed", true, "Changed since made", "Make again"],
    ["unsaved", false, null, "Make this clip"],
  ] as const)("make state %s", (state, file, text, button) => {
    expect(makeView(state, file)).toMatchObject({ text, button, show: file });
  });
});

describe("audio peaks over the window", () => {
  it("takes the greatest peak of each share", () => {
    const peaks = [0.1, 0.9, 0.2, 0.3, 0.8, 0.1, 0.4, 0.5];
    expect(peakBars(peaks, 2, { lo: 0, hi: 4 }, 4)).toEqual([0.9, 0.3, 0.8, 0.5]);
    expect(peakBars(peaks, 2, { lo: 1, hi: 3 }, 2)).toEqual([0.3, 0.8]);
    expect(peakBars(null, 2, { lo: 0, hi: 4 }, 3)).toEqual([0, 0, 0]);
  });
});
