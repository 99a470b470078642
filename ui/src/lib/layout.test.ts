import { describe, expect, it } from "vitest";
import { layoutScale, pageWidth, previewWidth } from "./layout";

describe("layout", () => {
  it.each([
    [1280, 1216, 1],
    [1600, 1536, 1],
    [1700, 1560, 1],
    [1720, 1656, 1.2],
    [1900, 1800, 1.2],
    [2300, 2200, 1.45],
    [2600, 2200, 1.45],
  ])("width %s: page %s, scale %s", (width, page, scale) => {
    expect(pageWidth({ width, height: 900 })).toBe(page);
    expect(layoutScale({ width, height: 900 })).toBe(scale);
  });

  it.each([
    // tall: h × aspect within 340..560
    [9 / 16, 1440, 900, 340],
    [9 / 16, 1440, 1300, 546],
    [9 / 16, 1440, 2000, 560],
    // square: min(h × aspect, 0.42 × page) within 400..760
    [1, 1440, 900, 570],
    [1, 1440, 1600, 578],
    [1, 1100, 500, 400],
    // wide: min(h × aspect, 0.55 × page) within 520..1100
    [16 / 9, 1440, 900, 757],
    [16 / 9, 2600, 1600, 1100],
    [16 / 9, 1100, 700, 570],
  ])("previewWidth(%s) in %sx%s", (aspect, width, height, want) => {
    expect(previewWidth(aspect, { width, height })).toBe(want);
  });
});
