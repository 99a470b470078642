// Keep's Highlight and Stills faces while the set-up is being made, the way a
// user meets them, in headless Chromium against the real `orvy-app
// --headless` and the real worker: a one-minute spoken video in three shots
// is dropped; a run of it that fails is told on Keep's Highlight face in that
// face's own words; then clips, a 30 s highlight and 6 stills are set up, the
// Highlight face is opened while the clips are found and stays open until
// the highlight is made there, showing the finding and then the run, each
// with its Stop. After the temporary files are cleared, Keep's clips and the
// Library show no broken picture, and the posters are made again.
// Screenshots go to build/screenshots, at 1280×800 and 1040×680.
//
//   ORVY_APP=/path/to/orvy-app node --test e2e/keep-run.test.mjs

import assert from "node:assert/strict";
import { mkdtemp, writeFile } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { before, describe, test } from "node:test";
import { APP, SHOTS, endEachWalk, invokeIn } from "./support/app.mjs";
import { openAsVlogger, spokenVideo } from "./support/making.mjs";

// The worker's pace on a loaded machine decides how long a step takes; every
// wait below waits for the thing it checks.
const LONG = 20 * 60_000;
// The highlight starts the moment the clips are in: this long is already a fault.
const STARTS_WITHIN = 120_000;

const SPEECH =
  "We walked down to the harbour before sunrise. The boats were coming in with the night's catch. " +
  "Then the market opened and everyone was shouting prices. That was the best part of the trip.";

const makeVideo = (dir) =>
  spokenVideo(dir, "Harbour walk.mp4", {
    text: SPEECH,
    sources: ["testsrc2", "smptebars", "rgbtestsrc"].map((source) => `${source}=s=640x360:r=25:d=20`),
    graph: "[0:v][1:v][2:v]concat=n=3:v=1:a=0,lutyuv=y=val*0.3,format=yuv420p[v]",
    seconds: 60,
  });

if (!APP) {
  test("Keep while the set-up is made", { skip: "ORVY_APP is not set: point it at the orvy-app binary to run the browser tests" });
}

