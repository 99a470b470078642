// Keeps clips the way a user does, in headless Chromium against the real
// `orvy-app --headless` and the real worker: a generated three-minute video
// with speech (espeak-ng) and four shots is set up for clips and a highlight;
// the clips are found from the Keep step with their progress on screen, and
// the highlight starts by itself once they are in. Two clips are kept with K,
// one dropped with X and the drop undone with Ctrl+Z; a kept clip is trimmed
// in the editor (the clip list on disk has the new times), the trim undone and
// done again; the clips are made in 9:16 with their captions moved up to the
// middle. The Made view lists and plays them, the saved files are 9:16, and
// frames read back have the hook line at the top and the captions in the
// middle. Screenshots of each face go to build/screenshots.
//
//   ORVY_APP=/path/to/orvy-app node --test e2e/keep.test.mjs

import assert from "node:assert/strict";
import { mkdtemp } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { before, describe, test } from "node:test";
import { APP, endEachWalk, invokeIn, shootSettled } from "./support/app.mjs";
import { openAsVlogger, rgbFrame, spokenVideo } from "./support/making.mjs";

// The worker's pace on a loaded machine decides how long a step takes; every
// wait below waits for the thing it checks.
const LONG = 20 * 60_000;

const SPEECH =
  "Welcome back to the workshop. Today we build a small wooden box. " +
  "First, measure twice and cut once. The secret is a sharp saw and a steady hand. " +
  "Now we glue the corners and let them dry overnight. That is the whole trick.";

/** Three minutes in four shots (each its own dark picture, so captions stand out), speech all along. */
const makeVideo = (dir) =>
  spokenVideo(dir, "Workshop.mp4", {
    text: SPEECH,
    sources: ["testsrc2", "smptebars", "rgbtestsrc", "testsrc"].map((source) => `${source}=s=640x360:r=25:d=45`),
    graph: "[0:v][1:v][2:v][3:v]concat=n=4:v=1:a=0,lutyuv=y=val*0.3,format=yuv420p[v]",
    seconds: 180,
  });

/** The bright pixels (every channel above 200) of the frame at `atS`: how many, how many in the top third, and their mean height (0 top, 1 bottom). */
async function brightPixels(file, atS) {
  const frame = await rgbFrame(file, atS);
  let count = 0;
  let top = 0;
  let rows = 0;
  for (let y = 0; y < frame.height; y++) {
    for (let x = 0; x < frame.width; x++) {
      if (frame.at(x, y).every((c) => c > 200)) {
        count++;
        rows += y;
        if (y < frame.height / 3) top++;
      }
    }
  }
  return { count, top, at: count ? rows / count / frame.height : null };
}

if (!APP) {
  test("keeping clips", { skip: "ORVY_APP is not set: point it at the orvy-app binary to run the browser tests" });
}

