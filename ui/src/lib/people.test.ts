import { describe, expect, test } from "vitest";
import {
  castList,
  countText,
  peopleLabel,
  peopleRows,
  readNames,
  shortSeconds,
  type Featured,
  type Track,
  groupByRound,
  matchProgress,
  meterBars,
  onScreenText,
  roundRanShort,
  roundSize,
} from "./people";

test.each([
  [59.6, "1m 00s on screen"],
  [0.4, null],
  [-3, null],
  [42.2, "42s on screen"],
  [125, "2m 05s on screen"],
])("%s s on screen reads %s", (seconds, text) => {
  expect(onScreenText(seconds)).toBe(text);
});

test.each([
  [["person", "person", "dog"], "2 people and 1 animal"],
  [["person"], "1 person"],
  [["dog", "dog"], "2 animals"],
  [[], ""],
])("classes %j read %s", (classes, text) => {
  expect(countText(classes)).toBe(text);
});

test("rounds: 10 first, then 30; a short round is one below what it asked", () => {
  expect([roundSize(0), roundSize(1), roundSize(4)]).toEqual([10, 30, 30]);
  expect([roundRanShort(3), roundRanShort(10), roundRanShort(null), roundRanShort(29, 30)]).toEqual([true, false, false, true]);
});

test("a match event for another target is ignored; one without a target counts", () => {
  expect(matchProgress({ stage: "match", target_id: 2, round: 1, added: 4 }, 1)).toBeNull();
  expect(matchProgress({ stage: "match", round: 1, added: 4 }, 1)).toEqual({ round: 1, added: 4 });
  expect(matchProgress({ stage: "detect" }, 1)).toBeNull();
});

test("matches group by round, ranks in order", () => {
  const groups = groupByRound([
    { round: 2, rank: 1, id: "c" },
    { round: 1, rank: 2, id: "b" },
    { round: 1, rank: 1, id: "a" },
  ]);
  expect(groups.map((g) => [g.round, g.matches.map((m) => m.id)])).toEqual([
    [1, ["a", "b"]],
    [2, ["c"]],
  ]);
});

describe("the cast", () => {
  test("a remembered pick of a removed target is not in the cast; picks no entry took follow", () => {
    const rows = castList(
      [
        { memberHash: "m", tracklet: 1, cls: "person" },
        { memberHash: "m", tracklet: 2, cls: "dog", picked: 7 },
      ],
      [
        { id: 7, cls: "dog" },
        { id: 9, cls: "person" },
      ],
      { "m:1": 5 },
    );
    expect(rows.map((r) => [r.key, r.pick, r.inCast])).toEqual([
      ["entry:m:1", null, false],
      ["entry:m:2", 7, true],
      ["pick:9", 9, true],
    ]);
  });
});

test("the scan meter has 56 bars with a head at the fraction", () => {
  const bars = meterBars(0.5);
  expect(bars).toHaveLength(56);
  expect(bars.indexOf(64)).toBe(28);
  expect(bars[27]).toBe(34);
  expect(bars[29]).toBe(22);
  expect(meterBars(null).every((b) => b === 22)).toBe(true);
});

const track = (tracklet: number, over: Partial<Track> = {}): Track => ({
  memberHash: "m",
  tracklet,
  cls: "person",
  thumb: `data:image/jpeg;base64,${tracklet}`,
  tS: tracklet * 10,
  boxId: 100 + tracklet,
  seconds: tracklet,
  picked: null,
  ...over,
});
const target = (id: number, over: Partial<Featured> = {}): Featured => ({
  id,
  cls: "person",
  tS: 0,
  thumb: null,
  onScreenS: 0,
  spans: [],
  matched: 0,
  ...over,
});

