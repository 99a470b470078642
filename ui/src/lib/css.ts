// Text for style values.

/** url("…") for a style, or nothing. */
export function cssUrl(url: string | null | undefined): string | undefined {
  if (!url) return undefined;
  return `url("${url.replace(/["\\\n\r]/g, (c) => (c === "\n" || c === "\r" ? "" : `\\${c}`))}")`;
}
