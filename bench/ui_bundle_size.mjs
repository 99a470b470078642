// The interface's weight as the program stores it: the main script (what the
// first screen must fetch before it runs) in Brotli bytes at quality 11,
// against its budget, and what the places fetch later on demand.
// Reads the built ui/dist; build it first (scripts/build.sh or `npm run build` in ui/).
//
//   node bench/ui_bundle_size.mjs [path/to/dist]

import path from "node:path";
import { fileURLToPath } from "node:url";
import { MAIN_SCRIPT_BUDGET, measureDist, sizeReport } from "../ui/scripts/bundle-size.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const dist = process.argv[2] ?? path.join(here, "../ui/dist");
const measured = measureDist(dist);
console.log(sizeReport(measured));
if (measured.mainBrotli > MAIN_SCRIPT_BUDGET) {
  console.error(`the main script is ${measured.mainBrotli - MAIN_SCRIPT_BUDGET} bytes over its budget`);
  process.exitCode = 1;
}
