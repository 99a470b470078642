// Colours as the highlight picker holds them: hue, saturation and brightness,
// and the #rrggbb text they are sent as.

export type Hsv = { h: number; s: number; v: number };

/** #rrggbb (either case, the # optional) to hue 0-360, saturation and brightness 0-1; null when unreadable. */
export function hexToHsv(hex: string): Hsv | null {
  const m = /^#?([0-9a-f]{6})$/i.exec(hex.trim());
  if (!m) return null;
  const n = parseInt(m[1], 16);
  const [r, g, b] = [(n >> 16) & 255, (n >> 8) & 255, n & 255].map((c) => c / 255);
  const max = Math.max(r, g, b);
  const d = max - Math.min(r, g, b);
  let h = 0;
  if (d > 0) {
    if (max === r) h = 60 * (((g - b) / d) % 6);
    else if (max === g) h = 60 * ((b - r) / d + 2);
    else h = 60 * ((r - g) / d + 4);
  }
  return { h: h < 0 ? h + 360 : h, s: max === 0 ? 0 : d / max, v: max };
}

/** Hue, saturation and brightness to #rrggbb, each channel rounded into 0-255. */
export function hsvToHex({ h, s, v }: Hsv): string {
  const c = v * s;
  const hh = (((h % 360) + 360) % 360) / 60;
  const x = c * (1 - Math.abs((hh % 2) - 1));
  const [r, g, b] = hh < 1 ? [c, x, 0] : hh < 2 ? [x, c, 0] : hh < 3 ? [0, c, x] : hh < 4 ? [0, x, c] : hh < 5 ? [x, 0, c] : [c, 0, x];
  const m = v - c;
  return `#${[r, g, b].map((ch) => Math.min(255, Math.max(0, Math.round((ch + m) * 255))).toString(16).padStart(2, "0")).join("")}`;
}

/** The own colours after adding one: moved to (or added at) the end, the last 6 kept. */
export function addOwnColour(own: string[], hex: string): string[] {
  return [...own.filter((c) => c !== hex), hex].slice(-6);
}
