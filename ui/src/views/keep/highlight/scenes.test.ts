import { describe, expect, it } from "vitest";
import {
  afterDrop,
  brandFingerprint,
  candidateScenes,
  canShorten,
  draggedSpan,
  highlightHeading,
  highlightLook,
  highlightScenes,
  lengthLine,
  lookChanged,
  lookSummary,
  makeButton,
  cardSeconds,
  onlyMineOffered,
  peakBars,
  trimBounds,
  planEdit,
  pushUndo,
  sceneLine,
  scenesOf,
  sceneTitle,
  steppedEnd,
  stillLine,
  stillsHeading,
  fewerStillsText,
  stillsInOrder,
  stillState,
  stretchToAdd,
  shownScene,
  undoShows,
  type CutClip,
  type UndoEntry,
  type CutLook,
  type Scene,
} from "./scenes";

const scene = (over: Partial<Scene>): Scene => ({
  key: String(over.id ?? 1),
  id: 1,
  startS: 10,
  endS: 14,
  kept: true,
  mine: false,
  trimmed: false,
  title: "",
  ...over,
});

describe("scene titles", () => {
  it.each([
    ["an own moment", { startS: 65, marked: true }, "we said plenty of words here today", "Your moment at 1:05"],
    ["more than nine words", { startS: 5 }, "one two three four five six seven eight nine ten", "one two three four five six seven eight nine…"],
    ["exactly nine words", { startS: 5 }, "one two three four five six seven eight nine", "one two three four five six seven eight nine"],
    ["three words", { startS: 5 }, "  look  at   that ", "look at that"],
    ["two words", { startS: 125 }, "oh wow", "The moment at 2:05"],
    ["no transcript", { startS: 0 }, null, "The moment at 0:00"],
  ])("%s", (_, clip, transcript, title) => {
    expect(sceneTitle(clip, transcript)).toBe(title);
  });

  it("takes each scene's transcript by its id", () => {
    const clips: CutClip[] = [
      { id: 7, startS: 3, endS: 6, kept: null, marked: false },
      { id: 8, startS: 9, endS: 12, kept: false, marked: true },
    ];
    const scenes = scenesOf(clips, new Map([[7, "a b c d"]]));
    expect(scenes.map((s) => [s.key, s.kept, s.mine, s.title])).toEqual([
      ["7", true, false, "a b c d"],
      ["8", false, true, "Your moment at 0:09"],
    ]);
  });
});

describe("the highlight and its candidates", () => {
  const scenes = [
    scene({ id: 1, startS: 40, kept: true }),
    scene({ id: 2, startS: 5, kept: true, mine: true }),
    scene({ id: 3, startS: 30, kept: false }),
    scene({ id: 4, startS: 12, kept: false }),
    scene({ id: 5, startS: 20, kept: false, mine: true }),
    scene({ id: 6, startS: 25, kept: true }),
  ];
  it.each([
    ["the highlight: kept scenes by start", highlightScenes, [2, 6, 1]],
    ["candidates: dropped scenes of Orvy's, by start", candidateScenes, [4, 3]],
  ])("%s", (_, pick, ids) => {
    expect(pick(scenes).map((s) => s.id)).toEqual(ids);
  });

  it.each([
    ["own and other kept scenes", scenes, true],
    ["only own kept scenes", [scene({ id: 1, mine: true })], false],
    ["an own scene left out", [scene({ id: 1, mine: true, kept: false }), scene({ id: 2 })], false],
    ["no own scenes", [scene({ id: 1 })], false],
  ])("'Only my moments' with %s: %s", (_, list, offered) => {
    expect(onlyMineOffered(list)).toBe(offered);
  });
});

