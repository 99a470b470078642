import { beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../../host/ipc", () => ({ invoke: vi.fn(), listen: vi.fn(async () => () => {}) }));

import type { ClipList, Connection, CutMade } from "../../api/answers";
import { NO_OUTCOME, type Outcome, type PostRecordFull } from "../../stores/postQueue";
import { monthGrid, pickerStatus } from "./Pickers";
import { buildRows, canPostNow, cardHeight, coverValue, dayOf, dropTime, footerText, neighbours, oneADay, rowCaption, rowsCountText, rowStatus, summaryText, weekDays, type Row } from "./rows";

beforeEach(() => localStorage.clear());

const now = new Date(2026, 11, 15, 10, 0); // Tue 15 Dec 2026, 10:00 local
const day = (d: number, h = 9, m = 0) => new Date(2026, 11, 15 + d, h, m).toISOString();
const fresh = (): PostRecordFull => ({ to: ["tiktok", "shorts", "reels"], text: {}, when: null, posted: {} });
const cut = (runId: number, madeAt: string, over: Partial<CutMade> = {}): CutMade => ({
  runId,
  fileHash: "h",
  sourceFile: "/v/Walk.mp4",
  name: null,
  sourceName: "Walk.mp4",
  madeAt,
  cutPath: `/out/cut${runId}.mp4`,
  cutWrittenMs: 1,
  outputDir: "/out",
  present: true,
  cutSeconds: 60,
  stillCount: 0,
  posterPath: null,
  ...over,
});
const made = (startS: number, post: PostRecordFull | null = null, over = {}) => ({
  startS,
  endS: startS + 20,
  kept: true,
  title: `Clip ${startS}`,
  saved: { path: `/out/c${startS}.mp4`, present: true },
  post,
  ...over,
});
const rowsOf = (cuts: CutMade[], clips: ClipList["clips"]) => buildRows({ fileHash: "h", cuts, list: { clips }, cutRecord: () => null, fresh });

describe("rows", () => {
  it("lists this video's present cuts newest first, then kept clips with planned ones first by time", () => {
    const rows = rowsOf(
      [cut(1, "2026-12-01"), cut(2, "2026-12-03"), cut(3, "2026-12-04", { present: false }), cut(4, "2026-12-05", { fileHash: "other" }), cut(5, "2026-12-06", { cutSeconds: 0 })],
      [made(10), made(30, { ...fresh(), when: day(2) }), made(50, null, { kept: false }), made(70, { ...fresh(), when: day(1) })],
    );
    expect(rows.map((r) => r.key)).toEqual(["cut:2", "cut:1", "clip:h:70-90", "clip:h:30-50", "clip:h:10-30"]);
    expect(rows.map((r) => r.position)).toEqual([null, null, 3, 1, 0]);
    expect(rows[0]).toMatchObject({ isCut: true, name: "Highlight", file: "/out/cut2.mp4", lengthS: 60, record: fresh() });
  });

  it("a clip's hashtag suggestions follow its own kind of moment, not the video's", () => {
    const rows = buildRows({ fileHash: "h", cuts: [], list: { clips: [made(10, null, { kind: "advice" }), made(40)], asked: { kind: "vlog" } }, cutRecord: () => null, fresh });
    expect(rows.map((r) => r.kind)).toEqual(["advice", null]);
  });

  it("an untitled clip is named as everywhere else, and its caption starts with that name when nothing was said", () => {
    const rows = rowsOf([], [made(75, null, { title: null, said: "" }), made(20, null, { title: "", said: "one two three four five six seven eight nine ten" })]);
    expect(rows.map((r) => r.name)).toEqual(["A moment at 1:15", "one two three four five six seven eight nine…"]);
    expect(rowCaption(rows[0], "")).toBe("A moment at 1:15");
  });

  it.each([
    [[], [], "0 clips"],
    [[cut(1, "2026-12-01")], [made(10)], "1 highlight and 1 clip"],
    [[cut(1, "2026-12-01"), cut(2, "2026-12-02")], [made(10), made(40), made(70)], "2 highlights and 3 clips"],
    [[cut(1, "2026-12-01")], [], "1 highlight"],
    [[], [made(10), made(40)], "2 clips"],
  ])("rows counted by kind: %#", (cuts, clips, text) => {
    expect(rowsCountText(rowsOf(cuts, clips))).toBe(text);
  });

  it("a clip whose made file is gone is not made", () => {
    const [row] = rowsOf([], [made(10, null, { saved: { path: "/out/c.mp4", present: false } })]);
    expect(row.file).toBeNull();
    expect(rowStatus(row, now)).toBe("Not made yet");
  });
});

describe("what can post now", () => {
  const connected: Connection[] = [
    { platform: "tiktok", name: "T", renews: true },
    { platform: "youtube", name: "Y", expiresAt: now.getTime() + 60_000 },
    { platform: "instagram", name: "I", expiresAt: 1 }, // ran out
  ];
  const none = () => NO_OUTCOME;
  const row = (record: Partial<PostRecordFull>, over: Partial<Row> = {}): Row => ({ ...rowsOf([], [made(10, { ...fresh(), ...record })])[0], ...over });

  it.each([
    ["connected destinations not yet posted", {}, none, ["tiktok", "shorts"]],
    ["not one already posted", { posted: { tiktok: "t" } }, none, ["shorts"]],
    ["nothing when left out", { skip: true }, none, []],
    ["nothing when planned for later", { when: day(1) }, none, []],
    ["a time already past does not hold it back", { when: day(-1) }, none, ["tiktok", "shorts"]],
    ["not one queued or sent", {}, (_r: string, k: string): Outcome => (k === "tiktok" ? { ...NO_OUTCOME, sent: true } : { ...NO_OUTCOME, queued: true }), []],
    ["not one whose words are too long", { to: ["tiktok", "shorts"], text: { all: "x".repeat(2201), shorts: "Short" } }, none, ["shorts"]],
  ])("%s", (_what, record, outcome, keys) => {
    expect(canPostNow(row(record), connected, "", outcome, now).map((i) => i.key)).toEqual(keys);
  });

  it("nothing for a row that is not made", () => {
    expect(canPostNow(row({}, { file: null }), connected, "", none, now)).toEqual([]);
  });

  it("each destination gets its own words, Shorts the caption without hashtags", () => {
    const items = canPostNow(row({ to: ["tiktok", "shorts"], text: { all: "Boats #river" } }), connected, "", none, now);
    expect(items).toEqual([
      { key: "tiktok", words: "Boats #river" },
      { key: "shorts", words: "Boats" },
    ]);
  });

  it("the default caption carries the saved tags", () => {
    const items = canPostNow(row({ to: ["tiktok"] }), connected, "#a #b", none, now);
    expect(items).toEqual([{ key: "tiktok", words: "Clip 10\n\n#a #b" }]);
  });
});

describe("row texts", () => {
  const r = (record: Partial<PostRecordFull>, file: string | null = "/f.mp4"): Row => ({ ...rowsOf([], [made(10, { ...fresh(), ...record })])[0], file });
  it.each([
    ["Left out", r({ skip: true })],
    ["Posted", r({ to: ["reels"], posted: { reels: "t" } })],
    ["Posted to 1 of 3", r({ posted: { reels: "t" } })],
    ["Tomorrow 9am", r({ when: day(1) })],
    ["Ready", r({})],
    ["Not made yet", r({}, null)],
  ])("status %s", (text, row) => {
    expect(rowStatus(row, now)).toBe(text);
  });

  it.each([
    [[], [], "Everything is left out"],
    [[r({ to: ["reels"], posted: { reels: "t" } })], [], "All posted"],
    [[r({ when: day(2) }), r({ when: day(3) })], [], "All planned for later"],
    [[r({})], [], "Nothing can post yet. Check Where, or connect a platform."],
    [[r({})], [r({})], "Goes now"],
    [[r({}), r({})], [r({}), r({})], "All 2 go now"],
    [[r({}), r({ when: day(2) }), r({})], [r({})], "1 of 3 go now · 1 planned for later"],
  ])("footer %#", (shown, postable, text) => {
    expect(footerText(shown, postable, now)).toBe(text);
  });

  it("with no account to be had, the footer's way on is posting by hand", () => {
    expect(footerText([r({})], [], now, false)).toBe("Connecting isn't possible right now, so nothing posts from here. Post by hand with “Open …”, then “Mark posted”, in Where.");
    expect(footerText([r({})], [r({})], now, false)).toBe("Goes now");
  });

  it.each([
    [[r({ posted: { reels: "t" } })], false, "Posted"],
    [[r({}), r({ posted: { reels: "t" } })], true, "Posting…"],
    [[r({ when: day(1) })], false, "Planned"],
    [[r({})], false, "Going out when you press Post"],
  ])("summary %#", (rows, posting, text) => {
    expect(summaryText(rows, posting)).toBe(text);
  });

  it("the summary agrees with a Post button that has nothing to send", () => {
    expect(summaryText([r({}), r({})], false, 0)).toBe("Nothing goes out yet");
    expect(summaryText([r({}), r({})], false, 1)).toBe("Going out when you press Post");
  });
});

describe("week strip and planning", () => {
  it("shows seven days from today", () => {
    expect(weekDays(now).map((d) => d.label)).toEqual(["Today", "Wed 16", "Thu 17", "Fri 18", "Sat 19", "Sun 20", "Mon 21"]);
  });

  it.each([
    ["three days ago sits on today", day(-3), 0],
    ["no time sits on today", null, 0],
    ["the day after tomorrow", day(2, 23, 59), 2],
    ["past the week sits on its last day", day(12), 6],
  ])("%s", (_what, when, index) => {
    expect(dayOf(when, now)).toBe(index);
  });

  it.each([
    ["a row planned at 18:30 keeps its time on the third day", day(1, 18, 30), 3, day(3, 18, 30)],
    ["a row without a time goes at 09:00", null, 2, day(2, 9, 0)],
    ["dropping on today clears the time", day(4, 18, 30), 0, null],
  ])("%s", (_what, when, index, expected) => {
    expect(dropTime(when, index, now)).toBe(expected);
  });

  it("one a day after that gives the others the next days at the same time", () => {
    const others = rowsOf([], [made(10), made(30), made(50)]);
    expect(oneADay(day(1, 18, 30), others).map((o) => o.when)).toEqual([day(2, 18, 30), day(3, 18, 30), day(4, 18, 30)]);
  });

  it.each([
    [16 / 9, 1200, 1],
    [16 / 9, 1000, 0],
    [9 / 16, 1000, 2],
    [9 / 16, 800, 1],
    [9 / 16, 500, 0],
  ])("a card of aspect %d at %i px has %i neighbours a side", (aspect, width, count) => {
    expect(neighbours(aspect, width)).toBe(count);
  });

  it.each([
    [3.04, 20, 3],
    [-1, 20, 0],
    [25, 20, 19.9],
    [7.25, 20, 7.3],
  ])("a cover at %d s of a %d s clip is kept at %d", (s, length, expected) => {
    expect(coverValue(s, length)).toBe(expected);
  });

  it("the date picker writes its status and lays months out Monday first", () => {
    expect(pickerStatus(new Date(2026, 11, 16, 9, 0))).toBe("Wed 16 Dec, 9 am");
    expect(pickerStatus(new Date(2026, 11, 16, 18, 5))).toBe("Wed 16 Dec, 6:05 pm");
    const weeks = monthGrid(2026, 11);
    expect(weeks[0][0]).toEqual(new Date(2026, 10, 30));
    expect(weeks.every((w) => w.length === 7 && w[0].getDay() === 1)).toBe(true);
    expect(weeks.at(-1)!.some((d) => d.getDate() === 31 && d.getMonth() === 11)).toBe(true);
  });
});

describe("filmstrip cards", () => {
  it.each([
    // distance, side, aspect, stage width × height, height
    [0, 2, 9 / 16, 1200, 480, 472], // tall cards: the stage's height rules
    [1, 2, 9 / 16, 1200, 480, 0.74 * 480 - 8],
    [0, 2, 9 / 16, 500, 480, (0.92 * 500) / (1 + 2 * (0.74 + 0.58)) / (9 / 16)], // a narrow stage: its width rules
    [0, 1, 16 / 9, 1200, 480, (0.92 * 1200) / (1 + 2 * 0.74) / (16 / 9)],
    [2, 2, 16 / 9, 200, 300, 40], // never below 40 px
  ])("at distance %s with %s a side, shape %s, on %s × %s: %s px high", (distance, side, aspect, w, h, want) => {
    expect(cardHeight({ distance, side, aspect, stageWidth: w, stageHeight: h })).toBeCloseTo(want, 6);
  });
});
