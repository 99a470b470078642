// What the browser tests share: starting the real program headless in fresh
// folders, its worker's process groups, Chromium's flags, a returning user's
// first page, plain HTTP and WebSocket helpers, waiting, and screenshots.

import { execFile, spawn } from "node:child_process";
import { mkdir, rm, writeFile } from "node:fs/promises";
import http from "node:http";
import path from "node:path";
import { after, afterEach } from "node:test";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";
import { chromium } from "playwright-core";
import WebSocket from "ws";

export const APP = process.env.ORVY_APP;
export const CHROMIUM = process.env.ORVY_CHROMIUM || "/usr/bin/chromium";
export const CHROMIUM_ARGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--no-first-run",
  "--disable-quic",
];
/** Where the walks put their screenshots. */
export const SHOTS = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../../build/screenshots");
const READY = /Orvy is ready at (http:\/\/127\.0\.0\.1:(\d+)\/\?launch=\S+)/;


/**
 * Starts `orvy-app --headless` in fresh folders and waits for its ready line.
 * With a `launcher` (a command and its arguments that end by running the
 * command line given after them), the app runs under it in a process group
 * of its own, which stopApp ends whole.
 */
export async function startApp(root, extraEnv = {}, extraArgs = [], { launcher = null } = {}) {
  const work = path.join(root, "work");
  const home = path.join(root, "home");
  const [command, ...args] = launcher ? [...launcher, APP, "--headless", ...extraArgs] : [APP, "--headless", ...extraArgs];
  const child = spawn(command, args, {
    env: { ...process.env, ORVY_WORK_DIR: work, HOME: home, XDG_CONFIG_HOME: path.join(home, ".config"), ...extraEnv },
    stdio: ["ignore", "pipe", "pipe"],
    detached: !!launcher,
  });
  child.orvyGroup = !!launcher;
  let stderr = "";
  child.stderr.on("data", (chunk) => {
    stderr = (stderr + chunk).slice(-4000);
  });
  const launch = await new Promise((resolve, reject) => {
    let stdout = "";
    const timer = setTimeout(() => reject(new Error(`no ready line within 30 s\n${stderr}`)), 30_000);
    child.stdout.on("data", (chunk) => {
      stdout += chunk;
      const found = READY.exec(stdout);
      if (found) {
        clearTimeout(timer);
        resolve({ url: found[1], port: Number(found[2]) });
      }
    });
    child.once("exit", (code, signal) => {
      clearTimeout(timer);
      reject(new Error(`orvy-app ended before it was ready (${code ?? signal})\n${stderr}`));
    });
  });
  return { child, ...launch, stderr: () => stderr };
}

export async function stopApp(child) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const ended = new Promise((resolve) => child.once("exit", resolve));
  const signal = (name) => (child.orvyGroup ? process.kill(-child.pid, name) : child.kill(name));
  signal("SIGTERM");
  const timer = setTimeout(() => {
    try {
      signal("SIGKILL");
    } catch {
      // Already gone.
    }
  }, 5000);
  await ended;
  clearTimeout(timer);
}

/**
 * The leaders of the process groups the app has started (its worker runs),
 * each as { pid, args }: none while it runs none (ps then answers 1). The
 * command lines are whole whatever COLUMNS says (ps cuts them to it).
 */
export async function workerGroups(child) {
  let stdout = "";
  try {
    ({ stdout } = await promisify(execFile)("ps", ["-ww", "-o", "pid=,pgid=,args=", "--ppid", String(child.pid)]));
  } catch (error) {
    if (error.code !== 1 || error.stdout) throw error;
  }
  return stdout
    .split("\n")
    .map((line) => line.trim().split(/\s+/))
    .filter(([pid, pgid]) => pid && pid === pgid)
    .map(([pid, , ...args]) => ({ pid: Number(pid), args: args.join(" ") }));
}

/** One plain HTTP GET to the app with exactly the given headers. */
export function get(port, target, headers) {
  return new Promise((resolve, reject) => {
    const request = http.request({ host: "127.0.0.1", port, path: target, method: "GET", headers }, (response) => {
      response.resume();
      response.on("end", () => resolve(response.statusCode));
    });
    request.on("error", reject);
    request.setTimeout(10_000, () => request.destroy(new Error("request timed out")));
    request.end();
  });
}

/** Opens a WebSocket to /ipc; resolves {socket} when open or {status} when the upgrade is refused. */
export function openIpc(port, { origin, cookie }) {
  return new Promise((resolve, reject) => {
    const socket = new WebSocket(`ws://127.0.0.1:${port}/ipc`, {
      origin,
      headers: cookie ? { Cookie: cookie } : {},
      handshakeTimeout: 10_000,
    });
    socket.once("open", () => resolve({ socket }));
    socket.once("unexpected-response", (_request, response) => {
      resolve({ status: response.statusCode });
      socket.terminate();
    });
    socket.once("error", (error) => resolve({ error }));
    setTimeout(() => reject(new Error("WebSocket neither opened nor was refused")), 15_000);
  });
}

export function nextMessage(socket) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("no answer")), 10_000);
    socket.once("message", (data) => {
      clearTimeout(timer);
      resolve(JSON.parse(String(data)));
    });
  });
}

export function closeCode(socket) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("socket was not closed")), 10_000);
    socket.once("close", (code) => {
      clearTimeout(timer);
      resolve(code);
    });
  });
}