describe("words of the highlight face", () => {
  it.each([
    [1, "Highlight, 1 scene"],
    [3, "Highlight, 3 scenes"],
    [0, "Highlight, 0 scenes"],
  ])("heading for %i", (n, text) => expect(highlightHeading(n)).toBe(text));

  it.each([
    [scene({ startS: 65, endS: 69 }), "1:05 in the video · 4.0s · Picked by Orvy"],
    [scene({ startS: 5, endS: 7.5, mine: true }), "0:05 in the video · 2.5s · Added by you"],
    [scene({ startS: 5, endS: 7.5, trimmed: true }), "0:05 in the video · 2.5s · Picked by Orvy · Trimmed"],
  ])("scene line %#", (s, text) => expect(sceneLine(s)).toBe(text));

  it.each([
    [28, 30, "28.0s of 30.0s", null, 28 / 30],
    [30.4, 30, "30.4s of 30.0s", null, 1],
    [33.2, 30, "33.2s of 30.0s", ", 3s over", 1],
    [12, null, "12.0s", null, 1],
    [0, null, "-", null, 0],
  ])("length %f of %s", (kept, asked, text, over, fill) => {
    expect(lengthLine(kept, asked)).toEqual({ text, over, fill });
  });

  it("a length Orvy chose itself (Auto) is never run over", () => {
    expect(lengthLine(33.2, 30, true)).toEqual({ text: "33.2s", over: null, fill: 1 });
  });
});

describe("the scene the side panel shows", () => {
  const a = scene({ id: 1, startS: 2, endS: 6 });
  const b = scene({ id: 2, startS: 10, endS: 14, kept: false });
  const c = scene({ id: 3, startS: 20, endS: 25 });
  const d = scene({ id: 4, startS: 40, endS: 45, kept: false });
  const all = [a, b, c, d];
  const kept = highlightScenes(all);
  it.each([
    ["the chosen scene while it is in the highlight", "3", c],
    ["once left out, the kept scene that comes next", "2", c],
    ["left out after the last kept scene, the last one", "4", c],
    ["nothing chosen: the first", null, a],
    ["a scene no longer there: the first", "99", a],
  ])("%s", (_, key, shown) => expect(shownScene(kept, all, key)).toEqual(shown));

  it("nothing when no scene is kept", () => expect(shownScene([], [b, d], "2")).toBeNull());
});

