/// <reference types="vitest/config" />
import { defineConfig, type Plugin } from "vite";
import { measureDist, sizeReport } from "./scripts/bundle-size.mjs";
import { subsetFonts } from "./scripts/subset-fonts.mjs";

// The font packages list a .woff beside every .woff2; the web view and the
// browser both take the .woff2, so the older copies only weigh on the program.
function woff2Only(): Plugin {
  return {
    name: "orvy-woff2-only",
    enforce: "post",
    generateBundle(_options, bundle) {
      for (const [name, item] of Object.entries(bundle)) {
        if (item.type === "asset" && name.endsWith(".css"))
          item.source = String(item.source).replace(/,\s*url\([^)]*\.woff\)\s*format\(["']woff["']\)/g, "");
      }
      for (const name of Object.keys(bundle)) if (name.endsWith(".woff")) delete bundle[name];
    },
  };
}

// Prints what the first screen's script weighs once the build is written.
function sizeReportPlugin(): Plugin {
  let outDir = "dist";
  return {
    name: "orvy-size-report",
    apply: "build",
    configResolved(config) {
      outDir = config.build.outDir;
    },
    closeBundle() {
      this.info(`\n${sizeReport(measureDist(outDir))}`);
    },
  };
}

// The back end embeds every file of dist/ and serves the page under a strict
// content-security policy: no inline script, fonts and pictures as files.
export default defineConfig({
  base: "/",
  esbuild: { jsx: "automatic" },
  // The body face's weight axis, cut to the weights the styles use (400 to 700).
  plugins: [woff2Only(), subsetFonts({ weights: { "Archivo Variable": [400, 700] } }), sizeReportPlugin()],
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "es2022",
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    sourcemap: false,
    // Places load their scripts when first opened, but the styles stay one
    // sheet: a place never shows unstyled, and the cascade keeps one order
    // whichever place opens first.
    cssCodeSplit: false,
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}", "scripts/**/*.test.mjs"],
    restoreMocks: true,
    setupFiles: ["src/test/setup.ts"],
    testTimeout: 120_000,
    hookTimeout: 120_000,
  },
});
