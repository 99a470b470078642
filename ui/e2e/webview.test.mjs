// The window's own web view (WebKitGTK) plays what users watch: a short cut
// is made by the real worker, then WebKitGTK, driven through its WebDriver
// under Xvfb against the headless app's address, plays the set-up preview of
// another video while the worker is still writing it (the growing preview),
// and opens the project's Made view, where the cut shows a picture at once
// and plays, whatever sound the web view grants.
// The WebDriver protocol is spoken over plain HTTP.
//
//   ORVY_APP=/path/to/orvy-app npm run e2e

import assert from "node:assert/strict";
import { execFile, spawn } from "node:child_process";
import { existsSync, statSync } from "node:fs";
import { mkdir, mkdtemp, readdir, rm, writeFile } from "node:fs/promises";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { promisify } from "node:util";
import { after, before, describe, test } from "node:test";
import { APP, SHOTS, startApp, stopApp, workerGroups } from "./support/app.mjs";

const DRIVER = process.env.ORVY_WEBKIT_DRIVER || "/usr/bin/WebKitWebDriver";
const BROWSER = ["/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser", "/usr/lib/aarch64-linux-gnu/webkit2gtk-4.1/MiniBrowser"].find(existsSync);
const XVFB = "/usr/bin/Xvfb";

const missing = !APP ? "ORVY_APP is not set" : !existsSync(DRIVER) ? `no ${DRIVER} (webkit2gtk-driver)` : !BROWSER ? "no MiniBrowser" : !existsSync(XVFB) ? "no Xvfb" : null;

if (missing) test("the window's web view plays a made highlight", { skip: missing });