describe("edits and their undo", () => {
  const run = 9;
  const own = scene({ id: 4, startS: 20, endS: 25, mine: true });
  const picked = scene({ id: 5, startS: 30, endS: 34 });
  it.each([
    ["remove an own moment", planEdit({ kind: "remove", scene: own }, run), null, "remove mark", [{ command: "unmark_in_cut", id: 4 }], [{ command: "add_to_cut", runId: 9, startS: 20, endS: 25 }]],
    ["remove another scene", planEdit({ kind: "remove", scene: picked }, run), null, "drop", [{ command: "remove_from_cut", id: 5 }], [{ command: "restore_to_cut", id: 5 }]],
    ["bring back", planEdit({ kind: "bring back", scene: picked }, run), null, "bring back", [{ command: "restore_to_cut", id: 5 }], [{ command: "remove_from_cut", id: 5 }]],
    ["trim", planEdit({ kind: "trim", scene: picked, startS: 30, endS: 33 }, run), null, "trim", [{ command: "trim_in_cut", id: 5, startS: 30, endS: 33 }], [{ command: "trim_in_cut", id: 5, startS: 30, endS: 34 }]],
    ["add a stretch", planEdit({ kind: "add", startS: 1, endS: 6 }, run), 77, "mark", [{ command: "add_to_cut", runId: 9, startS: 1, endS: 6 }], [{ command: "unmark_in_cut", id: 77 }]],
    ["replace", planEdit({ kind: "replace", scene: picked }, run), 78, "replace", [{ command: "replace_in_cut", id: 5 }], [{ command: "remove_from_cut", id: 78 }, { command: "restore_to_cut", id: 5 }]],
    ["only mine", planEdit({ kind: "only mine", scenes: [own, picked, scene({ id: 6, kept: false })] }, run), null, "only mine", [{ command: "remove_from_cut", id: 5 }], [{ command: "restore_to_cut", id: 5 }]],
  ])("%s", (_, plan, created, label, steps, undo) => {
    expect(plan.label).toBe(label);
    expect(plan.steps).toEqual(steps);
    expect(plan.undo(created)).toEqual(undo);
  });

  it.each([
    ["an undone drop shows the scene it brought back", planEdit({ kind: "remove", scene: picked }, run).undo(null), null, "5"],
    ["an undone replace shows the scene it put back, not the one it took out", planEdit({ kind: "replace", scene: picked }, run).undo(78), null, "5"],
    ["an undone removal of an own moment shows the moment made again", planEdit({ kind: "remove", scene: own }, run).undo(null), 81, "81"],
    ["an undone trim shows the scene trimmed back", planEdit({ kind: "trim", scene: picked, startS: 30, endS: 33 }, run).undo(null), null, "5"],
    ["an undone bring-back shows nothing in particular", planEdit({ kind: "bring back", scene: picked }, run).undo(null), null, null],
  ])("%s", (_, steps, made, key) => expect(undoShows(steps, made)).toBe(key));

  it.each([
    ["+1s", { startS: 10, endS: 14 }, 1, 60, 15],
    ["+1s on the last scene stops at the video's end", { startS: 56, endS: 59.6 }, 1, 60, 60],
    ["+1s already at the end sends nothing", { startS: 56, endS: 60 }, 1, 60, null],
    ["−1s", { startS: 10, endS: 14 }, -1, 60, 13],
    ["−1s keeps a second", { startS: 10, endS: 11.8 }, -1, 60, 11],
  ])("%s", (_, s, step, duration, end) => expect(steppedEnd(s, step, duration)).toBe(end));

  it.each([
    [{ startS: 10, endS: 11.5 }, false],
    [{ startS: 10, endS: 11.6 }, true],
  ])("−1s offered on %o: %s", (s, offered) => expect(canShorten(s)).toBe(offered));

  it.each([
    ["the end dragged in", "end", 12.345, { startS: 10, endS: 12.35 }],
    ["the end dragged past the next scene", "end", 40, { startS: 10, endS: 20 }],
    ["the start dragged before the previous scene", "start", 1, { startS: 5, endS: 14 }],
    ["the end dragged over the start", "end", 9, { startS: 10, endS: 10.5 }],
    ["no move", "end", 14.001, null],
  ] as const)("%s", (_, end, to, span) => {
    expect(draggedSpan({ startS: 10, endS: 14 }, end, to, { minS: 5, maxS: 20 })).toEqual(span);
  });

  it.each([
    ["a drag", 10, 14.5, 60, { startS: 10, endS: 14.5 }],
    ["a drag leftwards", 14.5, 10, 60, { startS: 10, endS: 14.5 }],
    ["a drag past the end", 55, 70, 60, { startS: 55, endS: 60 }],
    ["a click", 30, 30, 60, { startS: 27.5, endS: 32.5 }],
    ["a click near the start", 1, 1, 60, { startS: 0, endS: 3.5 }],
    ["a click near the end", 59, 59.1, 60, { startS: 56.5, endS: 60 }],
    ["a short drag adds nothing", 10, 10.6, 60, null],
  ])("%s", (_, from, to, duration, span) => expect(stretchToAdd(from, to, duration)).toEqual(span));

  it("keeps the newest ten undo entries", () => {
    let stack: UndoEntry[] = [];
    for (let i = 0; i < 11; i++) stack = pushUndo(stack, { label: `e${i}`, run: async () => {} });
    expect(stack.map((e) => e.label)).toEqual(["e1", "e2", "e3", "e4", "e5", "e6", "e7", "e8", "e9", "e10"]);
  });
});

