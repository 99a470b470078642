// The onboarding's answers, its steps, the words of its sentence and what a
// finished walk hands back as preferences.

import { captionOptions, CLIP_LENGTHS, HIGHLIGHT_LENGTHS, kindNoun, kindOption, QUICK_CAPTIONS, STILLS, type Kind, type Make } from "../../lib/options";
import { defaultChoices, hasDefaultKinds } from "../../stores/answers";
import type { Settings } from "../../api/answers";
import { clipStyleOf } from "../../stores/settings";

export type StepKey = "make" | "film" | "clipLen" | "caps" | "cutLen" | "stills" | "watch" | "ai";

export type Draft = {
  make: Make;
  kinds: Kind[];
  kindsGuessed: boolean;
  clipLen: string;
  caps: string;
  cutLen: string;
  stills: number;
  watch: string | null;
  ai: boolean;
};

export const QUESTIONS: Record<StepKey, string> = {
  make: "What do you mostly make?",
  film: "What do you usually film?",
  clipLen: "How long should a clip run?",
  caps: "How should the words look?",
  cutLen: "How long should a highlight run?",
  stills: "How many stills?",
  watch: "Should Orvy watch a folder for new videos?",
  ai: "Who picks the moments?",
};

export const CAPTION_CHOICES = captionOptions(QUICK_CAPTIONS, (c) => c.label);

const oneOf = <T extends string>(value: unknown, list: readonly { value: T }[], fallback: T): T =>
  list.some((o) => o.value === value) ? (value as T) : fallback;

/** The starting answers, from the stored defaults and the settings. */
export function startDraft(settings: Settings | null): Draft {
  const choices = defaultChoices(settings);
  const style = clipStyleOf(settings);
  const outputVideo = settings?.defaultOutput === "video";
  const stills = outputVideo ? 0 : Number(settings?.defaultStills ?? 12);
  return {
    make: choices.make ?? kindOption(choices.kind).make,
    kinds: choices.kinds,
    kindsGuessed: !hasDefaultKinds(),
    clipLen: oneOf(style.length, CLIP_LENGTHS, "auto"),
    caps: oneOf(style.captions, CAPTION_CHOICES, "bold"),
    cutLen: oneOf(settings?.defaultLength, HIGHLIGHT_LENGTHS, "auto"),
    stills: (STILLS as readonly number[]).includes(stills) ? stills : 12,
    watch: null,
    ai: settings?.useApi === true && settings?.hasKey === true,
  };
}

/** The steps for a make, in order. */
export function stepsFor(make: Make): StepKey[] {
  return [
    "make",
    "film",
    ...(make !== "cut" ? (["clipLen", "caps"] as const) : []),
    ...(make !== "clips" ? (["cutLen", "stills"] as const) : []),
    "watch",
    "ai",
  ];
}

/** Where the walk stands after the make changed: the same step if it is still there, else the last one. */
export function positionAfterMakeChange(step: StepKey | null, make: Make): number {
  const steps = stepsFor(make);
  const at = step ? steps.indexOf(step) : -1;
  return at >= 0 ? at : steps.length - 1;
}

/** A film choice pressed: from guessed kinds only the pressed one stays; later presses toggle, keeping one. */
export function pressKind(draft: Draft, kind: Kind): Pick<Draft, "kinds" | "kindsGuessed"> {
  if (draft.kindsGuessed) return { kinds: [kind], kindsGuessed: false };
  if (draft.kinds.includes(kind)) {
    return { kinds: draft.kinds.length > 1 ? draft.kinds.filter((k) => k !== kind) : draft.kinds, kindsGuessed: false };
  }
  return { kinds: [...draft.kinds, kind], kindsGuessed: false };
}

const plural = (kind: Kind) => `${kindNoun(kind)}s`;

/** The underlined word of each step. */
export function stepWord(step: StepKey, draft: Draft): string {
  switch (step) {
    case "make":
      return { clips: "clips", cut: "a highlight", both: "clips and a highlight" }[draft.make];
    case "film": {
      const k = draft.kinds;
      if (k.length === 0) return "anything I film";
      if (k.length === 1) return `my ${plural(k[0])}`;
      if (k.length === 2) return `my ${plural(k[0])} and ${plural(k[1])}`;
      return `my ${plural(k[0])} and ${k.length - 1} more`;
    }
    case "clipLen": {
      if (draft.clipLen === "auto") return "as long as they need";
      const label = CLIP_LENGTHS.find((c) => c.value === draft.clipLen)?.label ?? draft.clipLen;
      return label.toLowerCase().replace(/s$/, " seconds");
    }
    case "caps":
      return draft.caps === "none" ? "no" : (CAPTION_CHOICES.find((c) => c.value === draft.caps)?.label ?? "Bold");
    case "cutLen": {
      const length = HIGHLIGHT_LENGTHS.find((l) => l.value === draft.cutLen) ?? HIGHLIGHT_LENGTHS[0];
      return length.spoken ?? length.label;
    }
    case "stills":
      return draft.stills === 0 ? "no stills" : `${draft.stills} stills`;
    case "watch":
      return draft.watch ? (draft.watch.split(/[\\/]/).filter(Boolean).pop() ?? draft.watch) : "no folder";
    case "ai":
      return draft.ai ? "with Orvy AI" : "on this computer only";
  }
}

/** The sentence as pieces: plain text and the words that open their steps. */
export function sentence(draft: Draft): ({ text: string } | { step: StepKey })[] {
  const steps = stepsFor(draft.make);
  const parts: ({ text: string } | { step: StepKey })[] = [{ text: "Make " }, { step: "make" }, { text: " from " }, { step: "film" }, { text: "." }];
  if (steps.includes("clipLen")) parts.push({ text: " Clips run " }, { step: "clipLen" }, { text: " with " }, { step: "caps" }, { text: " captions." });
  if (steps.includes("cutLen")) parts.push({ text: " The highlight runs " }, { step: "cutLen" }, { text: " with " }, { step: "stills" }, { text: "." });
  parts.push({ text: " Moments are picked " }, { step: "ai" }, { text: "." });
  return parts;
}

export type Preferences = Record<string, unknown>;

/** The preferences a finished walk hands the root. */
export function finishedPreferences(draft: Draft): Preferences {
  return {
    defaultLength: draft.cutLen,
    ...(draft.stills > 0 ? { defaultOutput: "both", defaultStills: draft.stills } : { defaultOutput: "video" }),
    useApi: draft.ai,
    onboarded: true,
  };
}
