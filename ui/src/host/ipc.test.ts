import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { startIpcServer, type IpcServer } from "../test/ipcServer";
import { forgetKeptKey, IpcBridge, keepInvokeKey, LOST_TOUCH, NO_KEY, type HostEvent } from "./ipc";

const KEY = "k3y-for-this-launch!";

let server: IpcServer;
let bridge: IpcBridge;

function bridgeWith(key: string, relistenMs = 40): IpcBridge {
  return new IpcBridge({ url: () => server.url, key: () => key, relistenMs });
}

const until = async (check: () => boolean, ms = 2000) => {
  const end = Date.now() + ms;
  while (!check()) {
    if (Date.now() > end) throw new Error("timed out");
    await new Promise((r) => setTimeout(r, 5));
  }
};

beforeEach(async () => {
  server = await startIpcServer(KEY);
  bridge = bridgeWith(KEY);
});

afterEach(async () => {
  bridge.close();
  await server.close();
});

describe("IpcBridge", () => {
  it("sends the key first, then matches answers to calls by id", async () => {
    const slow = bridge.invoke("later", { ms: 40, n: 1 });
    const quick = bridge.invoke("echo", { n: 2 });
    await expect(quick).resolves.toEqual({ n: 2 });
    await expect(slow).resolves.toEqual({ ms: 40, n: 1 });
    expect(server.firstMessages).toEqual([JSON.stringify({ key: KEY })]);
    expect(server.connections()).toBe(1);
  });

  it("rejects with the command's error as a plain string", async () => {
    const failure = await bridge.invoke("fail", { text: "Orvy couldn't read that file." }).catch((e: unknown) => e);
    expect(failure).toBe("Orvy couldn't read that file.");
    await expect(bridge.invoke("x")).rejects.toBe("Command x not found");
  });

  it("answers a raw-bytes answer as the bytes after the call id", async () => {
    await bridge.invoke("echo");
    const bytes = await bridge.invoke<Uint8Array>("bytes", { bytes: [1, 0, 0, 0, 0, 0, 0, 0, 250, 251] });
    expect(bytes).toBeInstanceOf(Uint8Array);
    expect(Array.from(bytes)).toEqual([1, 0, 0, 0, 0, 0, 0, 0, 250, 251]);
  });

  it("delivers events to listeners until they unlisten", async () => {
    const heard: HostEvent[] = [];
    const unlisten = await bridge.listen("orvy://progress", (e) => heard.push(e));
    server.emit("orvy://progress", { stage: "probe", fraction: 0.5 });
    server.emit("orvy://posting", { stage: "upload" });
    await until(() => heard.length === 1);
    expect(heard[0]).toEqual({ event: "orvy://progress", payload: { stage: "probe", fraction: 0.5 } });
    unlisten();
    server.emit("orvy://progress", { stage: "done" });
    await bridge.invoke("echo");
    expect(heard).toHaveLength(1);
  });

  it("refuses waiting calls when the socket drops, and reconnects on the next call", async () => {
    const waiting = bridge.invoke("later", { ms: 500 });
    await until(() => server.connections() === 1);
    await expect(Promise.all([bridge.invoke("drop"), waiting])).rejects.toBe(LOST_TOUCH);
    expect(bridge.waiting).toBe(0);
    await expect(bridge.invoke("echo", { again: true })).resolves.toEqual({ again: true });
    expect(server.connections()).toBe(2);
    expect(server.firstMessages).toHaveLength(2);
  });

  it("keeps listeners hearing events after a dropped socket", async () => {
    const heard: unknown[] = [];
    await bridge.listen("orvy://progress", (e) => heard.push(e.payload));
    server.dropAll();
    await until(() => server.connections() === 2);
    await bridge.invoke("echo");
    server.emit("orvy://progress", { stage: "rank" });
    await until(() => heard.length === 1);
    expect(heard).toEqual([{ stage: "rank" }]);
  });

  it("gives up on a refused key: calls are refused and listeners do not retry", async () => {
    bridge.close();
    bridge = bridgeWith("wrong-key", 20);
    await bridge.listen("orvy://progress", () => undefined);
    await expect(bridge.invoke("echo")).rejects.toBe(NO_KEY);
    await new Promise((r) => setTimeout(r, 120));
    expect(server.connections()).toBe(1);
  });
});

describe("keepInvokeKey", () => {
  beforeEach(() => {
    forgetKeptKey();
    sessionStorage.clear();
    history.replaceState(null, "", "/?launch=s3cret#made");
    document.head.innerHTML = `<meta name="orvy-invoke-key" content="${KEY}">`;
  });
  afterEach(() => {
    forgetKeptKey();
    sessionStorage.clear();
    history.replaceState(null, "", "/");
    document.head.innerHTML = "";
  });

  it("takes the key from the launch load once, keeps it for a reload, and drops the launch secret", () => {
    expect(keepInvokeKey()).toBe(KEY);
    expect(document.querySelector('meta[name="orvy-invoke-key"]')).toBeNull();
    expect(location.search).toBe("");
    expect(location.hash).toBe("#made");
    // A reload: the page comes without the key, which the tab's storage still holds.
    forgetKeptKey();
    expect(keepInvokeKey()).toBe(KEY);
  });

  it("has no key in a page opened with the session cookie alone, and keeps the key without storage", () => {
    document.head.innerHTML = "";
    expect(keepInvokeKey()).toBe("");
    document.head.innerHTML = `<meta name="orvy-invoke-key" content="${KEY}">`;
    const refusing = { setItem: () => { throw new Error("no storage"); }, getItem: () => null } as unknown as Storage;
    forgetKeptKey();
    expect(keepInvokeKey(document, refusing)).toBe(KEY);
    expect(keepInvokeKey(document, refusing)).toBe(KEY);
  });
});
