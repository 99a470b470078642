// Featuring someone, the way a user does it, in headless Chromium against the
// real `orvy-app --headless` and the real worker. The video is made from
// photographs of two real people that Debian's opencv-doc package ships, in
// shots of three seconds: the footballer, the man with the ball, nobody, the
// footballer again and the man again. The user looks for people, names the
// footballer (the name survives a reload), ticks him, unticks an appearance in
// the find sheet (the answer is stored) and makes a highlight of only him;
// every moment of that cut lies where he is on screen. Screenshots of each
// step go to build/screenshots.
//
//   ORVY_APP=/path/to/orvy-app node --test e2e/people.test.mjs

import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { access, mkdtemp, rm } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { promisify } from "node:util";
import { after, before, describe, test } from "node:test";
import { APP, invokeIn, openAsReturningUser, shootSettled, stopApp, waitForReturningUser } from "./support/app.mjs";

const PHOTOS = "/usr/share/doc/opencv-doc/examples/data";
// The worker's own pace on a loaded machine decides how long a step takes;
// every wait below waits for the thing it checks.
const LONG = 15 * 60_000;
const SHOT_S = 3;
// The video's layout: what each shot shows.
const LAYOUT = ["footballer", "man", "nobody", "footballer", "man"];
const shotsOf = (who) => LAYOUT.flatMap((w, i) => (w === who ? [[i * SHOT_S, (i + 1) * SHOT_S]] : []));
const shotAt = (t) => LAYOUT[Math.min(LAYOUT.length - 1, Math.floor(t / SHOT_S))];

/** Five shots, each panning a 16:9 window over its picture; the empty one is a plain gradient. */
async function makeVideo(out) {
  const footballer = path.join(PHOTOS, "messi5.jpg");
  const man = path.join(PHOTOS, "basketball1.png");
  const s = SHOT_S;
  const inputs = [footballer, man, null, footballer, man].flatMap((photo) =>
    photo
      ? ["-loop", "1", "-framerate", "25", "-t", String(s), "-i", photo]
      : ["-f", "lavfi", "-t", String(s), "-i", "gradients=size=640x360:rate=25:speed=0.02:c0=0x20344a:c1=0x4a6a7a"],
  );
  const graph = [
    `[0:v]crop=480:270:'60*t/${s}':'60*t/${s}',scale=640:360,setsar=1,format=yuv420p[s0]`,
    `[1:v]crop=384:216:'40*t/${s}':'20+30*t/${s}',scale=640:360,setsar=1,format=yuv420p[s1]`,
    `[2:v]scale=640:360,setsar=1,format=yuv420p[s2]`,
    `[3:v]crop=480:270:'60-60*t/${s}':'40',scale=640:360,setsar=1,format=yuv420p[s3]`,
    `[4:v]crop=384:216:'40-40*t/${s}':'50',scale=640:360,setsar=1,format=yuv420p[s4]`,
    "[s0][s1][s2][s3][s4]concat=n=5:v=1:a=0[v]",
  ].join(";");
  await promisify(execFile)("ffmpeg", [
    "-hide_banner", "-loglevel", "error", "-y",
    ...inputs,
    "-f", "lavfi", "-i", `sine=frequency=300:duration=${LAYOUT.length * s}`,
    "-filter_complex", graph, "-map", "[v]", "-map", "5:a",
    "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-shortest", out,
  ]);
}

if (!APP) {
  test("featuring someone", { skip: "ORVY_APP is not set: point it at the orvy-app binary to run the browser tests" });
}

