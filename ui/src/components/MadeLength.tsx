// The length of a made video as the Library, the viewer, the Made view and
// Post show it: the file's own once read from it, else what it was made from.

import { assetUrl } from "../api/assets";
import { madeLengthText } from "../lib/lengths";
import { useFileLength } from "../stores/fileLengths";

export type MadeLengthProps = {
  /** The made file's address, or nothing when there is no file. */
  url: string | null | undefined;
  /** The length it is made from (a clip's kept span, a highlight's kept moments). */
  plannedS: number;
  /** Changed since it was made: what making it again gives is said too. */
  changed?: boolean;
};

export function MadeLength({ url, plannedS, changed = false }: MadeLengthProps) {
  const fileS = useFileLength(url);
  return <>{madeLengthText(fileS, plannedS, changed)}</>;
}

/** What a listed made thing carries about its length. */
export type LengthFacts = { video: string | null; version: number | null; lengthS: number | null; changed: boolean; length: string };

/** A listed item's length: the file's own for a video; its text otherwise (a count of stills). */
export function ItemLength({ item }: { item: LengthFacts }) {
  if (item.lengthS === null) return <>{item.length}</>;
  return <MadeLength url={item.video ? assetUrl(item.video, item.version) : null} plannedS={item.lengthS} changed={item.changed} />;
}
