// @vitest-environment node
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { describe, expect, it } from "vitest";
import * as hb from "harfbuzzjs";
import { formatUnicodeRange, parseUnicodeRange, servedBy, subsetFonts, wantedCodePoints } from "./subset-fonts.mjs";

const require = createRequire(import.meta.url);
const fontverter = require("fontverter");
const fontFile = (name) => readFileSync(require.resolve(`@fontsource-variable/archivo/files/${name}`));

describe("unicode ranges", () => {
  it.each([
    ["U+0000-00FF,U+0131", [[0, 0xff], [0x131, 0x131]]],
    ["U+4??", [[0x400, 0x4ff]]],
    [" U+20AC , u+2000-206F", [[0x20ac, 0x20ac], [0x2000, 0x206f]]],
  ])("reads %s", (text, spans) => expect(parseUnicodeRange(text)).toEqual(spans));

  it("writes neighbours as one span, and a lone point alone", () => {
    expect(formatUnicodeRange([0x43, 0x41, 0x42, 0x2192, 0x41])).toBe("U+0041-0043,U+2192");
  });

  it("keeps Latin letters and the text shown, not the marks that only patterns hold", () => {
    const wanted = wantedCodePoints(['x="Keep \u2192 next"', "a=/[\\u0300-\\u036f]/", "b='\\u2014'"]);
    expect(wanted.has(0x2192)).toBe(true); // an arrow written as is
    expect(wanted.has(0x2014)).toBe(true); // a dash written as an escape
    expect(wanted.has(0x00e9)).toBe(true); // é, for names
    expect(wanted.has(0x0300)).toBe(false); // a combining mark from a pattern
    expect(wanted.has(0x0416)).toBe(false); // Cyrillic the interface never writes
    expect(servedBy("U+0400-045F", wanted)).toEqual([]);
  });
});

describe("the build's font pass", () => {
  it("cuts each face to the characters it serves, drops faces that serve none, and narrows the weight axis", async () => {
    const face = (file, range) =>
      `@font-face{font-family:Archivo Variable;font-style:normal;font-weight:100 900;src:url(/assets/${file}) format("woff2-variations");unicode-range:${range}}`;
    const bundle = {
      "assets/index.js": { type: "chunk", fileName: "assets/index.js", code: 'h("p",null,"Up \u2191")' },
      "assets/style.css": {
        type: "asset",
        fileName: "assets/style.css",
        source: [
          face("vi.woff2", "U+0102-0103,U+1EA0-1EF9"),
          face("latin-ext.woff2", "U+0100-02BA,U+1E00-1E9F"),
          face("latin.woff2", "U+0000-00FF,U+2000-206F,U+2190-2193"),
        ].join(""),
      },
      "assets/vi.woff2": { type: "asset", fileName: "assets/vi.woff2", source: fontFile("archivo-vietnamese-wght-normal.woff2") },
      "assets/latin-ext.woff2": { type: "asset", fileName: "assets/latin-ext.woff2", source: fontFile("archivo-latin-ext-wght-normal.woff2") },
      "assets/latin.woff2": { type: "asset", fileName: "assets/latin.woff2", source: fontFile("archivo-latin-wght-normal.woff2") },
    };
    const before = bundle["assets/latin.woff2"].source.length;
    await subsetFonts({ weights: { "Archivo Variable": [400, 700] } }).generateBundle({}, bundle);

    // Vietnamese letters inside Latin Extended-A go to the later face, so the Vietnamese file serves nothing.
    expect(Object.keys(bundle).sort()).toEqual(["assets/index.js", "assets/latin-ext.woff2", "assets/latin.woff2", "assets/style.css"]);
    const css = bundle["assets/style.css"].source;
    expect(css).not.toContain("vi.woff2");
    expect(css).toContain("unicode-range:U+0020-007E,U+00A0-00FF,U+2191}");
    expect(css).toContain("unicode-range:U+0100-017F}");
    expect(css.match(/font-weight:400 700/g)).toHaveLength(2);

    const latin = bundle["assets/latin.woff2"].source;
    expect(latin.length).toBeLessThan(before);
    const sfnt = await fontverter.convert(Buffer.from(latin), "sfnt");
    const font = new hb.Face(new hb.Blob(sfnt));
    const unicodes = new Set(font.collectUnicodes());
    expect(unicodes.has(0x2191)).toBe(true); // written by the interface
    expect(unicodes.has(0x00e9)).toBe(true);
    expect(unicodes.has(0x2193)).toBe(false); // in the font, never written
    const wght = font.getAxisInfos().wght;
    expect([wght.min, wght.max]).toEqual([400, 700]);
  });
});
