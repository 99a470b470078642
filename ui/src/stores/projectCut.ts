// The highlight file of an open project, as `cuts_made` lists it: the chosen
// run's, else that of the newest run that made one (as the project card
// counts it). A cut made again keeps its path, so its address carries the
// time the file was written and its length is read afresh.

import { useEffect, useState } from "react";
import { api } from "../api/commands";
import { assetUrl } from "../api/assets";
import type { CutMade } from "../api/answers";
import { useFileLength } from "./fileLengths";

/** The project's highlight file among the cuts made: the chosen run's when given, else the newest. */
export function projectCut(cuts: readonly CutMade[], fileHash: string, runId: number | null): CutMade | null {
  const mine = cuts.filter((c) => c.fileHash === fileHash && !c.forgotten && !!c.cutPath);
  if (runId !== null) return mine.find((c) => c.runId === runId) ?? null;
  return mine.reduce<CutMade | null>((newest, c) => (!newest || c.runId > newest.runId ? c : newest), null);
}

export type CutFile = {
  /** The file's address (with its version), or null when there is no file to read. */
  url: string | null;
  /** The file's own length, once read. */
  lengthS: number | null;
  /** A cut was made, but its file is not where it was made. */
  missing: boolean;
};

/**
 * The project's highlight file and its length, read again whenever `signal`
 * changes (a run or a making again ended, another face opened). A failed
 * listing reads as no file.
 */
export function useProjectCut(fileHash: string, runId: number | null, hasRun: boolean, signal: unknown): CutFile {
  const [cut, setCut] = useState<CutMade | null>(null);
  useEffect(() => {
    if (!hasRun) {
      setCut(null);
      return;
    }
    let gone = false;
    api.cuts().then(
      (list) => !gone && setCut(projectCut(Array.isArray(list) ? list : [], fileHash, runId)),
      () => !gone && setCut(null),
    );
    return () => {
      gone = true;
    };
  }, [fileHash, runId, hasRun, signal]);
  const url = cut?.present ? (assetUrl(cut.cutPath, cut.cutWrittenMs) ?? null) : null;
  const lengthS = useFileLength(url);
  return { url, lengthS, missing: !!cut && !cut.present };
}
