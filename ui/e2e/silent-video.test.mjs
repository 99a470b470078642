// A video with no sound track, eight seconds long, the way a user meets it,
// in headless Chromium against the real `orvy-app --headless` and the real
// worker. Set up as a holiday video it makes a highlight and no clips, and
// says so where clips are struck out; asked for clips, it gives one whose
// reason says nothing of a sound it does not have, under a whole-video strip
// with no sound wave. Screenshots of each step go to build/screenshots.
//
//   ORVY_APP=/path/to/orvy-app node --test e2e/silent-video.test.mjs

import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdtemp } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { promisify } from "node:util";
import { before, describe, test } from "node:test";
import { APP, endEachWalk, openAsReturningUser, shootSettled } from "./support/app.mjs";

// The worker's own pace on a loaded machine decides how long a step takes;
// every wait below waits for the thing it checks.
const LONG = 15 * 60_000;
const NAME = "Quiet harbour";

if (!APP) {
  test("a video without sound", { skip: "ORVY_APP is not set: point it at the orvy-app binary to run the browser tests" });
}

if (APP) describe("a video without sound", { timeout: 30 * 60_000 }, () => {
  let root;
  let app;
  let context;
  let page;
  let video;
  let problems = [];

  const shoot = (name) => shootSettled(page, name);
  const invoke = (cmd, args) => page.evaluate(([c, a]) => window.__ORVY_IPC__.invoke(c, a), [cmd, args]);
  const setup = () => page.getByRole("region", { name: "Set up" });
  const sentence = () => setup().locator(".setup-sentence");
  const drawer = () => setup().locator(".drawer-note");

  before(async () => {
    root = await mkdtemp(path.join(os.tmpdir(), "orvy-silent-"));
    video = path.join(root, `${NAME}.mp4`);
    // Eight seconds of a moving test picture, and no sound track at all.
    await promisify(execFile)("ffmpeg", [
      "-hide_banner", "-loglevel", "error", "-y",
      "-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25:duration=8",
      "-c:v", "libx264", "-threads", "4", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-an", video,
    ]);
    ({ app, context, page, problems } = await openAsReturningUser(root, { ORVY_OUTPUT_DIR: path.join(root, "out") }, ["--test-drops"]));
  });

  endEachWalk("silent", () => ({ root, app, context, page, problems }));

  test("as a holiday video its clips are struck out, and the sentence says why", async () => {
    await invoke("host:test_drop", { paths: [video] });
    await setup().waitFor({ timeout: 60_000 });
    await page.getByRole("status").filter({ hasText: "Getting the video ready" }).waitFor({ state: "detached", timeout: LONG });
    // The kind chosen by hand, so that what it makes by default is known.
    const kind = sentence().getByRole("button").nth(1);
    await kind.filter({ hasNotText: "video…" }).waitFor({ timeout: 60_000 });
    await kind.click();
    await page.getByRole("group", { name: "What kind of video is this?" }).getByRole("button", { name: "holiday video", exact: true }).click();
    await kind.click();
    const why = "Orvy makes a holiday video into a highlight. Click clips and choose Yes for clips too.";
    const clips = sentence().getByRole("button", { name: /clip/ });
    assert.match(await clips.getAttribute("class"), /\bis-off\b/);
    assert.equal(await clips.getAttribute("title"), why);
    await clips.click();
    await drawer().filter({ hasText: why }).waitFor();
    await shoot("silent-01-clips-off");
    // Clips on and the highlight off: the struck-out highlight says why too.
    await page.getByRole("group", { name: "Clips to post" }).getByRole("button", { name: "Yes", exact: true }).click();
    await sentence().getByRole("button", { name: /highlight/ }).click();
    await page.getByRole("group", { name: "The highlight" }).getByRole("button", { name: "No", exact: true }).click();
    await drawer().filter({ hasText: "No highlight, as chosen." }).waitFor();
    assert.equal(await sentence().getByRole("button", { name: /highlight/ }).getAttribute("title"), "No highlight, as chosen.");
    await page.keyboard.press("Escape");
  });

  test("its clip says nothing of its sound, and no sound wave is drawn", async () => {
    await setup().getByRole("button", { name: "Find the moments" }).click();
    const keep = page.getByRole("region", { name: "Keep" });
    const reason = keep.locator(".keep-reason");
    await reason.waitFor({ timeout: LONG });
    const said = await reason.innerText();
    assert.doesNotMatch(said, /dead air|pause/i, `the clip's reason: ${said}`);
    const whole = page.getByRole("region", { name: "The whole video" });
    await whole.waitFor();
    // Once the media is ready the strip draws what the video has: no sound, no wave.
    const hash = (await invoke("library", {})).find((e) => e.file_name === `${NAME}.mp4`).file_hash;
    await page.waitForFunction(async (h) => (await window.__ORVY_IPC__.invoke("media", { fileHash: h }))?.ready === true, hash, { timeout: LONG, polling: 500 });
    await page.waitForFunction(() => document.querySelector(".keep-whole .keep-wave") === null, null, { timeout: 60_000 });
    await shoot("silent-02-clip");
    assert.deepEqual(problems, []);
  });
});
