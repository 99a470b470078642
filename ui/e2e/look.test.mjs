// The clip look in headless Chromium against the real `orvy-app --headless`
// and the real worker: the Brand page's kits, look rows and styled preview,
// and a clip saved by the worker whose captions sit where the preview drew
// them (read back from a frame of the made file, pixel rows against pixel
// rows), whose boxed captions stand on the same block of the highlight
// colour as the preview's, and whose longest hook line lies inside its
// picture. Screenshots go to build/screenshots.
//
//   ORVY_APP=/path/to/orvy-app node --test e2e/look.test.mjs

import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdir, mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { promisify } from "node:util";
import { after, before, describe, test } from "node:test";
import { APP, SHOTS, invokeIn, openAsReturningUser, shootSettled, stopApp } from "./support/app.mjs";

const run = promisify(execFile);
const LONG = 10 * 60_000;

/** A picture file's first frame (at `seconds`, if given) as raw bytes of `format` ("gray": one a pixel, "rgb24": three), with its size. */
async function framePixels(file, seconds, format) {
  const probe = await run("ffprobe", ["-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width,height", "-of", "csv=p=0", file]);
  const [width, height] = probe.stdout.trim().split(",").map(Number);
  const args = ["-hide_banner", "-loglevel", "error"];
  if (seconds !== null) args.push("-ss", String(seconds));
  args.push("-i", file, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", format, "-");
  const { stdout } = await run("ffmpeg", args, { encoding: "buffer", maxBuffer: 64 * 1024 * 1024 });
  return { width, height, bytes: stdout };
}
const greyPixels = (file, seconds = null) => framePixels(file, seconds, "gray");
const rgbPixels = (file, seconds = null) => framePixels(file, seconds, "rgb24");

/** The band of rows, below the top 30 %, holding pixels of the coral highlight (#ff8a7a, a little off after encoding). */
function coralBand({ width, height, bytes }) {
  const rows = [];
  for (let y = Math.floor(height * 0.3); y < height; y++) {
    let coral = 0;
    for (let x = 0; x < width; x++) {
      const [r, g, b] = [bytes[(y * width + x) * 3], bytes[(y * width + x) * 3 + 1], bytes[(y * width + x) * 3 + 2]];
      if (r > 215 && g > 105 && g < 175 && b > 85 && b < 165) coral++;
    }
    if (coral >= width / 8) rows.push(y);
  }
  assert.ok(rows.length > 0, "no block of the highlight colour found");
  return { top: rows[0] / height, bottom: (rows[rows.length - 1] + 1) / height };
}

/**
 * The band of rows holding bright caption pixels, below the top 30 % (where
 * the hook line is drawn), as fractions of the picture's height.
 */
function captionBand({ width, height, bytes }) {
  const rows = [];
  for (let y = Math.floor(height * 0.3); y < height; y++) {
    let bright = 0;
    for (let x = 0; x < width; x++) if (bytes[y * width + x] > 170) bright++;
    if (bright >= 2) rows.push(y);
  }
  assert.ok(rows.length > 0, "no caption pixels found");
  return { top: rows[0] / height, bottom: (rows[rows.length - 1] + 1) / height };
}

if (!APP) {
  test("the clip look", { skip: "ORVY_APP is not set: point it at the orvy-app binary to run the browser tests" });
}

if (APP)
  describe("the clip look", { timeout: 20 * 60_000 }, () => {
    let root;
    let app;
    let context;
    let page;
    let video;
    let logo;
    let fileHash;
    let problems = [];

    const shoot = (name) => shootSettled(page, name);
    const invoke = (cmd, args) => invokeIn(page, cmd, args);
    const settingsFile = async () => JSON.parse(await readFile(path.join(root, "work", "settings.json"), "utf8"));
    const settingsSay = async (check, what) => {
      const end = Date.now() + 30_000;
      for (;;) {
        const found = await settingsFile().catch(() => null);
        if (found && check(found)) return found;
        if (Date.now() > end) throw new Error(`settings.json never showed ${what}: ${JSON.stringify(found)}`);
        await new Promise((r) => setTimeout(r, 50));
      }
    };
    const sheet = () => page.getByRole("dialog", { name: "Settings" });
    // The clip list as finding clips leaves it: one clip with the preview's sample words.
    const writeSampleClipList = () =>
      writeFile(
        path.join(root, "work", "clips", `${fileHash}.json`),
        JSON.stringify({
          file_hash: fileHash,
          sources: [video],
          duration_s: 6,
          clips: [{ start_s: 0, end_s: 3, kept: true, words: [[0, 0.4, "Your"], [0.4, 0.8, "words"], [0.8, 1.2, "here"]] }],
        }),
      );

    before(async () => {
      root = await mkdtemp(path.join(os.tmpdir(), "orvy-look-"));
      // A dark picture, so the captions are the only bright pixels on it.
      video = path.join(root, "Talk.mp4");
      await run("ffmpeg", [
        "-hide_banner", "-loglevel", "error", "-y",
        "-f", "lavfi", "-i", "color=c=0x202028:size=320x180:rate=24:duration=6",
        "-f", "lavfi", "-i", "sine=frequency=220:duration=6",
        "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", video,
      ]);
      logo = path.join(root, "logo.png");
      await run("ffmpeg", ["-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "color=c=0x7ec487:size=96x96", "-frames:v", "1", logo]);
      const answers = path.join(root, "dialog-answers.json");
      await writeFile(answers, JSON.stringify([[logo]]));
      ({ app, context, page, problems } = await openAsReturningUser(root, { ORVY_OUTPUT_DIR: path.join(root, "out") }, [`--test-dialog-answers=${answers}`], { settings: { clip_style: { hook: false } } }));
    });

    after(async () => {
      await context?.close();
      if (app) await stopApp(app.child);
      if (root) await rm(root, { recursive: true, force: true });
    });

    test("the Brand page: a kit is made, named and given its own caption size; the main kit keeps its own", async () => {
      await page.getByRole("button", { name: "Settings", exact: true }).click();
      await sheet().getByRole("navigation").getByRole("button", { name: /^Brand/ }).click();
      const kits = sheet().getByRole("group", { name: "Brand kits" });
      await kits.waitFor();
      await sheet().getByRole("group", { name: "A clip in this look" }).waitFor();
      await shoot("look-01-brand");

      await sheet().getByRole("button", { name: "+ New kit" }).click();
      await settingsSay((s) => s.brand_kits?.length === 1 && s.brand_kits[0].name === "Brand 2", "a new kit");
      await kits.getByRole("button", { name: "Brand 2", pressed: true }).waitFor();
      const name = sheet().getByRole("textbox", { name: "Name" });
      await name.fill("Evenings");
      await name.press("Enter");
      await settingsSay((s) => s.brand_kits?.[0]?.name === "Evenings", "the kit named Evenings");
      await kits.getByRole("button", { name: "Evenings", pressed: true }).waitFor();
      await sheet().getByRole("group", { name: "Caption size" }).getByRole("button", { name: "Extra large" }).click();
      await settingsSay((s) => s.brand_kits?.[0]?.caption_size === "xl", "the kit's extra large captions");
      await sheet().getByText("Not on any video yet. Choose it in a video's editor, under Extras.").waitFor();
      await shoot("look-02-kit");
      const stored = await settingsFile();
      assert.notEqual(stored.clip_style?.caption_size, "xl", "the main kit's caption size stays its own");

      await kits.getByRole("button", { name: "Main" }).click();
      await sheet().getByRole("group", { name: "Caption size" }).getByRole("button", { name: "Medium", pressed: true }).waitFor();
    });

    test("the main kit's logo, colour and end card show in the preview", async () => {
      await sheet().getByRole("button", { name: "Choose a logo" }).click();
      await settingsSay((s) => s.clip_style?.logo === logo && s.clip_style?.logo_corner === "bottom-right", "the logo in its corner");
      const preview = sheet().getByRole("group", { name: "A clip in this look" });
      await page.waitForFunction(() => {
        const img = document.querySelector(".brand-preview .styled-logo");
        return img instanceof HTMLImageElement && img.complete && img.naturalWidth > 0;
      });
      await sheet().getByRole("group", { name: "Highlight colour" }).getByRole("button", { name: "Coral" }).click();
      await settingsSay((s) => s.clip_style?.highlight === "coral", "a coral highlight");
      await sheet().getByRole("switch", { name: "Progress bar" }).click();
      await settingsSay((s) => s.clip_style?.progress_bar === true, "the progress bar");
      await preview.locator(".styled-bar").waitFor();
      await shoot("look-03-logo-colour");

      await sheet().getByRole("group", { name: "End card" }).getByRole("button", { name: "Subscribe line" }).click();
      const says = sheet().getByRole("textbox", { name: "What it says" });
      await says.fill("Follow for more talks");
      await says.press("Enter");
      await settingsSay((s) => s.clip_style?.end_card === "subscribe" && s.clip_style?.end_text === "Follow for more talks", "the subscribe line");
      await sheet().getByRole("group", { name: "The end card" }).getByText("Follow for more talks").waitFor();
      await shoot("look-04-end-card");
      await sheet().getByRole("group", { name: "What the preview shows" }).getByRole("button", { name: "Clip" }).click();
      await sheet().getByRole("group", { name: "End card" }).getByRole("button", { name: "None" }).click();
      await settingsSay((s) => s.clip_style?.end_card === "none", "no end card");
      await sheet().getByRole("switch", { name: "Progress bar" }).click();
      await sheet().getByRole("button", { name: "Remove" }).click();
      await settingsSay((s) => s.clip_style?.logo === "" && s.clip_style?.progress_bar === false, "no logo and no bar");
    });

    test("a saved clip's captions sit where the preview draws them, in the middle and in the lower third", async () => {
      const probe = await invoke("probe_video", { path: video });
      fileHash = probe.file_hash ?? probe.fileHash;
      assert.match(fileHash, /^[0-9a-f]{32}$/);
      await mkdir(path.join(root, "work", "clips"), { recursive: true });
      await writeSampleClipList();
      const place = sheet().getByRole("group", { name: "Caption position" });
      for (const [label, stored] of [["Middle", "middle"], ["Lower third", "lower"]]) {
        await place.getByRole("button", { name: label }).click();
        await settingsSay((s) => s.clip_style?.caption_place === stored, `${stored} captions`);
        await place.getByRole("button", { name: label, pressed: true }).waitFor();
        // The preview and a frame of the made clip side by side in the screenshots, to be looked at.
        const shot = path.join(SHOTS, `look-preview-${stored}.png`);
        await sheet().getByRole("group", { name: "A clip in this look" }).screenshot({ path: shot, animations: "disabled" });
        const drawn = captionBand(await greyPixels(shot));

        const outcome = await invoke("save_clips", { paths: [video], ranks: [1], format: "9:16", captions: "bold", fileHash, kit: null });
        assert.equal(outcome.ok, true, `the save failed: ${outcome.detail}`);
        const list = await invoke("clips", { fileHash });
        const saved = list.clips[0].saved.path;
        await run("ffmpeg", ["-hide_banner", "-loglevel", "error", "-y", "-ss", "0.6", "-i", saved, "-frames:v", "1", path.join(SHOTS, `look-made-${stored}.png`)]);
        const frame = await greyPixels(saved, 0.6);
        assert.ok(frame.height > frame.width, `a tall clip, not ${frame.width}x${frame.height}`);
        const made = captionBand(frame);
        for (const edge of ["top", "bottom"])
          assert.ok(Math.abs(drawn[edge] - made[edge]) < 0.04, `${stored}: the preview's ${edge} at ${drawn[edge].toFixed(3)}, the clip's at ${made[edge].toFixed(3)}`);
        if (stored === "middle") assert.ok(made.top < 0.5 && made.bottom > 0.5, "middle captions straddle the middle");
        else assert.ok(made.top < 0.68 && made.bottom > 0.68 && made.bottom < 0.85, "lower-third captions stand round 0.68 of the height");
      }
      await shoot("look-05-lower-third");
      await page.keyboard.press("Escape");
      await sheet().waitFor({ state: "detached" });
      assert.deepEqual(problems, []);
    });

    test("a hook line of the longest length a clip keeps is drawn whole inside the saved clip's picture", async () => {
      // 120 characters, the most a clip's title keeps, one word of 34 letters among them.
      const title = "Would you marry a man like him? Supercalifragilisticexpialidocious is what they said, all of them, at the door that day.";
      assert.equal([...title].length, 120);
      await writeFile(
        path.join(root, "work", "clips", `${fileHash}.json`),
        JSON.stringify({ file_hash: fileHash, sources: [video], duration_s: 6, clips: [{ start_s: 0, end_s: 3.5, kept: true, title, words: [] }] }),
      );
      await invoke("set_clip_style", { style: { hook: true, hook_place: "top" } });
      await settingsSay((s) => s.clip_style?.hook === true, "the hook line on");
      const outcome = await invoke("save_clips", { paths: [video], ranks: [1], format: "9:16", captions: "none", fileHash, kit: null });
      assert.equal(outcome.ok, true, `the save failed: ${outcome.detail}`);
      const saved = (await invoke("clips", { fileHash })).clips[0].saved.path;
      await run("ffmpeg", ["-hide_banner", "-loglevel", "error", "-y", "-ss", "1", "-i", saved, "-frames:v", "1", path.join(SHOTS, "look-made-longest-hook.png")]);
      const { width, height, bytes } = await greyPixels(saved, 1);
      assert.ok(height > width, `a tall clip, not ${width}x${height}`);
      // The white box of the hook: rows from 0.11 of the height down, several lines deep.
      const rows = [];
      for (let y = 0; y < height; y++) {
        let bright = 0;
        for (let x = 0; x < width; x++) if (bytes[y * width + x] > 200) bright++;
        if (bright > width / 4) rows.push(y);
      }
      assert.ok(rows.length > 0, "no hook box in the saved clip");
      assert.ok(Math.abs(rows[0] / height - 0.11) < 0.02, `the box starts at ${(rows[0] / height).toFixed(3)} of the height`);
      assert.ok(rows[rows.length - 1] - rows[0] > height * 0.06, `a box from row ${rows[0]} to ${rows[rows.length - 1]} is not the several lines of 120 characters`);
      // Nothing drawn in the outer twentieth on either side: every letter is inside.
      const edge = Math.ceil(width / 20);
      let outside = 0;
      for (let y = 0; y < height; y++)
        for (const x of [...Array(edge).keys(), ...Array.from({ length: edge }, (_, i) => width - 1 - i)]) if (bytes[y * width + x] > 100) outside++;
      assert.equal(outside, 0, "the hook line reaches the picture's edges");
      // After 3 s the line is gone.
      const later = await greyPixels(saved, 3.2);
      assert.ok(later.bytes.every((v) => v < 100), "the hook line stayed past 3 s");
      assert.deepEqual(problems, []);
    });

    test("boxed captions are a block of the highlight colour, in the preview and in the saved clip alike", async () => {
      await writeSampleClipList();
      // Boxed captions are chosen in a clip's editor; the Brand page's preview shows the look once it is stored.
      await invoke("set_clip_style", { style: { captions: "box", hook: false, highlight: "coral", caption_place: "lower" } });
      await settingsSay((s) => s.clip_style?.captions === "box" && s.clip_style?.hook === false, "boxed captions");
      await page.reload();
      await page.getByRole("button", { name: "Settings", exact: true }).click();
      await sheet().getByRole("navigation").getByRole("button", { name: /^Brand/ }).click();
      const preview = sheet().getByRole("group", { name: "A clip in this look" });
      await preview.locator(".styled-captions.is-box").waitFor();
      const shot = path.join(SHOTS, "look-preview-box.png");
      await preview.screenshot({ path: shot, animations: "disabled" });
      const drawn = coralBand(await rgbPixels(shot));

      const outcome = await invoke("save_clips", { paths: [video], ranks: [1], format: "9:16", captions: "box", fileHash, kit: null });
      assert.equal(outcome.ok, true, `the save failed: ${outcome.detail}`);
      const saved = (await invoke("clips", { fileHash })).clips[0].saved.path;
      await run("ffmpeg", ["-hide_banner", "-loglevel", "error", "-y", "-ss", "0.6", "-i", saved, "-frames:v", "1", path.join(SHOTS, "look-made-box.png")]);
      const made = coralBand(await rgbPixels(saved, 0.6));
      for (const edge of ["top", "bottom"])
        assert.ok(Math.abs(drawn[edge] - made[edge]) < 0.04, `the preview's block ${edge} at ${drawn[edge].toFixed(3)}, the clip's at ${made[edge].toFixed(3)}`);
      assert.ok(made.top < 0.68 && made.bottom > 0.68, "the block stands round the lower third");
      await shoot("look-06-boxed");
      await page.keyboard.press("Escape");
      await sheet().waitFor({ state: "detached" });
      assert.deepEqual(problems, []);
    });
  });