export const until = async (check, ms, what) => {
  const end = Date.now() + ms;
  while (!check()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 25));
  }
};

/**
 * The window sizes every view is looked at in: a common laptop's, a small
 * one's, and the smallest the window can be made (its minimum size).
 */
export const SIZES = [
  { width: 1440, height: 900 },
  { width: 1280, height: 720 },
  { width: 1040, height: 680 },
];

/**
 * Writes screenshots of the page at every size, light and dark (the system's
 * colour scheme, which the default appearance follows): `<name>-<width>-<scheme>.png`.
 * `settled` runs before each picture (for view transitions and the like).
 */
export async function shootAll(page, dir, name, settled = async () => {}) {
  const before = page.viewportSize();
  for (const size of SIZES) {
    await page.setViewportSize(size);
    for (const scheme of ["light", "dark"]) {
      await page.emulateMedia({ colorScheme: scheme });
      await page.waitForFunction(
        (dark) => (document.documentElement.getAttribute("data-theme") === "dark") === dark,
        scheme === "dark",
      );
      await page.evaluate(() => document.fonts.ready);
      await settled();
      await page.screenshot({ path: `${dir}/${name}-${size.width}-${scheme}.png`, animations: "disabled" });
    }
  }
  if (before) await page.setViewportSize(before);
}

/** The app's page as a returning user meets it: the places shown and the greeting come and gone. */
export async function waitForReturningUser(page, { greeting = true } = {}) {
  await page.getByRole("navigation", { name: "Places" }).waitFor({ timeout: 60_000 });
  if (!greeting) return;
  const welcome = page.getByRole("region", { name: "Welcome to Orvy" });
  await welcome.waitFor({ state: "attached", timeout: 30_000 });
  await welcome.waitFor({ state: "detached", timeout: 30_000 });
}

/**
 * A returning user's start: settings past the onboarding with this version
 * seen (`settings` adds to them), the app started by startApp with `env`,
 * `args` and `launcher`, and its page open in headless Chromium at the
 * laptop size once waitForReturningUser passes (`greeting: false` does not
 * wait for the greeting). Errors thrown on the page gather in `problems`.
 */
export async function openAsReturningUser(
  root,
  env = {},
  args = [],
  { settings = {}, colorScheme = "dark", autoplay = false, greeting = true, launcher = null } = {},
) {
  await mkdir(SHOTS, { recursive: true });
  await mkdir(path.join(root, "work"), { recursive: true });
  await writeFile(path.join(root, "work", "settings.json"), JSON.stringify({ onboarded: true, seen_version: "0.3.8", ...settings }));
  const app = await startApp(root, env, args, { launcher });
  const context = await chromium.launchPersistentContext(path.join(root, "browser"), {
    executablePath: CHROMIUM,
    headless: true,
    args: autoplay ? [...CHROMIUM_ARGS, "--autoplay-policy=no-user-gesture-required"] : CHROMIUM_ARGS,
    viewport: { width: 1440, height: 900 },
    colorScheme,
  });
  const page = context.pages()[0] ?? (await context.newPage());
  const problems = [];
  page.on("pageerror", (error) => problems.push(`page: ${error.message}`));
  await page.goto(app.url, { waitUntil: "load" });
  await waitForReturningUser(page, { greeting });
  return { app, context, page, problems };
}

/**
 * shootAll into SHOTS once step and theme changes have ended (and, with
 * `entrances`, every finite animation too); the page is then left in the
 * colour scheme it had.
 */
export async function shootSettled(page, name, { entrances = false } = {}) {
  const dark = await page.evaluate(() => matchMedia("(prefers-color-scheme: dark)").matches);
  const settled = () =>
    page.waitForFunction(
      (all) =>
        !document.documentElement.hasAttribute("data-stepping") &&
        !document.documentElement.hasAttribute("data-retheming") &&
        (!all || document.getAnimations().every((a) => a.playState !== "running" || a.effect?.getComputedTiming().iterations === Infinity)),
      entrances,
    );
  await shootAll(page, SHOTS, name, settled);
  await page.emulateMedia({ colorScheme: dark ? "dark" : "light" });
}

/** Calls the app's command `cmd` from `page`, as the interface itself does. */
export const invokeIn = (page, cmd, args) => page.evaluate(([c, a]) => window.__ORVY_IPC__.invoke(c, a), [cmd, args]);

/**
 * Ends a walk's tests the one way: a failed test leaves a screenshot
 * `<prefix>-last-<test>.png` and the page's problems in the log; at the end
 * the page and the app are closed, and the walk's folders are removed unless
 * a test failed (then they are kept for a reader to look into). `walk`
 * answers the walk's { root, app, context, page, problems } as they are now.
 */
export function endEachWalk(prefix, walk) {
  let failed = false;
  afterEach(async (t) => {
    if (t.passed !== false) return;
    failed = true;
    const { page, problems = [] } = walk();
    await page?.screenshot({ path: path.join(SHOTS, `${prefix}-last-${t.name.slice(0, 24).replace(/\W+/g, "-")}.png`) }).catch(() => {});
    if (problems.length) console.log(`# page problems: ${JSON.stringify(problems)}`);
  });
  after(async () => {
    const { root, app, context } = walk();
    await context?.close();
    if (app) await stopApp(app.child);
    if (root && !failed) await rm(root, { recursive: true, force: true });
    else if (root) console.log(`# the walk's folders are kept in ${root}`);
  });
}