describe("stills", () => {
  it.each([
    [{ kept: true }, "kept"],
    [{ kept: null }, "kept"],
    [{}, "kept"],
    [{ kept: false }, "dropped"],
  ])("a still with %o is %s", (s, state) => expect(stillState(s)).toBe(state));

  const stills = [
    { id: 3, timeS: 40, path: "/c.jpg", kept: true },
    { id: 1, timeS: 5, path: "/a.jpg", kept: false },
    { id: 2, timeS: 22, path: "/b.jpg", kept: null, added: true },
  ];
  it("orders stills by time and counts the kept ones", () => {
    expect(stillsInOrder(stills).map((s) => s.id)).toEqual([1, 2, 3]);
    expect(stillsHeading(stills)).toBe("2 of 3 stills kept");
  });

  it.each([
    [3, 12, 3.04, "At 3 seconds, this video has room for 3 stills, not the 12 asked for: each comes from a moment of its own."],
    [1, 6, 0, "This video has room for 1 still, not the 6 asked for: each comes from a moment of its own."],
    [12, 12, 300, null],
    [0, 12, 3, null],
    [3, undefined, 3, null],
  ])("%i stills made of %s asked says why", (made, asked, seconds, text) => expect(fewerStillsText(made, asked, seconds)).toBe(text));

  it.each([
    [stills[1], 0, "Still 1 of 3 · 0:05 in the video · Picked by Orvy"],
    [stills[2], 1, "Still 2 of 3 · 0:22 in the video · Swapped in by you"],
  ])("still line %#", (s, i, text) => expect(stillLine(s, i, 3)).toBe(text));

  it.each([
    ["a kept still moves on", 1, 3, true, 2],
    ["the last kept still stays", 2, 3, true, 2],
    ["a dropped still stays", 1, 3, false, 1],
  ])("%s", (_, index, count, kept, next) => expect(afterDrop(index, count, kept)).toBe(next));
});

