// A project on a brand kit of its own makes its highlight in that kit, in
// headless Chromium against the real `orvy-app --headless` and the real
// worker: a one-minute dark video with speech (espeak-ng) is given a kit with
// a red logo in the top left corner and a coral highlight colour (the main
// kit has neither), and its first highlight is made with word-pop captions.
// Frames read back from the saved file carry the logo in the kit's corner
// and captions in the kit's colour.
//
//   ORVY_APP=/path/to/orvy-app node --test e2e/kit.test.mjs

import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdtemp, rm } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { promisify } from "node:util";
import { after, before, describe, test } from "node:test";
import { APP, shootSettled, stopApp, waitForReturningUser } from "./support/app.mjs";
import { openAsVlogger, rgbFrame, spokenVideo } from "./support/making.mjs";

const run = promisify(execFile);
// The worker's pace on a loaded machine decides how long a step takes; every
// wait below waits for the thing it checks.
const LONG = 20 * 60_000;

const SPEECH =
  "Good morning and welcome to the market. Today we look at fresh bread, ripe apples and strong coffee. " +
  "The baker starts at four. The apples come from the hills. And the coffee keeps everybody awake.";

/** One minute of a dark picture (so the logo and captions stand out) with speech all along, and a red logo. */
async function makeVideo(dir) {
  const video = await spokenVideo(dir, "Market.mp4", {
    text: SPEECH,
    sources: ["testsrc2=s=640x360:r=25:d=60"],
    graph: "[0:v]lutyuv=y=val*0.25,format=yuv420p[v]",
    seconds: 60,
  });
  const logo = path.join(dir, "logo.png");
  await run("ffmpeg", ["-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "color=c=0xff0000:s=96x96", "-frames:v", "1", logo]);
  return { video, logo };
}

/** How many pixels of the frame pass the test, in each quarter (top left, top right, bottom left, bottom right). */
function quarters(f, test) {
  const counts = [0, 0, 0, 0];
  for (let y = 0; y < f.height; y++)
    for (let x = 0; x < f.width; x++) if (test(...f.at(x, y))) counts[(y < f.height / 2 ? 0 : 2) + (x < f.width / 2 ? 0 : 1)]++;
  return counts;
}

const logoRed = (r, g, b) => r > 190 && g < 70 && b < 70;
// Coral, #ff8a7a: the kit's colour; white captions and the dark picture are neither.
const coral = (r, g, b) => r > 200 && g > 95 && g < 180 && b > 80 && b < 165;

if (!APP) {
  test("a project's own kit", { skip: "ORVY_APP is not set: point it at the orvy-app binary to run the browser tests" });
}

if (APP) describe("a project's own kit", { timeout: 40 * 60_000 }, () => {
  let root;
  let app;
  let context;
  let page;
  let files;
  let problems = [];
  const invoke = (cmd, args) => page.evaluate(([c, a]) => window.__ORVY_IPC__.invoke(c, a), [cmd, args]);

  before(async () => {
    root = await mkdtemp(path.join(os.tmpdir(), "orvy-kit-"));
    files = await makeVideo(root);
    ({ app, context, page, problems } = await openAsVlogger(root, "cut", {
      settings: {
        default_output: "video",
        default_length: "30s",
        advanced: { captions: true },
        clip_style: { captions: "pop", highlight: "white", logo: "", progress_bar: false },
        brand_kits: [
          {
            id: "k1",
            name: "Market",
            caption_size: "l",
            caption_place: "lower",
            logo: files.logo,
            logo_corner: "top-left",
            logo_size: "l",
            end_card: "none",
            end_text: "",
            highlight: "coral",
            progress_bar: false,
          },
        ],
      },
    }));
  });

  after(async () => {
    await context?.close();
    if (app) await stopApp(app.child);
    if (root) await rm(root, { recursive: true, force: true });
  });

  test("the first highlight carries the kit's logo in its corner and captions in its colour", async () => {
    const { file_hash: hash } = await invoke("probe_video", { path: files.video });
    await invoke("set_project_kit", { fileHash: hash, kit: "k1" });
    // The page reads the settings afresh, as it does on every start.
    await page.reload({ waitUntil: "load" });
    await waitForReturningUser(page, { greeting: false });

    await invoke("host:test_drop", { paths: [files.video] });
    const setup = page.getByRole("region", { name: "Set up" });
    await setup.waitFor({ timeout: 60_000 });
    await setup.locator(".setup-sentence").filter({ hasText: /a 30s highlight/ }).waitFor();
    await page.getByRole("status").filter({ hasText: "Getting the video ready" }).waitFor({ state: "detached", timeout: LONG });
    await setup.getByRole("button", { name: "Find the moments" }).click();
    await page.getByRole("region", { name: "Making the highlight" }).waitFor({ timeout: 60_000 });
    await page.getByRole("region", { name: "Making the highlight" }).waitFor({ state: "detached", timeout: LONG });
    assert.equal(await page.getByRole("region", { name: "That did not work" }).count(), 0, "the run failed");
    await shootSettled(page, "kit-01-made");
    // Keep starts from the look the highlight was made with: nothing waits to be made.
    const keep = page.getByRole("region", { name: "Highlight" });
    if ((await keep.count()) === 0) await page.getByRole("navigation", { name: "Steps" }).getByRole("button", { name: /Keep/ }).click();
    const summary = keep.getByRole("button", { name: /^Captions, shape, logo and music/ });
    await summary.filter({ hasText: /Word pop captions, logo$/ }).waitFor({ timeout: 30_000 });

    const view = await invoke("results", { fileHash: hash, runId: null });
    assert.ok(view.cut_path, "a highlight was made");
    const first = await rgbFrame(view.cut_path, 1.0);
    const red = quarters(first, logoRed);
    assert.ok(red[0] > 400, `the kit's logo is in the top left corner (${JSON.stringify(red)})`);
    // Elsewhere only the odd pixel of the dark picture's own red (a logo in another corner would be thousands).
    assert.ok(Math.max(red[1], red[2], red[3]) < red[0] / 20, `and in no other corner (${JSON.stringify(red)})`);

    // Word pop paints the word being said in the kit's colour: some frame of the first seconds shows it.
    let coralSeen = 0;
    for (let t = 1; t <= 12 && coralSeen < 40; t += 0.5) {
      const counts = quarters(await rgbFrame(view.cut_path, t), coral);
      coralSeen = Math.max(coralSeen, counts[2] + counts[3]);
    }
    assert.ok(coralSeen >= 40, `captions in the kit's coral are seen (${coralSeen} pixels at best)`);
    assert.deepEqual(problems, []);
  });
});
