// Changes a made highlight the way a user does, in headless Chromium against
// the real `orvy-app --headless` and the real worker: a generated video of
// seven distinct shots is set up for a 30 s highlight with 6 stills and made;
// on Keep's Highlight face one scene is removed and the removal undone,
// another removed, a third trimmed by dragging its end, one replaced with a
// candidate, the caption style changed, and the highlight made again. The
// library then lists the changed scenes, the new cut lasts as long as the
// kept scenes, and it plays in the Made view. On the Stills face a still is
// dropped and kept again, and another swapped; the pictures on disk follow.
// Screenshots of each face, light and dark, go to build/screenshots.
//
//   ORVY_APP=/path/to/orvy-app node --test e2e/highlight.test.mjs

import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { createHash } from "node:crypto";
import { access, mkdtemp, readFile, rm } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { promisify } from "node:util";
import { after, before, describe, test } from "node:test";
import { APP, SIZES, invokeIn, openAsReturningUser, shootSettled, stopApp } from "./support/app.mjs";

const run = promisify(execFile);
// The worker's pace on a loaded machine decides how long a step takes; every
// wait below waits for the thing it checks.
const LONG = 15 * 60_000;

// Seven shots of 12 s, each a different picture, under a tone that rises
// every six seconds and swells in the second half of each.
const SHOTS_GRAPH = [
  "testsrc2=s=320x180:r=15:d=12,format=yuv420p[a]",
  "smptehdbars=s=320x180:r=15:d=12,format=yuv420p[b]",
  "mandelbrot=s=320x180:r=15,trim=duration=12,setpts=PTS-STARTPTS,format=yuv420p[c]",
  "rgbtestsrc=s=320x180:r=15:d=12,format=yuv420p[d]",
  "cellauto=s=320x180:r=15:rule=30,trim=duration=12,setpts=PTS-STARTPTS,format=yuv420p[e]",
  "life=s=320x180:r=15:mold=10:ratio=0.5,trim=duration=12,setpts=PTS-STARTPTS,format=yuv420p[f]",
  "testsrc=s=320x180:r=15:d=12,hue=h=90,format=yuv420p[g]",
  "[a][b][c][d][e][f][g]concat=n=7:v=1:a=0[v]",
  "aevalsrc=0.5*sin(2*PI*(200+60*floor(t/6))*t)*(0.25+0.75*gt(mod(t\\,6)\\,3)):s=44100:d=84[au]",
].join(";");

const exists = (p) => access(p).then(
  () => true,
  () => false,
);
const digest = async (p) => createHash("sha256").update(await readFile(p)).digest("hex");
const near = (a, b) => Math.abs(a - b) < 0.005;

if (!APP) {
  test("changing a highlight", { skip: "ORVY_APP is not set: point it at the orvy-app binary to run the browser tests" });
}