describe("the look of the highlight", () => {
  const made: CutLook = { captions: "bold", progressBar: false, logo: false, endCard: false, music: null, shape: "source", frame: "fit" };
  it.each([
    ["nothing stored, captions off", { stored: null, cutShape: "9:16", captionsOn: false, styleCaptions: "pop" }, { ...made, captions: "none", shape: "9:16" }],
    ["nothing stored, captions on", { stored: null, cutShape: null, captionsOn: true, styleCaptions: "pop" }, { ...made, captions: "pop" }],
    ["nothing stored, a style a highlight has not", { stored: null, cutShape: null, captionsOn: true, styleCaptions: "subtitle" }, made],
    ["a stored look", { stored: { captions: "box", logo: true }, cutShape: "1:1", captionsOn: true, styleCaptions: "pop" }, { ...made, captions: "box", logo: true, shape: "1:1" }],
  ])("%s", (_, args, look) => expect(highlightLook(args)).toEqual(look));

  const kit = brandFingerprint({ captionPlace: "bottom", logo: "/a.png" });
  const otherKit = brandFingerprint({ captionPlace: "bottom", logo: "/b.png" });
  it.each([
    ["the same look", made, made, kit, kit, false],
    ["another caption style", { ...made, captions: "pop" }, made, kit, kit, true],
    ["other music", { ...made, music: { track: "orvy/a.mp3", music: 35 } }, made, kit, kit, true],
    ["the same music", { ...made, music: { track: "orvy/a.mp3" } }, { ...made, music: { track: "orvy/a.mp3" } }, kit, kit, false],
    ["a changed logo under branded captions", made, made, kit, otherKit, true],
    ["a changed logo with nothing branded", { ...made, captions: "none" }, { ...made, captions: "none" }, kit, otherKit, false],
    ["never made", made, null, kit, kit, false],
  ])("%s", (_, look, was, madeKit, now, changed) => expect(lookChanged(look, was, madeKit, now)).toBe(changed));

  it.each([
    [{ ...made, captions: "none" }, false, "Nothing added yet"],
    [{ ...made, logo: true, music: { id: "x" } }, false, "Bold captions, logo, music"],
    [{ ...made, captions: "pop" }, false, "Word pop captions"],
    [{ ...made, progressBar: true, endCard: true }, true, "Bold captions, progress bar, end card · not made yet"],
  ])("summary %#", (look, changed, text) => expect(lookSummary(look, changed)).toBe(text));

  const base = { needsRecut: false, lookChanged: false, madeYet: true, recutting: false, busy: false, scenes: 3, keptS: 28, cardS: 0, fileS: null };
  it.each([
    ["made and unchanged, the file not read yet", base, { label: "See Made →", sub: "28.0s highlight", disabled: false, title: null, seeMade: true }],
    ["made, its file read", { ...base, fileS: 27.96 }, { label: "See Made →", sub: "27.9s highlight", disabled: false, title: null, seeMade: true }],
    ["made, a file that came out shorter", { ...base, fileS: 26.6 }, { label: "See Made →", sub: "26.6s highlight", disabled: false, title: null, seeMade: true }],
    ["made with an end card", { ...base, cardS: 2 }, { label: "See Made →", sub: "30.0s highlight", disabled: false, title: null, seeMade: true }],
    ["an end card to be made", { ...base, lookChanged: true, cardS: 2, fileS: 28 }, { label: "Make the highlight", sub: "30.0s · 3 scenes", disabled: false, title: null, seeMade: false }],
    ["with changes", { ...base, needsRecut: true }, { label: "Make the highlight", sub: "28.0s · 3 scenes", disabled: false, title: null, seeMade: false }],
    ["recutting", { ...base, lookChanged: true, recutting: true }, { label: "Making the highlight…", sub: "28.0s · 3 scenes", disabled: true, title: null, seeMade: false }],
    ["busy", { ...base, madeYet: false, busy: true, scenes: 1 }, { label: "Make the highlight", sub: "28.0s · 1 scene", disabled: true, title: "Orvy is busy. Try again when it finishes.", seeMade: false }],
    ["no scenes", { ...base, needsRecut: true, scenes: 0, keptS: 0 }, { label: "No scenes yet", sub: "Add a scene first", disabled: true, title: null, seeMade: false }],
  ])("make button %s", (_, args, button) => expect(makeButton(args)).toEqual(button));

  it.each([
    ["an end card with a logo", { endCard: true }, { logo: "/a.png" }, 2],
    ["an end card without a logo draws none", { endCard: true }, { logo: " " }, 0],
    ["no end card", { endCard: false }, { logo: "/a.png" }, 0],
  ])("%s adds its seconds", (_, look, style, s) => expect(cardSeconds(look, style)).toBe(s));
});

describe("the strip", () => {
  it.each([
    ["each bar the largest of its share", [0.1, 0.5, 0.3, 0.9], 2, [0.5, 0.9]],
    ["at least 0.12 high", [0, 0.05], 2, [0.12, 0.12]],
    ["more bars than peaks", [0.4, 0.8], 4, [0.4, 0.4, 0.8, 0.8]],
  ])("%s", (_, peaks, n, bars) => expect(peakBars(peaks, n)).toEqual(bars));

  it("draws a placeholder wave without peaks", () => {
    const bars = peakBars(null, 220);
    expect(bars).toHaveLength(220);
    expect(bars.every((b) => b > 0 && b <= 1)).toBe(true);
  });

  it.each([
    ["between its neighbours", 2, 60, { minS: 8, maxS: 30 }],
    ["the first scene", 1, 60, { minS: 0, maxS: 10 }],
    ["the last scene", 3, 60, { minS: 14, maxS: 60 }],
  ])("trim room for %s", (_, id, duration, room) => {
    const list = [scene({ id: 1, startS: 2, endS: 8 }), scene({ id: 2, startS: 10, endS: 14, kept: false }), scene({ id: 3, startS: 30, endS: 35 })];
    expect(trimBounds(list, list.find((s) => s.id === id)!, duration)).toEqual(room);
  });
});
