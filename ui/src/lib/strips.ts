// Thumbnail strips: one picture holding a grid of tiles, one tile every
// `intervalS` seconds of the video.

import type { CSSProperties } from "react";
import { cssUrl } from "./css";

export type StripGeometry = {
  columns: number;
  rows: number;
  tileWidth: number;
  tileHeight: number;
  intervalS: number;
  count: number;
};

/** The tile shown at time t. */
export function tileAt(strip: StripGeometry, t: number): number {
  if (!(strip.intervalS > 0) || !(strip.count > 0)) return 0;
  const index = Math.round(t / strip.intervalS);
  if (!Number.isFinite(index)) return 0;
  return Math.min(strip.count - 1, Math.max(0, index));
}

/** Width ÷ height of one tile (16/9 when the height is unknown). */
export function tileAspect(strip: StripGeometry): number {
  return strip.tileHeight ? strip.tileWidth / strip.tileHeight : 16 / 9;
}

/** The largest tile size that fits a w × h box. */
export function fitTile(strip: StripGeometry, w: number, h: number): { width: number; height: number } {
  const aspect = tileAspect(strip);
  if (h * aspect > w) return { width: Math.round(w), height: Math.round(w / aspect) };
  return { width: Math.round(h * aspect), height: Math.round(h) };
}

function cell(strip: StripGeometry, t: number): { column: number; row: number } {
  const columns = Math.max(1, strip.columns);
  const index = tileAt(strip, t);
  return { column: index % columns, row: Math.floor(index / columns) };
}

/** The strip picture as a background showing the tile at t. */
export function tileStyle(strip: StripGeometry, url: string, t: number): CSSProperties {
  const { column, row } = cell(strip, t);
  return {
    backgroundImage: cssUrl(url),
    backgroundRepeat: "no-repeat",
    backgroundSize: `${strip.columns * 100}% ${strip.rows * 100}%`,
    backgroundPosition: `${(column / Math.max(1, strip.columns - 1)) * 100}% ${(row / Math.max(1, strip.rows - 1)) * 100}%`,
  };
}

function coverPosition(index: number, n: number, k: number): number {
  const divisor = 1 - n * k;
  if (divisor === 0) return 0;
  return ((-(index * k) - (k - 1) / 2) / divisor) * 100;
}

/** The tile at t, cropped to fill a box of another aspect. */
export function coverTileStyle(strip: StripGeometry, url: string, t: number, boxAspect: number): CSSProperties {
  const aspect = tileAspect(strip);
  const g = Math.max(1, aspect / boxAspect);
  const x = Math.max(1, boxAspect / aspect);
  const { column, row } = cell(strip, t);
  return {
    backgroundImage: cssUrl(url),
    backgroundRepeat: "no-repeat",
    backgroundSize: `${strip.columns * g * 100}% ${strip.rows * x * 100}%`,
    backgroundPosition: `${coverPosition(column, strip.columns, g)}% ${coverPosition(row, strip.rows, x)}%`,
  };
}
