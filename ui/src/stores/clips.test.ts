import { beforeEach, describe, expect, test } from "vitest";
import type { ClipJob } from "./clipJob";
import type { Answers } from "./project";
import {
  clipKey,
  clipTitle,
  clipsHeading,
  decide,
  decisionLine,
  decisionOf,
  firstCutMoments,
  makeAheadWanted,
  makeButton,
  makeSheetButton,
  makeSheetOffer,
  nextSelection,
  orderClips,
  percentShown,
  pickerNote,
  premakeInputs,
  premakeRanks,
  pushUndo,
  readDropped,
  saveState,
  savingStep,
  scoreBadge,
  smoothStep,
  writeDropped,
  type ClipItem,
  type Decision,
  type SaveState,
  type UndoEntry,
} from "./clips";

const clip = (startS: number, more: Partial<ClipItem> = {}): ClipItem => ({ startS, endS: startS + 20, ...more });

const job = (more: Partial<ClipJob>): ClipJob => ({
  kind: "save",
  fileHash: "h",
  stage: "save",
  fraction: 0,
  ranks: [],
  savingStartS: null,
  savedStartS: [],
  message: null,
  startedAt: 0,
  running: true,
  error: null,
  finishedAt: null,
  ok: null,
  added: null,
  withoutPeople: false,
  cancelled: false,
  ...more,
});

const answers = (more: Partial<Answers> = {}): Answers => ({
  kind: "vlog",
  make: "both",
  madeChosen: true,
  focus: "",
  describe: "",
  count: 10,
  shape: "9:16",
  length: "auto",
  captions: "bold",
  cutLength: "60s",
  stills: 12,
  cutShape: "16:9",
  pace: "",
  joins: "fade",
  extraCuts: [],
  name: "",
  startedAt: 1000,
  ...more,
});

describe("decisions", () => {
  beforeEach(() => localStorage.clear());

  test("a clip's key is where it was found, else where it starts", () => {
    expect(clipKey(clip(12.5))).toBe("12.5");
    expect(clipKey(clip(14, { found: { startS: 12.5 } }))).toBe("12.5");
  });

  test.each([
    [{ kept: true }, ["10"], "kept"],
    [{}, ["10"], "dropped"],
    [{ kept: false }, [], "undecided"],
  ] as const)("clip %o with dropped %o is %s", (more, droppedKeys, expected) => {
    expect(decisionOf(clip(10, more), new Set(droppedKeys))).toBe(expected);
  });

  test.each([
    ["keep", "undecided", "kept"],
    ["keep", "kept", "undecided"],
    ["keep", "dropped", "kept"],
    ["drop", "kept", "dropped"],
    ["drop", "dropped", "undecided"],
    ["drop", "undecided", "dropped"],
  ] as const)("%s on a clip that is %s makes it %s", (action, now, after) => {
    expect(decide(action, now)).toBe(after);
  });

  test.each([
    // keys a..d, the clip at 1 was just decided
    ["kept moves to the next undecided after it", ["undecided", "kept", "kept", "undecided"], 1, 3],
    ["un-kept stays", ["undecided", "undecided", "undecided", "undecided"], 1, 1],
    ["nothing undecided after it: stays", ["undecided", "dropped", "kept", "kept"], 1, 1],
  ] as const)("%s", (_, states, at, expected) => {
    const keys = ["a", "b", "c", "d"];
    const map = new Map(keys.map((k, i) => [k, states[i] as Decision]));
    expect(nextSelection(keys, at, map)).toBe(expected);
  });

  test("the dropped set round-trips through storage and anything unreadable reads as empty", () => {
    writeDropped("h", new Set(["1", "2.5"]));
    expect(localStorage.getItem("orvy-one-dropped:h")).toBe('["1","2.5"]');
    expect([...readDropped("h")]).toEqual(["1", "2.5"]);
    for (const bad of ["{", '{"a":1}', "7"]) {
      localStorage.setItem("orvy-one-dropped:h", bad);
      expect(readDropped("h").size).toBe(0);
    }
    localStorage.setItem("orvy-one-dropped:h", '["3", 4]');
    expect([...readDropped("h")]).toEqual(["3"]);
  });
});

describe("order", () => {
  const list = [clip(50), clip(10, { new: true }), clip(30), clip(10), clip(5, { new: true })];
  test.each([
    ["best", [10, 5, 50, 30, 10]],
    ["filmed", [5, 10, 10, 30, 50]],
  ] as const)("%s first", (order, starts) => {
    const ordered = orderClips(list, order);
    expect(ordered.map((c) => c.startS)).toEqual(starts);
    if (order === "filmed") expect(ordered[1]).toBe(list[1]);
  });
});

