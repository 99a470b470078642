// Walks the real interface in headless Chromium against `orvy-app --headless`
// with fresh folders: the start-up check, the onboarding, the shell and its
// places, settings, a worker run followed and cancelled, a problem report
// sent to a loopback stand-in of the product's service, what's new, and a
// returning user. Screenshots of every place, light and dark, go to
// build/screenshots for people to look at.
//
//   ORVY_APP=/path/to/orvy-app npm run e2e

import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { chmod, mkdir, mkdtemp, readdir, readFile, rm, writeFile } from "node:fs/promises";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { chromium } from "playwright-core";
import { promisify } from "node:util";
import { APP, CHROMIUM, CHROMIUM_ARGS, SHOTS, SIZES, shootAll, startApp, stopApp, until, waitForReturningUser, workerGroups } from "./support/app.mjs";


if (!APP) {
  test("the interface", { skip: "ORVY_APP is not set: point it at the orvy-app binary to run the browser tests" });
}

if (APP) describe("the interface", () => {
  let root;
  let app;
  let context;
  let page;
  let service;
  let video;
  let appEnv;
  let appArgs;
  const reports = [];
  const problems = [];

  /** Writes screenshots of the page at both sizes and in both themes (the system's colour scheme, followed by Auto). */
  async function shoot(name) {
    await shootAll(page, SHOTS, name);
    await page.emulateMedia({ colorScheme: "light" });
  }

  const settingsFile = async () => JSON.parse(await readFile(path.join(root, "work", "settings.json"), "utf8"));
  const settingsSay = async (check, what) => {
    const end = Date.now() + 15_000;
    for (;;) {
      const found = await settingsFile().catch(() => null);
      if (found && check(found)) return found;
      if (Date.now() > end) throw new Error(`settings.json never showed ${what}: ${JSON.stringify(found)}`);
      await new Promise((r) => setTimeout(r, 50));
    }
  };

  before(async () => {
    await mkdir(SHOTS, { recursive: true });
    root = await mkdtemp(path.join(os.tmpdir(), "orvy-ui-"));
    // A loopback stand-in of the product's service, taking problem reports.
    service = http.createServer((request, response) => {
      let body = "";
      request.on("data", (chunk) => (body += chunk));
      request.on("end", () => {
        if (request.method === "POST" && request.url === "/v1/orvy/report") {
          reports.push(JSON.parse(body));
          response.writeHead(204).end();
        } else response.writeHead(404).end();
      });
    });
    await new Promise((resolve) => service.listen(0, "127.0.0.1", resolve));
    // Five minutes of generated picture and tone: long enough to stop a run partway.
    video = path.join(root, "talk.mp4");
    await promisify(execFile)("ffmpeg", [
      "-hide_banner", "-loglevel", "error", "-y",
      "-f", "lavfi", "-i", "testsrc2=size=320x180:rate=10:duration=300",
      "-f", "lavfi", "-i", "sine=frequency=440:duration=300",
      "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-shortest", video,
    ]);
    await promisify(execFile)("ffmpeg", ["-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "color=c=0x2050e0:s=64x64", "-frames:v", "1", path.join(root, "logo.png")]);
    // A desktop with no file manager nor browser: xdg-open finds no program to open anything.
    await mkdir(path.join(root, "bin"), { recursive: true });
    await writeFile(path.join(root, "bin", "xdg-open"), "#!/bin/sh\necho 'xdg-open: no method available' >&2\nexit 3\n");
    await chmod(path.join(root, "bin", "xdg-open"), 0o755);
    appEnv = { ORVY_OUTPUT_DIR: path.join(root, "out"), PATH: `${path.join(root, "bin")}:${process.env.PATH}` };
    appArgs = [`--test-service-url=http://127.0.0.1:${service.address().port}`];
    app = await startApp(root, appEnv, appArgs);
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
      window.__holdHealth = sessionStorage.getItem("released") !== "1";
      window.__releaseHealth = () => {
        window.__holdHealth = false;
        sessionStorage.setItem("released", "1");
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
    await page.goto(app.url, { waitUntil: "load" });
  });

  after(async () => {
    await context?.close();
    if (app) await stopApp(app.child);
    service?.close();
    if (root) await rm(root, { recursive: true, force: true });
  });

  test("first start: the start-up check, then the onboarding, then home", async () => {
    await page.getByRole("status").filter({ hasText: "Checking ffmpeg" }).waitFor();
    await shoot("startup-check");
    await page.evaluate(() => window.__releaseHealth());

    await page.getByRole("button", { name: "Set up Orvy" }).waitFor({ timeout: 20_000 });
    await shoot("onboarding-intro");
    await page.getByRole("button", { name: "Set up Orvy" }).click();
    await page.getByText("What do you mostly make?").waitFor();
    await page.getByRole("button", { name: "Clips and a highlight" }).click();
    await shoot("onboarding-walk");
    // Through every step by keys, to the end, choosing the word-pop captions on the way.
    // Each Enter is one step on: the next is pressed only once the step it
    // led to is shown, so no press lands on a step still on its way.
    const stepShown = () => page.evaluate(() => document.querySelector('.walk-dot[aria-current="step"]')?.getAttribute("aria-label") ?? "the end");
    const nextStep = async () => {
      const was = await stepShown();
      await page.keyboard.press("Enter");
      await page.waitForFunction((w) => (document.querySelector('.walk-dot[aria-current="step"]')?.getAttribute("aria-label") ?? "the end") !== w, was);
    };
    const captions = page.getByText("How should the words look?");
    for (let i = 0; i < 8 && !(await captions.isVisible()); i++) await nextStep();
    await page.getByRole("button", { name: "Word pop", exact: true }).click();
    await shoot("onboarding-captions");
    const end = page.getByRole("button", { name: "Start using Orvy" });
    for (let i = 0; i < 8 && !(await end.isVisible()); i++) await nextStep();
    await end.waitFor();
    await shoot("onboarding-end");
    await page.getByRole("button", { name: "Start using Orvy" }).click();

    await page.getByRole("navigation", { name: "Places" }).waitFor({ timeout: 15_000 });
    assert.equal(await page.getByRole("button", { name: "Projects", exact: true }).getAttribute("aria-current"), "page");
    const stored = await settingsSay((s) => s.onboarded === true, "onboarded");
    assert.equal(stored.seen_version, "0.3.8");
    assert.equal(stored.default_output, "both");
  });

  test("adding footage in a browser: a refused chooser and a drop say why and what to do instead", async () => {
    const main = page.getByRole("main");
    const tile = main.getByRole("button", { name: "Drop a video" });
    await tile.click();
    const refusal = main.getByRole("alert");
    // The back end's own sentence (no window, so no file chooser), then the way on.
    await refusal
      .filter({ hasText: "Orvy can't show a dialog here: it is running without a window. Paste the video's path or a link below, or open Orvy in its own window." })
      .waitFor();
    await shoot("projects-refused-choose");
    // Files dropped on a browser tab come without their place on disk; the drop is held on the page.
    const at = page.url();
    const held = await page.evaluate(() => {
      const data = new DataTransfer();
      data.items.add(new File(["x"], "holiday.mp4", { type: "video/mp4" }));
      const target = document.querySelector(".drop-tile");
      const over = new DragEvent("dragover", { bubbles: true, cancelable: true, dataTransfer: data });
      const drop = new DragEvent("drop", { bubbles: true, cancelable: true, dataTransfer: data });
      return [target.dispatchEvent(over), target.dispatchEvent(drop)];
    });
    assert.deepEqual(held, [false, false], "the page takes the drag and the drop itself, so the tab stays");
    await refusal.filter({ hasText: /^holiday\.mp4 can't be opened from a browser tab: the browser keeps where it is to itself\. Paste the video's path/ }).waitFor();
    await shoot("projects-refused-drop");
    assert.equal(page.url(), at);
    await main.getByRole("textbox", { name: "Paste a link to a video" }).fill(video);
    await main.getByText("Opens the video at this path on this computer.").waitFor();
    assert.equal(await main.getByRole("alert").count(), 0, "typing takes the refusal away");
    await main.getByRole("textbox", { name: "Paste a link to a video" }).fill("");
  });

  test("every place is reached by keyboard, with a visible focus ring", async () => {
    // A press on the top bar's empty edge, before the brand, starts keyboard travel there.
    await page.locator("body").click({ position: { x: 5, y: 20 } });
    await page.keyboard.press("Tab");
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("aria-label")), "Orvy: go to Projects");
    assert.equal(await page.evaluate(() => getComputedStyle(document.activeElement).outlineStyle), "solid");
    for (let i = 0; i < 10; i++) {
      await page.keyboard.press("Tab");
      if ((await page.evaluate(() => document.activeElement?.textContent)) === "Library") break;
    }
    await page.keyboard.press("Enter");
    await page.getByRole("main", { name: "Library" }).waitFor();
    assert.equal(await page.getByRole("button", { name: "Library", exact: true }).getAttribute("aria-current"), "page");
    await shoot("library");
    await page.getByRole("button", { name: "Projects", exact: true }).click();
    await page.getByRole("main", { name: "Projects" }).waitFor();
    await shoot("projects");
  });

  test("settings: a preference is saved to settings.json, and every page can be seen", async () => {
    await page.getByRole("button", { name: "Settings", exact: true }).click();
    const sheet = page.getByRole("dialog", { name: "Settings" });
    const recents = sheet.getByRole("switch", { name: "Show recent videos on Projects" });
    await recents.and(page.locator('[aria-checked="true"]')).waitFor();
    await shoot("settings-general");
    await recents.click();
    await settingsSay((s) => s.show_recents === false, "show_recents false");
    // The file is written before the answer reaches the page: wait for the switch to follow.
    await recents.and(sheet.locator('[aria-checked="false"]')).waitFor();
    for (const [short, name] of [["Projects", "new"], ["Brand", "brand"], ["Style", "style"], ["Posting", "posting"], ["AI", "ai"], ["Computer", "computer"]]) {
      const pageButton = sheet.getByRole("navigation").getByRole("button", { name: new RegExp(`^${short}`) });
      await pageButton.click();
      // Shown once the page is the current one and its view has come.
      await pageButton.and(sheet.locator('[aria-current="page"]')).waitFor();
      await sheet.getByText("Opening…", { exact: true }).waitFor({ state: "detached" });
      await shoot(`settings-${name}`);
    }
    await page.keyboard.press("Escape");
    await sheet.waitFor({ state: "detached" });
  });

  test("settings in a browser: a folder that will not open says so, and folders are typed where no chooser can be shown", async () => {
    await page.getByRole("button", { name: "Settings", exact: true }).click();
    const sheet = page.getByRole("dialog", { name: "Settings" });
    const saved = sheet.locator(".row").filter({ hasText: "Where things are saved" });
    await saved.getByRole("button", { name: "Open" }).click();
    await saved.getByText("The folder would not open. (No program to open it is set up: xdg-open ended with status 3)").waitFor();
    await shoot("settings-folder-would-not-open");

    // No updater in this build; no browser to open the changelog in, so its address is handed over.
    const updates = sheet.locator(".row").filter({ hasText: "Updates" });
    await updates.getByRole("button", { name: "Check now" }).click();
    await updates.getByText("A development build", { exact: true }).waitFor();
    await updates.getByRole("button", { name: "Every version" }).click();
    await updates.getByText("Orvy couldn't open your browser. (No program to open it is set up: xdg-open ended with status 3). Copy this address into your browser:").waitFor();
    assert.match(await updates.getByRole("textbox", { name: "The page's address" }).inputValue(), /^https:\/\/\S+\/changelog$/);
    await shootAll(page, SHOTS, "settings-updates", () => updates.evaluate((row) => row.scrollIntoView({ block: "end" })));
    await page.emulateMedia({ colorScheme: "light" });

    const out = path.join(root, "out");
    await saved.getByRole("button", { name: "Change" }).click();
    const saveIn = saved.getByRole("textbox", { name: "Path of the folder to save in" });
    await saveIn.waitFor();
    await saved.getByText("Orvy can't show a dialog here: it is running without a window. Type the folder's path below, or open Orvy in its own window.").waitFor();
    await saveIn.fill(out);
    await shoot("settings-typed-folder");
    await saveIn.press("Enter");
    await settingsSay((s) => s.output_dir === out, "the typed output folder");
    await saveIn.waitFor({ state: "detached" });

    const incoming = path.join(root, "incoming");
    await mkdir(incoming, { recursive: true });
    const watch = sheet.locator(".row").filter({ hasText: "Watch a folder" });
    await watch.getByRole("button", { name: "Choose" }).click();
    const watchField = watch.getByRole("textbox", { name: "Path of the folder to watch" });
    await watchField.fill(incoming);
    await watchField.press("Enter");
    await watch.getByText(incoming, { exact: true }).waitFor();
    await watchField.waitFor({ state: "detached" });
    await watch.getByRole("button", { name: "Stop" }).click();
    await watch.getByText(incoming, { exact: true }).waitFor({ state: "detached" });
    await page.keyboard.press("Escape");
    await sheet.waitFor({ state: "detached" });
  });

  test("settings: the look, its caption styles, where clips post and the new projects' sections", async () => {
    await page.getByRole("button", { name: "Settings", exact: true }).click();
    const sheet = page.getByRole("dialog", { name: "Settings" });
    const pages = sheet.getByRole("navigation");
    await pages.getByRole("button", { name: /^Brand/ }).click();
    // Another tab gives the brand a logo by typing its path (no chooser
    // without a window): it shows there, and is not reported missing (the page
    // asks for the picture only once it may).
    const logo = path.join(root, "logo.png");
    const other = await context.newPage();
    await other.goto(app.url);
    await waitForReturningUser(other, { greeting: false });
    await other.getByRole("button", { name: "Settings", exact: true }).click();
    const otherSheet = other.getByRole("dialog", { name: "Settings" });
    await otherSheet.getByRole("navigation").getByRole("button", { name: /^Brand/ }).click();
    await otherSheet.getByRole("button", { name: "Choose a logo" }).click();
    const logoField = otherSheet.getByRole("textbox", { name: "Path of the logo picture" });
    await logoField.fill(logo);
    await logoField.press("Enter");
    await settingsSay((s) => s.clip_style?.logo === logo, "the typed logo");
    await other.waitForFunction(() => document.querySelector("img.logo-probe")?.naturalWidth > 0);
    await otherSheet.getByText("logo.png", { exact: true }).waitFor();
    assert.equal(await otherSheet.getByText(/can't find logo\.png/).count(), 0);
    await shootAll(other, SHOTS, "settings-brand-typed-logo");
    await other.close();
    // This tab read the look before the logo was set; its own change keeps the logo.
    await pages.getByRole("button", { name: /^Projects/ }).click();
    await sheet.getByRole("button", { name: /^Clips.+·/ }).click();
    await sheet.getByRole("group", { name: "Clip shape" }).getByRole("button", { name: "1:1" }).click();
    const reframed = await settingsSay((s) => s.clip_style?.format === "1:1", "the square shape");
    assert.equal(reframed.clip_style.logo, logo, "the other tab's logo stays");
    await sheet.getByRole("group", { name: "Clip shape" }).getByRole("button", { name: "9:16" }).click();
    await settingsSay((s) => s.clip_style?.format === "9:16" && s.clip_style?.logo === logo, "the tall shape, with the logo");
    await pages.getByRole("button", { name: /^Brand/ }).click();
    await sheet.getByText("logo.png", { exact: true }).waitFor();
    await sheet.getByRole("button", { name: "Remove" }).click();
    await settingsSay((s) => s.clip_style?.logo === "", "no logo");
    const plain = sheet.getByRole("group", { name: "Captions" }).getByRole("button", { name: "Plain captions" });
    await plain.click();
    await settingsSay((s) => s.clip_style?.captions === "plain", "plain captions");
    await plain.and(sheet.locator('[aria-pressed="true"]')).waitFor();
    await sheet.getByRole("group", { name: "Highlight colour" }).getByRole("button", { name: "Coral" }).click();
    await settingsSay((s) => s.clip_style?.highlight === "coral" && s.clip_style?.captions === "plain", "a coral highlight over plain captions");
    await pages.getByRole("button", { name: /^Style/ }).click();
    const boxed = sheet.getByRole("group", { name: "Caption styles" }).getByRole("button", { name: /^Boxed/ });
    await boxed.click();
    await boxed.and(sheet.locator('[aria-pressed="true"]')).waitFor();
    await pages.getByRole("button", { name: /^Style.*4 styles/ }).waitFor();
    await pages.getByRole("button", { name: /^Posting/ }).click();
    // Nothing is connected in a fresh keychain, and nothing is open for connecting offline.
    await sheet.getByText("Opens TikTok to post").waitFor();
    await pages.getByRole("button", { name: /^Posting.*None/ }).waitFor();
    await sheet.getByRole("switch", { name: "New clips post to LinkedIn" }).click();
    assert.deepEqual(await page.evaluate(() => JSON.parse(localStorage.getItem("orvy-publish-platforms"))), ["tiktok", "shorts", "reels", "linkedin"]);
    await pages.getByRole("button", { name: /^Projects/ }).click();
    await sheet.getByRole("button", { name: /^Highlights/ }).click();
    await sheet.getByRole("group", { name: "Moment pace" }).getByRole("button", { name: "Long ~10s" }).click();
    await settingsSay((s) => s.default_pace === "long", "a long pace");
    await sheet.getByRole("button", { name: /^Clips.+·/ }).click();
    await sheet.getByRole("group", { name: "What the frame follows" }).waitFor();
    await shoot("settings-new-clips");
    // A row changed from Orvy's own carries the dot, and so does its section.
    await sheet.getByRole("button", { name: /^What Orvy looks for/ }).click();
    const vary = sheet.getByRole("switch", { name: "New moments each time" });
    await vary.click();
    await settingsSay((s) => s.advanced?.vary === false, "the same moments each time");
    await sheet.locator(".row").filter({ hasText: "New moments each time" }).getByRole("img", { name: "Changed from Orvy's own" }).waitFor();
    await shoot("settings-changed-row");
    await vary.click();
    await settingsSay((s) => s.advanced?.vary === true, "new moments each time again");
    await page.keyboard.press("Escape");
    await sheet.waitFor({ state: "detached" });
  });

  test("a run started through the call layer shows its progress and can be stopped", async () => {
    const started = page.evaluate(
      (paths) =>
        window.__ORVY_RUNS__.start({
          summary: "a highlight",
          fileHash: "0123456789abcdef0123456789abcdef",
          paths,
          duration: "auto",
          preset: "auto",
          stills: 0,
          useApi: false,
          fast: false,
        }),
      [video],
    );
    const indicator = page.getByRole("status", { name: /Orvy is making a highlight/ });
    await indicator.filter({ hasText: /\d+%/ }).filter({ hasText: "talk.mp4" }).waitFor({ timeout: 60_000 });
    // Hold the worker's process group still, so the run cannot finish on its
    // own however slow the screenshots are; Stop ends it all the same.
    let workerGroup;
    for (const end = Date.now() + 60_000; !workerGroup; await new Promise((r) => setTimeout(r, 25))) {
      const [leader] = await workerGroups(app.child);
      if (leader) workerGroup = leader.pid;
      else if (Date.now() > end) throw new Error("no worker process group under the app");
    }
    process.kill(-workerGroup, "SIGSTOP");
    await shoot("run-progress");
    await page.getByRole("button", { name: "Stop this run" }).click();
    await indicator.waitFor({ state: "detached", timeout: 30_000 });
    assert.equal(await started, false, "run_pipeline answers that the run did not finish");
    assert.equal(await page.getByRole("alert").count(), 0, "a stopped run is no failure");
  });

  test("a problem report reaches the service with the user's words", async () => {
    await page.getByRole("button", { name: "Settings", exact: true }).click();
    const sheet = page.getByRole("dialog", { name: "Settings" });
    await sheet.getByRole("navigation").getByRole("button", { name: /^Computer/ }).click();
    await sheet.getByRole("button", { name: "Write to Orvy" }).click();
    const dialog = page.getByRole("dialog", { name: "Report a problem" });
    await dialog.getByRole("textbox", { name: "What went wrong" }).fill("The preview froze after I dropped a video.");
    // A malformed address holds Send back, and says so.
    await dialog.getByRole("textbox", { name: /Your email address/ }).fill("me@example");
    await dialog.getByText("Send waits for a whole email address, like name@example.org, or for none.").waitFor();
    assert.equal(await dialog.getByRole("button", { name: "Send to Orvy" }).isDisabled(), true);
    await shoot("report-address");
    await dialog.getByRole("textbox", { name: /Your email address/ }).fill("me@example.org");
    await shoot("report");
    await dialog.getByRole("button", { name: "Send to Orvy" }).click();
    await page.getByText("Sent. Thank you.").waitFor();
    await until(() => reports.length === 1, 10_000, "the report at the service");
    assert.equal(reports[0].message, "The preview froze after I dropped a video.");
    assert.equal(reports[0].email, "me@example.org");
    assert.equal(reports[0].where, "Settings");
    assert.equal(reports[0].kind, "problem");
    assert.equal(reports[0].app.version, "0.3.8");
    await page.getByRole("button", { name: "Done" }).click();
    await page.getByText("Sent. Thank you.").waitFor({ state: "detached" });
    await page.keyboard.press("Escape");
    await sheet.waitFor({ state: "detached" });
  });

  test("what's new pages through this version's changes", async () => {
    await page.getByRole("button", { name: "Settings", exact: true }).click();
    await page.getByRole("button", { name: "What's new in 0.3.8" }).click();
    const news = page.locator(".news[role=dialog]");
    await page.getByRole("dialog", { name: "Highlights that make themselves" }).waitFor();
    await shoot("whats-new");
    await news.getByRole("button", { name: "Show me" }).click();
    await page.getByText("What's new in 0.3.8 · 1 of 6").waitFor();
    await page.keyboard.press("Escape");
    await news.waitFor({ state: "detached" });
    await page.keyboard.press("Escape");
    await page.getByRole("dialog", { name: "Settings" }).waitFor({ state: "detached" });
  });

  test("a returning user goes straight home, greeted on the way", async () => {
    await page.reload({ waitUntil: "load" });
    await page.getByRole("navigation", { name: "Places" }).waitFor({ timeout: 15_000 });
    assert.equal(await page.getByText("What do you mostly make?").count(), 0);
    await page.getByRole("region", { name: "Welcome to Orvy" }).waitFor({ state: "detached", timeout: 15_000 });
  });

  test("every control has an accessible name, the page's icon loads, and nothing failed", async () => {
    const nameless = await page.evaluate(() =>
      [...document.querySelectorAll("button, a[href], input, select, textarea, [role=button], [role=switch]")]
        .filter((el) => !(el.getAttribute("aria-label") || el.textContent?.trim() || el.getAttribute("title") || el.labels?.length))
        .map((el) => el.outerHTML.slice(0, 80)),
    );
    assert.deepEqual(nameless, []);
    const icon = await page.evaluate(() => document.querySelector('link[rel="icon"]')?.getAttribute("href"));
    assert.equal(await page.evaluate(async (href) => (await fetch(href)).status, icon), 200);
    assert.deepEqual(problems, []);
  });

  test("a run cut short by closing Orvy reads as stopped after reopening, offered again", async () => {
    // Projects lists recent videos again (a test above turned them off).
    await page.evaluate(() => window.__ORVY_IPC__.invoke("set_preferences", { showRecents: true }));
    const probe = await page.evaluate((p) => window.__ORVY_IPC__.invoke("probe_video", { path: p }), video);
    await page.evaluate(
      ([p, info]) => window.__ORVY_IPC__.invoke("note_opened", { fileHash: info.file_hash, sourceFile: p, durationS: info.duration_s }),
      [video, probe],
    );
    void page
      .evaluate(
        ([paths, hash]) =>
          window.__ORVY_RUNS__.start({ summary: "a highlight", fileHash: hash, paths, duration: "auto", preset: "auto", stills: 0, useApi: false, fast: false }),
        [[video], probe.file_hash],
      )
      .catch(() => {});
    for (const end = Date.now() + 60_000; (await workerGroups(app.child)).length === 0; await new Promise((r) => setTimeout(r, 25)))
      if (Date.now() > end) throw new Error("no worker process group under the app");
    await stopApp(app.child);
    app = await startApp(root, appEnv, appArgs);
    // Collections make the project card's menu tall.
    await page.evaluate(() =>
      localStorage.setItem(
        "orvy-one-collections",
        JSON.stringify({ favourites: [], collections: ["Trips", "Family", "Work", "Sport", "Music"].map((name, i) => ({ id: `c${i}`, name, projects: [] })) }),
      ),
    );
    await page.goto(app.url, { waitUntil: "load" });
    await waitForReturningUser(page);
    const card = page.getByRole("article", { name: "talk" });
    await card
      .getByText("Stopped", { exact: true })
      .waitFor({ timeout: 30_000 })
      .catch(async (error) => {
        const marks = await readdir(path.join(root, "work", "stopped-runs")).catch(() => "none");
        const cards = await page.locator("article").allInnerTexts();
        throw new Error(`${error.message}\nmarks: ${JSON.stringify(marks)}\ncards: ${JSON.stringify(cards)}`);
      });
    await shoot("projects-stopped");
    // The card's menu is whole on screen at every window size, whatever room there is above the card.
    for (const size of SIZES) {
      await page.setViewportSize(size);
      await page.waitForFunction((w) => window.innerWidth === w, size.width);
      await card.getByRole("button", { name: "talk: more" }).click();
      const menu = card.getByRole("menu");
      await menu.getByRole("menuitem", { name: "Delete project…" }).waitFor();
      const hidden = await menu.evaluate((m) => {
        const r = m.getBoundingClientRect();
        return [
          [r.left + 12, r.top + 3],
          [r.right - 12, r.top + 3],
          [r.left + 12, r.bottom - 3],
          [r.right - 12, r.bottom - 3],
        ]
          .filter(([x, y]) => !m.contains(document.elementFromPoint(x, y)))
          .map(([x, y]) => `${Math.round(x)},${Math.round(y)}`);
      });
      assert.deepEqual(hidden, [], `at ${size.width}×${size.height} the card's menu is covered or cut off at these points`);
      await page.keyboard.press("Escape");
      await menu.waitFor({ state: "detached" });
    }
    await page.setViewportSize({ width: 1440, height: 900 });
    await card.getByRole("button", { name: "talk: more" }).click();
    await shoot("projects-card-menu");
    await page.keyboard.press("Escape");
    await card.getByRole("button", { name: "Open talk" }).click();
    await page.getByText("Orvy was closed before this was finished, so it stopped partway. Start it again, or change a choice first.").waitFor({ timeout: 30_000 });
    await page.getByRole("button", { name: "Start again" }).waitFor();
    // Down to the smallest window, the sentence and the plan beside it stay inside the window.
    for (const size of SIZES) {
      await page.setViewportSize(size);
      await page.waitForFunction((w) => window.innerWidth === w, size.width);
      const past = await page.evaluate(() =>
        [...document.querySelectorAll(".setup-main > *, .mockup > *")]
          .map((el) => ({ what: el.className, right: Math.round(el.getBoundingClientRect().right) }))
          .filter((b) => b.right > document.documentElement.clientWidth),
      );
      assert.deepEqual(past, [], `at ${size.width}×${size.height} the set-up runs past the window's right edge`);
    }
    await page.setViewportSize({ width: 1440, height: 900 });
    await shoot("setup-stopped");
  });
});
