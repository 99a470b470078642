import type { Plugin } from "vite";
export function parseUnicodeRange(value: string): [number, number][];
export function formatUnicodeRange(codePoints: Iterable<number>): string;
export function wantedCodePoints(texts: string[]): Set<number>;
export function servedBy(range: string, wanted: Set<number>): number[];
export function subsetFonts(options?: { weights?: Record<string, [number, number]> }): Plugin;