describe("save states", () => {
  const saved = { path: "/out/a.mp4", at: "2026-01-02T10:00:00+00:00" };
  test.each<[string, ClipItem, number, ClipJob | null, SaveState]>([
    ["being saved at its start", clip(10), 2, job({ ranks: [1, 2], savingStartS: 10 }), "saving"],
    ["the only clip of the job", clip(10), 2, job({ ranks: [2] }), "saving"],
    ["saved by the running job", clip(10), 2, job({ ranks: [1, 2], savingStartS: 40, savedStartS: [10] }), "saved"],
    ["waiting in the running job", clip(10), 2, job({ ranks: [1, 2], savingStartS: 40 }), "waiting"],
    ["another file's job", clip(10, { saved }), 2, job({ fileHash: "other", ranks: [2] }), "saved"],
    ["edited after saving", clip(10, { saved, editedAt: "2026-01-02T11:00:00+00:00" }), 1, null, "changed"],
    ["edited before saving", clip(10, { saved, editedAt: "2026-01-02T09:00:00+00:00" }), 1, null, "saved"],
    ["saved", clip(10, { saved }), 1, null, "saved"],
    ["never saved", clip(10), 1, job({ running: false, ranks: [1] }), "unsaved"],
  ])("%s", (_, c, rank, j, expected) => {
    expect(saveState(c, rank, j, "h")).toBe(expected);
  });
});

describe("badges and words", () => {
  test.each([
    [0.7, 70, "#7ec487", "Strong"],
    [0.69, 69, "#f2d14b", "Good"],
    [0.5, 50, "#f2d14b", "Good"],
    [0.49, 49, "#ff8a7a", "Weaker"],
  ] as const)("a score of %s", (score, value, colour, word) => {
    expect(scoreBadge(score)).toEqual({ value, colour, word });
  });

  test.each([
    [clip(75, { mine: true }), "Your mark at 1:15"],
    [clip(75, { mine: true, title: "Mine" }), "Mine"],
    [clip(75, { title: "  The reveal " }), "The reveal"],
    [clip(75, { said: "one two three four five six seven eight nine ten" }), "one two three four five six seven eight nine…"],
    // All of a short saying, named as every other view names it: no "…".
    [clip(75, { said: "just this" }), "just this"],
    [clip(75, { mine: true, said: "said by me" }), "said by me"],
    [clip(75), "A moment at 1:15"],
  ])("title of %o", (c, title) => {
    expect(clipTitle(c)).toBe(title);
  });

  test.each<[ClipItem, SaveState, string]>([
    [clip(0), "unsaved", "Clip 2 of 5 · 20.0s"],
    [clip(0, { new: true, mine: true }), "saving", "Clip 2 of 5 · 20.0s · New · Marked by you · Making…"],
    [clip(0), "waiting", "Clip 2 of 5 · 20.0s · Waiting to be made"],
    [clip(0, { endS: 65 }), "changed", "Clip 2 of 5 · 1m 05s · Changed since it was made"],
    [clip(0), "saved", "Clip 2 of 5 · 20.0s · Made"],
    [clip(0, { cutWords: [[3, 8], [10, 12]] }), "unsaved", "Clip 2 of 5 · 13.0s after cuts"],
    // Made under a minute, it reads under a minute, in seconds with a tenth.
    [clip(0, { endS: 59.68 }), "unsaved", "Clip 2 of 5 · 59.6s"],
  ])("decision line %#", (c, state, line) => {
    expect(decisionLine(2, 5, c, state)).toBe(line);
  });

  test.each([
    [true, [], "Finding clips…"],
    [false, [], "Keep"],
    [false, ["kept", "undecided", "dropped"], "1 kept, 1 to decide"],
    [false, ["kept", "dropped"], "1 kept, all decided"],
  ] as const)("heading while finding %s over %o", (finding, decisions, heading) => {
    expect(clipsHeading(finding, decisions as unknown as Decision[])).toBe(heading);
  });

  test.each([
    [{ picker: "ai", from: "action" }, "Not much talking in this one", "Orvy AI picked these by eye."],
    [{ picker: "ai", from: "action-near" }, "Orvy AI couldn't clearly see what you asked for", "The first ones are the closest it found."],
    [{ picker: "ai", from: "speech" }, null, null],
    [{ picker: "local", detail: "nothing like that seen" }, "Orvy AI looked and couldn't see what you asked for", "These are the liveliest moments."],
    [{ picker: "local", from: "action" }, "Not much talking in this one", "These are its liveliest moments."],
    [{ picker: "local", detail: "timed out" }, "Picked on this computer", "The AI couldn't this time."],
    [{ picker: "local", detail: "no AI key set" }, null, null],
  ])("picker note for %o", (chosen, bold, rest) => {
    const note = pickerNote(chosen);
    expect(note).toEqual(bold === null ? null : { bold, rest });
  });
});

