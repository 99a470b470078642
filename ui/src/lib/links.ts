// Getting a video from a link: what counts as a link, and the words that
// show how a fetch is going.

export type LinkFetch = {
  url: string;
  stage: "tool" | "fetch" | null;
  fraction: number | null;
  title: string | null;
  running: boolean;
  error: string | null;
  retry: boolean;
};

const NAMED_HOST = /^(www\.)?[a-z0-9-]+(\.[a-z0-9-]+)+(\/\S*)?$/i;

/** A typed or pasted text as a link, or null when it isn't one. */
export function normaliseLink(text: string): string | null {
  const trimmed = text.trim();
  if (/^https?:\/\//i.test(trimmed)) return /\s/.test(trimmed) ? null : trimmed;
  return NAMED_HOST.test(trimmed) ? `https://${trimmed}` : null;
}

const LOOPBACK = /^(localhost|.+\.localhost|127\.\d+\.\d+\.\d+|\[::1\]|0\.0\.0\.0)$/;

/**
 * Whether a link leads back to Orvy itself: the page's own server (under any
 * of this computer's names), or the route through which the page shows its
 * pictures and videos. A picture dragged about the page arrives as such an
 * address; fetching it would only ask Orvy for its own file.
 */
export function isOwnAddress(link: string, page: { host: string; port: string } = typeof location === "undefined" ? { host: "", port: "" } : location): boolean {
  let url: URL;
  try {
    url = new URL(link.trim());
  } catch {
    return false;
  }
  if (page.host && url.host.toLowerCase() === page.host.toLowerCase()) return true;
  const host = url.hostname.toLowerCase().replace(/\.$/, "");
  if (!LOOPBACK.test(host)) return false;
  return url.pathname.startsWith("/asset/") || (!!page.port && url.port === page.port);
}

/** What a link back to Orvy itself says when it is asked for. */
export const OWN_ADDRESS_TEXT = "That link points at Orvy itself, not at a video. Paste the video's path instead.";

/** A pasted text that is a whole http(s) address. */
export const isPastedLink = (text: string) => /^https?:\/\/\S+$/i.test(text.trim());

/** The percent to show, or null while it is unknown (no title yet, or finishing). */
export function fetchPercent(f: LinkFetch): number | null {
  if (f.fraction === null || f.fraction === 0 || !f.title || f.fraction >= 0.99) return null;
  return Math.round(f.fraction * 100);
}

/** What the fetch is doing, in a few words. */
export function fetchPhrase(f: LinkFetch): string {
  if (f.stage === "tool") return "Getting the link reader";
  if (f.title && (f.fraction ?? 0) >= 0.99) return "Finishing";
  if (f.title) return "Downloading";
  return "Reading the link";
}

export function fetchTooltip(f: LinkFetch): string {
  if (f.stage === "tool") return "Getting the link reader…";
  if (f.title && (f.fraction ?? 0) >= 0.99) return `Finishing “${f.title}”`;
  if (f.title) return `Downloading “${f.title}”`;
  return "Reading the link…";
}

/** The link's host without "www.". */
export function linkHost(url: string): string {
  try {
    return new URL(url).host.replace(/^www\./, "");
  } catch {
    return "";
  }
}

const TO_COPY = " Copy this address into your browser: ";

/**
 * A sentence that ends with an address the user has to open by hand (the
 * browser would not open), split into the sentence and the address; null for
 * any other sentence.
 */
export function addressToCopy(text: string): { said: string; address: string } | null {
  const at = text.lastIndexOf(TO_COPY);
  if (at < 0) return null;
  const address = text.slice(at + TO_COPY.length).trim();
  if (!/^https?:\/\/\S+$/i.test(address)) return null;
  return { said: text.slice(0, at), address };
}
