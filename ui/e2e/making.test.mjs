// Makes a highlight the way a user does, in headless Chromium against the
// real `orvy-app --headless` and the real worker: a generated two-minute
// video is dropped on the window (a refused file first), prepared with its
// progress on screen, opened again through the file chooser, set up for a
// 30 s highlight and made; the Made view plays the cut, the cut is rated, and
// after a reload the project and the cut are in Projects and the Library.
// Screenshots of each step go to build/screenshots.
//
//   ORVY_APP=/path/to/orvy-app npm run e2e

import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdtemp, rm, writeFile } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { promisify } from "node:util";
import { after, before, describe, test } from "node:test";
import { APP, invokeIn, openAsReturningUser, shootSettled, stopApp } from "./support/app.mjs";

// The worker's own pace on a loaded machine decides how long a step takes;
// every wait below waits for the thing it checks.
const LONG = 15 * 60_000;

if (!APP) {
  test("making a cut", { skip: "ORVY_APP is not set: point it at the orvy-app binary to run the browser tests" });
}

if (APP) describe("making a cut", { timeout: 40 * 60_000 }, () => {
  let root;
  let app;
  let context;
  let page;
  let video;
  let notes;
  let problems = [];

  // Every step at both sizes, light and dark, once step changes have ended; the page is left as the test runs it.
  const shoot = (name) => shootSettled(page, name);
  const invoke = (cmd, args) => invokeIn(page, cmd, args);
  const main = () => page.getByRole("main");

  before(async () => {
    root = await mkdtemp(path.join(os.tmpdir(), "orvy-making-"));
    video = path.join(root, "Beach day.mp4");
    await promisify(execFile)("ffmpeg", [
      "-hide_banner", "-loglevel", "error", "-y",
      "-f", "lavfi", "-i", "testsrc2=size=320x180:rate=15:duration=120",
      "-f", "lavfi", "-i", "sine=frequency=330:duration=120",
      "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", video,
    ]);
    notes = path.join(root, "notes.txt");
    await writeFile(notes, "not a video\n");
    // The file chooser answers with the video, every time it is asked.
    const answers = path.join(root, "dialog-answers.json");
    await writeFile(answers, JSON.stringify([[video], [video], [video]]));
    // A returning user: past the onboarding, this version already seen.
    ({ app, context, page, problems } = await openAsReturningUser(root, { ORVY_OUTPUT_DIR: path.join(root, "out") }, [`--test-dialog-answers=${answers}`, "--test-drops"], { autoplay: true }));
  });

  after(async () => {
    await context?.close();
    if (app) await stopApp(app.child);
    if (root) await rm(root, { recursive: true, force: true });
  });

  test("a dropped file that is no video is refused with its name", async () => {
    await main().getByRole("button", { name: "Drop a video" }).waitFor();
    await shoot("making-01-projects-empty");
    await invoke("host:test_drop", { paths: [notes] });
    await page.getByRole("alert").filter({ hasText: "notes.txt isn't a video Orvy can open." }).waitFor();
    await shoot("making-02-refused-drop");
  });

  test("a dropped video opens on Set up and is prepared with its progress shown", async () => {
    await invoke("host:test_drop", { paths: [video] });
    await page.getByRole("region", { name: "Set up" }).waitFor({ timeout: 60_000 });
    await page.getByRole("navigation", { name: "Steps" }).waitFor();
    const progress = page.getByRole("status").filter({ hasText: "Getting the video ready" });
    await progress.waitFor({ timeout: LONG });
    await shoot("making-03-preparing");
    await progress.waitFor({ state: "detached", timeout: LONG });
    // The prepared frames now lie behind the sentence.
    await page.locator(".setup-frame").waitFor({ timeout: 60_000 });
    await shoot("making-04-setup");
    // Renaming in the top bar lays the field over the name: the steps beside it stay put.
    const steps = page.getByRole("navigation", { name: "Steps" });
    const before = await steps.boundingBox();
    await page.locator("button.project-title-name").click();
    const field = page.getByRole("textbox", { name: "Project name" });
    await field.waitFor();
    await shoot("making-04-renaming");
    assert.deepEqual(await steps.boundingBox(), before, "the steps moved when the name field opened");
    await page.keyboard.press("Escape");
    await field.waitFor({ state: "detached" });
  });

  test("the set-up preview keeps its bar and facts in the footer, and a press on the picture hides it", async () => {
    await page.getByRole("button", { name: "Preview the video" }).click();
    const hide = page.getByRole("button", { name: /^Hide the video · \d+:\d\d \/ 2:00$/ });
    await hide.waitFor();
    await page.waitForFunction(() => (document.querySelector(".setup-preview video")?.readyState ?? 0) >= 2, null, { timeout: 60_000 });
    // Nothing lies over the picture or over the bar: what a press at each point
    // meets, once the preview has settled (its first frame is drawn and the
    // controls that show while it loads are gone).
    // Measures the layout; `asCheck` answers only whether all of it is right.
    const measure = (asCheck) => {
      const at = (el) => {
        const r = el.getBoundingClientRect();
        return document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      };
      const video = document.querySelector(".setup-preview video");
      const section = document.querySelector(".setup").getBoundingClientRect();
      const foot = document.querySelector(".setup-foot").getBoundingClientRect();
      const hideButton = [...document.querySelectorAll("button")].find((b) => b.textContent.startsWith("Hide the video"));
      const met = {
        picture: at(video) === video,
        hide: at(hideButton) === hideButton,
        footAtBottom: Math.abs(foot.bottom - section.bottom) < 1 && foot.height < 120,
        facts: document.querySelector(".setup-foot").textContent.includes("2m 00s · 320×180 · Stays on this computer"),
      };
      return asCheck ? Object.values(met).every(Boolean) : met;
    };
    // A function, not a text: the page's policy forbids evaluating text, so a
    // text check fails at its first poll and the layout is read unsettled.
    await page.waitForFunction(measure, true, { timeout: 30_000 }).catch(() => {});
    const met = await page.evaluate(measure);
    assert.deepEqual(met, { picture: true, hide: true, footAtBottom: true, facts: true });
    await shoot("making-04b-setup-preview");
    await page.locator(".setup-preview video").click();
    await page.getByRole("button", { name: "Preview the video" }).waitFor();
  });

  test("the file chooser opens the same video again, from Projects", async () => {
    await page.getByRole("button", { name: "Projects", exact: true }).click();
    await main().getByRole("article", { name: "Beach day" }).waitFor({ timeout: 30_000 });
    await shoot("making-05-projects-listed");
    await main().getByRole("button", { name: "Drop a video" }).click();
    await page.getByRole("region", { name: "Set up" }).waitFor({ timeout: 60_000 });
  });

  test("a 30 s highlight is set up and made, its progress shown", async () => {
    const setup = page.getByRole("region", { name: "Set up" });
    // The sentence's highlight word opens its drawer; 30s, no clips, no stills.
    await setup.locator(".setup-sentence").getByRole("button", { name: "a highlight", exact: true }).click();
    const drawer = page.getByRole("group", { name: "The highlight" });
    await drawer.getByRole("button", { name: "30s", exact: true }).click();
    await drawer.getByRole("button", { name: "cuts", exact: true }).click();
    await shoot("making-06-highlight-drawer");
    await setup.locator(".setup-sentence").getByRole("button", { name: /stills$/ }).click();
    await page.getByRole("group", { name: "Stills" }).getByRole("button", { name: "No", exact: true }).click();
    await setup.locator(".setup-sentence").filter({ hasText: /a 30s highlight/ }).waitFor();
    await setup.getByRole("button", { name: "Find the moments" }).click();
    await page.getByRole("region", { name: "Making the highlight" }).waitFor({ timeout: 60_000 });
    await page.getByRole("status").filter({ hasText: /Watching|Choosing moments|Making the highlight|Starting/ }).first().waitFor();
    await shoot("making-07-progress");
    await page.getByRole("region", { name: "Making the highlight" }).waitFor({ state: "detached", timeout: LONG });
    assert.equal(await page.getByRole("region", { name: "That did not work" }).count(), 0, "the run failed");
  });

  test("Projects greets the cut just made with a banner as wide as the grid", async () => {
    await page.getByRole("button", { name: "Projects", exact: true }).click();
    const banner = main().locator(".just-made");
    await banner.waitFor({ timeout: 30_000 });
    const [wide, grid] = await page.evaluate(() => [
      document.querySelector(".just-made").getBoundingClientRect().toJSON(),
      document.querySelector(".project-grid").getBoundingClientRect().toJSON(),
    ]);
    assert.ok(wide.left >= grid.left - 0.5 && wide.right <= grid.right + 0.5, `the banner spans ${wide.left}–${wide.right}, the grid ${grid.left}–${grid.right}`);
    await shoot("making-07b-just-made");
    await banner.getByRole("button", { name: "Watch it" }).click();
    await page.getByRole("region", { name: "Made" }).waitFor({ timeout: 30_000 });
  });

  test("the Made view plays the cut", async () => {
    const made = page.getByRole("navigation", { name: "Steps" }).getByRole("button", { name: /Made/ });
    await made.click();
    const view = page.getByRole("region", { name: "Made" });
    await view.getByRole("heading", { name: /^Made/ }).waitFor({ timeout: 30_000 });
    await view.getByRole("button", { name: "Play Highlight" }).click();
    const dialog = page.getByRole("dialog", { name: "Highlight: Highlight" });
    await dialog.waitFor();
    const player = dialog.locator("video");
    await page.waitForFunction((v) => v.readyState === 4, await player.elementHandle(), { timeout: 60_000 });
    const first = await player.evaluate((v) => v.currentTime);
    await page.waitForFunction(([v, t]) => v.currentTime > t + 0.5, [await player.elementHandle(), first], { timeout: 60_000 });
    const length = await player.evaluate((v) => v.duration);
    assert.ok(length > 15 && length < 40, `the cut lasts ${length} s`);
    await shoot("making-08-made-playing");
    await dialog.getByRole("button", { name: "Close (Esc)" }).click();
    await dialog.waitFor({ state: "detached" });
    await shoot("making-09-made");
  });

  test("the cut is rated, and the rating is saved", async () => {
    await page.getByRole("button", { name: "How did Orvy do?" }).click();
    await page.getByRole("button", { name: "4: Mostly right" }).click();
    await page.getByRole("status").filter({ hasText: "Thanks. Saved on this computer." }).waitFor();
    await page.getByRole("button", { name: "Found the good bits" }).click();
    await shoot("making-10-rated");
    const run = await invoke("results", { fileHash: await currentHash(), runId: null });
    await waitForRating(run.run_id, 4);
  });

  test("clearing temporary files frees them, and the project's thumbnail comes back", async () => {
    const missing = [];
    const listen = (response) => {
      if (response.status() === 404 && new URL(response.url()).pathname.startsWith("/asset/")) missing.push(response.url());
    };
    page.on("response", listen);
    await page.getByRole("button", { name: "Projects", exact: true }).click();
    const card = main().getByRole("article", { name: "Beach day" });
    await card.locator(".project-card-strip").waitFor({ timeout: 30_000 });
    await page.getByRole("button", { name: "Settings", exact: true }).click();
    const sheet = page.getByRole("dialog", { name: "Settings" });
    await sheet.getByRole("navigation").getByRole("button", { name: /^Computer/ }).click();
    await sheet.getByRole("button", { name: "Clear" }).click();
    await sheet.getByText(/^Freed \d/).waitFor({ timeout: 30_000 });
    await shoot("making-10b-temporary-files-cleared");
    await page.keyboard.press("Escape");
    await sheet.waitFor({ state: "detached" });
    // Its first frames are taken again and the card shows them.
    const strip = card.locator(".project-card-strip");
    await page.waitForFunction((el) => /early\.jpg/.test(el?.style.backgroundImage ?? ""), await strip.elementHandle({ timeout: LONG }), { timeout: LONG });
    const loaded = await strip.evaluate(async (el) => (await fetch(/url\("?([^")]+)"?\)/.exec(el.style.backgroundImage)[1])).status);
    assert.equal(loaded, 200);
    await shoot("making-10c-thumbnail-back");
    page.off("response", listen);
    assert.deepEqual(missing, [], "no card asked for a picture that was cleared away");
  });

  async function currentHash() {
    const list = await invoke("library", {});
    return list.find((e) => e.file_name === "Beach day.mp4").file_hash;
  }

  async function waitForRating(runId, rating) {
    const hash = await currentHash();
    await page.waitForFunction(
      async ([h, r]) => (await window.__ORVY_IPC__.invoke("results", { fileHash: h, runId: null })).user_rating === r,
      [hash, rating],
      { timeout: 30_000, polling: 200 },
    );
    const saved = await invoke("results", { fileHash: hash, runId });
    assert.deepEqual(saved.user_reasons, ["found_good"]);
  }

  // The finished-video player as a user drives it: its keys on the playing
  // video, and the volume control's mute button and slider.
  async function playerKeysAndVolume(dialog) {
    const video = await dialog.locator("video").elementHandle();
    const state = () => video.evaluate((v) => ({ paused: v.paused, muted: v.muted, volume: v.volume }));
    const until = (check) => page.waitForFunction(check, video, { timeout: 30_000 });
    await until((v) => !v.paused);
    for (const key of ["k", " "]) {
      const was = (await state()).paused;
      await page.keyboard.press(key === " " ? "Space" : key);
      await until(was ? (v) => !v.paused : (v) => v.paused);
    }
    // Playing again: the controls go after a while without the pointer moving, and a key brings them back.
    const bar = dialog.locator(".finished-player");
    await until((v) => !v.paused);
    await page.waitForFunction((el) => el.classList.contains("is-hidden"), await bar.elementHandle(), { timeout: 30_000 });
    await page.keyboard.press("m");
    await until((v) => v.muted);
    assert.equal(await bar.evaluate((el) => el.classList.contains("is-hidden")), false, "a key did not show the controls");
    await dialog.getByRole("button", { name: "Unmute" }).waitFor();
    await page.keyboard.press("m");
    await until((v) => !v.muted);
    await page.keyboard.press("f");
    await page.waitForFunction(() => document.fullscreenElement?.classList.contains("finished-player") === true, null, { timeout: 30_000 });
    await page.keyboard.press("f");
    await page.waitForFunction(() => document.fullscreenElement === null, null, { timeout: 30_000 });

    const slider = dialog.getByRole("slider", { name: "Volume" });
    const box = await slider.boundingBox();
    await page.mouse.click(box.x + box.width * 0.75, box.y + box.height / 2);
    await until((v) => !v.muted && Math.abs(v.volume - 0.75) < 0.1);
    // Down to nothing is muted, and the mute button says so: the slider follows
    // the pointer from the press to the release, past its end too.
    await page.mouse.move(box.x + box.width * 0.5, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x - 30, box.y + box.height / 2, { steps: 4 });
    await page.mouse.up();
    await until((v) => v.muted);
    assert.equal(await slider.getAttribute("aria-valuenow"), "0");
    await dialog.getByRole("button", { name: "Unmute" }).click();
    await until((v) => !v.muted && v.volume > 0.5);
    await dialog.getByRole("button", { name: "Mute" }).click();
    await until((v) => v.muted);
    await dialog.getByRole("button", { name: "Unmute" }).click();
    await until((v) => !v.muted);
    // The volume is every player's: it is kept for the next one.
    const kept = await page.evaluate(() => [localStorage.getItem("orvy.volume"), localStorage.getItem("orvy.muted")]);
    assert.equal(kept[1], "0");
    assert.ok(Number(kept[0]) > 0.5, `volume kept as ${kept[0]}`);
  }

  test("after a reload the project, the cut and its rating are all still there", async () => {
    await page.reload({ waitUntil: "load" });
    await page.getByRole("navigation", { name: "Places" }).waitFor({ timeout: 60_000 });
    // A returning user is greeted on every start; the greeting settles onto Projects by itself.
    const greeting = page.getByRole("region", { name: "Welcome to Orvy" });
    await greeting.waitFor({ state: "attached", timeout: 30_000 });
    await greeting.waitFor({ state: "detached", timeout: 30_000 });
    const card = main().getByRole("article", { name: "Beach day" });
    await card.filter({ hasText: /highlight/ }).filter({ hasText: /Made/ }).waitFor({ timeout: 30_000 });
    await shoot("making-11-projects-after-reload");

    await page.getByRole("button", { name: "Library", exact: true }).click();
    const item = main().getByRole("button", { name: /^Highlight/ });
    await item.first().waitFor({ timeout: 30_000 });
    await shoot("making-12-library");
    const search = main().getByRole("searchbox", { name: "Search the library" });
    await search.fill("beach");
    await main().getByText("1 of 1").waitFor();
    await shoot("making-12b-library-search");
    await search.fill("");
    await item.first().click();
    const dialog = page.getByRole("dialog", { name: "Highlight: Highlight" });
    await dialog.waitFor();
    const player = dialog.locator("video");
    await page.waitForFunction((v) => v.readyState === 4, await player.elementHandle(), { timeout: 60_000 });
    await shoot("making-13-library-viewer");
    await playerKeysAndVolume(dialog);
    await dialog.getByRole("button", { name: "Open project" }).click();
    await page.getByRole("region", { name: "Made" }).waitFor({ timeout: 30_000 });
    await page.getByRole("button", { name: "Mostly right" }).waitFor();

    // The same places in the light theme, which follows the system's.
    await page.emulateMedia({ colorScheme: "light" });
    await page.waitForFunction(() => !document.documentElement.hasAttribute("data-theme"));
    await shoot("making-14-made-light");
    await page.getByRole("button", { name: "Mostly right" }).click();
    await page.getByRole("button", { name: "4: Mostly right" }).waitFor();
    await shoot("making-15-rating-light");
    await page.keyboard.press("Escape");
    await page.getByRole("button", { name: "Library", exact: true }).click();
    await item.first().waitFor({ timeout: 30_000 });
    await shoot("making-16-library-light");
    assert.deepEqual(problems, []);
  });
});
