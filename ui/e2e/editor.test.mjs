// The clip editor against the real `orvy-app --headless` and the real worker,
// in headless Chromium: a generated one-minute video with a clip list beside
// it is opened, the editor opens beside the clips, both ends are trimmed by
// dragging their handles and the clip list on disk has the new times; a word
// is cut; the full editor pages on to the next clip with a key; Escape goes
// back. Screenshots of both layouts, light and dark, go to build/screenshots.
//
//   ORVY_APP=/path/to/orvy-app node --test e2e/editor.test.mjs

import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdir, mkdtemp, rm, writeFile } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { promisify } from "node:util";
import { after, before, describe, test } from "node:test";
import { APP, invokeIn, openAsReturningUser, shootSettled, stopApp } from "./support/app.mjs";

const run = promisify(execFile);
const LONG = 10 * 60_000;

/** Words of the first clip, [start, end, text] in video seconds. */
const WORDS = [];
{
  const said = "So um this is how we built the boat. It took three summers and uh we almost gave up twice. But the day it floated was the best day.".split(" ");
  let t = 10.2;
  for (const w of said) {
    WORDS.push([Number(t.toFixed(2)), Number((t + 0.3).toFixed(2)), w]);
    t += w.endsWith(".") ? 1.1 : 0.45;
  }
}

/** The clip list the worker would have written for the video: two clips, the first with its words. */
function clipList(hash, video) {
  return {
    file_hash: hash,
    sources: [video],
    duration_s: 60,
    made_at: "2026-12-15T12:00:00+00:00",
    chosen_by: { picker: "local", detail: "no AI key set" },
    joins: [],
    clips: [
      {
        start_s: 10,
        end_s: 30,
        title: "We almost gave up twice",
        other_titles: ["The boat that took three summers"],
        type: "story",
        reason: "A story with a turn and a warm ending.",
        score: 0.78,
        parts: { hook: 0.8, flow: 0.7, payoff: 0.9, stands_alone: 0.66 },
        said: WORDS.map((w) => w[2]).join(" "),
        words: WORDS,
        pauses: [],
      },
      { start_s: 36, end_s: 52, title: "The second moment", type: "take", reason: "A clear opinion.", score: 0.55, said: "", words: [] },
    ],
  };
}

if (!APP) {
  test("the clip editor", { skip: "ORVY_APP is not set: point it at the orvy-app binary to run the browser tests" });
}

