import { describe, expect, test } from "vitest";
import {
  castList,
  countText,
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
