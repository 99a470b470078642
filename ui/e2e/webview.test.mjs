// The window's own web view (WebKitGTK) plays a made highlight: a short cut
// is made by the real worker, then WebKitGTK, driven through its WebDriver
// under Xvfb against the headless app's address, opens the project's Made
// view and plays the cut there (the video reaches readyState 4 and its time
// moves on). The WebDriver protocol is spoken over plain HTTP.
//
//   ORVY_APP=/path/to/orvy-app npm run e2e

import assert from "node:assert/strict";
import { execFile, spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { mkdir, mkdtemp, rm, writeFile } from "node:fs/promises";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { promisify } from "node:util";
import { after, before, describe, test } from "node:test";
import { APP, startApp, stopApp } from "./support/app.mjs";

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
    await mkdir(path.join(root, "work"), { recursive: true });
    await writeFile(path.join(root, "work", "settings.json"), JSON.stringify({ onboarded: true, seen_version: "0.3.8" }));
    app = await startApp(root, { ORVY_OUTPUT_DIR: path.join(root, "out") });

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

  test("the Made view's video plays in WebKitGTK", async () => {
    await until(`return [...document.querySelectorAll("article")].some((a) => a.getAttribute("aria-label") === "Park")`, "the project card");
    await sync(`document.querySelector("button[aria-label='Open Park']").click(); return true;`);
    await until(`return !!document.querySelector("nav[aria-label='Steps']")`, "the open project");
    await until(`const b = [...document.querySelectorAll("nav[aria-label='Steps'] button")].find((x) => x.textContent.includes("Made")); if (b && !b.disabled) { b.click(); return true; } return false;`, "the Made step");
    await until(`const b = document.querySelector("button[aria-label='Play Highlight']"); if (b) { b.click(); return true; } return false;`, "the highlight tile");
    await until(`const v = document.querySelector("[role='dialog'] video"); return !!v && v.readyState === 4;`, "a playable video (readyState 4)");
    const start = await sync(`const v = document.querySelector("[role='dialog'] video"); v.muted = true; v.play(); return v.currentTime;`);
    await until(`const v = document.querySelector("[role='dialog'] video"); return v.currentTime > ${start} + 0.5;`, "the video's time moving on");
    const length = await sync(`return document.querySelector("[role='dialog'] video").duration;`);
    assert.ok(length > 15, `the cut lasts ${length} s`);
  });
});