if (APP) describe("the clip editor", { timeout: 30 * 60_000 }, () => {
  let root;
  let app;
  let context;
  let page;
  let video;
  let hash;
  let problems = [];

  const shoot = (name) => shootSettled(page, name);
  const invoke = (cmd, args) => invokeIn(page, cmd, args);
  const editor = () => page.getByRole("complementary", { name: "Clip editor" }).or(page.getByRole("region", { name: "Clip editor" }));
  /** Reads the clip list on disk until a check passes (each read waits for the one before). */
  const listOnDisk = async (check, what) => {
    const end = Date.now() + 30_000;
    for (;;) {
      const list = await invoke("clips", { fileHash: hash });
      if (check(list)) return list;
      if (Date.now() > end) throw new Error(`the clip list never showed ${what}: ${JSON.stringify(list?.clips?.map((c) => [c.startS, c.endS, c.cutWords]))}`);
      await page.waitForTimeout(100);
    }
  };
  /** Drags a handle to a time on the trim bar (the bar's window runs from `lo` to `hi`). */
  const dragTo = async (handleName, t, lo, hi) => {
    const track = editor().getByTestId("trim-track");
    const box = await track.boundingBox();
    const handle = editor().getByRole("slider", { name: handleName });
    const from = await handle.boundingBox();
    await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
    await page.mouse.down();
    const x = box.x + ((t - lo) / (hi - lo)) * box.width;
    await page.mouse.move((from.x + x) / 2, from.y + from.height / 2);
    await page.mouse.move(x, from.y + from.height / 2);
    await page.mouse.up();
  };

  before(async () => {
    root = await mkdtemp(path.join(os.tmpdir(), "orvy-editor-"));
    video = path.join(root, "Boat.mp4");
    await run("ffmpeg", [
      "-hide_banner", "-loglevel", "error", "-y",
      "-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25:duration=60",
      "-f", "lavfi", "-i", "sine=frequency=220:duration=60",
      "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", video,
    ]);
    await mkdir(path.join(root, "work", "clips"), { recursive: true });
    ({ app, context, page, problems } = await openAsReturningUser(root, { ORVY_OUTPUT_DIR: path.join(root, "out") }, ["--test-drops"], { settings: { make_ahead: false }, greeting: false }));
    hash = (await invoke("probe_video", { path: video })).file_hash;
    assert.match(hash, /^[0-9a-f]{32}$/);
    await writeFile(path.join(root, "work", "clips", `${hash}.json`), JSON.stringify(clipList(hash, video)));
  });

  after(async () => {
    await context?.close();
    if (app) await stopApp(app.child);
    if (root) await rm(root, { recursive: true, force: true });
  });

  test("the editor opens beside the clips and dragging the handles trims the clip on disk", async () => {
    await page.getByRole("main").getByRole("button", { name: "Drop a video" }).waitFor();
    await invoke("host:test_drop", { paths: [video] });
    const keepStep = page.getByRole("navigation", { name: "Steps" }).getByRole("button", { name: /Keep/ });
    await keepStep.waitFor({ timeout: 60_000 });
    await keepStep.click();
    const keep = page.getByRole("region", { name: "Keep" });
    await keep.getByText(/^Clip 1 of 2 · /).waitFor({ timeout: 60_000 });
    await page.keyboard.press("e");
    await editor().getByRole("heading", { name: "Edit We almost gave up twice" }).waitFor();

    // The window runs 20 s either side of the found span: 0 to 50 s.
    await dragTo("Where the clip ends", 25, 0, 50);
    const trimmed = await listOnDisk((l) => Math.abs(l.clips[0].endS - 25) <= 0.3, "the end near 25 s");
    assert.equal(trimmed.clips[0].startS, 10);
    await dragTo("Where the clip starts", 12, 0, 50);
    const both = await listOnDisk((l) => Math.abs(l.clips[0].startS - 12) <= 0.3, "the start near 12 s");
    assert.equal(both.clips[0].endS, trimmed.clips[0].endS);
    // Dragging the start past end − 3 s stops there.
    await dragTo("Where the clip starts", 40, 0, 50);
    const squeezed = await listOnDisk((l) => l.clips[0].startS > 20, "the start pushed against the end");
    assert.ok(Math.abs(squeezed.clips[0].endS - squeezed.clips[0].startS - 3) < 0.011, JSON.stringify(squeezed.clips[0]));
    await editor().getByRole("button", { name: "Reset" }).click();
    await listOnDisk((l) => l.clips[0].startS === 10 && l.clips[0].endS === 30, "the clip back as found");
    // The tab row has room for its tabs: no scroll bar shows beside or under them.
    const tabs = await editor().locator(".editor-tabs .tab-row").evaluate((row) => ({
      down: row.scrollHeight - row.clientHeight,
      across: row.scrollWidth - row.clientWidth,
    }));
    assert.deepEqual(tabs, { down: 0, across: 0 }, "the editor's tab row overflows its box");
    // The clip's line over its opening takes two lines in the narrow 9:16
    // card. Each line's white box reaches past its letters, over the foot of
    // the line above; the letters must lie over every box, as in the made
    // file, so the foot of the upper line is its own letters, not the box below.
    const hook = page.getByTestId("preview-hook").first();
    await hook.waitFor();
    const feet = await hook.evaluate((el) =>
      [...el.querySelectorAll(".styled-hook-ink")].map((ink) => {
        const r = ink.getBoundingClientRect();
        const top = document.elementFromPoint(r.left + r.width / 2, r.bottom - 1);
        return { line: ink.textContent, onTop: !!top && ink.contains(top), seen: top?.className ?? null };
      }),
    );
    assert.ok(feet.length >= 2, `the line is meant to wrap in the narrow card: ${JSON.stringify(feet)}`);
    for (const foot of feet.slice(0, -1)) assert.ok(foot.onTop, `the box below covers the foot of “${foot.line}”: ${JSON.stringify(feet)}`);
    await shoot("editor-01-side");
  });

  test("pressing a word cuts it from the clip", async () => {
    await editor().getByRole("tab", { name: /Words/ }).click();
    await editor().getByRole("button", { name: "boat.", exact: true }).click();
    const list = await listOnDisk((l) => (l.clips[0].cutWords ?? []).length === 1, "one cut word");
    const boat = WORDS.find((w) => w[2] === "boat.");
    assert.deepEqual(list.clips[0].cutWords, [[boat[0], boat[1]]]);
    await editor().getByText(/^1 word cut$|filler word/).first().waitFor();
  });

  test("with the whole picture in 9:16, the clip's preview fills its frame around the picture", async () => {
    await editor().getByRole("tab", { name: /^Reframe/ }).click();
    const follows = editor().getByRole("group", { name: "What the frame follows" });
    await follows.getByRole("button", { name: "Whole picture" }).click();
    await follows.getByRole("button", { name: "Whole picture", pressed: true }).waitFor();
    // Beside the editor, the clip plays in the middle of the row of clips.
    const preview = page.getByRole("group", { name: "Clip: We almost gave up twice" });
    const fill = preview.getByTestId("preview-fill");
    await fill.waitFor();
    const box = (r) => ({ left: r.x, top: r.y, right: r.x + r.width, bottom: r.y + r.height, width: r.width, height: r.height });
    const frame = box(await preview.boundingBox());
    const around = box(await fill.boundingBox());
    assert.ok(Math.abs(frame.width / frame.height - 9 / 16) < 0.01, `the frame is ${frame.width}×${frame.height}`);
    for (const [side, outward] of [["left", -1], ["top", -1], ["right", 1], ["bottom", 1]])
      assert.ok((around[side] - frame[side]) * outward >= -0.5, `the blurred copy leaves the frame's ${side} bare: ${JSON.stringify({ frame, around })}`);
    await shoot("editor-01b-whole-picture");
    await follows.getByRole("button", { name: "Follow the speaker" }).click();
    await follows.getByRole("button", { name: "Follow the speaker", pressed: true }).waitFor();
  });

  test("typing in the line's field presses no key; Escape closes the sheet", async () => {
    await editor().getByRole("tab", { name: /Hook/ }).click();
    const field = editor().getByPlaceholder("Write a line for this clip");
    await field.click();
    await field.press("End");
    await field.press("e");
    await field.press("Escape");
    await page.waitForFunction((el) => el.value === "We almost gave up twice", await field.elementHandle());
    await editor().waitFor();
    await field.evaluate((el) => el.blur());
    await page.keyboard.press("Escape");
    await editor().waitFor({ state: "detached" });
  });

  test("the full editor pages on with the arrow keys and Escape goes back", async () => {
    const keep = page.getByRole("region", { name: "Keep" });
    await keep.getByRole("button", { name: "Full editor" }).click();
    const full = page.getByRole("region", { name: "Clip editor" });
    await full.getByText("Clip 1 of 2").waitFor();
    await full.getByRole("button", { name: "Kept ✓" }).or(full.getByRole("button", { name: "Keep this clip" })).first().waitFor();
    await shoot("editor-02-page");
    await page.keyboard.press("ArrowRight");
    await full.getByText("Clip 2 of 2").waitFor();
    await full.getByRole("heading", { name: "The second moment" }).waitFor();
    await page.keyboard.press("Escape");
    await full.waitFor({ state: "detached" });
    assert.deepEqual(problems, []);
  });
});
