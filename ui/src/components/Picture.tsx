// A picture from a file Orvy made (a poster, a thumbnail), which clearing the
// temporary files may have taken away. While its file cannot be loaded a
// quiet stand-in shows in its place, never the browser's broken-picture
// sign; once such files are made again, pictures that failed try once more.

import { useState, useSyncExternalStore, type ImgHTMLAttributes, type ReactNode } from "react";
import { assetUrl } from "../api/assets";

let round = 0;
const listeners = new Set<() => void>();
const subscribe = (listener: () => void) => {
  listeners.add(listener);
  return () => void listeners.delete(listener);
};
const readRound = () => round;

/** Files behind pictures were made again: every picture that failed to load tries once more. */
export function picturesRenewed(): void {
  round += 1;
  for (const listener of [...listeners]) listener();
}

export type PictureProps = Omit<ImgHTMLAttributes<HTMLImageElement>, "src"> & {
  path: string | null | undefined;
  /** The file's version, when it is rewritten in place. */
  version?: string | number | null;
  /** What shows while there is no picture to show (nothing by default). */
  fallback?: ReactNode;
  /** The file could not be loaded. */
  onMissing?: () => void;
};

export function Picture({ path, version, fallback = null, onMissing, onError, ...img }: PictureProps) {
  const renewed = useSyncExternalStore(subscribe, readRound, readRound);
  const [failed, setFailed] = useState<{ url: string; round: number } | null>(null);
  const url = assetUrl(path, version);
  if (!url) return <>{fallback}</>;
  const failedHere = failed?.url === url;
  if (failedHere && failed.round >= renewed) return <>{fallback}</>;
  // Tried again under another address: a failed load is not taken from the cache.
  const src = failedHere ? (assetUrl(path, `${version ?? ""}~${renewed}`) as string) : url;
  return (
    <img
      {...img}
      src={src}
      onError={(event) => {
        setFailed({ url, round: renewed });
        onMissing?.();
        onError?.(event);
      }}
    />
  );
}
