// What Keep is about: the faces the switcher offers for a project, with their
// subtitles, and the face shown when the one asked for is not offered.

import { highlightLengthLabel } from "../../../lib/options";

export type KeepPart = "clips" | "highlight" | "stills";
export type KeepChoice = { key: KeepPart; label: string; sub: string };

export function keepChoices(p: {
  found: number;
  kept: number;
  clipsWanted: boolean;
  finding: boolean;
  hasRun: boolean;
  choicesMakeCut: boolean;
  /** The chosen length of the highlight, when set up. */
  cutLength: string | null;
  stillCount: number;
  choicesStills: number;
  runningHere: boolean;
}): KeepChoice[] {
  const out: KeepChoice[] = [];
  if (p.found > 0 || p.clipsWanted || p.finding) out.push({ key: "clips", label: "Clips", sub: p.found > 0 ? `${p.kept} kept of ${p.found}` : "None yet" });
  if (p.hasRun || p.found === 0 || p.choicesMakeCut) {
    const sub = p.runningHere ? "Making…" : p.hasRun ? (p.cutLength ? highlightLengthLabel(p.cutLength) : "Made") : "Not made yet";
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