if (APP) describe("changing a highlight on Keep", { timeout: 40 * 60_000 }, () => {
  let root;
  let app;
  let context;
  let page;
  let video;
  let hash;
  let problems = [];
  // What the steps did, for the checks after the highlight is made again.
  const done = {};

  const shoot = (name) => shootSettled(page, name);
  const invoke = (cmd, args) => invokeIn(page, cmd, args);
  const results = () => invoke("results", { fileHash: hash, runId: null });
  /** Reads the library's view of the run until it passes the check (the edit has reached it); answers that view. */
  const resultsUntil = async (check, what) => {
    const end = Date.now() + 60_000;
    for (;;) {
      const view = await results();
      if (check(view)) return view;
      assert.ok(Date.now() < end, `timed out waiting until ${what}`);
      await new Promise((r) => setTimeout(r, 250));
    }
  };
  const kept = (view) => view.cut_clips.filter((c) => c.kept !== false).sort((a, b) => a.start_s - b.start_s);
  const face = () => page.getByRole("region", { name: "Highlight" });
  /**
   * At every window size, what `selector` shows over the player lies wholly
   * on the picture (the player's box is wider than a narrower picture).
   */
  const onPicture = async (selector) => {
    const before = page.viewportSize();
    for (const size of SIZES) {
      await page.setViewportSize(size);
      const boxes = () =>
        page.evaluate((s) => {
          const box = (el) => el && JSON.parse(JSON.stringify(el.getBoundingClientRect()));
          return { over: box(document.querySelector(s)), picture: box(document.querySelector(".hl-player .styled-preview")) };
        }, selector);
      const inside = ({ over, picture }) =>
        !!over && !!picture && over.left >= picture.left - 0.5 && over.right <= picture.right + 0.5 && over.top >= picture.top - 0.5 && over.bottom <= picture.bottom + 0.5;
      // The player measures its room once the window has changed: wait for the picture to follow.
      await page
        .waitForFunction(
          (s) => {
            const o = document.querySelector(s)?.getBoundingClientRect();
            const p = document.querySelector(".hl-player .styled-preview")?.getBoundingClientRect();
            return !!o && !!p && o.left >= p.left - 0.5 && o.right <= p.right + 0.5 && o.top >= p.top - 0.5 && o.bottom <= p.bottom + 0.5;
          },
          selector,
          { timeout: 10_000 },
        )
        .catch(() => {});
      const seen = await boxes();
      assert.ok(inside(seen), `at ${size.width}×${size.height} ${selector} leaves the picture: ${JSON.stringify(seen)}`);
    }
    await page.setViewportSize(before);
  };
  const sceneButton = (i) => face().getByRole("list", { name: "Scenes in the highlight" }).getByRole("button", { name: new RegExp(`^Scene ${i}: `) });
  /** Chooses the kept scene with this start in the row of scenes. */
  const chooseScene = async (clip) => {
    const view = await results();
    const at = kept(view).findIndex((c) => c.id === clip.id);
    assert.ok(at >= 0, `scene ${clip.id} is in the highlight`);
    await sceneButton(at + 1).click();
    await face().getByRole("complementary", { name: "This scene" }).getByText(new RegExp(`^${clock(clip.start_s)} in the video`)).waitFor();
  };
  const clock = (s) => {
    const t = Math.round(s);
    return `${Math.floor(t / 60)}:${String(t % 60).padStart(2, "0")}`;
  };

  before(async () => {
    root = await mkdtemp(path.join(os.tmpdir(), "orvy-highlight-"));
    video = path.join(root, "Seven shots.mp4");
    await run("ffmpeg", [
      "-hide_banner", "-loglevel", "error", "-y",
      "-filter_complex", SHOTS_GRAPH,
      "-map", "[v]", "-map", "[au]",
      "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", video,
    ]);
    ({ app, context, page, problems } = await openAsReturningUser(root, { ORVY_OUTPUT_DIR: path.join(root, "out") }, ["--test-drops"], { autoplay: true }));
  });

  after(async () => {
    await context?.close();
    if (app) await stopApp(app.child);
    if (root) await rm(root, { recursive: true, force: true });
  });

  test("a 30 s highlight with 6 stills is made, and Keep opens on its scenes", async () => {
    await invoke("host:test_drop", { paths: [video] });
    const setup = page.getByRole("region", { name: "Set up" });
    await setup.waitFor({ timeout: 60_000 });
    await page.getByRole("status").filter({ hasText: "Getting the video ready" }).waitFor({ state: "detached", timeout: LONG });
    await setup.locator(".setup-sentence").getByRole("button", { name: "a highlight", exact: true }).click();
    const drawer = page.getByRole("group", { name: "The highlight" });
    await drawer.getByRole("button", { name: "30s", exact: true }).click();
    await drawer.getByRole("button", { name: "cuts", exact: true }).click();
    await setup.locator(".setup-sentence").getByRole("button", { name: /stills$/ }).click();
    const stills = page.getByRole("group", { name: "Stills" });
    await stills.getByRole("button", { name: "Yes", exact: true }).click();
    await stills.getByRole("button", { name: "6", exact: true }).click();
    await setup.locator(".setup-sentence").filter({ hasText: /a 30s highlight/ }).waitFor();
    await setup.getByRole("button", { name: "Find the moments" }).click();
    await page.getByRole("region", { name: "Making the highlight" }).waitFor({ timeout: 60_000 });
    await page.getByRole("region", { name: "Making the highlight" }).waitFor({ state: "detached", timeout: LONG });
    assert.equal(await page.getByRole("region", { name: "That did not work" }).count(), 0, "the run failed");

    const list = await invoke("library", {});
    hash = list.find((e) => e.file_name === "Seven shots.mp4").file_hash;
    const steps = page.getByRole("navigation", { name: "Steps" });
    if ((await face().count()) === 0) await steps.getByRole("button", { name: /Keep/ }).click();
    await face().getByRole("heading", { name: /^Highlight, \d+ scenes?$/ }).waitFor({ timeout: 30_000 });
    const view = await results();
    assert.ok(kept(view).length >= 3, `the highlight has ${kept(view).length} scenes`);
    done.first = view;
    await face().locator(".hl-player video").waitFor({ timeout: LONG });
    await onPicture(".hl-player-badge");
    await shoot("highlight-01-face");
  });

  test("removing a scene shows at once, and undoing it brings it back", async () => {
    const [a] = kept(done.first);
    await chooseScene(a);
    await face().getByRole("button", { name: "Remove", exact: true }).click();
    await face().getByRole("button", { name: /^Undo (drop|remove mark)$/ }).waitFor();
    await resultsUntil((r) => r.cut_clips.every((c) => c.id !== a.id || c.kept === false), "the scene is out of the cut");
    await shoot("highlight-02-removed");
    await page.keyboard.press("Control+z");
    await resultsUntil((r) => r.cut_clips.some((c) => c.id === a.id && c.kept !== false), "the scene is back");
    await face().getByRole("heading", { name: `Highlight, ${kept(done.first).length} scenes` }).waitFor();
  });

  test("another scene is removed, a third trimmed by dragging its end", async () => {
    const [, b, c] = kept(done.first);
    await chooseScene(b);
    await face().getByRole("button", { name: "Remove", exact: true }).click();
    await resultsUntil((r) => r.cut_clips.some((x) => x.id === b.id && x.kept === false), "the second scene is out");
    done.removed = b;

    const view = await results();
    const at = kept(view).findIndex((x) => x.id === c.id);
    await chooseScene(c);
    const end = face().getByRole("slider", { name: `End of scene ${at + 1}` });
    const thumb = await sceneButton(at + 1).boundingBox();
    const grip = await end.boundingBox();
    await page.mouse.move(grip.x + grip.width / 2, grip.y + grip.height / 2);
    await page.mouse.down();
    await page.mouse.move(grip.x + grip.width / 2 - thumb.width * 0.35, grip.y + grip.height / 2, { steps: 8 });
    await face().getByRole("status").filter({ hasText: /^Looking at / }).waitFor();
    await onPicture(".hl-player-look");
    await shoot("highlight-03-trimming");
    await page.mouse.up();
    const trimmed = await resultsUntil(
      (r) => {
        const x = r.cut_clips.find((m) => m.id === c.id);
        return x && x.trimmed && x.end_s < c.end_s - 0.3;
      },
      "the third scene is trimmed",
    );
    done.trimmed = trimmed.cut_clips.find((x) => x.id === c.id);
    assert.ok(near(done.trimmed.start_s, c.start_s), "a drag of the end keeps the start");
    await face().getByRole("button", { name: "Undo trim" }).waitFor();
  });

  test("a scene is replaced with a candidate", async () => {
    const [a] = kept(done.first);
    const before = new Set((await results()).cut_clips.map((x) => x.id));
    await chooseScene(a);
    await face().getByRole("button", { name: "Replace", exact: true }).click();
    const after = await resultsUntil(
      (r) => r.cut_clips.some((x) => x.id === a.id && x.kept === false) && r.cut_clips.some((x) => !before.has(x.id)),
      "the scene is swapped for a new one",
    );
    done.replaced = a;
    done.brought = after.cut_clips.find((x) => !before.has(x.id));
    assert.ok(done.brought.kept !== false && done.brought.added, "the candidate is in the cut");
    await face().getByRole("button", { name: "Undo replace" }).waitFor();
    await shoot("highlight-04-replaced");
  });

  test("the caption style changes, and the highlight is made again", async () => {
    const before = await results();
    assert.equal(before.needs_recut, true, "the changes are not made yet");
    const cutPath = before.cut_path;
    await face().getByRole("button", { name: /^Captions, shape, logo and music/ }).click();
    const panel = page.getByRole("dialog", { name: /^The whole highlight/ });
    await panel.waitFor();
    await panel.getByRole("tab", { name: /^Captions/ }).click();
    await panel.getByRole("group", { name: "Caption style" }).getByRole("button", { name: /^Word pop/ }).click();
    await panel.getByRole("tab", { name: /^Captions\s*Word pop$/ }).waitFor();
    await panel.getByText("Changed since made").waitFor();
    await shoot("highlight-05-look");
    // The shape cards show the video's frame (the highlight has no poster of its own).
    await panel.getByRole("tab", { name: /^Reframe/ }).click();
    const shapes = panel.getByRole("group", { name: "Shape" });
    await shapes.waitFor();
    assert.ok((await shapes.locator(".shape-still").count()) > 0, "the shape cards draw the video's frame");
    await shoot("highlight-05b-reframe");
    // In 9:16 the whole landscape picture sits in a frame no shorter than
    // the landscape one, over a blurred copy of itself that fills the frame,
    // as the made highlight has it (not a small picture in a black frame).
    const boxes = () =>
      page.evaluate(() => {
        const box = (s) => {
          const r = document.querySelector(s)?.getBoundingClientRect();
          return r ? { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height } : null;
        };
        const fill = document.querySelector(".hl-player [data-testid='preview-fill']");
        return { frame: box(".hl-player .styled-preview"), fill: box(".hl-player [data-testid='preview-fill']"), drawn: fill ? getComputedStyle(fill).backgroundImage : "none" };
      });
    const wide = (await boxes()).frame;
    await shapes.getByRole("button", { name: /^9:16/ }).click();
    await panel.getByRole("tab", { name: /^Reframe\s*9:16$/ }).waitFor();
    await panel.getByRole("group", { name: "What the frame follows" }).getByRole("button", { name: "Whole picture", pressed: true }).waitFor();
    await page.waitForFunction(() => {
      const r = document.querySelector(".hl-player .styled-preview")?.getBoundingClientRect();
      return !!r && r.width < r.height;
    });
    const tall = await boxes();
    assert.ok(tall.frame.height >= wide.height - 1, `the 9:16 frame is ${tall.frame.height}px tall, the landscape one ${wide.height}px`);
    assert.ok(Math.abs(tall.frame.width / tall.frame.height - 9 / 16) < 0.01, `the frame is ${tall.frame.width}×${tall.frame.height}`);
    assert.ok(tall.fill, "a blurred copy of the picture fills the 9:16 frame around the whole picture");
    for (const [side, outward] of [["left", -1], ["top", -1], ["right", 1], ["bottom", 1]])
      assert.ok((tall.fill[side] - tall.frame[side]) * outward >= -0.5, `the blurred copy leaves the frame's ${side} bare: ${JSON.stringify(tall)}`);
    assert.match(tall.drawn, /url\(/, "the blurred copy is drawn from the video's frames");
    await shoot("highlight-05c-reframe-portrait");
    await shapes.getByRole("button", { name: /^As shot/ }).click();
    await panel.getByRole("tab", { name: /^Reframe\s*As shot$/ }).waitFor();
    await page.keyboard.press("Escape");
    await panel.waitFor({ state: "detached" });
    await face().getByText(/Word pop captions.* · not made yet/).waitFor();

    await face().getByRole("button", { name: /^Make the highlight/ }).click();
    await face().getByRole("button", { name: /^Making the highlight…/ }).waitFor();
    await shoot("highlight-06-making-again");
    // The old cut stays where it was while the new one is made.
    assert.ok(await exists(cutPath), "the old cut is still there while the new one is made");
    await page.getByRole("region", { name: "Made" }).waitFor({ timeout: LONG });

    const view = await results();
    assert.equal(view.needs_recut, false, "the cut is made with every change");
    const byId = new Map(view.cut_clips.map((c) => [c.id, c]));
    assert.equal(byId.get(done.removed.id).kept, false, "the removed scene stays out");
    assert.equal(byId.get(done.replaced.id).kept, false, "the replaced scene is out");
    assert.ok(byId.get(done.brought.id).kept !== false, "the candidate is in");
    assert.ok(near(byId.get(done.trimmed.id).end_s, done.trimmed.end_s), "the trim holds");
    const keptS = kept(view).reduce((sum, c) => sum + (c.end_s - c.start_s), 0);
    const { stdout } = await run("ffprobe", ["-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", view.cut_path]);
    const length = Number(stdout.trim());
    assert.ok(Math.abs(length - keptS) <= 0.2, `the cut lasts ${length} s, the kept scenes ${keptS} s`);
    done.cutS = length;
  });

  test("the new cut plays in the Made view", async () => {
    const made = page.getByRole("region", { name: "Made" });
    await made.getByRole("button", { name: "Play Highlight" }).click();
    const dialog = page.getByRole("dialog", { name: "Highlight: Highlight" });
    await dialog.waitFor();
    const player = dialog.locator("video");
    await page.waitForFunction((v) => v.readyState >= 3, await player.elementHandle(), { timeout: 60_000 });
    const length = await player.evaluate((v) => v.duration);
    assert.ok(Math.abs(length - done.cutS) < 0.25, `the Made view plays the new cut (${length} s)`);
    const first = await player.evaluate((v) => v.currentTime);
    await page.waitForFunction(([v, t]) => v.currentTime > t + 0.5, [await player.elementHandle(), first], { timeout: 60_000 });
    await shoot("highlight-07-made-playing");
    await dialog.getByRole("button", { name: "Close (Esc)" }).click();
    await dialog.waitFor({ state: "detached" });
  });

  test("Keep tells the made file's length, and the length that was asked", async () => {
    await page.getByRole("navigation", { name: "Steps" }).getByRole("button", { name: /Keep/ }).click();
    await face().getByRole("heading", { name: /^Highlight, \d+ scenes?$/ }).waitFor({ timeout: 30_000 });
    // The switcher says "Made" until the file's length is read from it.
    const switcher = page.getByRole("group", { name: "What Keep is about" }).getByRole("button", { name: /^Highlight\s*\d+\.\ds$/ });
    await switcher.waitFor({ timeout: 60_000 });
    const said = Number(/(\d+\.\d)s$/.exec(await switcher.innerText())[1]);
    assert.ok(Math.abs(said - done.cutS) <= 0.1, `the switcher says ${said} s of a file of ${done.cutS} s`);
    const seeMade = face().getByRole("button", { name: /^See Made →/ });
    await seeMade.filter({ hasText: `${said.toFixed(1)}s highlight` }).waitFor();
    const line = await face().getByRole("region", { name: "The highlight" }).locator(".hl-cut-head").innerText();
    assert.match(line, /\d+\.\ds of 30\.0s(?! asked)/, `the highlight's line says what was asked: ${line}`);
    await shoot("highlight-07b-made-length");
  });

  test("on Stills one still is dropped and kept again, and another swapped; the pictures follow", async () => {
    await page.getByRole("navigation", { name: "Steps" }).getByRole("button", { name: /Keep/ }).click();
    await page.getByRole("group", { name: "What Keep is about" }).getByRole("button", { name: /^Stills/ }).click();
    const stills = page.getByRole("region", { name: "Stills" });
    await stills.getByRole("heading", { name: /^\d+ of \d+ stills kept$/ }).waitFor({ timeout: 30_000 });
    const view = await results();
    const ordered = [...view.stills].sort((a, b) => a.time_s - b.time_s);
    assert.ok(ordered.length >= 2, `the run has ${ordered.length} stills`);
    await shoot("highlight-08-stills");

    const first = ordered[0];
    assert.ok(await exists(first.path), "the still's picture is on disk");
    await stills.getByRole("button", { name: "Still 1, at", exact: false }).first().click();
    await page.keyboard.press("x");
    const dropped = await resultsUntil((r) => r.stills.some((s) => s.id === first.id && s.kept === false), "the still is dropped");
    const droppedPath = dropped.stills.find((s) => s.id === first.id).path;
    assert.equal(path.basename(path.dirname(droppedPath)), "discarded");
    assert.ok((await exists(droppedPath)) && !(await exists(first.path)), "its picture moved into the discarded folder");
    await stills.getByRole("heading", { name: `${ordered.length - 1} of ${ordered.length} stills kept` }).waitFor();
    // Keep's tab counts the stills as they now are, as the project's card does.
    const stillsTab = (n) => page.getByRole("group", { name: "What Keep is about" }).getByRole("button", { name: new RegExp(`^Stills\\s*${n}$`) });
    await stillsTab(ordered.length - 1).waitFor({ timeout: 30_000 });
    const entry = (await invoke("library")).find((e) => e.file_hash === hash);
    assert.equal(entry.still_count, ordered.length - 1, "the library counts the dropped still");
    await shoot("highlight-09-still-dropped");

    await stills.getByRole("button", { name: "Still 1, at", exact: false }).first().click();
    await stills.getByRole("button", { name: "Keep", exact: true }).click();
    await resultsUntil((r) => r.stills.some((s) => s.id === first.id && s.kept !== false), "the still is kept again");
    assert.ok((await exists(first.path)) && !(await exists(droppedPath)), "its picture is back in place");
    await stillsTab(ordered.length).waitFor({ timeout: 30_000 });

    const second = ordered[1];
    const was = await digest(second.path);
    await stills.getByRole("button", { name: "Still 2, at", exact: false }).first().click();
    await stills.getByRole("button", { name: "Swap", exact: true }).click();
    await stills.getByRole("button", { name: "Swapping…" }).waitFor();
    await stills.getByRole("button", { name: "Swap", exact: true }).waitFor({ timeout: LONG });
    const swapped = (await results()).stills.find((s) => s.id === second.id);
    assert.ok(!near(swapped.time_s, second.time_s), "the still shows another moment");
    assert.notEqual(await digest(swapped.path), was, "the picture on disk is the new frame");
    assert.equal(swapped.added, true, "the library marks the still as the user's");
    await stills.getByText(/^Still \d+ of \d+ · .* · Swapped in by you$/).waitFor();
    assert.equal(await stills.getByRole("alert").count(), 0);
    await shoot("highlight-10-still-swapped");
    assert.deepEqual(problems, []);
  });

  test("a highlight made again while Stills shows leaves the user on Stills, saying so; a Swap meanwhile waits for it", async () => {
    const parts = page.getByRole("group", { name: "What Keep is about" });
    await parts.getByRole("button", { name: /^Highlight/ }).click();
    await face().getByRole("heading", { name: /^Highlight, \d+ scenes?$/ }).waitFor({ timeout: 30_000 });
    await face().getByRole("button", { name: /^Captions, shape, logo and music/ }).click();
    const panel = page.getByRole("dialog", { name: /^The whole highlight/ });
    await panel.getByRole("tab", { name: /^Captions/ }).click();
    await panel.getByRole("group", { name: "Caption style" }).getByRole("button", { name: /^Plain/ }).click();
    await panel.getByText("Changed since made").waitFor();
    await page.keyboard.press("Escape");
    await panel.waitFor({ state: "detached" });
    await face().getByRole("button", { name: /^Make the highlight/ }).click();
    await face().getByRole("button", { name: /^Making the highlight…/ }).waitFor();

    // Rendering the cut takes seconds: Stills opens while it runs.
    await parts.getByRole("button", { name: /^Stills/ }).click();
    const stills = page.getByRole("region", { name: "Stills" });
    await stills.getByText("Orvy is making the highlight. Swap, Drop and Keep are ready the moment it is done.").waitFor({ timeout: 30_000 });
    assert.equal(await stills.getByRole("button", { name: "Swap", exact: true }).isDisabled(), true, "Swap is offered while the highlight is made");
    await shoot("highlight-11-stills-while-made-again");
    await stills.getByText("The highlight is made again.", { exact: false }).waitFor({ timeout: LONG });
    assert.equal(await page.getByRole("region", { name: "Made" }).count(), 0, "the user was taken to Made");
    assert.equal(await stills.getByRole("button", { name: "Swap", exact: true }).isDisabled(), false);
    assert.equal((await results()).needs_recut, false, "the highlight is made with the change");
    await shoot("highlight-12-made-again-on-stills");
    assert.deepEqual(problems, []);
  });
});
