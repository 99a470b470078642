// Posts made clips the way a user does, in headless Chromium against the real
// `orvy-app --headless`, the real worker and a loopback stand-in of the
// platforms (LinkedIn's REST API and the Graph API with Facebook's upload
// host, all on one port). Two clips are found and made with the clip
// commands; in Post the first gets a caption, its own words for LinkedIn,
// two connected destinations and a cover frame, and is posted: the stand-in
// must receive exactly the words shown and the clip's bytes. A post is
// deleted, the page reloaded, and the post view and the library still show
// what went out; then Facebook fails while LinkedIn posts, and the notice
// says so. The sign-ins live in a private Secret Service started for the
// app alone. Screenshots, light and dark, go to build/screenshots.
//
//   ORVY_APP=/path/to/orvy-app node --test e2e/post.test.mjs

import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { randomBytes } from "node:crypto";
import { mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { promisify } from "node:util";
import { after, before, describe, test } from "node:test";
import { APP, SIZES, invokeIn, openAsReturningUser, shootSettled, stopApp, waitForReturningUser } from "./support/app.mjs";

const LONG = 15 * 60_000;
const LINKEDIN_TOKEN = `li-${randomBytes(9).toString("hex")}`;
const FACEBOOK_TOKEN = `fb-${randomBytes(9).toString("hex")}`;
const FAR = Date.now() + 30 * 86_400_000;

if (!APP) {
  test("posting clips", { skip: "ORVY_APP is not set: point it at the orvy-app binary to run the browser tests" });
}

/** One server standing in for LinkedIn and Facebook: it records what it is sent and answers as they do. */
function platforms() {
  const seen = { linkedinPosts: [], linkedinBytes: [], facebookFinish: [], facebookBytes: [], deletes: [], refused: [] };
  const state = { failFacebook: false, reels: 554, videos: 0, shares: 7000 };
  const server = http.createServer((request, response) => {
    const chunks = [];
    request.on("data", (c) => chunks.push(c));
    request.on("end", () => {
      const body = Buffer.concat(chunks);
      const url = new URL(request.url, "http://127.0.0.1");
      const json = (status, value, headers = {}) => response.writeHead(status, { "Content-Type": "application/json", ...headers }).end(JSON.stringify(value));
      const origin = `http://127.0.0.1:${server.address().port}`;
      const form = () => Object.fromEntries(new URLSearchParams(body.toString("utf8")));
      const bearer = request.headers.authorization === `Bearer ${LINKEDIN_TOKEN}`;
      // LinkedIn.
      if (url.pathname === "/rest/videos" && request.method === "POST" && bearer) {
        const sent = JSON.parse(body.toString("utf8"));
        if (url.searchParams.get("action") === "initializeUpload") {
          const id = `urn:li:video:V${++state.videos}`;
          const size = sent.initializeUploadRequest.fileSizeBytes;
          return json(200, { value: { video: id, uploadToken: "t", uploadInstructions: [{ uploadUrl: `${origin}/li-upload/${state.videos}`, firstByte: 0, lastByte: size - 1 }] } });
        }
        return json(200, {});
      }
      if (url.pathname.startsWith("/li-upload/") && request.method === "PUT") {
        seen.linkedinBytes.push(body);
        return response.writeHead(200, { etag: `"part-${url.pathname.slice(11)}"` }).end();
      }
      if (url.pathname.startsWith("/rest/videos/") && request.method === "GET" && bearer) return json(200, { status: "AVAILABLE" });
      if (url.pathname === "/rest/posts" && request.method === "POST" && bearer) {
        seen.linkedinPosts.push(JSON.parse(body.toString("utf8")));
        return response.writeHead(201, { "x-restli-id": `urn:li:share:${++state.shares}` }).end();
      }
      if (url.pathname.startsWith("/rest/posts/") && request.method === "DELETE" && bearer) {
        seen.deletes.push(decodeURIComponent(url.pathname.slice(12)));
        return response.writeHead(204).end();
      }
      // Facebook: the Graph API and the resumable-upload host.
      if (url.pathname === "/v25.0/104/video_reels" && request.method === "POST") {
        const f = form();
        if (f.access_token !== FACEBOOK_TOKEN) return json(401, { error: { message: "Invalid token", code: 190 } });
        if (f.upload_phase === "start") {
          if (state.failFacebook) return json(400, { error: { message: "The Page can't post Reels right now", code: 100 } });
          return json(200, { video_id: String(++state.reels) });
        }
        seen.facebookFinish.push(f);
        return json(200, { success: true });
      }
      if (url.pathname.startsWith("/video-upload/v25.0/") && request.method === "POST" && request.headers.authorization === `OAuth ${FACEBOOK_TOKEN}`) {
        seen.facebookBytes.push(body);
        return json(200, { success: true });
      }
      if (/^\/v25\.0\/\d+$/.test(url.pathname) && request.method === "GET") return json(200, { status: { video_status: "ready" } });
      seen.refused.push(`${request.method} ${request.url}`);
      response.writeHead(404).end();
    });
  });
  return { server, seen, state };
}

if (APP) describe("posting clips", { timeout: 40 * 60_000 }, () => {
  let root;
  let app;
  let context;
  let page;
  let video;
  let hash;
  let fake;
  let clips;
  let problems = [];

  const invoke = (cmd, args) => invokeIn(page, cmd, args);
  // Pictures are taken once step changes, theme changes and entrances have ended.
  const shoot = (name) => shootSettled(page, name, { entrances: true });
  const details = () => page.getByRole("region", { name: "Details" });
  const tab = (name) => details().getByRole("tab", { name: new RegExp(`^${name}`) }).click();
  const listNow = async () => (await invoke("clips", { fileHash: hash })).clips;
  const recordSays = async (check, what) => {
    const end = Date.now() + 30_000;
    for (;;) {
      const list = await listNow();
      if (check(list)) return list;
      if (Date.now() > end) throw new Error(`the clip list never showed ${what}: ${JSON.stringify(list.map((c) => c.post))}`);
      await page.waitForTimeout(100);
    }
  };

  /**
   * At every window size, the last row of the details, brought into view as
   * a user scrolls to it, lies above the footer with nothing over it.
   */
  async function lastRowAboveFooter() {
    const before = page.viewportSize();
    for (const size of SIZES) {
      await page.setViewportSize(size);
      await page.waitForFunction((h) => window.innerHeight === h, size.height);
      const seen = await details().evaluate((box) => {
        const rows = [...box.querySelectorAll(".post-tab *")].filter((el) => el.children.length === 0 && el.getClientRects().length > 0);
        const last = rows.at(-1);
        last.scrollIntoView({ block: "end" });
        const r = last.getBoundingClientRect();
        const foot = document.querySelector(".post-foot").getBoundingClientRect();
        const hit = document.elementFromPoint(r.left + Math.min(8, r.width / 2), r.bottom - 2);
        return { row: last.textContent.trim().slice(0, 40), bottom: r.bottom, footTop: foot.top, onTop: !!hit && last.contains(hit), seen: hit?.className ?? null };
      });
      assert.ok(seen.bottom <= seen.footTop && seen.onTop, `at ${size.width}×${size.height} the details' last row is under the footer: ${JSON.stringify(seen)}`);
    }
    await page.setViewportSize(before);
  }

  /** Chooses exactly Facebook and LinkedIn on the current clip's Where tab. */
  async function chooseFacebookAndLinkedIn() {
    await tab("Where");
    for (const name of ["TikTok", "Shorts", "Reels", "Facebook", "LinkedIn"]) {
      const card = details().locator(".where-card").filter({ hasText: new RegExp(`^${name === "TikTok" ? "TikTok" : name}`) });
      const want = name === "Facebook" || name === "LinkedIn";
      if ((await card.getAttribute("aria-pressed")) !== String(want)) {
        await card.click();
        await page.waitForFunction(([n, w]) => [...document.querySelectorAll(".where-card")].find((c) => c.textContent.startsWith(n))?.getAttribute("aria-pressed") === String(w), [name, want]);
      }
    }
  }

  before(async () => {
    root = await mkdtemp(path.join(os.tmpdir(), "orvy-post-"));
    fake = platforms();
    await new Promise((resolve) => fake.server.listen(0, "127.0.0.1", resolve));

    // Two minutes of speech under a moving picture, so the worker finds clips in it.
    const run = promisify(execFile);
    const speech = path.join(root, "speech.wav");
    await run("espeak-ng", ["-w", speech, "Hello there. Today we walk along the river and look at the boats in the harbour. Then we stop for coffee, and talk about the weather, the trains and the long way home."]);
    video = path.join(root, "Harbour walk.mp4");
    await run("ffmpeg", [
      "-hide_banner", "-loglevel", "error", "-y",
      "-f", "lavfi", "-i", "testsrc2=s=640x360:r=25:d=120",
      "-stream_loop", "-1", "-i", speech,
      "-af", "apad=pad_dur=1.5", "-t", "120",
      "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", video,
    ]);

    // The app runs in a private D-Bus session whose Secret Service holds a
    // LinkedIn and a Facebook sign-in, written there before the app starts.
    const keyring = path.join(root, "keyring");
    const launcher = path.join(root, "with-sign-ins.sh");
    await writeFile(
      launcher,
      [
        "#!/bin/sh",
        "set -e",
        `export XDG_DATA_HOME='${keyring}' XDG_RUNTIME_DIR='${keyring}/run'`,
        'mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"',
        'eval "$(printf %s "$ORVY_TEST_KEYRING_PASSWORD" | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)"',
        'eval "$(gnome-keyring-daemon --start --components=secrets 2>/dev/null)"',
        'printf %s "$ORVY_TEST_LINKEDIN" | secret-tool store --label="LinkedIn sign-in" service app.orvy.desktop account linkedin-sign-in',
        'printf %s "$ORVY_TEST_FACEBOOK" | secret-tool store --label="Facebook sign-in" service app.orvy.desktop account facebook-sign-in',
        "unset ORVY_TEST_LINKEDIN ORVY_TEST_FACEBOOK ORVY_TEST_KEYRING_PASSWORD",
        'exec "$@"',
        "",
      ].join("\n"),
      { mode: 0o755 },
    );
    // A returning user, past the onboarding.
    ({ app, context, page, problems } = await openAsReturningUser(
      root,
      {
        ORVY_OUTPUT_DIR: path.join(root, "out"),
        ORVY_TEST_KEYRING_PASSWORD: randomBytes(18).toString("base64"),
        ORVY_TEST_LINKEDIN: JSON.stringify({ accessToken: LINKEDIN_TOKEN, expiresAt: FAR, memberId: "ada", name: "Ada Lovelace" }),
        ORVY_TEST_FACEBOOK: JSON.stringify({ accessToken: FACEBOOK_TOKEN, expiresAt: FAR, memberId: "104", name: "Harbour Films" }),
      },
      [`--test-platform-url=http://127.0.0.1:${fake.server.address().port}`, "--test-drops"],
      { launcher: ["dbus-run-session", "--", launcher], colorScheme: "light" },
    ));
  });

  after(async () => {
    await context?.close();
    if (app) await stopApp(app.child);
    fake?.server.close();
    if (root) await rm(root, { recursive: true, force: true });
  });

  test("the page knows the connections by name, never by token", async () => {
    const connections = await invoke("social_connections", {});
    assert.deepEqual(
      connections.map((c) => [c.platform, c.name]),
      [
        ["linkedin", "Ada Lovelace"],
        ["facebook", "Harbour Films"],
      ],
    );
    const seen = JSON.stringify(connections) + (await page.content());
    assert.ok(!seen.includes(LINKEDIN_TOKEN) && !seen.includes(FACEBOOK_TOKEN));
  });

  test("two clips are found, kept and made with the clip commands", { timeout: LONG * 2 }, async () => {
    const found = await page.evaluate((p) => window.__ORVY_IPC__.invoke("find_clips", { paths: [p], ask: { count: 2, length: "30s" } }), video);
    assert.equal(found.ok, true, JSON.stringify(found));
    hash = (await invoke("probe_video", { path: video })).file_hash;
    clips = await listNow();
    assert.ok(clips.length >= 2, JSON.stringify(clips));
    for (const c of clips.slice(0, 2)) await invoke("edit_clip", { fileHash: hash, startS: c.startS, endS: c.endS, edit: { kept: true } });
    const saved = await page.evaluate(([p, h]) => window.__ORVY_IPC__.invoke("save_clips", { paths: [p], ranks: [1, 2], format: "9:16", captions: null, fileHash: h, kit: null }), [video, hash]);
    assert.equal(saved.ok, true, JSON.stringify(saved));
    clips = (await listNow()).slice(0, 2);
    for (const c of clips) assert.ok(c.saved?.path, JSON.stringify(c));
  });

  test("Post opens on the made clips", async () => {
    await invoke("host:test_drop", { paths: [video] });
    const post = page.getByRole("navigation", { name: "Steps" }).getByRole("button", { name: /Post$/ });
    await post.waitFor({ timeout: 60_000 });
    await page.waitForFunction(() => [...document.querySelectorAll(".step")].find((b) => b.textContent.endsWith("Post"))?.disabled === false, null, { timeout: 60_000 });
    await post.click();
    await details().waitFor({ timeout: 30_000 });
    await page.getByText("Clip 1 of 2").waitFor();
    await page.getByRole("button", { name: "Post 0 clips" }).waitFor();
    await shoot("post-01-opened");
    // The footer says where to look, and its word Where takes you there.
    const foot = page.locator(".post-foot");
    await foot.filter({ hasText: "Nothing can post yet. Check Where, or connect a platform." }).waitFor();
    await foot.getByRole("button", { name: "Where", exact: true }).click();
    await details().getByRole("tab", { name: /^Where/, selected: true }).waitFor();
  });

  const caption = "Boats in the harbour today #river";
  const linkedinWords = "A calm walk by the water, with boats and coffee. #harbour";

  test("a caption, LinkedIn's own words, two destinations and a cover frame", async () => {
    await chooseFacebookAndLinkedIn();
    await shoot("post-02-where");
    await tab("Caption");
    const box = details().getByRole("textbox", { name: "Caption for this clip" });
    await box.fill(caption);
    await box.press("Tab");
    await recordSays((l) => l[0].post?.text?.all === caption, "the caption");
    // The tightest limit of the two is Facebook's description.
    await details().getByText(`${caption.length} / 2200 · Facebook description`).waitFor();
    await details().getByRole("button", { name: "LinkedIn", exact: true }).click();
    const own = details().getByRole("textbox", { name: "LinkedIn · Post" });
    await own.fill(linkedinWords);
    await own.press("Tab");
    await details().getByRole("button", { name: "● LinkedIn (customised)" }).waitFor();
    await recordSays((l) => l[0].post?.text?.linkedin === linkedinWords, "LinkedIn's words");
    await lastRowAboveFooter();
    await shoot("post-03-caption");

    await tab("Cover");
    await details().getByRole("button", { name: "Middle" }).click();
    const list = await recordSays((l) => typeof l[0].post?.coverS === "number", "the cover");
    const length = list[0].endS - list[0].startS;
    assert.equal(list[0].post.coverS, Math.round((length / 2) * 10) / 10);
    await details().getByText("Your pick").waitFor();
    await shoot("post-04-cover");
  });

  test("posting sends exactly the words shown and the clip's bytes", async () => {
    const bytes = await readFile(clips[0].saved.path);
    await page.getByRole("button", { name: "Post 1 clip" }).click();
    await page.getByRole("status").filter({ hasText: "Posted to Facebook and LinkedIn" }).waitFor({ timeout: 120_000 });
    assert.deepEqual(fake.seen.refused, []);
    assert.equal(fake.seen.linkedinPosts.length, 1);
    assert.equal(fake.seen.linkedinPosts[0].commentary, linkedinWords);
    assert.equal(fake.seen.facebookFinish.length, 1);
    assert.equal(fake.seen.facebookFinish[0].description, caption);
    assert.ok(fake.seen.linkedinBytes[0].equals(bytes), "LinkedIn got the clip's bytes");
    assert.ok(fake.seen.facebookBytes[0].equals(bytes), "Facebook got the clip's bytes");
    const list = await recordSays((l) => l[0].post?.posted?.facebook && l[0].post?.posted?.linkedin, "both marked posted");
    assert.deepEqual(list[0].post.to, ["facebook", "linkedin"]);
    await tab("Where");
    await details().locator('.dest-line[data-destination="linkedin"]').getByText(/✓ Posted/).waitFor();
    await shoot("post-05-posted");
  });

  test("a post is deleted, and the platform is told", async () => {
    const line = details().locator('.dest-line[data-destination="linkedin"]');
    await line.getByRole("button", { name: "Delete this post" }).click();
    await line.getByText("Deleted from LinkedIn.").waitFor();
    assert.deepEqual(fake.seen.deletes, ["urn:li:share:7001"]);
    const list = await recordSays((l) => l[0].post?.posted?.facebook && !l[0].post?.posted?.linkedin, "LinkedIn unmarked");
    assert.ok(list[0].post.posted.facebook);
  });

  test("after a reload the post view and the library still show what went out", async () => {
    await page.reload({ waitUntil: "load" });
    // A returning user is greeted first; the walk goes on once the greeting has gone.
    await waitForReturningUser(page);
    await invoke("host:test_drop", { paths: [video] });
    const post = page.getByRole("navigation", { name: "Steps" }).getByRole("button", { name: /Post$/ });
    await page.waitForFunction(() => [...document.querySelectorAll(".step")].find((b) => b.textContent.endsWith("Post"))?.disabled === false, null, { timeout: 60_000 });
    await post.click();
    await page.getByText(/Clip 1 of 2 · .* · Posted to 1 of 2/).waitFor({ timeout: 30_000 });
    await tab("Where");
    await details().locator('.dest-line[data-destination="facebook"]').getByText(/✓ Posted/).waitFor();

    await page.getByRole("navigation", { name: "Places" }).getByRole("button", { name: "Library" }).click();
    await page.getByText("Posted · Facebook Reels").first().waitFor({ timeout: 30_000 });
    await shoot("post-06-library");
  });

  test("one destination failing is told in the notice while the other posts", async () => {
    fake.state.failFacebook = true;
    // Posting from the library opens Post on the clip pressed.
    await page.locator(".library-card").filter({ hasText: "Posted · Facebook Reels" }).first().click();
    const viewer = page.getByRole("dialog");
    await viewer.getByRole("button", { name: "Post", exact: true }).click();
    await page.getByText("Clip 1 of 2").waitFor({ timeout: 30_000 });
    await page.keyboard.press("ArrowRight");
    await page.getByText("Clip 2 of 2").waitFor();
    await chooseFacebookAndLinkedIn();
    await recordSays((l) => JSON.stringify(l[1].post?.to) === '["facebook","linkedin"]', "the second clip's destinations");
    // The first clip's LinkedIn post was deleted, so it goes again with the second clip.
    await page.getByRole("button", { name: "Post 2 clips" }).click();
    const notice = page.getByRole("status").filter({ hasText: "Couldn't post to Facebook · posted to LinkedIn" });
    await notice.waitFor({ timeout: 120_000 });
    const list = await recordSays((l) => l[1].post?.posted?.linkedin && l[0].post?.posted?.linkedin, "LinkedIn marked posted");
    assert.equal(list[1].post.posted.facebook, undefined);
    const line = details().locator('.dest-line[data-destination="facebook"]');
    await line.getByText(/Facebook/).first().waitFor();
    await line.locator(".dest-text").filter({ hasText: /can't post Reels|Facebook/ }).waitFor();
    await line.locator('.dest-text.is-alarm').waitFor();
    // The neighbour's tag and the notice say all they have to say, however
    // narrow the window, and the page stays inside it.
    for (const size of SIZES) {
      await page.setViewportSize(size);
      await page.waitForFunction((w) => window.innerWidth === w, size.width);
      const cut = await page.evaluate(() =>
        [...document.querySelectorAll(".post-card-tag, .posting-indicator-text")]
          .filter((t) => t.scrollWidth > t.clientWidth + 1 || t.scrollHeight > t.clientHeight + 1)
          .map((t) => t.textContent),
      );
      assert.deepEqual(cut, [], `at ${size.width}×${size.height} these are cut off`);
      const wide = await page.evaluate(() => document.documentElement.scrollWidth);
      assert.ok(wide <= size.width, `at ${size.width}×${size.height} the page is ${wide} px wide`);
    }
    await page.setViewportSize({ width: 1440, height: 900 });
    assert.equal(await line.locator(".dest-text").getAttribute("class"), "dest-text is-alarm");
    await shoot("post-07-failed");
    assert.deepEqual(problems, []);
  });
});
