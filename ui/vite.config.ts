/// <reference types="vitest/config" />
import { defineConfig, type Plugin } from "vite";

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

// The back end embeds every file of dist/ and serves the page under a strict
// content-security policy: no inline script, fonts and pictures as files.
export default defineConfig({
  base: "/",
  esbuild: { jsx: "automatic" },
  plugins: [woff2Only()],
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "es2022",
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    sourcemap: false,
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    restoreMocks: true,
    setupFiles: ["src/test/setup.ts"],
    testTimeout: 120_000,
    hookTimeout: 120_000,
  },
});
