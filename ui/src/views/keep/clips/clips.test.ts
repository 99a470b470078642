import { describe, expect, test } from "vitest";
import { carouselHeight, neighboursPerSide } from "./Carousel";
import { peakBars } from "./WholeVideo";
import { findingStripNote } from "./Progress";
import { tooShortForClipsText } from "../../../lib/clipRoom";

describe("the carousel", () => {
  test.each([
    [2400, 0.5625, 4],
    [2300, 0.5625, 3],
    [1600, 0.5625, 3],
    [1500, 0.5625, 2],
    [1000, 0.5625, 2],
    [950, 0.5625, 1],
    [700, 0.5625, 1],
    [640, 0.5625, 0],
    [2400, 16 / 9, 3],
    [1000, 16 / 9, 1],
    [700, 16 / 9, 0],
    [1000, 1, 2],
  ])("%i px wide with clips of aspect %d shows %i a side", (width, aspect, n) => {
    expect(neighboursPerSide(width, aspect)).toBe(n);
  });

  test.each([
    [900, 0.5625, 420],
    [720, 0.5625, 290],
    [500, 0.5625, 220],
    [900, 16 / 9, 300],
  ])("a %i px window holds a %d clip %i px tall", (h, aspect, px) => {
    expect(carouselHeight(h, aspect)).toBe(px);
  });
});

describe("the whole-video strip", () => {
  test("220 bars, each the largest peak of its share against the loudest, at least 0.12", () => {
    const peaks = Array.from({ length: 440 }, (_, i) => (i === 11 ? -2 : i % 2 ? 0.5 : 0.01));
    const bars = peakBars(peaks)!;
    expect(bars).toHaveLength(220);
    expect(bars[5]).toBe(1);
    expect(bars[0]).toBe(0.25);
    expect(Math.min(...bars)).toBeGreaterThanOrEqual(0.12);
    expect(peakBars(Array.from({ length: 440 }, () => 0.01))!.every((b) => b === 1)).toBe(true);
    expect(peakBars([0.001, 1, ...Array.from({ length: 438 }, () => 0.001)])![1]).toBe(0.12);
  });

  test("no peaks, no bars: the placeholder wave shows", () => {
    expect(peakBars([])).toBeNull();
    expect(peakBars(undefined)).toBeNull();
  });

  test("fewer peaks than bars stretch over them", () => {
    expect(peakBars([0.2, 0.4])).toHaveLength(220);
  });
});

describe("the finding strip's note", () => {
  const m = (n: number) => Array.from({ length: n }, (_, i) => ({ title: null, startS: i, endS: i + 1 }));
  test.each([
    [{ stage: "pick", found: m(1), maybe: m(4) }, "1 clip found"],
    [{ stage: "pick", found: m(3) }, "3 clips found"],
    [{ stage: "pick", found: [], maybe: m(4) }, "Choosing from 4 likely moments"],
    [{ stage: "listen" }, "Orvy is listening"],
    [{ stage: "pick" }, "Orvy is choosing"],
    [{ stage: "analyse" }, "Orvy is watching"],
    [{ stage: null }, "Orvy is watching"],
  ])("%o says %s", (job, note) => {
    expect(findingStripNote(job as Parameters<typeof findingStripNote>[0])).toBe(note);
  });
});

describe("a video too short for clips", () => {
  test.each([
    [3.04, "At 3 seconds, this video is too short for clips: a clip needs at least 5."],
    [0.6, "At 1 second, this video is too short for clips: a clip needs at least 5."],
    [5, null],
    [0, null],
    [null, null],
  ])("%s s says %s", (seconds, text) => {
    expect(tooShortForClipsText(seconds)).toBe(text);
  });
});
