// The two ways views call commands. Both throw the command's error text on
// unchanged, after telling the error hook.

import { invoke } from "../host/ipc";
import { reportCommandError } from "./errors";

export type Args = Record<string, unknown>;

/** Calls a command and answers exactly what it sent. */
export async function plainCall<T = unknown>(command: string, args: Args = {}): Promise<T> {
  try {
    return await invoke<T>(command, args);
  } catch (error) {
    reportCommandError(command, error);
    throw error;
  }
}

/** Calls a command and answers it with snake_case keys turned to camelCase, all the way down. */
export async function convertedCall<T = unknown>(command: string, args: Args = {}): Promise<T> {
  return camelKeys(await plainCall(command, args)) as T;
}

/** "file_hash" -> "fileHash"; an underscore before anything but a-z stays. */
export function camelKey(key: string): string {
  return key.replace(/_([a-z])/g, (_all, letter: string) => letter.toUpperCase());
}

/** "captionSize" -> "caption_size". */
export function snakeKey(key: string): string {
  return key.replace(/[A-Z]/g, (letter) => `_${letter.toLowerCase()}`);
}

/** Converts every object key of a JSON value to camelCase; other values pass unchanged. */
export function camelKeys(value: unknown): unknown {
  if (Array.isArray(value)) return value.map(camelKeys);
  if (value !== null && typeof value === "object" && !(value instanceof Uint8Array)) {
    const out: Record<string, unknown> = {};
    for (const [key, inner] of Object.entries(value as Record<string, unknown>)) out[camelKey(key)] = camelKeys(inner);
    return out;
  }
  return value;
}

/** Converts the top-level keys of a record to snake_case; values, nested records included, stay. */
export function snakeTopKeys(record: Record<string, unknown>): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(record)) out[snakeKey(key)] = value;
  return out;
}
