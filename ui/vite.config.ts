/// <reference types="vitest/config" />
import { defineConfig } from "vite";

// The back end embeds every file of dist/ and serves the page under a strict
// content-security policy: no inline script, fonts and pictures as files.
export default defineConfig({
  base: "/",
  esbuild: { jsx: "automatic" },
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