describe("undo", () => {
  test("entries stand in the order their changes were made, whenever their answers came", () => {
    const entry = (label: string, at: number): UndoEntry => ({ label, at, run: async () => {} });
    let stack: UndoEntry[] = [];
    // keep (1) is answered after drop (2) was recorded
    stack = pushUndo(stack, entry("drop", 2));
    stack = pushUndo(stack, entry("keep", 1));
    expect(stack.map((e) => e.label)).toEqual(["keep", "drop"]);
    const many = Array.from({ length: 12 }, (_, i) => entry(`e${i}`, 11 - i)).reduce(pushUndo, [] as UndoEntry[]);
    expect(many.map((e) => e.at)).toEqual([2, 3, 4, 5, 6, 7, 8, 9, 10, 11]);
  });

  test("eleven edits leave ten entries, the oldest gone", () => {
    let stack: UndoEntry[] = [];
    for (let i = 0; i < 11; i++) stack = pushUndo(stack, { label: `e${i}`, run: async () => {} });
    expect(stack.map((e) => e.label)).toEqual(["e1", "e2", "e3", "e4", "e5", "e6", "e7", "e8", "e9", "e10"]);
  });
});

describe("the make button", () => {
  const saved = { path: "/out/a.mp4", at: "2026-01-02T10:00:00+00:00" };
  const row = (c: ClipItem, decision: Decision, state: SaveState) => ({ clip: c, decision, state });
  const base = { choices: null, saving: false, busy: false, highlightBusy: false };
  test.each([
    ["nothing kept", { clips: [row(clip(0), "undecided", "unsaved")] }, "Nothing kept yet", "Keep a clip first", false, true],
    ["two to make", { clips: [row(clip(0), "kept", "unsaved"), row(clip(30, { endS: 70 }), "kept", "unsaved")] }, "Make 2 clips", "1m 00s", false, false],
    ["a changed clip again", { clips: [row(clip(0, { saved }), "kept", "changed")] }, "Make 1 clip again", "20.0s", false, false],
    ["all made", { clips: [row(clip(0, { saved }), "kept", "saved"), row(clip(40, { saved }), "dropped", "saved")] }, "See Made →", "2 made", false, false],
    ["saving", { clips: [row(clip(0), "kept", "saving")], saving: true }, "Making…", "20.0s", true, false],
    [
      "the cut and stills left",
      { clips: [row(clip(0, { saved }), "kept", "saved")], choices: answers() },
      "Make highlight + 12 stills",
      "20.0s + highlight + 12 stills",
      false,
      false,
    ],
    [
      "clips with the cut",
      { clips: [row(clip(0), "kept", "unsaved")], choices: answers({ extraCuts: [{ id: "x", name: "", cutLength: "30s", cutShape: "9:16", joins: "cut" }], stills: 0 }) },
      "Make 1 clip",
      "20.0s + 2 highlights",
      false,
      false,
    ],
    [
      "a cut already made since set-up",
      { clips: [row(clip(0, { saved }), "kept", "saved")], choices: answers({ cutMadeAt: 2000 }) },
      "See Made →",
      "1 made",
      false,
      false,
    ],
    ["while the highlight is made", { clips: [row(clip(0), "kept", "unsaved")], busy: true, highlightBusy: true }, "Make 1 clip", "after the highlight", true, false],
  ])("%s", (_, input, label, second, disabled, nothing) => {
    const b = makeButton({ ...base, ...input } as Parameters<typeof makeButton>[0]);
    expect([b.label, b.second, b.disabled]).toEqual([label, second, disabled || nothing]);
  });

  test("tooltips say why it waits", () => {
    const clips = [row(clip(0), "kept", "unsaved")];
    expect(makeButton({ ...base, clips, busy: true, highlightBusy: true }).tooltip).toBe(
      "Orvy is making the highlight. Make is ready the moment it is done.",
    );
    expect(makeButton({ ...base, clips, busy: true }).tooltip).toBe("Orvy is busy");
    expect(makeButton({ ...base, clips }).tooltip).toBeNull();
    // Nothing can be made without the video: the button says why instead of doing nothing.
    const gone = makeButton({ ...base, clips, sourceMissing: true });
    expect([gone.disabled, gone.tooltip]).toEqual([true, "Can't find this video. Reconnect its drive."]);
  });
});