const freePort = () =>
  new Promise((resolve) => {
    const server = net.createServer();
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

if (!missing) describe("the window's web view", { timeout: 30 * 60_000 }, () => {
  let root;
  let app;
  let xvfb;
  let driver;
  let base;
  let session;
  let walk;

  async function wd(method, route, body) {
    const response = await fetch(`${base}${route}`, {
      method,
      headers: { "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const answer = await response.json();
    if (!response.ok) throw new Error(`${method} ${route}: ${JSON.stringify(answer.value)}`);
    return answer.value;
  }
  const run = (script, args = []) => wd("POST", `/session/${session}/execute/async`, { script, args });
  const sync = (script, args = []) => wd("POST", `/session/${session}/execute/sync`, { script, args });
  /**
   * Presses a button by script. The web view does not count such a press as
   * the user's own, so it grants what follows no sound: just what Orvy's
   * window grants a play() that comes after the press has been handled.
   */
  const press = (selector) => sync(`document.querySelector(arguments[0]).click(); return true;`, [selector]);
  /**
   * Times in the page itself (so the driver's own delays do not count) how
   * long after `from` first holds `to` does, each a function body answering
   * true or false; the answer (seconds, or null when `to` did not hold within
   * `ms`) is read once it is known, and `from` may wait for a press.
   */
  async function timeBetween(from, to, ms) {
    await sync(
      `window.__between = undefined;
       const from = () => { ${from} };
       const to = () => { ${to} };
       let since = null;
       const look = () => {
         if (since === null && from()) since = performance.now();
         if (since !== null) {
           const t = (performance.now() - since) / 1000;
           if (to()) return void (window.__between = t);
           if (t * 1000 > ${ms}) return void (window.__between = null);
         }
         setTimeout(look, 20);
       };
       look();
       return true;`,
    );
    return async () => {
      await until(`return window.__between !== undefined`, "the timing to end", 10 * 60_000);
      return sync(`return window.__between;`);
    };
  }
  /** Page code answering true once the next press has happened. */
  async function notePresses() {
    await sync(`window.__pressed = false; document.addEventListener("click", () => (window.__pressed = true), { capture: true, once: true }); return true;`);
    return `return window.__pressed;`;
  }
  /** The process group of the worker under the app whose command line passes `wanted`, or null. */
  async function workerGroup(wanted = () => true) {
    const leader = (await workerGroups(app.child)).find(({ args }) => wanted(args));
    return leader ? leader.pid : null;
  }

  /** Polls a page condition through the driver until it holds. */
  async function until(script, what, ms = 120_000) {
    const end = Date.now() + ms;
    for (;;) {
      if (await sync(script).catch(() => false)) return;
      if (Date.now() > end) throw new Error(`WebKitGTK never showed ${what}`);
      await sleep(250);
    }
  }
  before(async () => {
    root = await mkdtemp(path.join(os.tmpdir(), "orvy-webview-"));
    const video = path.join(root, "Park.mp4");
    await promisify(execFile)("ffmpeg", [
      "-hide_banner", "-loglevel", "error", "-y",
      "-f", "lavfi", "-i", "testsrc2=size=320x180:rate=15:duration=60",
      "-f", "lavfi", "-i", "sine=frequency=500:duration=60",
      "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", video,
    ]);
    // A second video, prepared while its preview plays; in MPEG-4 part 2, so
    // the worker encodes its copy (not copying it whole at once), and the copy
    // grows fragment by fragment as the preview reads it.
    walk = path.join(root, "Walk.mp4");
    await promisify(execFile)("ffmpeg", [
      "-hide_banner", "-loglevel", "error", "-y",
      "-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25:duration=90",
      "-f", "lavfi", "-i", "sine=frequency=300:duration=90",
      "-c:v", "mpeg4", "-q:v", "6", "-c:a", "aac", "-shortest", walk,
    ]);
    await mkdir(path.join(root, "work"), { recursive: true });
    await writeFile(path.join(root, "work", "settings.json"), JSON.stringify({ onboarded: true, seen_version: "0.3.8" }));
    app = await startApp(root, { ORVY_OUTPUT_DIR: path.join(root, "out") }, ["--test-drops"]);

    // Xvfb names the display it took once it is ready for clients.
    xvfb = spawn(XVFB, ["-displayfd", "1", "-screen", "0", "1440x900x24", "-nolisten", "tcp"], { stdio: ["ignore", "pipe", "ignore"] });
    const display = await new Promise((resolve, reject) => {
      let text = "";
      xvfb.stdout.on("data", (chunk) => {
        text += chunk;
        if (text.includes("\n")) resolve(`:${text.trim()}`);
      });
      xvfb.once("exit", (code) => reject(new Error(`Xvfb ended (${code})`)));
    });
    const port = await freePort();
    driver = spawn(DRIVER, [`--port=${port}`], { env: { ...process.env, DISPLAY: display }, stdio: "ignore" });
    base = `http://127.0.0.1:${port}`;
    for (let i = 0; ; i++) {
      try {
        await fetch(`${base}/status`);
        break;
      } catch (error) {
        if (i > 200) throw error;
        await sleep(100);
      }
    }
    const made = await wd("POST", "/session", {
      capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary: BROWSER, args: ["--automation"] } } },
    });
    session = made.sessionId;
    await wd("POST", `/session/${session}/timeouts`, { script: 15 * 60_000 });
    await wd("POST", `/session/${session}/url`, { url: app.url });
    await until(`return !!document.querySelector("nav[aria-label='Places']")`, "the shell");

    // A 30 s highlight of the video, made by the worker through the page's own
    // run tracker; the page keeps the outcome, which is waited for below.
    await run(
      `const done = arguments[arguments.length - 1];
       const ipc = window.__ORVY_IPC__;
       window.__madeOutcome = undefined;
       ipc.invoke("probe_video", { path: arguments[0] })
         .then((p) => ipc.invoke("note_opened", { fileHash: p.file_hash, sourceFile: arguments[0], durationS: p.duration_s }).then(() => p))
         .then((p) => window.__ORVY_RUNS__.start({ summary: "a highlight of 30s", fileHash: p.file_hash, paths: [arguments[0]],
             duration: "30s", preset: "auto", stills: 0, useApi: false, lookFor: "", fast: false, noCut: false, at: "",
             onlyManual: false, joins: "cut", format: "source" }))
         .then((ok) => (window.__madeOutcome = ok), (e) => (window.__madeOutcome = String(e)));
       done(true);`,
      [video],
    );
    await until(`return window.__madeOutcome !== undefined`, "the run's end", 20 * 60_000);
    const ok = await sync(`return window.__madeOutcome;`);
    assert.equal(ok, true, `the run did not finish: ${ok}`);
  });

  after(async () => {
    if (session) await wd("DELETE", `/session/${session}`).catch(() => {});
    driver?.kill();
    xvfb?.kill();
    if (app) await stopApp(app.child);
    if (root) await rm(root, { recursive: true, force: true });
  });

  test("the set-up preview plays the growing copy while the video is being prepared", async (t) => {
    await sync(`window.__ORVY_IPC__.invoke("host:test_drop", { paths: [arguments[0]] }); return true;`, [walk]);
    await until(`return !!document.querySelector("section[aria-label='Set up']")`, "the set-up view");
    // The worker is held still before it writes any of the copy, and the
    // preview asked for then: what plays first is the copy as it grows.
    let group = null;
    for (const end = Date.now() + 60_000; !group; await sleep(10)) {
      group = await workerGroup((args) => args.includes(" prepare ") && args.includes(walk) && !args.includes("--frames-only"));
      if (!group && Date.now() > end) {
        const shown = await sync(`return document.querySelector("section[aria-label='Set up']")?.innerText.slice(0, 400);`).catch(String);
        throw new Error(`the worker never started preparing; the set-up view showed:\n${shown}\nthe app wrote:\n${app.stderr()}`);
      }
    }
    process.kill(-group, "SIGSTOP");
    let stopped = true;
    try {
      assert.equal(existsSync(path.join(root, "work", "media")) && (await readdir(path.join(root, "work", "media"))).some((f) => existsSync(path.join(root, "work", "media", f, "proxy.part.mp4"))), false);
      const video = `document.querySelector(".setup-preview video")`;
      const played = await timeBetween(`const v = ${video}; return !!v && v.readyState >= 2;`, `const v = ${video}; return !!v && v.currentTime >= 2;`, 120_000);
      await sync(`[...document.querySelectorAll(".setup-foot button")].find((b) => b.textContent === "Preview the video").click(); return true;`);
      await until(`return !!${video}`, "the preview's video");
      process.kill(-group, "SIGCONT");
      stopped = false;
      const seconds = await played();
      const at = await sync(`const v = ${video}; return v ? [v.currentTime, v.paused, v.src.slice(0, 5)] : null;`);
      // How long it took is reported, not asserted: the machine's load decides it.
      // A player that freezes on the growing copy never gets there at all.
      assert.ok(seconds !== null, `2 minutes after the growing copy could play, the preview stood at ${JSON.stringify(at)}`);
      t.diagnostic(`the preview played 2 s of the growing copy ${seconds.toFixed(2)} s after it could play`);
    } finally {
      if (stopped) process.kill(-group, "SIGCONT");
    }
    await until(`return !document.querySelector(".setup-preparing")`, "the preparing to end", 10 * 60_000);
  });

  test("the Made view's video shows a picture once pressed and plays in WebKitGTK", async (t) => {
    await press("button.brand");
    await until(`return [...document.querySelectorAll("article")].some((a) => a.getAttribute("aria-label") === "Park")`, "the project card");
    // The card's highlight length is the made file's own, read by the web view
    // from the file as ffprobe reads it.
    const cutPath = await run(
      `const done = arguments[arguments.length - 1];
       window.__ORVY_IPC__.invoke("cuts_made", {}).then((cuts) => done(cuts.find((c) => c.cut_path)?.cut_path ?? null), (e) => done(String(e)));`,
    );
    const probed = await promisify(execFile)("ffprobe", ["-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", cutPath]);
    const fileS = Number(probed.stdout.trim());
    const summary = `return [...document.querySelectorAll("article")].find((a) => a.getAttribute("aria-label") === "Park").querySelector(".project-card-summary").textContent;`;
    await until(`return /\\ds highlight/.test((() => { ${summary} })())`, "the card's highlight length");
    const said = (await sync(summary)).match(/(?:(\d+)m )?([\d.]+)s highlight/);
    const shownS = Number(said[1] ?? 0) * 60 + Number(said[2]);
    assert.ok(Math.abs(shownS - fileS) <= 0.15, `the card says ${said[0]}; the file lasts ${fileS} s`);
    // Its video was never prepared: its first frames are taken once the
    // worker is free, and until then the card says so; then it shows them.
    const face = `[...document.querySelectorAll("article")].find((a) => a.getAttribute("aria-label") === "Park").querySelector(".project-card-face")`;
    await until(`return !!${face}.querySelector("img, .project-card-strip")`, "the Park card's picture", 5 * 60_000).catch(async (error) => {
      throw new Error(`${error.message}; the card said: ${await sync(`return ${face}.textContent;`)}`);
    });
    await mkdir(SHOTS, { recursive: true });
    await writeFile(path.join(SHOTS, "webview-projects.png"), Buffer.from(await wd("GET", `/session/${session}/screenshot`), "base64"));
    await sync(`document.querySelector("button[aria-label='Open Park']").click(); return true;`);
    await until(`return !!document.querySelector("nav[aria-label='Steps']")`, "the open project");
    await until(`const b = [...document.querySelectorAll("nav[aria-label='Steps'] button")].find((x) => x.textContent.includes("Made")); if (b && !b.disabled) { b.click(); return true; } return false;`, "the Made step");
    await until(`return !!document.querySelector("button[aria-label='Play Highlight']")`, "the highlight tile");
    // A picture is there when the frame drawn from the video is not black.
    const shown = await timeBetween(
      await notePresses(),
      `const v = document.querySelector("[role='dialog'] video");
       if (!v || v.readyState < 2 || !v.videoWidth) return false;
       const c = document.createElement("canvas"); c.width = 32; c.height = 18;
       const g = c.getContext("2d"); g.drawImage(v, 0, 0, 32, 18);
       const d = g.getImageData(0, 0, 32, 18).data; let sum = 0;
       for (let i = 0; i < d.length; i += 4) sum += d[i] + d[i + 1] + d[i + 2];
       return sum / (d.length / 4) / 3 > 30;`,
      120_000,
    );
    await press("button[aria-label='Play Highlight']");
    const seconds = await shown();
    assert.ok(seconds !== null, "the player showed no picture within 2 minutes of the press");
    t.diagnostic(`the player showed a picture ${seconds.toFixed(2)} s after the press`);
    const start = await sync(`return document.querySelector("[role='dialog'] video").currentTime;`);
    await until(`const v = document.querySelector("[role='dialog'] video"); return v.currentTime > ${start} + 0.5;`, "the video's time moving on");
    const length = await sync(`return document.querySelector("[role='dialog'] video").duration;`);
    assert.ok(length > 15, `the cut lasts ${length} s`);
    // The landscape picture stays in its box, above the title and the facts,
    // as Chromium lays it out.
    const box = await sync(
      `const d = document.querySelector("[role='dialog']");
       const r = (s) => d.querySelector(s).getBoundingClientRect();
       return { box: r(".viewer-video").bottom, video: r("video").bottom, player: r(".finished-player").bottom,
                title: r(".viewer-facts h2").top, facts: r(".viewer-facts dl").top, width: r("video").width, height: r("video").height };`,
    );
    await mkdir(SHOTS, { recursive: true });
    await writeFile(path.join(SHOTS, "webview-viewer-wide.png"), Buffer.from(await wd("GET", `/session/${session}/screenshot`), "base64"));
    assert.ok(box.width > box.height, `the picture is laid out ${box.width}×${box.height}`);
    for (const part of ["video", "player"]) assert.ok(box[part] <= box.box + 0.5, `the ${part} runs past its box: ${JSON.stringify(box)}`);
    assert.ok(box.box <= box.title, `the picture covers the title: ${JSON.stringify(box)}`);
    assert.ok(box.title < box.facts, `the title is not above the facts: ${JSON.stringify(box)}`);
  });

  test("Keep's highlight reframed to 9:16 shows its whole picture over a blurred copy, no shorter than before", async () => {
    const button = (within, text) =>
      `[...document.querySelectorAll("${within} button, ${within} [role='tab']")].find((b) => (b.getAttribute("aria-label") || b.textContent).trim().startsWith(${JSON.stringify(text)}))`;
    await sync(`${button("[role='dialog']", "Close (Esc)")}.click(); return true;`);
    await until(`const b = ${button("nav[aria-label='Steps']", "2 Keep")}; if (b && !b.disabled) { b.click(); return true; } return false;`, "the Keep step");
    // A run that made only a highlight opens Keep on it, with no switcher.
    await until(`const b = ${button("[aria-label='What Keep is about']", "Highlight")}; if (b && b.getAttribute("aria-pressed") !== "true") b.click(); return !!document.querySelector(".hl-side");`, "Keep's Highlight");
    await until(`const b = ${button(".hl-side", "Captions, shape, logo and music")}; if (b) { b.click(); return true; } return false;`, "the look's opener");
    await until(`const b = ${button(".hl-look-panel", "Reframe")}; if (b) { b.click(); return true; } return false;`, "the Reframe tab");
    const frame = `document.querySelector(".hl-player .styled-preview")`;
    await until(`return !!${frame} && !!${button("[aria-label='Shape']", "9:16")};`, "the player and the shape cards");
    const wide = await sync(`return ${frame}.getBoundingClientRect().height;`);
    await sync(`${button("[aria-label='Shape']", "9:16")}.click(); return true;`);
    await until(`return !!${button(".hl-look-panel", "Reframe9:16")};`, "the Reframe tab saying 9:16");
    await until(`const r = ${frame}.getBoundingClientRect(); return r.width < r.height && !!document.querySelector(".hl-player [data-testid='preview-fill']");`, "the 9:16 frame with its blurred copy");
    const seen = await sync(
      `const box = (el) => { const r = el.getBoundingClientRect(); return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height }; };
       return { frame: box(${frame}), fill: box(document.querySelector(".hl-player [data-testid='preview-fill']")),
                video: box(document.querySelector(".hl-player video")) };`,
    );
    await writeFile(path.join(SHOTS, "webview-highlight-9x16.png"), Buffer.from(await wd("GET", `/session/${session}/screenshot`), "base64"));
    assert.ok(seen.frame.height >= wide - 1, `the 9:16 frame is ${seen.frame.height}px tall, the landscape one ${wide}px`);
    for (const [side, outward] of [["left", -1], ["top", -1], ["right", 1], ["bottom", 1]])
      assert.ok((seen.fill[side] - seen.frame[side]) * outward >= -0.5, `the blurred copy leaves the frame's ${side} bare: ${JSON.stringify(seen)}`);
    // The whole picture spans the frame's width, in the middle of it.
    assert.ok(Math.abs(seen.video.width - seen.frame.width) <= 1 && seen.video.top > seen.frame.top, `the picture is laid out at ${JSON.stringify(seen)}`);
  });
});
