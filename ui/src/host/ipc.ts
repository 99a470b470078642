// The page's one line to the back end: a WebSocket to /ipc on the page's own
// origin. The first text message proves the page with the per-launch invoke
// key, which the back end writes into index.html on the launch load alone;
// after that every call is {id, cmd, args} and every answer carries the same
// id. Raw-byte answers come as one binary message: the call id (u64,
// little-endian), then the bytes.

export const LOST_TOUCH = "Orvy lost touch with its back end.";
export const NO_KEY =
  "This page has no key to Orvy's back end: it was not opened from the address Orvy gave when it started. Open that address again.";

export type HostEvent<T = unknown> = { event: string; payload: T };
export type EventCallback<T = unknown> = (event: HostEvent<T>) => void;
export type Unlisten = () => void;

type Pending = { resolve: (value: unknown) => void; reject: (reason: string) => void };

/** The smallest part of the WebSocket API the bridge needs (tests pass another implementation). */
export interface SocketLike {
  readonly readyState: number;
  binaryType: string;
  onopen: ((ev: unknown) => void) | null;
  onmessage: ((ev: { data: unknown }) => void) | null;
  onclose: ((ev: { code: number }) => void) | null;
  onerror: ((ev: unknown) => void) | null;
  send(data: string): void;
  close(code?: number): void;
}

export type BridgeOptions = {
  /** Socket URL; read at every (re)connect. */
  url: () => string;
  /** Invoke key; read at every (re)connect. */
  key: () => string;
  /** How to open a socket (defaults to the page's WebSocket). */
  open?: (url: string) => SocketLike;
  /** Delay before a lost socket is reopened for listeners still waiting for events. */
  relistenMs?: number;
};

const OPEN = 1;
const POLICY_VIOLATION = 1008;

function textOf(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  try {
    return JSON.stringify(error) ?? String(error);
  } catch {
    return String(error);
  }
}

function callIdOf(bytes: ArrayBuffer): number | null {
  if (bytes.byteLength < 8) return null;
  const id = new DataView(bytes).getBigUint64(0, true);
  return id <= BigInt(Number.MAX_SAFE_INTEGER) ? Number(id) : null;
}

/**
 * One connection to the back end with the calls waiting on it.
 * Calls made before the socket opens are queued behind the key; when the
 * socket closes every waiting call is refused with LOST_TOUCH and the next
 * call opens a new socket.
 */
export class IpcBridge {
  private socket: SocketLike | null = null;
  private authorised = false;
  private outbox: string[] = [];
  private pending = new Map<number, Pending>();
  private nextId = 1;
  private listeners = new Map<string, Set<EventCallback>>();
  private openWaiters: Array<() => void> = [];
  private relistenTimer: ReturnType<typeof setTimeout> | null = null;
  private readonly options: BridgeOptions;

  constructor(options: BridgeOptions) {
    this.options = options;
  }

