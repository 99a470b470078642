// A newcomer's first video, and a short one, the way a user meets it, in
// headless Chromium against the real `orvy-app --headless` and the real
// worker, from a work folder with nothing in it but the settings. The video
// lasts 3 s: a photograph of a footballer from Debian's opencv-doc package,
// with a sentence spoken by espeak-ng under it. The user picks him before
// anything was made, asks for clips, a highlight and stills, reads why no
// clip came, gets the highlight and the stills anyway with the highlight's
// words in a subtitle file beside it, then deletes the project with what it
// made moved to this test's own Trash, after which the Library no longer
// lists it. Screenshots of each step go to build/screenshots.
//
//   ORVY_APP=/path/to/orvy-app node --test e2e/short-video.test.mjs

import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { access, mkdtemp, readdir, readFile, stat } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { promisify } from "node:util";
import { before, describe, test } from "node:test";
import { APP, endEachWalk, invokeIn, openAsReturningUser, shootSettled } from "./support/app.mjs";

const PHOTO = "/usr/share/doc/opencv-doc/examples/data/messi5.jpg";
// The worker's own pace on a loaded machine decides how long a step takes;
// every wait below waits for the thing it checks.
const LONG = 15 * 60_000;
const NAME = "Three seconds";
const run = promisify(execFile);

async function makeVideo(root) {
  const said = path.join(root, "said.wav");
  await run("espeak-ng", ["-s", "170", "-w", said, "Had he married a woman like her?"]);
  const video = path.join(root, `${NAME}.mp4`);
  await run("ffmpeg", [
    "-hide_banner", "-loglevel", "error", "-y",
    "-loop", "1", "-framerate", "25", "-t", "3", "-i", PHOTO,
    "-i", said,
    "-filter_complex", "[0:v]crop=480:270:'40*t/3':'40*t/3',scale=640:360,setsar=1,format=yuv420p[v];[1:a]apad[a]",
    "-map", "[v]", "-map", "[a]", "-t", "3",
    "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", video,
  ]);
  return video;
}

const exists = (p) => access(p).then(() => true, () => false);

if (!APP) {
  test("a first, short video", { skip: "ORVY_APP is not set: point it at the orvy-app binary to run the browser tests" });
}