if (APP) describe("keeping clips", { timeout: 60 * 60_000 }, () => {
  let root;
  let app;
  let context;
  let page;
  let video;
  let hash;
  let found = 0;
  let problems = [];

  const shoot = (name) => shootSettled(page, name);
  const invoke = (cmd, args) => invokeIn(page, cmd, args);
  const keep = () => page.getByRole("region", { name: "Keep" });
  const heading = () => keep().getByRole("heading", { level: 1 });
  const clipList = () => invoke("clips", { fileHash: hash });
  /** Reads the clip list on disk until it passes a check (each read waits for the one before). */
  const listOnDisk = async (check, what) => {
    const end = Date.now() + 30_000;
    for (;;) {
      const list = await clipList();
      if (check(list)) return list;
      if (Date.now() > end) {
        const said = await page.getByRole("alert").allTextContents();
        throw new Error(`the clip list on disk never showed ${what}: ${JSON.stringify(list?.clips?.map((c) => [c.startS, c.endS, c.kept]))}; the page says ${JSON.stringify(said)}`);
      }
      await page.waitForTimeout(100);
    }
  };

  before(async () => {
    root = await mkdtemp(path.join(os.tmpdir(), "orvy-keep-"));
    video = await makeVideo(root);
    // The road onboarding offers a vlogger: clips and a highlight.
    ({ app, context, page, problems } = await openAsVlogger(root, "both", { autoplay: true }));
  });

  // What the page looked like and said when a step failed, for a failure's reader.
  endEachWalk("keep", () => ({ root, app, context, page, problems }));

  test("the clips are found from the Keep step, their progress on screen", async () => {
    await page.getByRole("main").getByRole("button", { name: "Drop a video" }).waitFor();
    await invoke("host:test_drop", { paths: [video] });
    const setup = page.getByRole("region", { name: "Set up" });
    await setup.waitFor({ timeout: 60_000 });
    const preparing = page.getByRole("status").filter({ hasText: "Getting the video ready" });
    await preparing.waitFor({ state: "detached", timeout: LONG });
    // A short highlight without stills, beside the clips.
    await setup.locator(".setup-sentence").getByRole("button", { name: /highlight/ }).click();
    await page.getByRole("group", { name: "The highlight" }).getByRole("button", { name: "30s", exact: true }).click();
    await setup.locator(".setup-sentence").getByRole("button", { name: /stills$/ }).click();
    await page.getByRole("group", { name: "Stills" }).getByRole("button", { name: "No", exact: true }).click();
    await setup.locator(".setup-sentence").filter({ hasText: /5 clips/ }).waitFor();
    hash = (await invoke("library", {})).find((e) => e.file_name === "Workshop.mp4").file_hash;

    await setup.getByRole("button", { name: "Find the moments" }).click();
    const finding = page.getByRole("region", { name: "Finding clips" });
    await finding.waitFor({ timeout: 60_000 });
    // The bar moves: a percent above nothing, within a step of the three.
    await finding.getByRole("status").filter({ hasText: /^(Watching the video|Listening and transcribing|Finding the moments) · [1-9]\d?%$/ }).waitFor({ timeout: LONG });
    await shoot("keep-01-finding");
    await finding.waitFor({ state: "detached", timeout: LONG });
    await heading().filter({ hasText: /^0 kept, \d+ to decide$/ }).waitFor({ timeout: 60_000 });
    found = (await clipList()).clips.length;
    assert.ok(found >= 3 && found <= 5, `${found} clips found`);
    assert.equal(await heading().textContent(), `0 kept, ${found} to decide`);
    await keep().getByText(new RegExp(`^Clip 1 of ${found} · `)).waitFor();
    await shoot("keep-02-found");
  });

  test("the highlight of the set-up starts by itself once the clips are in", async () => {
    const make = keep().getByRole("button", { name: /^Make|^Nothing kept yet/ });
    await make.filter({ hasText: "after the highlight" }).or(page.getByText("Keep a clip first")).first().waitFor({ timeout: 60_000 });
    await page.waitForFunction(
      async (h) => {
        const answers = JSON.parse(localStorage.getItem(`orvy-one-project:${h}`) ?? "{}");
        return typeof answers.cutMadeAt === "number" && answers.cutMadeAt > answers.startedAt;
      },
      hash,
      { timeout: LONG, polling: 250 },
    );
    assert.equal(await page.evaluate((h) => localStorage.getItem(Object.keys(localStorage).find((k) => k.startsWith(`orvy-one-first-cut:${h}:`))), hash), "1");
  });

  test("K keeps two clips, X drops one and Ctrl+Z brings it back; typing in a field presses nothing", async () => {
    const shows = (kept, open) => heading().filter({ hasText: new RegExp(`^${kept} kept, ${open} to decide$`) }).waitFor();
    await page.keyboard.press("k");
    await shows(1, found - 1);
    await keep().getByText(new RegExp(`^Clip 2 of ${found} · `)).waitFor();
    await page.keyboard.press("k");
    await shows(2, found - 2);
    await page.keyboard.press("x");
    await shows(2, found - 3);
    await keep().getByText(`2 kept · 1 dropped · ${found - 3} to decide`).waitFor();
    await keep().getByRole("button", { name: "Undo drop" }).waitFor();
    await shoot("keep-03-decided");
    await page.keyboard.press("Control+z");
    await shows(2, found - 2);
    await keep().getByText(`2 kept · 0 dropped · ${found - 2} to decide`).waitFor();
    await listOnDisk((list) => list.clips.filter((c) => c.kept).length === 2, "two kept clips");
    assert.deepEqual(await page.evaluate((h) => JSON.parse(localStorage.getItem(`orvy-one-dropped:${h}`)), hash), []);

    // In the project's name field K and X are letters, not decisions.
    await page.getByTitle("Rename").click();
    const field = page.getByRole("textbox", { name: "Project name" });
    await field.press("End");
    await field.press("k");
    await field.press("x");
    await page.waitForFunction((el) => /kx$/.test(el.value), await field.elementHandle());
    await field.press("Escape");
    await shows(2, found - 2);
  });

  test("a kept clip is trimmed in the editor, the trim undone and made again, and the list on disk follows", async () => {
    const before = (await clipList()).clips;
    await keep().getByRole("button", { name: "Clip 1, kept" }).click();
    await page.keyboard.press("e");
    const editor = page.getByRole("complementary", { name: "Clip editor" });
    await editor.waitFor({ timeout: 30_000 });
    await shoot("keep-04-editor");
    // The end handle moved a second later (landing on a tenth) is one trim of one clip: its start stays, its end moves.
    const span = (c) => [c.startS, c.endS, !!c.kept];
    const near = (a, b, within = 0.01) => Math.abs(a - b) < within;
    const trimmedFrom = (list) =>
      before.filter(
        (b) =>
          list.clips.some((c) => c.kept && near(c.startS, b.startS) && near(c.endS, b.endS + 1, 0.051)) &&
          !list.clips.some((c) => near(c.startS, b.startS) && near(c.endS, b.endS)),
      );
    const handle = editor.getByRole("slider", { name: "Where the clip ends" });
    await handle.focus();
    await handle.press("Shift+ArrowRight");
    const trimmed = await listOnDisk((list) => trimmedFrom(list).length === 1, "one clip a second longer");
    const [old] = trimmedFrom(trimmed);
    assert.equal(old.kept, true);
    await keep().getByRole("button", { name: "Undo trim" }).click();
    await listOnDisk((list) => JSON.stringify(list.clips.map(span)) === JSON.stringify(before.map(span)), "the old times back");
    await handle.focus();
    await handle.press("Shift+ArrowRight");
    await listOnDisk((list) => trimmedFrom(list).length === 1, "the clip a second longer again");
    await shoot("keep-05-trimmed");
  });

  test("9:16 is the shape and the captions sit in the middle, above where they would be", async () => {
    const editor = page.getByRole("complementary", { name: "Clip editor" });
    await editor.getByRole("tab", { name: /Captions/ }).click();
    await editor.getByRole("group", { name: "Where they sit" }).getByRole("button", { name: "Middle", exact: true }).click();
    await page.waitForFunction(
      async () => (await window.__ORVY_IPC__.invoke("settings", {})).clip_style?.caption_place === "middle",
      null,
      { timeout: 30_000, polling: 250 },
    );
    const shape = (await invoke("settings", {})).clip_style?.format;
    const answers = await page.evaluate((h) => JSON.parse(localStorage.getItem(`orvy-one-project:${h}`)), hash);
    assert.equal(answers.shape ?? shape, "9:16");
    await shoot("keep-06-look");
    await editor.getByRole("button", { name: "Close (Esc)" }).click();
    await editor.waitFor({ state: "detached" });
  });

  test("the kept clips are made, the Made view plays one, and the files are 9:16 with the hook at the top and the captions in the middle", async () => {
    const make = keep().getByRole("button", { name: /^Make 2 clips/ });
    await page.waitForFunction((el) => !el.disabled, await make.elementHandle({ timeout: LONG }), { timeout: LONG, polling: 500 });
    await make.click();
    const making = page.getByRole("region", { name: "Making clips" });
    await making.waitFor({ timeout: 60_000 });
    await making.getByRole("status").waitFor();
    await shoot("keep-07-making");
    const made = page.getByRole("region", { name: "Made" });
    await made.waitFor({ timeout: LONG });
    const saved = (await clipList()).clips.filter((c) => c.saved?.path);
    assert.equal(saved.length, 2, "both kept clips were saved");
    const tiles = made.locator("article.kind-clip");
    await page.waitForFunction((n) => document.querySelectorAll("article.kind-clip").length === n, 2, { timeout: 30_000 });
    await shoot("keep-08-made");
    await tiles.first().getByRole("button", { name: /^Play / }).click();
    const dialog = page.getByRole("dialog").filter({ has: page.locator("video") });
    await dialog.waitFor();
    const player = await dialog.locator("video").elementHandle();
    await page.waitForFunction((v) => v.readyState === 4, player, { timeout: 60_000 });
    const first = await player.evaluate((v) => v.currentTime);
    await page.waitForFunction(([v, t]) => v.currentTime > t + 0.5, [player, first], { timeout: 60_000 });
    await shoot("keep-09-playing");

    for (const clip of saved) {
      const size = await rgbFrame(clip.saved.path, 0);
      assert.equal(size.width * 16, size.height * 9, `${clip.saved.path} is ${size.width}x${size.height}`);
      // Past the opening's hook line the words are the only bright thing in the dark picture,
      // and they stand in the middle (lower-third captions sit well below it).
      // Frames across the clip are read, as a pause between sentences shows no words.
      const length = clip.endS - clip.startS;
      let count = 0;
      let weighted = 0;
      for (let k = 0; k < 8; k++) {
        const frame = await brightPixels(clip.saved.path, length * (0.25 + 0.09 * k));
        count += frame.count;
        weighted += frame.count * (frame.at ?? 0);
      }
      assert.ok(count > 1000, `caption pixels in ${clip.saved.path}: ${count}`);
      assert.ok(weighted / count > 0.38 && weighted / count < 0.62, `the captions of ${clip.saved.path} stand at ${weighted / count} of the height`);
      // Over the opening the clip's hook line stands at the top.
      if (clip.title) {
        const opening = await brightPixels(clip.saved.path, 0.5);
        assert.ok(opening.top > 300, `the hook line at the top of ${clip.saved.path}: ${opening.top}`);
      }
    }
    assert.deepEqual(problems, []);
  });
});