describe("the make sheet", () => {
  const base = { resave: false, clipCount: 2, keptCount: 2, choices: null, folder: null, brollShots: 0, usesBroll: false, translates: false };
  test.each([
    ["a re-save", { resave: true, clipCount: 1, choices: answers() }, "Make this clip again", [], 0],
    ["cuts offered", { choices: answers() }, "Choose what to make", ["Highlight|1m · 16:9"], 12],
    [
      "named and extra cuts",
      { choices: answers({ name: "Trip", extraCuts: [{ id: "x", name: "", cutLength: "30s", cutShape: "9:16", joins: "cut" }] }) },
      "Choose what to make",
      ["Trip|1m · 16:9", "Another highlight|30s · 9:16"],
      12,
    ],
    ["no choices", { clipCount: 1 }, "Make from 1 moment", [], 0],
    ["nothing kept", { keptCount: 0, choices: answers() }, "Make from 2 moments", [], 0],
  ])("%s", (_, more, title, cuts, stills) => {
    const offer = makeSheetOffer({ ...base, ...more });
    expect(offer.title).toBe(title);
    expect(offer.cuts.map((c) => `${c.name}|${c.note}`)).toEqual(cuts);
    expect(offer.stills).toBe(stills);
  });

  test.each([
    [{}, "Saved in a folder of its own"],
    [{ folder: "Beach day clips" }, "Saved in \u201cBeach day clips\u201d"],
    [{ usesBroll: true, brollShots: 1 }, "Saved in a folder of its own · Fetches 1 B-roll shot"],
    [{ usesBroll: true, brollShots: 3, translates: true }, "Saved in a folder of its own · Fetches 3 B-roll shots and the AI translates the captions"],
    [{ translates: true, folder: "x" }, "Saved in \u201cx\u201d · The AI translates the captions"],
    [{ usesBroll: false, brollShots: 3 }, "Saved in a folder of its own"],
  ])("where line for %o", (more, where) => {
    expect(makeSheetOffer({ ...base, ...more }).where).toBe(where);
  });

  test("cuts start on only while no cut was made since set-up", () => {
    expect(makeSheetOffer({ ...base, choices: answers() }).cutsStartOn).toBe(true);
    expect(makeSheetOffer({ ...base, choices: answers({ cutMadeAt: 5000 }) }).cutsStartOn).toBe(false);
  });

  test.each([
    [true, 1, [], 0, "Make again", false],
    [false, 0, [], 0, "Make", true],
    [false, 2, [], 0, "Make 2 clips", false],
    [false, 1, ["Highlight"], 0, "Make 1 clip and the highlight", false],
    [false, 2, ["Highlight"], 12, "Make 2 clips, the highlight and 12 stills", false],
    [false, 0, [], 6, "Make 6 stills", false],
    [false, 1, ["Highlight", "Another highlight"], 0, "Make 1 clip, the highlight and the another highlight", false],
    [false, 1, ["Best of Rome"], 0, "Make 1 clip and the Best of Rome", false],
  ] as const)("button resave %s, %s clips, cuts %o, %s stills", (resave, clips, cuts, stills, label, disabled) => {
    expect(makeSheetButton(resave, clips, cuts, stills)).toEqual({ label, disabled });
  });
});