describe("the people row's list", () => {
  type Case = {
    what: string;
    gallery: Track[];
    targets: Featured[];
    picks?: Record<string, number>;
    names?: Record<string, string>;
    rows: [string, boolean, number, string][];
  };
  const cases: Case[] = [
    {
      what: "longest on screen first",
      gallery: [track(2), track(5), track(3)],
      targets: [],
      rows: [
        ["entry:m:5", false, 5, "The person at 0:50"],
        ["entry:m:3", false, 3, "The person at 0:30"],
        ["entry:m:2", false, 2, "The person at 0:20"],
      ],
    },
    {
      what: "picked first, with the target's time on screen; a picked track keeps its row",
      gallery: [track(5), track(1, { picked: 7 })],
      targets: [target(7, { onScreenS: 0.5, spans: [[9, 11]] })],
      rows: [
        ["entry:m:1", true, 0.5, "The person at 0:10"],
        ["entry:m:5", false, 5, "The person at 0:50"],
      ],
    },
    {
      what: "a track inside a target's span, widened by half a second, is not listed twice",
      gallery: [track(2, { tS: 20.5 }), track(3, { tS: 31.49 }), track(4, { tS: 31.51 }), track(1, { tS: 19.5 })],
      targets: [target(9, { spans: [[20, 31]], onScreenS: 11 })],
      rows: [
        ["pick:9", true, 11, "The person at 0:00"],
        ["entry:m:4", false, 4, "The person at 0:32"],
      ],
    },
    {
      what: "a pick made since the page loaded counts until the gallery knows it",
      gallery: [track(2, { cls: "dog" })],
      targets: [target(4, { cls: "dog", onScreenS: 3 })],
      picks: { "m:2": 4 },
      rows: [["entry:m:2", true, 3, "The animal at 0:20"]],
    },
    {
      what: "names by target once picked, by row key before",
      gallery: [track(2, { picked: 4 }), track(3)],
      targets: [target(4, { onScreenS: 2 })],
      names: { t4: "Sam", "entry:m:2": "old", "entry:m:3": "Kim" },
      rows: [
        ["entry:m:2", true, 2, "Sam"],
        ["entry:m:3", false, 3, "Kim"],
      ],
    },
  ];
  test.each(cases)("$what", ({ gallery, targets, picks = {}, names = {}, rows }) => {
    const list = peopleRows({ gallery, targets, picks, names, checking: [] });
    expect(list.map((r) => [r.key, r.inCast, r.seconds, r.name ?? r.automaticName])).toEqual(rows);
  });

  test("a row being checked says so; its thumbnail is the worker's picture", () => {
    const [row] = peopleRows({ gallery: [track(2, { picked: 4 })], targets: [target(4)], picks: {}, names: {}, checking: [4] });
    expect(row.checking).toBe(true);
    expect(row.thumb).toBe("data:image/jpeg;base64,2");
    expect(row.nameKey).toBe("t4");
  });
});

describe("the people label", () => {
  const rowsOf = (picked: { cls?: string; name?: string; tS?: number }[], others = 0) =>
    peopleRows({
      gallery: [
        ...picked.map((p, i) => track(i + 1, { picked: i + 1, cls: p.cls ?? "person", tS: p.tS ?? 0 })),
        ...Array.from({ length: others }, (_, i) => track(50 + i, { tS: 500 + i * 10 })),
      ],
      targets: picked.map((p, i) => target(i + 1, { cls: p.cls ?? "person", onScreenS: 10 - i })),
      picks: {},
      names: Object.fromEntries(picked.flatMap((p, i) => (p.name ? [[`t${i + 1}`, p.name]] : []))),
      checking: [],
    });
  test.each([
    [[], 3, "anyone"],
    [[{ name: "Sam" }], 2, "Sam"],
    [[{ tS: 65 }], 0, "the person at 1:05"],
    [[{ cls: "dog", tS: 5 }], 0, "the animal at 0:05"],
    [[{ name: "Sam" }, {}, { cls: "dog" }], 0, "Sam +2"],
    [[{}, { name: "Kim" }, { cls: "dog" }], 0, "2 people and 1 animal"],
    [[{ cls: "dog" }, { cls: "dog" }], 0, "2 animals"],
  ] as const)("picks %j with %s others read %j", (picked, others, label) => {
    expect(peopleLabel(rowsOf([...picked], others))).toBe(label);
  });
});

test.each([
  [0, "0s"],
  [42.4, "42s"],
  [59.6, "1m 00s"],
  [125, "2m 05s"],
  [Number.NaN, "0s"],
])("%s s on a row reads %s", (seconds, text) => {
  expect(shortSeconds(seconds)).toBe(text);
});

test.each([
  [null, {}],
  ["not json", {}],
  ["[1,2]", {}],
  ['"Sam"', {}],
  ['{"t4":"Sam","entry:m:1":"  ","t5":3}', { t4: "Sam" }],
])("stored names %j read %j", (text, names) => {
  expect(readNames(text)).toEqual(names);
});
