// Each place's code is fetched when the place first opens: the first screen
// asks only for the main script, a place opening shows a quiet stand-in of its
// size until its code is there, and a fetch that fails says so with a retry.
// Runs the real program headless with Chromium; the pictures go to
// build/screenshots.
//
//   ORVY_APP=/path/to/orvy-app npm run e2e

import assert from "node:assert/strict";
import { mkdir, mkdtemp, rm, writeFile } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { chromium } from "playwright-core";
import { APP, CHROMIUM, CHROMIUM_ARGS, SHOTS, shootAll, startApp, stopApp } from "./support/app.mjs";
import { staticImports } from "../scripts/bundle-size.mjs";

const FAILED = "This part of Orvy didn't load.";

if (!APP) {
  test("places load when opened", { skip: "ORVY_APP is not set: point it at the orvy-app binary to run the browser tests" });
}

if (APP) describe("places load when opened", () => {
  let root;
  let app;
  let context;
  let page;
  const problems = [];
  /** Every script the page asked for, in order, with what the program answered. */
  const scripts = [];

  const assetName = (url) => new URL(url).pathname.replace(/^\/assets\//, "");
  const scriptNames = () => scripts.map((s) => s.file);

  /** Lets the page run its effects for what it shows now (a frame, then a task). */
  const settle = () => page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve))));

  before(async () => {
    await mkdir(SHOTS, { recursive: true });
    root = await mkdtemp(path.join(os.tmpdir(), "orvy-places-"));
    await mkdir(path.join(root, "work"), { recursive: true });
    await writeFile(path.join(root, "work", "settings.json"), JSON.stringify({ onboarded: true, seen_version: "0.3.8" }));
    app = await startApp(root, { ORVY_OUTPUT_DIR: path.join(root, "out") });
    context = await chromium.launchPersistentContext(path.join(root, "browser"), {
      executablePath: CHROMIUM,
      headless: true,
      args: CHROMIUM_ARGS,
      viewport: { width: 1440, height: 900 },
      colorScheme: "light",
    });
    page = context.pages()[0] ?? (await context.newPage());
    page.on("pageerror", (error) => problems.push(`page: ${error.message}`));
    page.on("response", async (response) => {
      if (response.request().resourceType() !== "script") return;
      const headers = await response.allHeaders();
      scripts.push({
        file: assetName(response.url()),
        status: response.status(),
        type: headers["content-type"],
        cache: headers["cache-control"],
        encoding: headers["content-encoding"],
      });
    });
  });

  after(async () => {
    await context?.close();
    if (app) await stopApp(app.child);
    if (root) await rm(root, { recursive: true, force: true });
  });

  test("the first screen fetches the main script and nothing of any other place", async () => {
    await page.goto(app.url, { waitUntil: "load" });
    await page.getByRole("heading", { name: "Projects", level: 1 }).waitFor({ timeout: 60_000 });
    const greeting = page.getByRole("region", { name: "Welcome to Orvy" });
    await greeting.waitFor({ state: "attached", timeout: 30_000 });
    await greeting.waitFor({ state: "detached", timeout: 30_000 });
    await settle();

    // The main script is the page's module script and what it imports statically.
    const entry = await page.evaluate(() => new URL(document.querySelector('script[type="module"]').src).pathname);
    const main = new Set();
    const queue = [entry.replace(/^\/assets\//, "")];
    while (queue.length) {
      const file = queue.shift();
      if (main.has(file)) continue;
      main.add(file);
      const code = await page.evaluate((f) => fetch(`/assets/${f}`).then((r) => r.text()), file);
      queue.push(...staticImports(code));
    }
    const requested = new Set(await page.evaluate(() =>
      performance.getEntriesByType("resource").map((e) => new URL(e.name).pathname).filter((p) => p.endsWith(".js")).map((p) => p.replace(/^\/assets\//, "")),
    ));
    assert.deepEqual([...requested].sort(), [...main].sort(), "the first screen asks for the main script only");
    assert.deepEqual(problems, []);
  });

  test("a place shows a quiet stand-in of its size while its code is on its way", async () => {
    let release;
    const held = new Promise((resolve) => (release = resolve));
    let asked;
    const wasAsked = new Promise((resolve) => (asked = resolve));
    await page.route("**/assets/Library-*.js", async (route) => {
      asked();
      await held;
      await route.continue();
    });
    await page.getByRole("button", { name: "Library", exact: true }).click();
    await wasAsked;
    const standIn = page.locator(".loading-stand-in");
    await standIn.waitFor();
    const [box, place] = await Promise.all([standIn.boundingBox(), page.getByRole("main").boundingBox()]);
    assert.equal(Math.round(box.width), Math.round(place.width), "as wide as the place");
    assert.equal(Math.round(box.height), Math.round(place.height), "as tall as the place");
    assert.equal(await standIn.innerText(), "", "nothing to read while it loads");
    await shootAll(page, SHOTS, "place-loading");
    release();
    await page.getByRole("heading", { name: "Library", level: 1 }).waitFor();
    await page.unroute("**/assets/Library-*.js");
    assert.equal(await standIn.count(), 0);

    // The chunk came from the program's file table as a module script can take it.
    const library = scripts.find((s) => s.file.startsWith("Library-"));
    assert.ok(library, `the Library's chunk was fetched: ${scriptNames()}`);
    assert.equal(library.status, 200);
    assert.equal(library.type, "text/javascript; charset=utf-8");
    assert.equal(library.cache, "no-cache");
    assert.equal(library.encoding, "br");
    // Opening the Library fetched the Library's code, and no face of a project.
    assert.equal(scriptNames().some((f) => /^(Workspace|Setup|Settings|Post|Made|ClipsFace|KeepRun)-/.test(f)), false, `${scriptNames()}`);
  });

  // A place, and the settings sheet that lies over the page: each fails once, says so, and opens on retry.
  for (const { name, chunk, open, opened, shot } of [
    {
      name: "a place",
      chunk: "Library-",
      open: () => page.getByRole("button", { name: "Library", exact: true }).click(),
      opened: () => page.getByRole("heading", { name: "Library", level: 1 }),
      shot: "place-load-failed",
    },
    {
      name: "the settings sheet",
      chunk: "Settings-",
      open: () => page.getByRole("button", { name: "Settings", exact: true }).click(),
      opened: () => page.getByRole("dialog").getByRole("heading", { name: "Settings" }),
      shot: "sheet-load-failed",
    },
  ]) {
    test(`${name} whose code fails to load says so, and opens on Try again`, async () => {
      await page.reload({ waitUntil: "load" });
      await page.getByRole("heading", { name: "Projects", level: 1 }).waitFor({ timeout: 60_000 });
      const greeting = page.getByRole("region", { name: "Welcome to Orvy" });
      await greeting.waitFor({ state: "detached", timeout: 30_000 });
      let failures = 0;
      const pattern = `**/assets/${chunk}*.js`;
      await page.route(pattern, (route) => (failures++ === 0 ? route.abort("failed") : route.continue()));
      await open();
      const alert = page.getByRole("alert").filter({ hasText: FAILED });
      await alert.waitFor();
      await shootAll(page, SHOTS, shot);
      await alert.getByRole("button", { name: "Try again" }).click();
      await opened().waitFor();
      assert.equal(await alert.count(), 0);
      assert.ok(failures >= 2, "the retry fetched the code anew");
      await page.unroute(pattern);
    });
  }
});
