// A loopback WebSocket server that speaks the back end's IPC protocol, for
// testing the page's side of it.

import { WebSocketServer, type WebSocket } from "ws";

export type IpcServer = {
  url: string;
  /** Connections opened so far. */
  connections: () => number;
  /** The first text message of each connection, in order. */
  firstMessages: string[];
  /** Sends an event to every open connection. */
  emit: (event: string, payload: unknown) => void;
  /** Closes every open connection abruptly. */
  dropAll: () => void;
  close: () => Promise<void>;
};

export async function startIpcServer(key: string): Promise<IpcServer> {
  const server = new WebSocketServer({ host: "127.0.0.1", port: 0 });
  await new Promise<void>((resolve) => server.once("listening", () => resolve()));
  const sockets = new Set<WebSocket>();
  const firstMessages: string[] = [];
  let opened = 0;

  server.on("connection", (socket) => {
    opened++;
    sockets.add(socket);
    socket.on("close", () => sockets.delete(socket));
    let proven = false;
    socket.on("message", (data, isBinary) => {
      const text = isBinary ? "" : data.toString();
      if (!proven) {
        firstMessages.push(text);
        let sent: unknown = null;
        try {
          sent = JSON.parse(text);
        } catch {
          // Falls through to the refusal.
        }
        if ((sent as { key?: unknown } | null)?.key !== key) {
          socket.close(1008, "invoke key");
          return;
        }
        proven = true;
        return;
      }
      const call = JSON.parse(text) as { id: number; cmd: string; args: Record<string, unknown> };
      const answer = (body: Record<string, unknown>) => socket.send(JSON.stringify({ id: call.id, ...body }));
      switch (call.cmd) {
        case "echo":
          answer({ ok: true, value: call.args });
          break;
        case "later":
          setTimeout(() => answer({ ok: true, value: call.args }), Number(call.args.ms ?? 20));
          break;
        case "fail":
          answer({ ok: false, error: call.args.text });
          break;
        case "bytes": {
          const head = Buffer.alloc(8);
          head.writeBigUInt64LE(BigInt(call.id));
          socket.send(Buffer.concat([head, Buffer.from(call.args.bytes as number[])]), { binary: true });
          break;
        }
        case "drop":
          socket.terminate();
          break;
        default:
          answer({ ok: false, error: `Command ${call.cmd} not found` });
      }
    });
  });

  const { port } = server.address() as { port: number };
  return {
    url: `ws://127.0.0.1:${port}/ipc`,
    connections: () => opened,
    firstMessages,
    emit: (event, payload) => {
      for (const socket of sockets) socket.send(JSON.stringify({ event, payload }));
    },
    dropAll: () => {
      for (const socket of sockets) socket.terminate();
    },
    close: () =>
      new Promise<void>((resolve) => {
        for (const socket of sockets) socket.terminate();
        server.close(() => resolve());
      }),
  };
}
