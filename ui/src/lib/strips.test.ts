import { describe, expect, it } from "vitest";
import { coverTileStyle, fitTile, tileAspect, tileAt, tileStyle, type StripGeometry } from "./strips";

const strip: StripGeometry = { columns: 5, rows: 4, tileWidth: 160, tileHeight: 90, intervalS: 2, count: 18 };

describe("thumbnail strips", () => {
  it.each([
    [0, 0],
    [2.9, 1],
    [3, 2],
    [-5, 0],
    [1000, 17],
    [Number.NaN, 0],
  ])("tileAt(%s) = %s", (t, want) => {
    expect(tileAt(strip, t)).toBe(want);
  });

  it("has no tiles to pick without a positive interval", () => {
    expect(tileAt({ ...strip, intervalS: 0 }, 50)).toBe(0);
  });

  it("fits a tile into a box", () => {
    expect(tileAspect({ ...strip, tileHeight: 0 })).toBeCloseTo(16 / 9);
    expect(fitTile(strip, 320, 400)).toEqual({ width: 320, height: 180 });
    expect(fitTile(strip, 1000, 90)).toEqual({ width: 160, height: 90 });
  });

  it("positions the strip picture on the tile", () => {
    const style = tileStyle(strip, "/asset/strip.jpg", 14.2); // tile 7: column 2, row 1
    expect(style.backgroundImage).toBe('url("/asset/strip.jpg")');
    expect(style.backgroundSize).toBe("500% 400%");
    const [px, py] = String(style.backgroundPosition).split(" ").map(parseFloat);
    expect(px).toBe(50);
    expect(py).toBeCloseTo(100 / 3, 9);
    expect(tileStyle({ ...strip, columns: 1, rows: 1, count: 1 }, "u", 0).backgroundPosition).toBe("0% 0%");
  });

  it("crops a tile to cover a box of another aspect", () => {
    // A 16:9 tile in a 9:16 box: widened by g = (16/9)/(9/16).
    const g = 16 / 9 / (9 / 16);
    const style = coverTileStyle(strip, "u", 0, 9 / 16);
    expect(style.backgroundSize).toBe(`${5 * g * 100}% 400%`);
    const [x, y] = String(style.backgroundPosition).split(" ").map(parseFloat);
    expect(x).toBeCloseTo((-(g - 1) / 2 / (1 - 5 * g)) * 100, 6);
    expect(y).toBeCloseTo(0, 6);
    // Same aspect: the plain positions.
    const same = coverTileStyle(strip, "u", 14.2, 16 / 9);
    const [sx, sy] = String(same.backgroundPosition).split(" ").map(parseFloat);
    expect(sx).toBeCloseTo(50, 6);
    expect(sy).toBeCloseTo(100 / 3, 6);
    expect(coverTileStyle({ ...strip, columns: 1, rows: 1 }, "u", 0, 16 / 9).backgroundPosition).toBe("0% 0%");
  });
});
