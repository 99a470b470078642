// @vitest-environment node
import { readdirSync, readFileSync, statSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { expect, test } from "vitest";

// Every style sheet of the interface, read as written.
const src = fileURLToPath(new URL("..", import.meta.url));
function sheets(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const full = path.join(dir, name);
    if (statSync(full).isDirectory()) return sheets(full);
    return name.endsWith(".css") ? [full] : [];
  });
}
const css = sheets(src).map((file) => ({ file: path.relative(src, file), text: readFileSync(file, "utf8") }));
const defined = new Set(css.flatMap(({ text }) => [...text.matchAll(/@keyframes\s+([\w-]+)/g)].map((m) => m[1])));

/** The keyframe names a declaration's value can hold (`animation` shorthand or `animation-name`). */
function namesIn(property: string, value: string): string[] {
  const words = value.split(",").map((part) => part.trim().split(/\s+/));
  if (property === "animation-name") return words.map((w) => w[0]);
  const keywords = /^(none|infinite|linear|ease(-in|-out|-in-out)?|forwards|backwards|both|alternate(-reverse)?|normal|reverse|running|paused|steps\(.*|cubic-bezier\(.*|var\(.*|[\d.]+(ms|s)?|\d.*|jump-.*|\)|,)$/;
  return words.flatMap((w) => w.filter((t) => !keywords.test(t) && /^[a-zA-Z][\w-]*$/.test(t)));
}

test("every animation the style sheets start has its keyframes", () => {
  const missing = css.flatMap(({ file, text }) =>
    [...text.matchAll(/(?<![\w-])(animation(?:-name)?)\s*:\s*([^;}]+)/g)].flatMap((m) => namesIn(m[1], m[2]).filter((n) => !defined.has(n)).map((n) => `${file}: ${n}`)),
  );
  expect(missing).toEqual([]);
});