if (APP) describe("featuring someone", { timeout: 40 * 60_000 }, () => {
  let root;
  let app;
  let context;
  let page;
  let video;
  let hash;
  let footballer; // the row of the footballer in the first shot: {name, tS, thumb}
  let targetId;
  let problems = [];

  const shoot = (name) => shootSettled(page, name);
  const invoke = (cmd, args) => invokeIn(page, cmd, args);
  const setup = () => page.getByRole("region", { name: "Set up" });
  const sentence = () => setup().locator(".setup-sentence");
  const castDrawer = () => page.getByRole("group", { name: "Who is it about?" });
  const openCast = async () => {
    if (await castDrawer().count()) return;
    await sentence().getByRole("button").nth(2).click();
    await castDrawer().waitFor();
  };

  before(async () => {
    await access(path.join(PHOTOS, "messi5.jpg"));
    root = await mkdtemp(path.join(os.tmpdir(), "orvy-people-"));
    video = path.join(root, "Two players.mp4");
    await makeVideo(video);
    ({ app, context, page, problems } = await openAsReturningUser(root, { ORVY_OUTPUT_DIR: path.join(root, "out") }, ["--test-drops"]));
  });

  after(async () => {
    await context?.close();
    if (app) await stopApp(app.child);
    if (root) await rm(root, { recursive: true, force: true });
  });

  test("the video opens on Set up, whose sentence features anyone", async () => {
    await invoke("host:test_drop", { paths: [video] });
    await setup().waitFor({ timeout: 60_000 });
    // Its preparation ends before anything else asks for the worker.
    await page.locator(".setup-frame").waitFor({ timeout: LONG });
    await page.getByRole("status").filter({ hasText: "Getting the video ready" }).waitFor({ state: "detached", timeout: LONG });
    hash = (await invoke("library", {})).find((e) => e.file_name === "Two players.mp4").file_hash;
    await sentence().filter({ hasText: /, featuring anyone, and make / }).waitFor();
  });

  test("looking for people and animals runs in the background and finds both people, with their pictures", async () => {
    await openCast();
    const look = castDrawer().getByRole("button", { name: "Look for people and animals" });
    assert.equal(await look.getAttribute("title"), "Takes a few minutes, in the background");
    await shoot("people-01-cast-drawer");
    await look.click();
    await castDrawer().getByRole("status").filter({ hasText: /^Looking · \d+%$/ }).waitFor();
    await shoot("people-02-looking");
    await castDrawer().getByRole("status").waitFor({ state: "detached", timeout: LONG });
    assert.deepEqual(await invoke("people_scan", { fileHash: hash }), { state: "done", scanned: 1 });
    const list = castDrawer().getByRole("list", { name: "Found in the video" });
    await list.waitFor();
    // Every row shows the worker's own picture of whom it found.
    const rows = await list.getByRole("listitem").evaluateAll((items) =>
      items.map((li) => ({
        name: li.getAttribute("aria-label"),
        picture: li.querySelector("img.person-thumb")?.getAttribute("src") ?? "",
        loaded: li.querySelector("img.person-thumb")?.naturalWidth ?? 0,
      })),
    );
    assert.ok(rows.length >= 2, `rows: ${JSON.stringify(rows.map((r) => r.name))}`);
    for (const row of rows) {
      assert.match(row.picture, /^data:image\/jpeg;base64,/, row.name);
      assert.ok(row.loaded > 0, `${row.name}'s picture shows`);
    }
    // Both people are among them: the gallery's rows lie in shots of each.
    const gallery = await invoke("people_gallery", { fileHash: hash, limit: 24 });
    const seen = new Set(gallery.map((g) => shotAt(g.t_s)));
    assert.ok(seen.has("footballer") && seen.has("man"), `found in shots of ${[...seen]}`);
    const inEmpty = gallery.filter((g) => shotAt(g.t_s) === "nobody").map(({ thumb, ...g }) => g);
    assert.deepEqual(inEmpty, [], "nobody is found in the empty shot");
    // The footballer of the first shot, seen longest there.
    const first = gallery.filter((g) => shotAt(g.t_s) === "footballer" && g.t_s < SHOT_S).sort((a, b) => b.seconds - a.seconds)[0];
    assert.ok(first, "the footballer of the first shot is listed");
    const clock = (t) => `${Math.floor(Math.round(t) / 60)}:${String(Math.round(t) % 60).padStart(2, "0")}`;
    footballer = { name: `The person at ${clock(first.t_s)}`, tS: first.t_s, thumb: first.thumb };
    assert.ok(rows.some((r) => r.name === footballer.name), `${footballer.name} is among ${rows.map((r) => r.name)}`);
    await shoot("people-03-found");
  });

  test("a name given to someone survives a reload", async () => {
    // Two tracks can round to the same automatic name; his row is the one with his picture.
    const row = castDrawer()
      .getByRole("listitem", { name: footballer.name })
      .filter({ has: page.locator(`img.person-thumb[src="${footballer.thumb}"]`) });
    await row.getByRole("button", { name: footballer.name }).click();
    const field = row.getByRole("textbox", { name: `Name for ${footballer.name}` });
    await field.fill("Leo");
    await field.press("Enter");
    await castDrawer().getByRole("listitem", { name: "Leo" }).waitFor();

    await page.reload({ waitUntil: "load" });
    await waitForReturningUser(page);
    await page.getByRole("main").getByRole("article", { name: "Two players" }).click();
    await setup().waitFor({ timeout: 60_000 });
    await openCast();
    await castDrawer().getByRole("listitem", { name: "Leo" }).waitFor({ timeout: 30_000 });
  });

  test("Show plays the video from where he is", async () => {
    // The first place the preview is set to. (Read when it is set: read at the
    // "seeked" event, the playing video has already moved on a busy machine.)
    await page.evaluate(() => {
      window.__firstSeek = null;
      const time = Object.getOwnPropertyDescriptor(HTMLMediaElement.prototype, "currentTime");
      Object.defineProperty(HTMLMediaElement.prototype, "currentTime", {
        configurable: true,
        get: time.get,
        set(t) {
          window.__firstSeek ??= t;
          time.set.call(this, t);
        },
      });
    });
    await castDrawer().getByRole("listitem", { name: "Leo" }).getByRole("button", { name: "Show" }).click();
    await page.getByRole("button", { name: /^Hide the video · / }).waitFor();
    await page.waitForFunction(() => window.__firstSeek !== null, null, { timeout: 60_000 });
    const at = await page.evaluate(() => window.__firstSeek);
    assert.ok(Math.abs(at - footballer.tS) < 0.1, `the video starts at ${at} s, he is there at ${footballer.tS} s`);
    await page.locator(".setup-preview video").click();
    await page.getByRole("button", { name: "Preview the video" }).waitFor();
    await openCast();
  });

  test("ticking him features him, and his other appearances are looked for", async () => {
    const row = castDrawer().getByRole("listitem", { name: "Leo" });
    const tick = row.getByRole("checkbox", { name: "Feature Leo" });
    await tick.click();
    await tick.and(page.locator('[aria-checked="true"]')).waitFor();
    // The first round of his appearances is looked for, then he can be checked.
    await row.getByRole("button", { name: "Check" }).waitFor({ timeout: LONG });
    await sentence().filter({ hasText: /, featuring Leo, and make / }).waitFor();
    const targets = await invoke("targets", { fileHash: hash });
    assert.equal(targets.length, 1);
    targetId = targets[0].id;
    assert.ok(targets[0].ready, "his pick is tied to his track");
    // He comes first, picked; How much and Arrow are offered.
    const names = await castDrawer().getByRole("listitem").evaluateAll((items) => items.map((li) => li.getAttribute("aria-label")));
    assert.equal(names[0], "Leo");
    await castDrawer().getByRole("button", { name: "Only them" }).waitFor();
    await castDrawer().getByRole("button", { name: "Over them" }).waitFor();
    // Found by his look, his second shot comes ticked and joins him: it is no
    // longer listed as someone else. (Whether the other man's rows stay depends
    // on where the scan's best picture of him falls: one taken right at a cut
    // lies within the half second around a picked span, and is not listed.)
    const [, again] = shotsOf("footballer");
    const inAgain = (t) => t >= again[0] && t < again[1];
    const found = await invoke("target_matches", { targetId });
    assert.ok(found.some((m) => m.verdict === "yes" && inAgain(m.t_s)), `matches: ${JSON.stringify(found.map((m) => [m.t_s, m.verdict]))}`);
    const gallery = await invoke("people_gallery", { fileHash: hash, limit: 24 });
    const hisAgain = gallery.filter((g) => inAgain(g.t_s)).map((g) => g.thumb);
    const theMan = gallery.filter((g) => shotAt(g.t_s) === "man").map((g) => g.thumb);
    assert.ok(hisAgain.length >= 1 && theMan.length >= 1);
    await page.waitForFunction(
      (his) => {
        const pictures = [...document.querySelectorAll('[aria-label="Found in the video"] > li')]
          .filter((li) => li.getAttribute("aria-label") !== "Leo")
          .map((li) => li.querySelector("img.person-thumb")?.getAttribute("src"));
        return pictures.every((p) => !his.includes(p));
      },
      hisAgain,
      { timeout: 30_000, polling: 200 },
    );
    await shoot("people-04-picked");
  });

  test("the find sheet shows his appearances; unticking one is stored", async () => {
    await castDrawer().getByRole("listitem", { name: "Leo" }).getByRole("button", { name: "Check" }).click();
    const sheet = page.getByRole("dialog", { name: "Find them" });
    await sheet.waitFor();
    await sheet.getByText("Untick any that aren't the person.").waitFor();
    const found = sheet.getByRole("checkbox");
    await found.first().waitFor({ timeout: LONG });
    const matches = await invoke("target_matches", { targetId });
    assert.ok(matches.length >= 1, "his other appearances were found");
    // The sheet lists them all once the last has come, and no more.
    await found.nth(matches.length - 1).waitFor({ timeout: LONG });
    assert.equal(await found.count(), matches.length);
    // The best match is the footballer again, in the fourth shot.
    assert.equal(shotAt(matches[0].t_s), "footballer", `best match at ${matches[0].t_s} s`);
    await shoot("people-05-find-sheet");

    // Untick an appearance: one of the other man when Orvy ticked one, else his last.
    const ticked = matches.filter((m) => m.verdict === "yes");
    assert.ok(ticked.length >= 1, "some appearances are ticked");
    const wrong = ticked.find((m) => shotAt(m.t_s) !== "footballer") ?? ticked[ticked.length - 1];
    const index = matches.indexOf(wrong);
    await found.nth(index).click();
    await found.nth(index).and(page.locator('[aria-checked="false"]')).waitFor();
    await page.waitForFunction(
      async ([id, matchId]) => (await window.__ORVY_IPC__.invoke("target_matches", { targetId: id })).find((m) => m.id === matchId)?.verdict === "no",
      [targetId, wrong.id],
      { timeout: 30_000, polling: 200 },
    );
    await shoot("people-06-unticked");
    await sheet.getByRole("button", { name: "Done" }).click();
    await sheet.waitFor({ state: "detached" });
  });

  test("a highlight of only him has its moments where he is on screen", async () => {
    await openCast();
    await castDrawer().getByRole("button", { name: "Only them" }).click();
    await castDrawer().getByRole("button", { name: "Only them" }).and(page.locator('[aria-pressed="true"]')).waitFor();
    await shoot("people-07-only-them");
    // No stills: only the highlight is made.
    await sentence().getByRole("button", { name: /stills$/ }).click();
    await page.getByRole("group", { name: "Stills" }).getByRole("button", { name: "No", exact: true }).click();
    await sentence().filter({ hasText: /featuring Leo,/ }).waitFor();
    await setup().getByRole("button", { name: "Find the moments" }).click();
    await page.getByRole("region", { name: "Making the highlight" }).waitFor({ timeout: 60_000 });
    await page.getByRole("region", { name: "Making the highlight" }).waitFor({ state: "detached", timeout: LONG });
    assert.equal(await page.getByRole("region", { name: "That did not work" }).count(), 0, "the run failed");

    const results = await invoke("results", { fileHash: hash, runId: null });
    assert.equal(results.featuring?.mode, "only");
    assert.equal(results.featuring?.targets, 1);
    const kept = (results.cut_clips ?? []).filter((m) => m.in_video);
    assert.ok(kept.length >= 1, `moments: ${JSON.stringify(results.cut_clips)}`);
    const his = shotsOf("footballer");
    const inside = (t) => his.some(([from, to]) => t >= from - 0.25 && t <= to + 0.25);
    for (const m of kept) {
      assert.ok(inside(m.start_s) && inside(m.end_s) && shotAt((m.start_s + m.end_s) / 2) === "footballer", `moment ${m.start_s}–${m.end_s} s`);
    }
    assert.deepEqual(problems, []);
  });
});
