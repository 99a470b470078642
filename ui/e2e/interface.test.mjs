// Walks the real interface in headless Chromium against `orvy-app --headless`
// with fresh folders: the start-up check, the shell and its places, and what
// a user sees of them in light and dark. Screenshots of every place go to
// build/screenshots for people to look at.
//
//   ORVY_APP=/path/to/orvy-app npm run e2e

import assert from "node:assert/strict";
import { mkdir, mkdtemp, rm } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, describe, test } from "node:test";
import { chromium } from "playwright-core";
import { APP, CHROMIUM, CHROMIUM_ARGS, startApp, stopApp } from "./support/app.mjs";

const SHOTS = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../build/screenshots");

if (!APP) {
  test("the interface", { skip: "ORVY_APP is not set: point it at the orvy-app binary to run the browser tests" });
}

if (APP) describe("the interface", () => {
  let root;
  let app;
  let context;
  let page;
  const problems = [];
  const calls = [];

  /** Writes a screenshot of the page in both themes (the system's colour scheme, followed by Auto). */
  async function shoot(name) {
    for (const scheme of ["light", "dark"]) {
      await page.emulateMedia({ colorScheme: scheme });
      await page.waitForFunction(
        (dark) => (document.documentElement.getAttribute("data-theme") === "dark") === dark,
        scheme === "dark",
      );
      await page.evaluate(() => document.fonts.ready);
      await page.screenshot({ path: path.join(SHOTS, `${name}-${scheme}.png`), animations: "disabled" });
    }
    await page.emulateMedia({ colorScheme: "light" });
  }

  before(async () => {
    await mkdir(SHOTS, { recursive: true });
    root = await mkdtemp(path.join(os.tmpdir(), "orvy-ui-"));
    app = await startApp(root, { ORVY_OUTPUT_DIR: path.join(root, "out") });
    context = await chromium.launchPersistentContext(path.join(root, "browser"), {
      executablePath: CHROMIUM,
      headless: true,
      args: CHROMIUM_ARGS,
      viewport: { width: 1440, height: 900 },
      colorScheme: "light",
    });
    page = context.pages()[0] ?? (await context.newPage());
    // Holds the first health question back until the test lets it go, so the
    // start-up check can be seen.
    await page.addInitScript(() => {
      const send = WebSocket.prototype.send;
      window.__held = [];
      window.__holdHealth = true;
      window.__releaseHealth = () => {
        window.__holdHealth = false;
        for (const [socket, data] of window.__held.splice(0)) send.call(socket, data);
      };
      WebSocket.prototype.send = function (data) {
        if (window.__holdHealth && typeof data === "string" && data.includes('"cmd":"health"')) {
          window.__held.push([this, data]);
          return;
        }
        return send.call(this, data);
      };
    });
    page.on("console", (message) => {
      if (message.type() === "error" || message.type() === "warning") problems.push(`console: ${message.text()}`);
    });
    page.on("pageerror", (error) => problems.push(`page: ${error.message}`));
    page.on("requestfailed", (request) => problems.push(`failed: ${request.url()}`));
    page.on("response", (response) => {
      if (response.status() >= 400) problems.push(`${response.status()} ${new URL(response.url()).pathname}`);
    });
    page.on("websocket", (socket) => {
      socket.on("framesent", ({ payload }) => {
        if (typeof payload !== "string") return;
        const message = JSON.parse(payload);
        if (typeof message.cmd === "string") calls.push(message);
      });
    });
    await page.goto(app.url, { waitUntil: "load" });
  });

  after(async () => {
    await context?.close();
    if (app) await stopApp(app.child);
    if (root) await rm(root, { recursive: true, force: true });
  });

  test("the start-up check comes first, then the shell", async () => {
    await page.getByRole("status").filter({ hasText: "Checking ffmpeg" }).waitFor();
    await shoot("startup-check");
    await page.evaluate(() => window.__releaseHealth());
    await page.getByRole("navigation", { name: "Places" }).waitFor({ timeout: 15_000 });
    assert.equal(await page.getByRole("button", { name: "Projects" }).getAttribute("aria-current"), "page");
  });

  test("every place is reached by keyboard, with a visible focus ring", async () => {
    await page.keyboard.press("Tab");
    const first = await page.evaluate(() => document.activeElement?.getAttribute("aria-label"));
    assert.equal(first, "Orvy: go to Projects");
    const outline = await page.evaluate(() => getComputedStyle(document.activeElement).outlineStyle);
    assert.equal(outline, "solid");
    // Tab on to Library and open it with the keyboard.
    for (let i = 0; i < 10; i++) {
      await page.keyboard.press("Tab");
      if ((await page.evaluate(() => document.activeElement?.textContent)) === "Library") break;
    }
    await page.keyboard.press("Enter");
    assert.equal(await page.getByRole("button", { name: "Library" }).getAttribute("aria-current"), "page");
    assert.equal(await page.getByRole("main").getAttribute("aria-label"), "Library");
    await shoot("library");
    await page.getByRole("button", { name: "Projects" }).click();
    assert.equal(await page.getByRole("main").getAttribute("aria-label"), "Projects");
    await shoot("projects");
  });

  test("every control has an accessible name", async () => {
    const nameless = await page.evaluate(() =>
      [...document.querySelectorAll("button, a[href], input, select, textarea, [role=button], [role=switch]")]
        .filter((el) => !(el.getAttribute("aria-label") || el.textContent?.trim() || el.getAttribute("title") || el.labels?.length))
        .map((el) => el.outerHTML.slice(0, 80)),
    );
    assert.deepEqual(nameless, []);
  });

  test("the page's own icon is served, and nothing failed on the way", async () => {
    const icon = await page.evaluate(() => document.querySelector('link[rel="icon"]')?.getAttribute("href"));
    const status = await page.evaluate(async (href) => (await fetch(href)).status, icon);
    assert.equal(status, 200);
    assert.deepEqual(problems, []);
  });
});
