// Starts the real program headless, opens its page in Chromium and checks the
// page boots under the content-security policy, asks for the window once, and
// that the loopback server refuses strangers.
//
//   ORVY_APP=/path/to/orvy-app npm run e2e

import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { existsSync } from "node:fs";
import http from "node:http";
import { mkdtemp, rm } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { promisify } from "node:util";
import { chromium } from "playwright-core";
import { APP, CHROMIUM, CHROMIUM_ARGS, closeCode, get, nextMessage, openIpc, startApp, stopApp, until } from "./support/app.mjs";

if (!APP) {
  test("orvy-app in a browser", { skip: "ORVY_APP is not set: point it at the orvy-app binary to run the browser tests" });
}

if (APP) describe("orvy-app in a browser", () => {
  let root;
  let app;
  let context;
  let page;
  let firstResponse;
  const sentCalls = [];
  const answers = new Map();
  const cspMessages = [];
  const failedRequests = [];

  before(async () => {
    root = await mkdtemp(path.join(os.tmpdir(), "orvy-e2e-"));
    app = await startApp(root);
    context = await chromium.launchPersistentContext(path.join(root, "browser"), {
      executablePath: CHROMIUM,
      headless: true,
      args: CHROMIUM_ARGS,
    });
    page = context.pages()[0] ?? (await context.newPage());
    await page.addInitScript(() => {
      window.__cspViolations = [];
      document.addEventListener("securitypolicyviolation", (e) => {
        window.__cspViolations.push(`${e.violatedDirective} ${e.blockedURI}`);
      });
    });
    page.on("console", (message) => {
      if (/content[- ]security[- ]policy/i.test(message.text())) cspMessages.push(message.text());
    });
    page.on("response", (response) => {
      const url = new URL(response.url());
      if (url.port === String(app.port) && response.status() >= 400) {
        failedRequests.push(`${response.status()} ${url.pathname}`);
      }
    });
    page.on("websocket", (socket) => {
      socket.on("framesent", ({ payload }) => {
        if (typeof payload !== "string") return;
        const message = JSON.parse(payload);
        if (typeof message.cmd === "string") sentCalls.push(message);
      });
      socket.on("framereceived", ({ payload }) => {
        if (typeof payload !== "string") return;
        const message = JSON.parse(payload);
        if (typeof message.id === "number") answers.set(message.id, message);
      });
    });
    firstResponse = await page.goto(app.url, { waitUntil: "load" });
  });

  after(async () => {
    await context?.close();
    if (app) await stopApp(app.child);
    if (root) await rm(root, { recursive: true, force: true });
  });

  test("the launch link leads to the page, served with its security headers", async () => {
    assert.equal(new URL(firstResponse.url()).pathname, "/");
    assert.equal(firstResponse.status(), 200);
    const headers = firstResponse.headers();
    assert.match(headers["content-security-policy"] ?? "", /default-src 'self'/);
    assert.equal(headers["x-frame-options"], "DENY");
    const cookies = await context.cookies(`http://127.0.0.1:${app.port}/`);
    assert.equal(cookies.length, 1, "one session cookie");
    assert.equal(cookies[0].name, `orvy_session_${app.port}`, "a cookie named for the port");
    assert.equal(cookies[0].httpOnly, true);
    assert.equal(cookies[0].sameSite, "Strict");
  });

  test("the page boots and asks for the window exactly once", async () => {
    // A fresh work folder: past the start-up check comes the onboarding.
    await page.getByRole("button", { name: "Skip setup" }).first().waitFor({ timeout: 15_000 });
    assert.equal(await page.evaluate(() => document.documentElement.lang), "en");
    assert.equal(await page.title(), "Orvy");
    await until(() => sentCalls.some((c) => c.cmd === "window_ready"), 10_000, "window_ready");
    const ready = sentCalls.filter((c) => c.cmd === "window_ready");
    await until(() => answers.has(ready[0].id), 10_000, "the answer to window_ready");
    assert.equal(answers.get(ready[0].id).ok, true);
    // A second request would come with the page's start-up calls: once every
    // call it has sent is answered, the start is over.
    await until(() => sentCalls.every((c) => answers.has(c.id)), 10_000, "the answers to the start-up calls");
    assert.equal(sentCalls.filter((c) => c.cmd === "window_ready").length, 1);
  });

  test("nothing breaks the content-security policy and every file loads", async () => {
    const fetched = await page.evaluate(async () => {
      const out = [];
      for (const file of ["/window-icons/light.png", "/window-icons/dock-dark.png", "/onboarding/cut.webp"]) {
        const response = await fetch(file);
        out.push([file, response.status, response.headers.get("content-type")]);
      }
      await document.fonts.ready;
      return out;
    });
    for (const [file, status, type] of fetched) {
      assert.equal(status, 200, file);
      assert.match(type ?? "", /^image\//, file);
    }
    assert.deepEqual(await page.evaluate(() => window.__cspViolations), []);
    assert.deepEqual(cspMessages, []);
    assert.deepEqual(failedRequests, []);
  });

  test("an unknown command is refused with the framework's words, as a plain string", async () => {
    const outcome = await page.evaluate(() =>
      window.__ORVY_IPC__.invoke("x", {}).then(
        (value) => ({ ok: true, value }),
        (error) => ({ ok: false, type: typeof error, error }),
      ),
    );
    assert.deepEqual(outcome, { ok: false, type: "string", error: "Command x not found" });
  });

  test("the server refuses requests without the session cookie or with a foreign host", async () => {
    const cookie = (await context.cookies(`http://127.0.0.1:${app.port}/`)).map((c) => `${c.name}=${c.value}`).join("; ");
    const own = `127.0.0.1:${app.port}`;
    assert.equal(await get(app.port, "/", { Host: own, Cookie: cookie }), 200);
    assert.equal(await get(app.port, "/", { Host: `localhost:${app.port}`, Cookie: cookie }), 200);
    assert.equal(await get(app.port, "/", { Host: own }), 403);
    assert.equal(await get(app.port, "/window-icons/light.png", { Host: own }), 403);
    const foreign = await get(app.port, "/", { Host: `evil.example:${app.port}`, Cookie: cookie });
    assert.ok(foreign >= 400, `a foreign Host header got ${foreign}`);
  });

  test("the IPC socket takes only the page's origin and the right invoke key", async () => {
    const cookie = (await context.cookies(`http://127.0.0.1:${app.port}/`)).map((c) => `${c.name}=${c.value}`).join("; ");
    const origin = `http://127.0.0.1:${app.port}`;
    const key = await page.evaluate(() => sessionStorage.getItem("orvy-invoke-key"));
    assert.match(key ?? "", /^.{20}$/, "a 20-character invoke key kept by the page");

    const foreign = await openIpc(app.port, { origin: "http://evil.example", cookie });
    assert.ok(!foreign.socket, "a foreign origin must not get a socket");
    if (foreign.status !== undefined) assert.ok(foreign.status >= 400);

    const noCookie = await openIpc(app.port, { origin });
    assert.ok(!noCookie.socket, "a socket needs the session cookie");

    const good = await openIpc(app.port, { origin, cookie });
    assert.ok(good.socket, "the page's own origin gets a socket");
    good.socket.send(JSON.stringify({ key }));
    good.socket.send(JSON.stringify({ id: 7, cmd: "x", args: {} }));
    assert.deepEqual(await nextMessage(good.socket), { id: 7, ok: false, error: "Command x not found" });
    good.socket.close();

    const wrong = await openIpc(app.port, { origin, cookie });
    assert.ok(wrong.socket);
    const closed = closeCode(wrong.socket);
    wrong.socket.send(JSON.stringify({ key: "not-the-key-at-all!!" }));
    wrong.socket.send(JSON.stringify({ id: 1, cmd: "health", args: {} }));
    assert.equal(await closed, 1008);
  });

  test("a server the browser hands the cookie to learns no key; the page itself keeps working after a reload", async () => {
    const key = await page.evaluate(() => sessionStorage.getItem("orvy-invoke-key"));
    assert.equal(new URL(page.url()).search, "", "the launch secret left the address");
    assert.equal(await page.$('meta[name="orvy-invoke-key"]'), null);
    // Playing the other server: the browser's cookie, any headers it likes.
    const cookie = (await context.cookies(`http://127.0.0.1:${app.port}/`)).map((c) => `${c.name}=${c.value}`).join("; ");
    const origin = `http://127.0.0.1:${app.port}`;
    for (const target of ["/", "/index.html"]) {
      const { status, body } = await getText(app.port, target, { Host: `127.0.0.1:${app.port}`, Cookie: cookie, Origin: origin });
      assert.equal(status, 200, target);
      assert.ok(!body.includes("orvy-invoke-key") && !body.includes(key), `${target} carries no key`);
    }
    const replayed = await openIpc(app.port, { origin, cookie });
    assert.ok(replayed.socket);
    const closed = closeCode(replayed.socket);
    replayed.socket.send(JSON.stringify({ key: "" }));
    replayed.socket.send(JSON.stringify({ id: 1, cmd: "settings", args: {} }));
    assert.equal(await closed, 1008);

    await page.reload({ waitUntil: "load" });
    const outcome = await page.evaluate(() => window.__ORVY_IPC__.invoke("x", {}).catch((error) => error));
    assert.equal(outcome, "Command x not found");
  });
});

/** One plain HTTP GET with exactly the given headers: its status and its body as text. */
function getText(port, target, headers) {
  return new Promise((resolve, reject) => {
    const request = http.request({ host: "127.0.0.1", port, path: target, method: "GET", headers }, (response) => {
      let body = "";
      response.setEncoding("utf8");
      response.on("data", (piece) => (body += piece));
      response.on("end", () => resolve({ status: response.statusCode, body }));
    });
    request.on("error", reject);
    request.setTimeout(10_000, () => request.destroy(new Error("request timed out")));
    request.end();
  });
}

if (APP) describe("orvy-app's command line", () => {
  let root;
  before(async () => {
    root = await mkdtemp(path.join(os.tmpdir(), "orvy-switches-"));
  });
  after(async () => {
    if (root) await rm(root, { recursive: true, force: true });
  });

  /** Runs orvy-app with a home of its own and no work folder named; answers its exit code and output. */
  const launch = (args) =>
    promisify(execFile)(APP, args, { env: { ...process.env, ORVY_WORK_DIR: "", HOME: path.join(root, "home") }, timeout: 20_000 }).then(
      ({ stdout, stderr }) => ({ code: 0, stdout, stderr }),
      (failure) => ({ code: failure.code, stdout: failure.stdout, stderr: failure.stderr, killed: failure.killed }),
    );

  test("--help prints the usage and exits, touching no work folder", async () => {
    const { code, stdout, stderr, killed } = await launch(["--help"]);
    assert.equal(killed ?? false, false, "orvy-app --help kept running");
    assert.equal(code, 0, stderr);
    assert.match(stdout, /^Usage: orvy-app \[--headless\]\n/);
    assert.match(stdout, /For automated tests only[^]*--test-drops/);
    assert.equal(existsSync(path.join(root, "home", ".orvy")), false);
  });

  test("a switch it does not take is refused with a line naming it", async () => {
    const { code, stdout, stderr, killed } = await launch(["--headless", "--frobnicate"]);
    assert.equal(killed ?? false, false, "orvy-app started anyway");
    assert.equal(code, 2);
    assert.equal(stdout, "");
    assert.equal(stderr, "orvy-app does not take --frobnicate. See orvy-app --help.\n");
    assert.equal(existsSync(path.join(root, "home", ".orvy")), false);
  });
});

