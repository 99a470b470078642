import { describe, expect, it } from "vitest";
import { keepChoices, shownPart } from "./switcher";

const base = {
  found: 0,
  kept: 0,
  clipsWanted: false,
  finding: false,
  hasRun: false,
  choicesMakeCut: false,
  cutFileS: null,
  cutMissing: false,
  stillCount: 0,
  choicesStills: 0,
  runningHere: false,
};

describe("what Keep is about", () => {
  it.each([
    ["a made highlight with stills and no clips", { hasRun: true, stillCount: 6, cutFileS: 29.96 }, [["highlight", "29.9s"], ["stills", "6"]]],
    ["a highlight that came out shorter than asked", { hasRun: true, cutFileS: 26.6 }, [["highlight", "26.6s"]]],
    ["a made highlight whose file is gone", { hasRun: true, cutFileS: null, cutMissing: true }, [["highlight", "File missing"]]],
    ["clips found and a cut asked for", { found: 8, kept: 3, choicesMakeCut: true, clipsWanted: true }, [["clips", "3 kept of 8"], ["highlight", "Not made yet"]]],
    ["clips only, none yet", { clipsWanted: true, finding: true }, [["clips", "None yet"], ["highlight", "Not made yet"]]],
    ["clips asked of a video too short for any", { clipsWanted: true, tooShortForClips: true, hasRun: true }, [["clips", "None"], ["highlight", "Made"]]],
    ["clips found, no cut asked", { found: 2, clipsWanted: true }, [["clips", "0 kept of 2"]]],
    ["a run whose file is not read yet", { hasRun: true, found: 2 }, [["clips", "0 kept of 2"], ["highlight", "Made"]]],
    ["while this file's run runs", { hasRun: true, choicesStills: 12, runningHere: true }, [["highlight", "Making…"], ["stills", "Making…"]]],
    ["stills asked, not made", { choicesStills: 12, choicesMakeCut: true }, [["highlight", "Not made yet"], ["stills", "Not made yet"]]],
  ])("%s", (_, over, expected) => {
    expect(keepChoices({ ...base, ...over }).map((c) => [c.key, c.sub])).toEqual(expected);
  });

  it.each([
    ["the chosen face when offered", "stills", "stills"],
    ["the first offered otherwise", "clips", "highlight"],
  ] as const)("shows %s", (_, chosen, shown) => {
    expect(shownPart(keepChoices({ ...base, hasRun: true, stillCount: 2 }), chosen)).toBe(shown);
  });
});