if (APP) describe("Keep while the set-up is made", { timeout: 60 * 60_000 }, () => {
  let root;
  let app;
  let context;
  let page;
  let video;
  let hash;
  let problems = [];

  const invoke = (cmd, args) => invokeIn(page, cmd, args);
  const switcher = () => page.getByRole("group", { name: "What Keep is about" });
  const choose = (part) => switcher().getByRole("button", { name: new RegExp(`^${part}`) }).click();
  /** The Keep face named `name` while it shows `heading`. */
  const face = (name, heading) =>
    page.getByRole("region", { name, exact: true }).filter({ has: page.getByRole("heading", { name: heading, exact: true }) });

  /** The page at 1280×800 and 1040×680, dark and light, once step changes have ended. */
  const shoot = async (name) => {
    const before = page.viewportSize();
    for (const size of [{ width: 1280, height: 800 }, { width: 1040, height: 680 }]) {
      await page.setViewportSize(size);
      for (const scheme of ["dark", "light"]) {
        await page.emulateMedia({ colorScheme: scheme });
        await page.waitForFunction((dark) => (document.documentElement.getAttribute("data-theme") === "dark") === dark, scheme === "dark");
        await page.waitForFunction(() => !document.documentElement.hasAttribute("data-stepping") && !document.documentElement.hasAttribute("data-retheming"));
        await page.screenshot({ path: path.join(SHOTS, `keep-run-${name}-${size.width}-${scheme}.png`), animations: "disabled" });
      }
    }
    await page.emulateMedia({ colorScheme: "dark" });
    await page.setViewportSize(before);
  };

  before(async () => {
    root = await mkdtemp(path.join(os.tmpdir(), "orvy-keep-run-"));
    video = await makeVideo(root);
    ({ app, context, page, problems } = await openAsVlogger(root, "both"));
  });

  endEachWalk("keep-run", () => ({ root, app, context, page, problems }));

  test("a run of the video that fails is told on Keep's Highlight face, in its own words", async () => {
    await page.getByRole("main").getByRole("button", { name: "Drop a video" }).waitFor();
    await invoke("host:test_drop", { paths: [video] });
    await page.getByRole("region", { name: "Set up" }).waitFor({ timeout: 60_000 });
    await page.getByRole("status").filter({ hasText: "Getting the video ready" }).waitFor({ state: "detached", timeout: LONG });
    hash = (await invoke("library", {})).find((e) => e.file_name === "Harbour walk.mp4").file_hash;

    // A run of this project given a file that is no video: the worker refuses it.
    const notes = path.join(root, "notes.txt");
    await writeFile(notes, "not a video\n");
    const ok = await page.evaluate(
      ([fileHash, file]) =>
        window.__ORVY_RUNS__.start({
          summary: "a highlight of 30s",
          fileHash,
          paths: [file],
          duration: "30s",
          preset: "auto",
          stills: 0,
          useApi: false,
          lookFor: "",
          fast: false,
          noCut: false,
          at: "",
          onlyManual: false,
        }),
      [hash, notes],
    );
    assert.equal(ok, false, "the run of a file that is no video succeeded");

    await page.getByRole("navigation", { name: "Steps" }).getByRole("button", { name: /Keep/ }).click();
    const failedFace = face("Highlight", "It didn't finish.");
    await failedFace.waitFor({ timeout: 30_000 });
    const alarm = failedFace.getByRole("alert");
    const said = await alarm.innerText();
    assert.match(said, /^The highlight could not be made\. \S.*\sDismiss$/s, said);
    const error = said.replace(/^The highlight could not be made\. /, "").replace(/\s*Dismiss$/, "");
    // The worker's sentence alone: the tool's own words went to the run's log.
    assert.equal(
      error,
      "notes.txt isn't a video Orvy can open: it is another kind of file, or a damaged one. Choose a video, such as an MP4, MOV or MKV file.",
    );
    await failedFace.getByText(`${error} Go back to Set up to try again.`).waitFor();
    assert.equal(await page.getByRole("region", { name: "That did not work" }).count(), 0, "Made's failure view shows on Keep");
    await shoot("01-failed");

    await alarm.getByRole("button", { name: "Dismiss" }).click();
    await face("Highlight", "Not made yet.").waitFor();
  });

  test("with the Highlight face open while the clips are found, the highlight is made there, its progress and Stop on screen", async () => {
    await page.getByRole("navigation", { name: "Steps" }).getByRole("button", { name: /Set up/ }).click();
    const setup = page.getByRole("region", { name: "Set up" });
    await setup.waitFor({ timeout: 30_000 });
    await setup.locator(".setup-sentence").getByRole("button", { name: /highlight/ }).click();
    await page.getByRole("group", { name: "The highlight" }).getByRole("button", { name: "30s", exact: true }).click();
    await setup.locator(".setup-sentence").getByRole("button", { name: /stills$/ }).click();
    const stills = page.getByRole("group", { name: "Stills" });
    await stills.getByRole("button", { name: "Yes", exact: true }).click();
    await stills.getByRole("button", { name: "6", exact: true }).click();
    await setup.locator(".setup-sentence").filter({ hasText: /a 30s highlight/ }).waitFor();
    await setup.getByRole("button", { name: "Find the moments" }).click();
    await page.getByRole("region", { name: "Finding clips" }).waitFor({ timeout: 60_000 });

    // The Highlight face, opened while the moments are found, and never left.
    await choose("Highlight");
    const waiting = face("Highlight", "Not made yet.");
    await waiting.getByText("Orvy makes it as soon as the moments are found. Change its scenes here.").waitFor({ timeout: 30_000 });
    const finding = waiting.getByRole("status", { name: "Finding clips" });
    await finding.waitFor();
    await waiting.getByRole("button", { name: "Stop" }).waitFor();
    await shoot("02-highlight-while-finding");
    await choose("Stills");
    await face("Stills", "The stills come with the highlight.").getByRole("status", { name: "Finding clips" }).waitFor({ timeout: 30_000 });
    await shoot("03-stills-while-finding");
    await choose("Highlight");

    await page.getByRole("status", { name: "Finding clips" }).waitFor({ state: "detached", timeout: LONG });
    const made = page.getByRole("heading", { name: /^Highlight, \d+ scenes?$/ });
    const making = face("Highlight", "Orvy is making it now.");
    await making.or(made).waitFor({ timeout: STARTS_WITHIN });
    if (await making.isVisible()) {
      await making.getByRole("status", { name: "Making the highlight" }).waitFor();
      await shoot("04-highlight-while-making");
    }
    await made.waitFor({ timeout: LONG });
    assert.equal(await page.getByRole("alert").count(), 0, `the page says: ${await page.getByRole("alert").allInnerTexts()}`);
    const cuts = await invoke("cuts_made", {});
    assert.ok(cuts.some((c) => c.file_hash === hash && c.cut_path && c.present), "the highlight is not among the cuts made");
    await shoot("05-highlight-made");
  });

  test("after the temporary files are cleared, Keep's clips and the Library show no broken picture, and the posters come back", async () => {
    await invoke("clear_cache", {});
    await page.evaluate(() => window.dispatchEvent(new CustomEvent("orvy:cache-cleared")));
    await choose("Clips");
    const keep = page.getByRole("region", { name: "Keep", exact: true });
    await keep.getByText(/^Clip 1 of \d+ · /).waitFor({ timeout: 60_000 });
    const clips = (await invoke("clips", { fileHash: hash })).clips.length;
    assert.ok(clips >= 2, `${clips} clips`);
    // Every neighbour's poster loads; none is left a broken picture.
    await page.waitForFunction(
      () => {
        const posters = [...document.querySelectorAll(".keep-carousel .keep-poster")];
        return posters.length > 0 && posters.every((p) => p instanceof HTMLImageElement && p.complete && p.naturalWidth > 0);
      },
      null,
      { timeout: LONG, polling: 250 },
    );
    await shoot("06-clips-after-clearing");

    await page.getByRole("button", { name: "Library", exact: true }).click();
    const cards = page.locator(".library-card");
    await cards.first().waitFor({ timeout: 60_000 });
    await page.waitForFunction(() => [...document.querySelectorAll(".library-card img")].every((i) => i.complete), null, { timeout: 60_000 });
    const broken = await page.evaluate(() => [...document.querySelectorAll(".library-card img")].filter((i) => i.naturalWidth === 0).map((i) => i.src));
    assert.deepEqual(broken, [], "the Library shows broken pictures");
    assert.deepEqual(problems, []);
  });
});
