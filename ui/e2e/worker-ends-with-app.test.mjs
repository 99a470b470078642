// A worker never outlives the program that started it: the real program,
// killed outright while its worker waits on a download, takes the worker
// with it, so the next launch never finds a second worker on the library.
//
//   ORVY_APP=/path/to/orvy-app npm run e2e

import assert from "node:assert/strict";
import { readFile, readdir, mkdtemp, rm } from "node:fs/promises";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { after, describe, test } from "node:test";
import { chromium } from "playwright-core";
import { APP, CHROMIUM, CHROMIUM_ARGS, startApp, stopApp } from "./support/app.mjs";

if (!APP) {
  test("the worker ends with the app", { skip: "ORVY_APP is not set: point it at the orvy-app binary to run the browser tests" });
}

/** The process ids of `pid`'s children. */
async function childrenOf(pid) {
  const out = [];
  for (const task of await readdir(`/proc/${pid}/task`)) {
    const text = await readFile(`/proc/${pid}/task/${task}/children`, "utf8").catch(() => "");
    out.push(...text.split(/\s+/).filter(Boolean).map(Number));
  }
  return out;
}

/** Whether `pid` still runs (a zombie does not count). */
async function runs(pid) {
  const stat = await readFile(`/proc/${pid}/stat`, "utf8").catch(() => "");
  return stat !== "" && stat.slice(stat.lastIndexOf(")") + 2)[0] !== "Z";
}

if (APP) describe("the worker ends with the app", () => {
  let root;
  let app;
  let context;
  let site;
  const held = [];

  after(async () => {
    await context?.close();
    if (app) await stopApp(app.child);
    for (const response of held) response.destroy();
    site?.closeAllConnections?.();
    site?.close();
    if (root) await rm(root, { recursive: true, force: true });
  });

  test("killing the app outright ends its worker", async () => {
    root = await mkdtemp(path.join(os.tmpdir(), "orvy-lifeline-"));
    // A site that sends a video a byte at a time: the worker is busy on it for good.
    let asked;
    const request = new Promise((resolve) => (asked = resolve));
    site = http.createServer((_req, res) => {
      res.writeHead(200, { "Content-Type": "video/mp4", "Content-Length": 1_000_000 });
      const trickle = setInterval(() => res.write("x"), 200);
      res.on("close", () => clearInterval(trickle));
      held.push(res);
      asked();
    });
    await new Promise((resolve) => site.listen(0, "127.0.0.1", resolve));
    const link = `http://127.0.0.1:${site.address().port}/trip.mp4`;

    app = await startApp(root, { ORVY_OUTPUT_DIR: path.join(root, "out"), no_proxy: "*", NO_PROXY: "*" });
    context = await chromium.launchPersistentContext(path.join(root, "browser"), {
      executablePath: CHROMIUM,
      headless: true,
      args: CHROMIUM_ARGS,
    });
    const page = context.pages()[0] ?? (await context.newPage());
    await page.goto(app.url, { waitUntil: "load" });
    await page.waitForFunction(() => window.__ORVY_IPC__ !== undefined, null, { timeout: 30_000 });
    await page.evaluate((url) => {
      window.__ORVY_IPC__.invoke("fetch_link", { url, update: false }).catch(() => {});
    }, link);
    await request;

    const workers = [];
    for (const pid of await childrenOf(app.child.pid)) {
      const command = await readFile(`/proc/${pid}/cmdline`, "utf8").catch(() => "");
      if (command.split("\0").includes("fetch")) workers.push(pid);
    }
    assert.equal(workers.length, 1, "one worker fetching the link");
    const ended = new Promise((resolve) => app.child.once("exit", resolve));
    app.child.kill("SIGKILL");
    await ended;
    // Waits for the worker's end; the limit only stops a failing test.
    const limit = Date.now() + 30_000;
    while (await runs(workers[0])) {
      assert.ok(Date.now() < limit, `the worker ${workers[0]} lives on without the app`);
      await new Promise((r) => setTimeout(r, 25));
    }
  });
});
