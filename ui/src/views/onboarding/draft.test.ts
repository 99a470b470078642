import { beforeEach, describe, expect, it } from "vitest";
import { finishedPreferences, positionAfterMakeChange, pressKind, sentence, startDraft, stepsFor, stepWord, type Draft } from "./draft";
import { DEFAULTS_KEY } from "../../stores/answers";

const draft = (patch: Partial<Draft> = {}): Draft => ({
  make: "both",
  kinds: ["podcast"],
  kindsGuessed: false,
  clipLen: "auto",
  caps: "bold",
  cutLen: "auto",
  stills: 12,
  watch: null,
  ai: false,
  ...patch,
});

beforeEach(() => localStorage.clear());

describe("onboarding answers", () => {
  it("starts from the settings and the stored defaults", () => {
    expect(startDraft({ defaultMode: "creator", defaultOutput: "video", defaultLength: "90s", useApi: true, hasKey: false, clipStyle: { captions: "pop", length: "30s" } })).toEqual({
      make: "clips",
      kinds: ["podcast"],
      kindsGuessed: true,
      clipLen: "30s",
      caps: "pop",
      cutLen: "90s",
      stills: 0,
      watch: null,
      ai: false,
    });
    localStorage.setItem(DEFAULTS_KEY, JSON.stringify({ kind: "talk", kinds: ["auto"], make: "cut", madeChosen: true }));
    expect(startDraft({ defaultLength: "7m", defaultStills: 24, useApi: true, hasKey: true })).toMatchObject({
      make: "cut",
      kinds: ["vlog", "holiday", "sport", "esports", "podcast", "interview"],
      kindsGuessed: false,
      cutLen: "auto",
      stills: 24,
      ai: true,
    });
  });

  it.each([
    ["clips", ["make", "film", "clipLen", "caps", "watch", "ai"]],
    ["cut", ["make", "film", "cutLen", "stills", "watch", "ai"]],
    ["both", ["make", "film", "clipLen", "caps", "cutLen", "stills", "watch", "ai"]],
  ] as const)("steps for %s", (make, steps) => {
    expect(stepsFor(make)).toEqual(steps);
  });

  it("changing make keeps the step, or goes to the last one when it is gone", () => {
    expect(positionAfterMakeChange("make", "cut")).toBe(0);
    expect(positionAfterMakeChange("caps", "cut")).toBe(5);
  });

  it("a first film press replaces the guessed kinds; later presses toggle but keep one", () => {
    const guessed = draft({ kinds: ["podcast", "interview"], kindsGuessed: true });
    expect(pressKind(guessed, "vlog")).toEqual({ kinds: ["vlog"], kindsGuessed: false });
    expect(pressKind(draft({ kinds: ["vlog"] }), "sport").kinds).toEqual(["vlog", "sport"]);
    expect(pressKind(draft({ kinds: ["vlog", "sport"] }), "vlog").kinds).toEqual(["sport"]);
    expect(pressKind(draft({ kinds: ["vlog"] }), "vlog").kinds).toEqual(["vlog"]);
  });

  it.each([
    ["film", { kinds: [] }, "anything I film"],
    ["film", { kinds: ["holiday"] }, "my holiday videos"],
    ["film", { kinds: ["vlog", "esports"] }, "my vlogs and e-sports videos"],
    ["film", { kinds: ["interview", "vlog", "sport"] }, "my interviews and 2 more"],
    ["clipLen", { clipLen: "30s" }, "under 30 seconds"],
    ["clipLen", { clipLen: "auto" }, "as long as they need"],
    ["caps", { caps: "none" }, "no"],
    ["caps", { caps: "pop" }, "Word pop"],
    ["cutLen", { cutLen: "auto" }, "as long as it needs"],
    ["cutLen", { cutLen: "90s" }, "1m 30s"],
    ["stills", { stills: 0 }, "no stills"],
    ["ai", { ai: true }, "with Orvy AI"],
  ] as const)("the %s word for %j is %s", (step, patch, word) => {
    expect(stepWord(step, draft(patch as Partial<Draft>))).toBe(word);
  });

  it("the sentence leaves out the parts of steps not in use", () => {
    const text = (d: Draft) => sentence(d).map((p) => ("text" in p ? p.text : `{${stepWord(p.step, d)}}`)).join("");
    expect(text(draft({ make: "cut" }))).toBe(
      "Make {a highlight} from {my podcasts}. The highlight runs {as long as it needs} with {12 stills}. Moments are picked {on this computer only}.",
    );
    expect(text(draft({ make: "clips" }))).toBe(
      "Make {clips} from {my podcasts}. Clips run {as long as they need} with {Bold} captions. Moments are picked {on this computer only}.",
    );
  });

  it.each([
    [0, { defaultLength: "auto", defaultOutput: "video", useApi: false, onboarded: true }],
    [6, { defaultLength: "auto", defaultOutput: "both", defaultStills: 6, useApi: false, onboarded: true }],
  ])("stills %i hand back %j", (stills, prefs) => {
    expect(finishedPreferences(draft({ stills }))).toEqual(prefs);
  });
});
