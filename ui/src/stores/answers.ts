// The user's default set-up choices, kept in local storage and shared by the
// onboarding and the settings, and the rules that read old stored kinds.

import { FOCUSES, KIND_VALUES, kindOption, type Kind, type Make } from "../lib/options";
import type { Settings } from "../api/answers";

const OLD_KINDS: Record<string, Kind> = { stream: "vlog", talk: "podcast", auto: "vlog" };

/** A kind from storage or the worker, old names mapped; unknown gives null. */
export function mapKind(value: unknown): Kind | null {
  if (typeof value !== "string") return null;
  if (value in OLD_KINDS) return OLD_KINDS[value];
  return (KIND_VALUES as readonly string[]).includes(value) ? (value as Kind) : null;
}

/** Kinds with auto expanded, old names mapped, unknown ones and repeats dropped. */
export function normaliseKinds(list: unknown): Kind[] {
  if (!Array.isArray(list)) return [];
  const out: Kind[] = [];
  for (const item of list) {
    const expanded = item === "auto" ? KIND_VALUES : [mapKind(item)];
    for (const kind of expanded) if (kind && !out.includes(kind)) out.push(kind);
  }
  return out;
}

export const DEFAULTS_KEY = "orvy-one-defaults";

type StoredDefaults = { kind?: unknown; kinds?: unknown; make?: unknown; madeChosen?: unknown; count?: unknown; focus?: unknown };

function readStored(): StoredDefaults | null {
  try {
    const text = localStorage.getItem(DEFAULTS_KEY);
    if (!text) return null;
    const value = JSON.parse(text);
    return value && typeof value === "object" && !Array.isArray(value) ? value : null;
  } catch {
    return null;
  }
}

/** A stored clip count as one of 5, 10, 15, 30 (above 15 is 30; else the nearest, a tie going to 10). */
export function normaliseCount(value: unknown): number | null {
  if (typeof value !== "number" || !Number.isFinite(value)) return null;
  if ([5, 10, 15, 30].includes(value)) return value;
  if (value > 15) return 30;
  const distances = [10, 5, 15].map((c) => [c, Math.abs(value - c)] as const);
  distances.sort((a, b) => a[1] - b[1]);
  return distances[0][0];
}

export type DefaultChoices = { kind: Kind; kinds: Kind[]; make: Make | null; count: number; focus: string };

const isMake = (v: unknown): v is Make => v === "clips" || v === "cut" || v === "both";

/** The user's default choices: stored ones over what the settings suggest. */
export function defaultChoices(settings: Settings | null): DefaultChoices {
  const stored = readStored();
  const kind = mapKind(stored?.kind) ?? (settings?.defaultMode === "creator" ? "podcast" : "holiday");
  const storedKinds = normaliseKinds(stored?.kinds);
  const madeChosen = stored?.madeChosen === true;
  const focus = typeof stored?.focus === "string" && stored.focus !== "opinions" && FOCUSES.includes(stored.focus) ? stored.focus : "";
  return {
    kind,
    kinds: storedKinds.length > 0 ? storedKinds : [kind],
    make: madeChosen && isMake(stored?.make) ? stored.make : null,
    count: normaliseCount(stored?.count) ?? 8,
    focus,
  };
}

/** True once the user's kinds were stored. */
export function hasDefaultKinds(): boolean {
  return normaliseKinds(readStored()?.kinds).length > 0;
}

/** Merges a change into the default choices and stores them; answers what was stored. */
export function saveDefaultChoices(settings: Settings | null, patch: Partial<DefaultChoices>): DefaultChoices {
  const merged = { ...defaultChoices(settings), ...patch };
  if (patch.kinds && patch.kinds.length > 0) merged.kind = patch.kinds[0];
  else if (patch.kind) merged.kinds = [patch.kind, ...merged.kinds.filter((k) => k !== patch.kind)];
  const make = merged.make ?? kindOption(merged.kind).make;
  try {
    localStorage.setItem(
      DEFAULTS_KEY,
      JSON.stringify({
        kind: merged.kind,
        kinds: merged.kinds,
        make,
        madeChosen: merged.make !== null && merged.make !== undefined,
        count: merged.count,
        focus: merged.focus,
      }),
    );
  } catch {
    // Not remembered; the choices still apply now.
  }
  return merged;
}