describe("making ahead and the first cut", () => {
  test.each([
    [{ makeAhead: false }, false, false],
    [{ makeAhead: true }, false, true],
    [{}, false, true],
    [null, true, true],
  ])("settings %o (unread: %s) make ahead: %s", (settings, failed, wanted) => {
    expect(makeAheadWanted(settings, failed)).toBe(wanted);
  });

  test.each([
    ["the highlight colour", { look: { highlight: "coral" } }, true],
    ["the logo", { look: { logo: "/brand/logo.png" } }, true],
    ["the logo's size", { look: { logoSize: "l" } }, true],
    ["the caption size", { look: { captionSize: "xl" } }, true],
    ["the hook line", { look: { hook: false } }, true],
    ["the project's kit", { kit: "k1" }, true],
    ["the shape", { format: "1:1" }, true],
    ["a clip's title", { clips: [clip(0, { title: "Another" })] }, true],
    ["the editor's own files switch", { look: { editorFiles: true } }, false],
  ])("making ahead starts again when %s changes: %s", (_what, change, again) => {
    const base = { clips: [clip(0, { title: "First" })], ranks: [1], format: "9:16", captions: "bold", look: { highlight: "yellow", logo: "" } as Record<string, unknown>, kit: null, cut: null };
    const changed = { ...base, ...change, look: { ...base.look, ...((change as { look?: object }).look ?? {}) } };
    expect(premakeInputs(changed) !== premakeInputs(base)).toBe(again);
  });

  test("ranks: unsaved kept clips first, then clips neither kept nor saved, six at most", () => {
    const saved = { path: "/a.mp4" };
    const rows = [
      { clip: clip(0), decision: "undecided" as Decision, state: "unsaved" as SaveState },
      { clip: clip(10, { saved }), decision: "kept" as Decision, state: "saved" as SaveState },
      { clip: clip(20), decision: "kept" as Decision, state: "unsaved" as SaveState },
      { clip: clip(30, { saved }), decision: "undecided" as Decision, state: "saved" as SaveState },
      ...[40, 50, 60, 70, 80, 90].map((s) => ({ clip: clip(s), decision: "dropped" as Decision, state: "unsaved" as SaveState })),
    ];
    expect(premakeRanks(rows)).toEqual([3, 1, 5, 6, 7, 8]);
  });

  test.each([
    ["30s", 3],
    ["60s", 6],
    ["90s", 8],
    ["3m", 12],
    ["auto", 6],
  ])("a %s first cut builds on the %i best found clips", (length, count) => {
    const clips = Array.from({ length: 14 }, (_, i) => clip(i * 10, { score: i / 20, hookS: i * 10 + 2 }));
    clips.push(clip(500, { score: 1, mine: true }));
    const at = firstCutMoments(clips, length);
    expect(at).toHaveLength(count);
    expect(at[0]).toBe(132);
    expect(at).not.toContain(510);
  });

  test("a clip without a hook is met in its middle", () => {
    expect(firstCutMoments([clip(10, { score: 0.5 })], "30s")).toEqual([20]);
  });
});

describe("progress", () => {
  test.each([
    // below the target: 12 % of the gap, at least 0.002, never past it
    [0, 0.5, 1, 0.06],
    [0.499, 0.5, 1, 0.5],
    // at the target: towards the step's ceiling less 0.01 by 0.2 % of the gap, at least 0.0002
    [0, 0, 0.55, 0.002 * 0.54],
    [0.5, 0.5, 0.55, 0.5002],
    // a ceiling not above the target: towards the target plus 0.06
    [0.6, 0.6, 0.55, 0.6002],
    // tiny gaps move by 0.0002 and stop at the goal
    [0.5399, 0.5, 0.55, 0.54],
    [0.99, 0.98, 1, 0.99],
  ])("from %s towards %s (ceiling %s)", (shown, target, ceiling, next) => {
    expect(smoothStep(shown, target, ceiling)).toBeCloseTo(next, 6);
  });

  test("the shown number is the floor, never above 99", () => {
    expect([percentShown(0.456), percentShown(0.999), percentShown(1), percentShown(-1)]).toEqual([45, 99, 99, 0]);
  });

  test("a finding bar stays below its step's ceiling", () => {
    let shown = 0;
    for (let i = 0; i < 5000; i++) shown = smoothStep(shown, 0.3, 0.55);
    expect(shown).toBeGreaterThan(0.3);
    expect(shown).toBeLessThanOrEqual(0.54);
  });

  test.each([
    [{ message: "clip 2 of 3", stage: "save", ranks: [1, 2, 3] }, false, "Making clip 2 of 3", 2, 3],
    [{ message: null, stage: "save", ranks: [4] }, false, "Making the clip", 1, 1],
    [{ message: null, stage: null, ranks: [1, 2] }, true, "Getting ready", 1, 2],
    [{ message: "clip 1 of 2", stage: "save", ranks: [1, 2] }, true, "Saving clip 1 of 2", 1, 2],
  ])("saving step of %o", (j, card, name, n, m) => {
    expect(savingStep(j, card)).toEqual({ name, n, m });
  });
});
