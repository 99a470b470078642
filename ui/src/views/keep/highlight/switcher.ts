// What Keep is about: the faces the switcher offers for a project, with their
// subtitles, and the face shown when the one asked for is not offered.

import { durationText } from "../../../lib/texts";

export type KeepPart = "clips" | "highlight" | "stills";
export type KeepChoice = { key: KeepPart; label: string; sub: string };

export function keepChoices(p: {
  found: number;
  kept: number;
  /** The video is too short for any clip. */
  tooShortForClips?: boolean;
  clipsWanted: boolean;
  finding: boolean;
  hasRun: boolean;
  choicesMakeCut: boolean;
  /** The made highlight file's own length, once read from it. */
  cutFileS: number | null;
  /** The made highlight's file is not where it was made. */
  cutMissing: boolean;
  stillCount: number;
  choicesStills: number;
  runningHere: boolean;
}): KeepChoice[] {
  const out: KeepChoice[] = [];
  if (p.found > 0 || p.clipsWanted || p.finding) out.push({ key: "clips", label: "Clips", sub: p.found > 0 ? `${p.kept} kept of ${p.found}` : p.tooShortForClips ? "None" : "None yet" });
  if (p.hasRun || p.found === 0 || p.choicesMakeCut) {
    // The length the file has, not the one asked for: a cut comes out
    // shorter when fewer moments are found, and changes on Keep move it.
    const made = p.cutMissing ? "File missing" : p.cutFileS !== null && p.cutFileS > 0 ? durationText(p.cutFileS) : "Made";
    const sub = p.runningHere ? "Making…" : p.hasRun ? made : "Not made yet";
    out.push({ key: "highlight", label: "Highlight", sub });
  }
  if (p.stillCount > 0 || p.choicesStills > 0) {
    const sub = p.runningHere ? "Making…" : p.stillCount > 0 ? String(p.stillCount) : "Not made yet";
    out.push({ key: "stills", label: "Stills", sub });
  }
  return out;
}

/** The face shown: the one chosen when it is offered, else the first offered. */
export function shownPart(choices: KeepChoice[], chosen: KeepPart): KeepPart {
  return choices.some((c) => c.key === chosen) ? chosen : (choices[0]?.key ?? chosen);
}