if (APP) describe("a first, short video", { timeout: 40 * 60_000 }, () => {
  let root;
  let work;
  let trash;
  let app;
  let context;
  let page;
  let video;
  let hash;
  let made; // the highlight's run as cuts_made tells it
  let problems = [];

  const shoot = (name) => shootSettled(page, name);
  const invoke = (cmd, args) => invokeIn(page, cmd, args);
  const setup = () => page.getByRole("region", { name: "Set up" });
  const sentence = () => setup().locator(".setup-sentence");
  const castDrawer = () => page.getByRole("group", { name: "Who is it about?" });
  /** Asks the back end until `found` picks something from its answer (each ask waits for the one before). */
  const askUntil = async (cmd, args, found, what, ms = LONG) => {
    const end = Date.now() + ms;
    for (;;) {
      const hit = found(await invoke(cmd, args));
      if (hit) return hit;
      if (Date.now() > end) throw new Error(`${cmd} never answered ${what}`);
      await page.waitForTimeout(250);
    }
  };

  before(async () => {
    await access(PHOTO);
    root = await mkdtemp(path.join(os.tmpdir(), "orvy-short-"));
    work = path.join(root, "work");
    // The desktop's Trash of this walk alone.
    trash = path.join(root, "data", "Trash");
    video = await makeVideo(root);
    ({ app, context, page, problems } = await openAsReturningUser(
      root,
      { ORVY_OUTPUT_DIR: path.join(root, "out"), XDG_DATA_HOME: path.join(root, "data") },
      ["--test-drops"],
    ));
    // What onboarding offers someone who talks to the camera: clips, a highlight and 12 stills.
    await page.evaluate(() =>
      localStorage.setItem("orvy-one-defaults", JSON.stringify({ kind: "podcast", kinds: ["podcast"], make: "both", madeChosen: true, count: 5, focus: "" })),
    );
  });

  endEachWalk("short", () => ({ root, app, context, page, problems }));

  test("the video opens on Set up from a work folder with no library", async () => {
    assert.deepEqual((await readdir(work)).filter((n) => n.startsWith("orvy.db")), []);
    await invoke("host:test_drop", { paths: [video] });
    await setup().waitFor({ timeout: 60_000 });
    await page.getByRole("status").filter({ hasText: "Getting the video ready" }).waitFor({ state: "detached", timeout: LONG });
    hash = (await invoke("library", {})).find((e) => e.file_name === `${NAME}.mp4`).file_hash;
    // Five clips were asked for, but a 3 s video has room for none: the
    // sentence promises none and says why.
    await sentence().filter({ hasText: /make clips, a highlight and 12 stills\.$/ }).waitFor();
    assert.match(await sentence().getByRole("button", { name: "clips", exact: true }).getAttribute("class"), /\bis-off\b/);
    await setup().getByText("At 3 seconds, this video is too short for clips: a clip needs at least 5.").waitFor();
    assert.equal(await setup().locator(".mock-clip").count(), 0);
  });

  test("the footballer is picked before anything was made", async () => {
    await sentence().getByRole("button").nth(2).click();
    await castDrawer().waitFor();
    await castDrawer().getByRole("button", { name: "Look for people and animals" }).click();
    const list = castDrawer().getByRole("list", { name: "Found in the video" });
    await list.waitFor({ timeout: LONG });
    const first = list.getByRole("listitem").first();
    const name = await first.getAttribute("aria-label");
    const tick = first.getByRole("checkbox", { name: `Feature ${name}` });
    await tick.click();
    await tick.and(page.locator('[aria-checked="true"]')).waitFor();
    await askUntil("targets", { fileHash: hash }, (list) => list.length === 1, "his pick", 60_000);
    await castDrawer().getByText(/still getting this video ready/).waitFor({ state: "detached" });
    // Picked, with Check beside Show once his other appearances are looked
    // for: his name is shown whole, wrapped if need be, never cut off.
    const row = list.getByRole("listitem", { name });
    await row.getByRole("button", { name: "Check" }).waitFor({ timeout: LONG });
    const shown = await row.locator(".person-name").evaluate((el) => ({
      text: el.textContent,
      cut: el.scrollWidth > el.clientWidth + 1 || el.scrollHeight > el.clientHeight + 1,
      ellipsis: getComputedStyle(el).textOverflow === "ellipsis" && getComputedStyle(el).whiteSpace === "nowrap",
    }));
    assert.deepEqual(shown, { text: name, cut: false, ellipsis: false });
    await shoot("short-01-picked");
    await page.keyboard.press("Escape");
  });

  test("no clip is found, Keep says why, and the highlight and stills are made anyway", async () => {
    await setup().getByRole("button", { name: "Find the moments" }).click();
    const keep = page.getByRole("region", { name: "Keep" });
    // None will come: nothing on screen says "yet".
    await keep.getByRole("heading", { name: "No clips", exact: true }).waitFor({ timeout: LONG });
    await keep.getByText("At 3 seconds, this video is too short for clips: a clip needs at least 5.").waitFor();
    const switcher = page.getByRole("group", { name: "What Keep is about" });
    assert.equal((await switcher.getByRole("button", { name: /^Clips/ }).innerText()).replace(/\s+/g, " "), "Clips None");
    await shoot("short-02-no-clips");
    // The highlight and the stills asked for start by themselves, and are recorded once made.
    made = await askUntil("cuts_made", {}, (cuts) => cuts.find((c) => c.file_hash === hash && c.cut_path && c.present), "the highlight");
    assert.ok(made.still_count >= 1, `${made.still_count} stills`);
    await page.getByRole("group", { name: "What Keep is about" }).getByRole("button", { name: /^Highlight/ }).click();
    await page.getByRole("region", { name: "Highlight", exact: true }).waitFor({ timeout: 60_000 });
    // The switcher tells the made file's own length once it has read it.
    const said = switcher.getByRole("button", { name: /^Highlight\s*\d+\.\ds$/ });
    await said.waitFor({ timeout: 60_000 });
    const { stdout } = await run("ffprobe", ["-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", made.cut_path]);
    const shownS = Number(/(\d+\.\d)s$/.exec(await said.innerText())[1]);
    assert.ok(Math.abs(shownS - Number(stdout.trim())) <= 0.1, `the switcher says ${shownS} s of a file of ${stdout.trim()} s`);
    await shoot("short-03-highlight");
    // Fewer stills than asked, and why.
    await page.getByRole("group", { name: "What Keep is about" }).getByRole("button", { name: /^Stills/ }).click();
    const stillsFace = page.getByRole("region", { name: "Stills", exact: true });
    await stillsFace.getByText(`At 3 seconds, this video has room for ${made.still_count} stills, not the 12 asked for: each comes from a moment of its own.`).waitFor({ timeout: 60_000 });
    await shoot("short-03b-stills");
  });

  test("the highlight's words are written beside it, at times inside it", async () => {
    const srt = made.cut_path.replace(/\.mp4$/, ".srt");
    const text = await readFile(srt, "utf8");
    const cues = [...text.matchAll(/^\d+\n(\d\d):(\d\d):(\d\d),(\d{3}) --> (\d\d):(\d\d):(\d\d),(\d{3})\n(.+)$/gm)];
    assert.ok(cues.length >= 1, text);
    const seconds = (m, i) => Number(m[i]) * 3600 + Number(m[i + 1]) * 60 + Number(m[i + 2]) + Number(m[i + 3]) / 1000;
    for (const cue of cues) {
      assert.ok(seconds(cue, 5) > seconds(cue, 1), cue[0]);
      assert.ok(seconds(cue, 5) <= made.cut_seconds + 0.1, `${cue[0]} within ${made.cut_seconds} s`);
    }
  });

  test("deleting the project moves what it made to the Trash, and the Library no longer lists it", async () => {
    const stills = (await readdir(path.join(made.output_dir, "Stills"))).length;
    await page.getByRole("button", { name: "Projects", exact: true }).click();
    const card = page.getByRole("main").getByRole("article", { name: NAME });
    await card.getByRole("button", { name: `${NAME}: more` }).click();
    await card.getByRole("menuitem", { name: "Delete project…" }).click();
    const dialog = page.getByRole("dialog", { name: "Delete project" });
    await dialog.getByRole("checkbox", { name: /to the Trash$/ }).check();
    await shoot("short-04-delete");
    await dialog.getByRole("button", { name: "Delete", exact: true }).click();
    // The cut, its words and every still.
    const moved = 2 + stills;
    await page.getByText(new RegExp(`^Deleted “${NAME}”\\. ${moved} files \\(\\d+ KB\\) moved to the Trash\\.$`)).waitFor({ timeout: 60_000 });
    await shoot("short-05-deleted");
    assert.equal(await exists(made.cut_path), false);
    assert.equal(await exists(made.output_dir), false, "the emptied project folder goes");
    const inTrash = await readdir(path.join(trash, "files"));
    assert.ok(inTrash.includes(path.basename(made.cut_path)), `in the Trash: ${inTrash}`);
    assert.equal(inTrash.length, moved, `in the Trash: ${inTrash}`);
    assert.ok((await stat(path.join(trash, "info", `${path.basename(made.cut_path)}.trashinfo`))).isFile());

    await page.getByRole("button", { name: "Library", exact: true }).click();
    const library = page.getByRole("region", { name: "Library" });
    await library.waitFor();
    // Its highlight and stills are gone from it, and nothing else was made.
    await library.getByRole("heading", { name: "Nothing made yet" }).waitFor({ timeout: 30_000 });
    await shoot("short-06-library");
    assert.deepEqual(problems, []);
  });
});