  /** Calls a command; resolves its JSON value or raw bytes, rejects with the error text (a string). */
  invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
    return new Promise<T>((resolve, reject) => {
      const id = this.nextId++;
      let message: string;
      try {
        message = JSON.stringify({ id, cmd, args });
      } catch (error) {
        reject(`Orvy couldn't send ${cmd} to its back end. (${textOf(error)})`);
        return;
      }
      this.pending.set(id, { resolve: resolve as (v: unknown) => void, reject });
      this.send(message);
    });
  }

  /**
   * Registers a callback for an event. Resolves to the function that removes
   * it once the socket that carries events is open (or has failed to open;
   * the callback stays registered and hears events after a reconnect).
   */
  listen<T = unknown>(name: string, callback: EventCallback<T>): Promise<Unlisten> {
    let set = this.listeners.get(name);
    if (!set) {
      set = new Set();
      this.listeners.set(name, set);
    }
    const entry = callback as EventCallback;
    set.add(entry);
    const unlisten = () => {
      const current = this.listeners.get(name);
      if (!current) return;
      current.delete(entry);
      if (current.size === 0) this.listeners.delete(name);
    };
    if (this.socket && this.authorised) return Promise.resolve(unlisten);
    return new Promise((resolve) => {
      this.openWaiters.push(() => resolve(unlisten));
      this.connect();
    });
  }

  /** Number of calls still waiting for an answer. */
  get waiting(): number {
    return this.pending.size;
  }

  /** Closes the socket; waiting calls are refused. */
  close(): void {
    if (this.relistenTimer) clearTimeout(this.relistenTimer);
    this.relistenTimer = null;
    this.listeners.clear();
    this.socket?.close(1000);
  }

  private send(message: string): void {
    if (this.socket && this.authorised && this.socket.readyState === OPEN) {
      this.socket.send(message);
      return;
    }
    this.outbox.push(message);
    this.connect();
  }

  private connect(): void {
    if (this.socket) return;
    if (this.relistenTimer) {
      clearTimeout(this.relistenTimer);
      this.relistenTimer = null;
    }
    let socket: SocketLike;
    try {
      const url = this.options.url();
      socket = this.options.open ? this.options.open(url) : (new WebSocket(url) as unknown as SocketLike);
    } catch {
      this.lost(null);
      return;
    }
    this.socket = socket;
    this.authorised = false;
    socket.binaryType = "arraybuffer";
    socket.onopen = () => {
      if (this.socket !== socket) return;
      socket.send(JSON.stringify({ key: this.options.key() }));
      this.authorised = true;
      const queued = this.outbox;
      this.outbox = [];
      for (const message of queued) socket.send(message);
      this.releaseOpenWaiters();
    };
    socket.onmessage = (ev) => {
      if (this.socket === socket) this.receive(ev.data);
    };
    socket.onclose = (ev) => {
      if (this.socket === socket) this.lost(ev.code);
    };
    socket.onerror = () => {
      // A failed socket is always followed by close; that is where calls are refused.
    };
  }

  private releaseOpenWaiters(): void {
    const waiters = this.openWaiters;
    this.openWaiters = [];
    for (const done of waiters) done();
  }

  private lost(code: number | null): void {
    this.socket = null;
    this.authorised = false;
    this.outbox = [];
    const waiting = [...this.pending.values()];
    this.pending.clear();
    // A refused key would be refused again: say why instead.
    for (const call of waiting) call.reject(code === POLICY_VIOLATION ? NO_KEY : LOST_TOUCH);
    this.releaseOpenWaiters();
    // Listeners keep hearing events after a dropped socket; a refused key
    // (policy violation) would only be refused again.
    const delay = this.options.relistenMs ?? 1000;
    if (this.listeners.size > 0 && code !== POLICY_VIOLATION && !this.relistenTimer) {
      this.relistenTimer = setTimeout(() => {
        this.relistenTimer = null;
        if (this.listeners.size > 0) this.connect();
      }, delay);
    }
  }

  private receive(data: unknown): void {
    if (data instanceof ArrayBuffer) {
      const id = callIdOf(data);
      if (id === null) return;
      this.settle(id, (call) => call.resolve(new Uint8Array(data, 8)));
      return;
    }
    if (typeof data !== "string") return;
    let message: unknown;
    try {
      message = JSON.parse(data);
    } catch {
      return;
    }
    if (!message || typeof message !== "object") return;
    const m = message as Record<string, unknown>;
    if (typeof m.event === "string") {
      this.deliver(m.event, m.payload);
      return;
    }
    if (typeof m.id !== "number") return;
    if (m.ok === true) this.settle(m.id, (call) => call.resolve(m.value ?? null));
    else this.settle(m.id, (call) => call.reject(textOf(m.error ?? "Orvy's back end refused that.")));
  }

  private settle(id: number, how: (call: Pending) => void): void {
    const call = this.pending.get(id);
    if (!call) return;
    this.pending.delete(id);
    how(call);
  }

  private deliver(name: string, payload: unknown): void {
    const set = this.listeners.get(name);
    if (!set) return;
    for (const callback of [...set]) {
      try {
        callback({ event: name, payload });
      } catch (error) {
        // One faulty listener must not silence the others; the page's error
        // handler still hears about it.
        setTimeout(() => {
          throw error;
        });
      }
    }
  }
}

const KEY_ITEM = "orvy-invoke-key";
let keptKey: string | null = null;

/**
 * The invoke key of this launch. Only the launch load carries it (a page
 * served for the session cookie alone does not, or any server the browser
 * hands the cookie to could read it): the page keeps it in its session
 * storage, which the browser keeps apart by port and by tab, so that a reload
 * still finds it; and the launch secret leaves the address bar. "" when the
 * page was opened without it.
 */
export function keepInvokeKey(doc: Document = document, storage: Storage | null = sessionStorageOrNull()): string {
  if (keptKey) return keptKey;
  const meta = doc.querySelector('meta[name="orvy-invoke-key"]');
  const handed = meta?.getAttribute("content") ?? "";
  meta?.remove();
  if (handed) {
    keptKey = handed;
    try {
      storage?.setItem(KEY_ITEM, handed);
    } catch {
      // Without storage the key lives as long as the page; a reload asks for the launch address again.
    }
    const view = doc.defaultView;
    if (view && new URLSearchParams(view.location.search).has("launch"))
      view.history.replaceState(view.history.state, "", view.location.pathname + view.location.hash);
    return handed;
  }
  try {
    keptKey = storage?.getItem(KEY_ITEM) || null;
  } catch {
    keptKey = null;
  }
  return keptKey ?? "";
}

/** Forgets the key kept in memory (tests load pages one after another). */
export function forgetKeptKey(): void {
  keptKey = null;
}

function sessionStorageOrNull(): Storage | null {
  try {
    return globalThis.sessionStorage ?? null;
  } catch {
    return null;
  }
}

const pageKey = () => keepInvokeKey();

function pageSocketUrl(): string {
  const scheme = location.protocol === "https:" ? "wss:" : "ws:";
  return `${scheme}//${location.host}/ipc`;
}

let shared: IpcBridge | null = null;

/** The page's bridge, made on first use. */
export function pageBridge(): IpcBridge {
  shared ??= new IpcBridge({ url: pageSocketUrl, key: pageKey });
  return shared;
}

/** Calls a command through the page's bridge (the framework's invoke). */
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return pageBridge().invoke<T>(cmd, args);
}

/** Listens to a back-end event through the page's bridge (the framework's listen). */
export function listen<T = unknown>(name: string, callback: EventCallback<T>): Promise<Unlisten> {
  return pageBridge().listen<T>(name, callback);
}
