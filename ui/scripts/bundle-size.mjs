// What the built interface weighs as the program ships it: every file is
// stored Brotli-compressed at quality 11, so that is the figure that counts.
// The main script is the entry chunk with the chunks it imports statically:
// everything the first screen has to fetch before it can run.

import { readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { brotliCompressSync, constants } from "node:zlib";

/** The budget for the main script, in Brotli (quality 11) bytes. */
export const MAIN_SCRIPT_BUDGET = 223_547;

export function brotliSize(bytes) {
  return brotliCompressSync(bytes, {
    params: {
      [constants.BROTLI_PARAM_QUALITY]: 11,
      [constants.BROTLI_PARAM_LGWIN]: 22,
      [constants.BROTLI_PARAM_SIZE_HINT]: bytes.length,
    },
  }).length;
}

/** The chunks a built script imports statically (not the ones it loads on demand). */
export const staticImports = (code) =>
  [...code.matchAll(/(?:^|[;\s}])import\s*(?:[\w${},\s*]+from\s*)?["']\.\/([\w.-]+\.js)["']/g)].map((m) => m[1]);

/**
 * Reads a built dist/ folder: the main script's files and Brotli size, and the
 * scripts left to load on demand.
 */
export function measureDist(dist) {
  const html = readFileSync(join(dist, "index.html"), "utf8");
  const entry = html.match(/<script[^>]*type="module"[^>]*src="\/assets\/([^"]+\.js)"/)?.[1];
  if (!entry) throw new Error(`no module script in ${join(dist, "index.html")}`);
  const assets = join(dist, "assets");
  const main = [];
  const queue = [entry];
  while (queue.length) {
    const file = queue.shift();
    if (main.includes(file)) continue;
    main.push(file);
    queue.push(...staticImports(readFileSync(join(assets, file), "utf8")));
  }
  const size = (file) => {
    const bytes = readFileSync(join(assets, file));
    return { file, raw: bytes.length, brotli: brotliSize(bytes) };
  };
  const mainFiles = main.map(size);
  const onDemand = readdirSync(assets)
    .filter((f) => f.endsWith(".js") && !main.includes(f))
    .map(size)
    .sort((a, b) => b.brotli - a.brotli);
  const total = (list) => list.reduce((sum, f) => sum + f.brotli, 0);
  return { entry, mainFiles, mainBrotli: total(mainFiles), onDemand, onDemandBrotli: total(onDemand) };
}

export function sizeReport(measured) {
  const n = (v) => v.toLocaleString("en-GB");
  const lines = [
    `main script: ${n(measured.mainBrotli)} bytes (Brotli q11) in ${measured.mainFiles.length} file(s), budget ${n(MAIN_SCRIPT_BUDGET)}`,
    `loaded on demand: ${n(measured.onDemandBrotli)} bytes (Brotli q11) in ${measured.onDemand.length} file(s)`,
  ];
  for (const f of measured.onDemand.slice(0, 8)) lines.push(`  ${f.file}: ${n(f.brotli)}`);
  return lines.join("\n");
}
