// Cuts the fonts down to what Orvy writes with. The font packages ship every
// script their families cover (Cyrillic, Vietnamese...) and the whole weight
// axis; the program carries all of it in its file table. Here each font file
// keeps the characters of the built interface's own text plus the Latin
// letters that names and titles bring (Basic Latin, Latin-1, Latin Extended-A),
// a file left with none of them is dropped with its @font-face, and the
// variable body face keeps only the weights the styles use.

import subsetFont from "subset-font";

/** Letters of people's own text (names, titles, captions) the fonts keep whatever the interface says. */
const LATIN = [
  [0x20, 0x7e],
  [0xa0, 0x17f],
];

/** Parses a CSS unicode-range value ("U+0000-00FF,U+0131,U+4??") into [from, to] pairs. */
export function parseUnicodeRange(value) {
  return value
    .split(",")
    .map((part) => part.trim().replace(/^U\+/i, ""))
    .filter(Boolean)
    .map((part) => {
      if (part.includes("?")) return [parseInt(part.replace(/\?/g, "0"), 16), parseInt(part.replace(/\?/g, "F"), 16)];
      const [from, to = from] = part.split("-");
      return [parseInt(from, 16), parseInt(to, 16)];
    });
}

/** Writes code points back as a unicode-range value, joining neighbours into spans. */
export function formatUnicodeRange(codePoints) {
  const sorted = [...new Set(codePoints)].sort((a, b) => a - b);
  const hex = (n) => n.toString(16).toUpperCase().padStart(4, "0");
  const spans = [];
  for (const c of sorted) {
    const last = spans[spans.length - 1];
    if (last && c === last[1] + 1) last[1] = c;
    else spans.push([c, c]);
  }
  return spans.map(([a, b]) => (a === b ? `U+${hex(a)}` : `U+${hex(a)}-${hex(b)}`)).join(",");
}

/** The characters a font must keep: the text the interface shows, and Latin letters. */
export function wantedCodePoints(texts) {
  const wanted = new Set();
  for (const [from, to] of LATIN) for (let c = from; c <= to; c++) wanted.add(c);
  for (const text of texts) {
    const decoded = text.replace(/\\u\{([0-9a-fA-F]+)\}|\\u([0-9a-fA-F]{4})/g, (_, long, short) =>
      String.fromCodePoint(parseInt(long ?? short, 16)),
    );
    // Marks, controls and format characters turn up in the scripts' patterns, not in what is shown.
    for (const ch of decoded) if (ch.codePointAt(0) > 0x7e && !/[\p{M}\p{C}]/u.test(ch)) wanted.add(ch.codePointAt(0));
  }
  return wanted;
}

/** The code points of `wanted` a face with this unicode-range serves. */
export function servedBy(range, wanted) {
  const spans = parseUnicodeRange(range);
  return [...wanted].filter((c) => spans.some(([a, b]) => c >= a && c <= b)).sort((a, b) => a - b);
}

/**
 * A Vite plugin: after the style sheet names its fonts, subsets each .woff2 to
 * the characters its face serves and rewrites the face to match.
 * `weights` limits a variable family's weight axis: { "Archivo Variable": [400, 700] }.
 */
export function subsetFonts({ weights = {} } = {}) {
  return {
    name: "orvy-subset-fonts",
    apply: "build",
    enforce: "post",
    async generateBundle(_options, bundle) {
      const texts = Object.values(bundle)
        .filter((item) => item.type === "chunk" || /\.(css|html)$/.test(item.fileName))
        .map((item) => (item.type === "chunk" ? item.code : String(item.source)));
      const wanted = wantedCodePoints(texts);
      const byUrl = new Map(Object.entries(bundle).filter(([name]) => name.endsWith(".woff2")));
      const kept = new Set();
      for (const sheet of Object.values(bundle)) {
        if (sheet.type !== "asset" || !sheet.fileName.endsWith(".css")) continue;
        let css = String(sheet.source);
        // The browser tries a family's faces from the last declared back, so
        // a character goes to the last face that serves it and no other.
        const faces = [...css.matchAll(/@font-face\s*\{[^}]*\}/g)].map((m) => m[0]).reverse();
        const taken = new Map();
        for (const face of faces) {
          const file = /url\(\/?([^)]+\.woff2)\)/.exec(face)?.[1];
          const range = /unicode-range:\s*([^;}]+)/.exec(face)?.[1];
          const family = /font-family:\s*['"]?([^'";]+)['"]?/.exec(face)?.[1];
          const item = file && byUrl.get(file);
          if (!item || !range) continue;
          const key = ["font-family", "font-style", "font-weight"].map((d) => new RegExp(`${d}:\\s*([^;}]+)`).exec(face)?.[1]).join("|");
          if (!taken.has(key)) taken.set(key, new Set());
          const served = servedBy(range, wanted).filter((c) => !taken.get(key).has(c));
          for (const c of served) taken.get(key).add(c);
          if (served.length === 0) {
            css = css.replace(face, "");
            continue;
          }
          const axis = weights[family];
          item.source = await subsetFont(Buffer.from(item.source), String.fromCodePoint(...served), {
            targetFormat: "woff2",
            ...(axis ? { variationAxes: { wght: { min: axis[0], max: axis[1] } } } : {}),
          });
          let rewritten = face.replace(range, formatUnicodeRange(served));
          if (axis) rewritten = rewritten.replace(/font-weight:\s*[^;}]+/, `font-weight:${axis[0]} ${axis[1]}`);
          css = css.replace(face, rewritten);
          kept.add(file);
        }
        sheet.source = css;
      }
      for (const name of byUrl.keys()) if (!kept.has(name)) delete bundle[name];
    },
  };
}
