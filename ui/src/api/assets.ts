// URLs of local files that the back end serves from its asset scope.

import { convertFileSrc } from "../host";

/** The asset URL of a path, with "?v=<version>" to defeat caching of a changed file; nothing for an empty path. */
export function assetUrl(path: string | null | undefined, version?: string | number | null): string | undefined {
  if (!path) return undefined;
  const url = convertFileSrc(path);
  if (version === undefined || version === null || version === "") return url;
  return `${url}?v=${encodeURIComponent(String(version))}`;
}
