import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";

const invoke = vi.fn();
vi.mock("../host/ipc", () => ({ invoke: (...args: unknown[]) => invoke(...args), listen: vi.fn(async () => () => {}) }));

import { CHANGE_FAILED, CLEAR_FAILED, LOOK_FAILED, POLL_MS, PeopleStore, namesKey, targetsChanged } from "./people";

const HASH = "a".repeat(32);

type Handler = (args: any) => unknown;
let calls: { cmd: string; args: any }[] = [];
let handlers: Record<string, Handler> = {};

/** A back end that answers each command from its handler; a thrown text is the command's error. */
function backEnd(over: Record<string, Handler>) {
  handlers = {
    targets: () => [],
    people_scan: () => ({ state: "none", scanned: 0 }),
    people_gallery: () => [],
    ...over,
  };
  invoke.mockImplementation(async (cmd: string, args: any) => {
    calls.push({ cmd, args });
    const handler = handlers[cmd];
    if (!handler) throw `Command ${cmd} not found`;
    return handler(args);
  });
}

const called = (cmd: string) => calls.filter((c) => c.cmd === cmd);
/** Lets every answer that is already due arrive. */
const settle = () => vi.advanceTimersByTimeAsync(0);

let store: PeopleStore;
const open = async (paths = ["/v/a.mp4"]) => {
  store = new PeopleStore(HASH, paths);
  store.start();
  await settle();
  return store;
};

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  invoke.mockReset();
  calls = [];
});

afterEach(() => {
  store?.stop();
  vi.useRealTimers();
});

describe("looking for people", () => {
  test("a busy worker leaves the look pending; it is tried every 3 s until it runs, and the percentage follows the scan", async () => {
    const refusals = ["Orvy is already working on something.", "Orvy is already working on something."];
    const scans = [
      { state: "none", scanned: 0 },
      { state: "detecting", scanned: 0.25 },
      { state: "tracking", scanned: 0.5 },
      { state: "done", scanned: 1 },
    ];
    let scan = scans[0];
    backEnd({
      people_scan: () => scan,
      detect_people: () => {
        const refusal = refusals.shift();
        if (refusal) throw refusal;
        scan = scans[1];
        return { ok: true, code: 0, detail: null };
      },
    });
    await open();
    store.look();
    await settle();
    expect(called("detect_people")).toHaveLength(1);
    expect(called("detect_people")[0].args).toEqual({ paths: ["/v/a.mp4"], fromS: 0 });
    expect(store.snapshot.looking).toBe(true);
    expect(store.snapshot.error).toBeNull();

    await vi.advanceTimersByTimeAsync(POLL_MS - 1);
    expect(called("detect_people")).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(called("detect_people")).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(POLL_MS);
    expect(called("detect_people")).toHaveLength(3);
    expect(store.snapshot.retry).toBe(2);
    // The third try ran: looking ends, and the scan it started is followed by polls.
    expect(store.snapshot.looking).toBe(false);
    expect(store.snapshot.scan).toEqual(scans[1]);
    scan = scans[2];
    const galleries = called("people_gallery").length;
    await vi.advanceTimersByTimeAsync(POLL_MS);
    expect(store.snapshot.scan.scanned).toBe(0.5);
    expect(called("people_gallery").length).toBeGreaterThan(galleries);
    scan = scans[3];
    await vi.advanceTimersByTimeAsync(POLL_MS);
    expect(store.snapshot.scan).toEqual(scans[3]);
    // Done: the polls stop.
    const polls = called("people_scan").length;
    await vi.advanceTimersByTimeAsync(3 * POLL_MS);
    expect(called("people_scan")).toHaveLength(polls);
    expect(called("detect_people")).toHaveLength(3);
  });

  test("the list of whom the scan followed is read once more when the look ends", async () => {
    let scan = { state: "none", scanned: 0 };
    let gallery: unknown[] = [];
    let finish: (outcome: unknown) => void = () => {};
    backEnd({
      people_scan: () => scan,
      people_gallery: () => gallery,
      detect_people: () => {
        scan = { state: "detecting", scanned: 0.1 };
        return new Promise((resolve) => (finish = resolve));
      },
    });
    await open();
    store.look();
    await vi.advanceTimersByTimeAsync(POLL_MS);
    expect(store.snapshot.scan.state).toBe("detecting");
    // The worker writes its list as it ends, between two polls.
    scan = { state: "done", scanned: 1 };
    gallery = [{ tracklet: 1, member_hash: "m", class: "person", box_id: 1, t_s: 1, seconds: 2, height_px: 10, thumb: null, picked: null }];
    finish({ ok: true, code: 0, detail: null });
    await settle();
    expect(store.snapshot).toMatchObject({ looking: false, scan: { state: "done", scanned: 1 } });
    expect(store.rows.map((r) => r.key)).toEqual(["entry:m:1"]);
  });

  test("while the caller is busy nothing starts; the look starts once it is free", async () => {
    backEnd({ detect_people: () => ({ ok: true, code: 0, detail: null }) });
    await open();
    store.setBusy(true);
    store.look();
    await vi.advanceTimersByTimeAsync(2 * POLL_MS);
    expect(called("detect_people")).toHaveLength(0);
    store.setBusy(false);
    await settle();
    expect(called("detect_people")).toHaveLength(1);
  });

  test.each([
    { what: "a displaced run counts as busy", outcome: { ok: false, code: null, detail: "yielded" }, refusal: null, looking: true, error: null },
    { what: "a cancelled run ends the look quietly", outcome: { ok: false, code: null, detail: "cancelled" }, refusal: null, looking: false, error: null },
    {
      what: "a failed run shows its detail",
      outcome: { ok: false, code: 1, detail: "The video could not be read." },
      refusal: null,
      looking: false,
      error: "The video could not be read.",
    },
    { what: "a failed run without a word shows Orvy's sentence", outcome: { ok: false, code: 1, detail: null }, refusal: null, looking: false, error: LOOK_FAILED },
    {
      what: "a refusal shows its text without the leading Error:",
      outcome: null,
      refusal: "Error: “v.mp4” isn't a file Orvy can open.",
      looking: false,
      error: "“v.mp4” isn't a file Orvy can open.",
    },
  ])("$what", async ({ outcome, refusal, looking: stillLooking, error }) => {
    backEnd({
      detect_people: () => {
        if (refusal) throw refusal;
        return outcome;
      },
    });
    await open();
    store.look();
    await settle();
    expect(store.snapshot.looking).toBe(stillLooking);
    expect(store.snapshot.error).toBe(error);
    // Every attempt asks for the scan once more.
    expect(called("people_scan").length).toBeGreaterThanOrEqual(3);
  });

  test("answers that arrive after the view has gone are dropped", async () => {
    let answer: (value: unknown) => void = () => {};
    backEnd({ people_gallery: () => new Promise((resolve) => (answer = resolve)) });
    await open();
    store.stop();
    answer([{ tracklet: 1, member_hash: "m", class: "person", box_id: 1, t_s: 1, seconds: 2, height_px: 10, thumb: null, picked: null }]);
    await settle();
    expect(store.snapshot.gallery).toEqual([]);
  });
});

describe("picking", () => {
  const galleryTrack = (picked: number | null) => ({
    tracklet: 3,
    member_hash: HASH,
    class: "person",
    box_id: 41,
    t_s: 2.5,
    seconds: 2,
    height_px: 100,
    thumb: "data:image/jpeg;base64,AA==",
    picked,
  });

  test("a failed tick shows at once, then goes back, with the failure's text", async () => {
    let refuse: (text: string) => void = () => {};
    backEnd({
      people_gallery: () => [galleryTrack(null)],
      add_target: () => new Promise((_resolve, reject) => (refuse = reject)),
    });
    await open();
    const [row] = store.rows;
    expect(row.inCast).toBe(false);
    void store.toggle(row);
    await settle();
    expect(store.rows[0].inCast).toBe(true);
    refuse("Make a highlight once to bring Orvy up to date, then try again.");
    await settle();
    expect(store.rows[0].inCast).toBe(false);
    expect(store.snapshot.error).toBe("Make a highlight once to bring Orvy up to date, then try again.");
    expect(called("find_matches")).toHaveLength(0);
  });

  test("a failed take-back puts the tick back, with Orvy's sentence when the failure has no text", async () => {
    backEnd({
      people_gallery: () => [galleryTrack(7)],
      targets: () => [{ id: 7, class: "person", t_s: 2.5, thumb: null, on_screen_s: 2, spans: [[2, 4]], matched: 0 }],
      remove_target: () => {
        throw "";
      },
    });
    await open();
    expect(store.rows[0].inCast).toBe(true);
    await store.toggle(store.rows[0]);
    expect(store.rows[0].inCast).toBe(true);
    expect(store.snapshot.error).toBe(CHANGE_FAILED);
  });

  test("a pick adds the target, keeps the name given, tells every store and looks for the first round of appearances", async () => {
    let targets: unknown[] = [];
    let findDone: (value: unknown) => void = () => {};
    backEnd({
      people_gallery: () => [galleryTrack(targets.length ? 12 : null)],
      targets: () => targets,
      add_target: () => {
        targets = [{ id: 12, class: "person", t_s: 2.5, thumb: null, on_screen_s: 3, spans: [[2, 5]], matched: 0 }];
        return 12;
      },
      find_matches: () => new Promise((resolve) => (findDone = resolve)),
    });
    await open();
    store.rename(store.rows[0], "  Sam ");
    const told = vi.fn();
    const off = targetsChanged.listen(told);
    void store.toggle(store.rows[0]);
    await settle();
    expect(called("add_target")[0].args).toEqual({ fileHash: HASH, tS: 2.5, boxId: 41 });
    expect(called("find_matches")[0].args).toEqual({ targetId: 12, count: 10 });
    expect(store.rows[0]).toMatchObject({ inCast: true, checking: true, name: "Sam", nameKey: "t12", seconds: 3 });
    findDone({ ok: true, code: 0, detail: null });
    await settle();
    expect(store.rows[0].checking).toBe(false);
    expect(told).toHaveBeenCalledTimes(2);
    off();
    expect(JSON.parse(localStorage.getItem(namesKey(HASH))!)).toEqual({ [`entry:${HASH}:3`]: "Sam", t12: "Sam" });
  });

  test("names survive a new store; a blank name gives the automatic one back", async () => {
    backEnd({ people_gallery: () => [galleryTrack(null)] });
    await open();
    store.rename(store.rows[0], "Kim");
    store.stop();
    await open();
    expect(store.rows[0].name).toBe("Kim");
    store.rename(store.rows[0], "   ");
    expect(store.rows[0].name).toBeNull();
    expect(store.rows[0].automaticName).toBe("The person at 0:03");
    expect(localStorage.getItem(namesKey(HASH))).toBe("{}");
  });

  test("clearing takes back every pick in turn and keeps the first failure", async () => {
    backEnd({
      targets: () => [1, 2, 3].map((id) => ({ id, class: "person", t_s: id, thumb: null, on_screen_s: 1, spans: [], matched: 0 })),
      remove_target: ({ id }: { id: number }) => {
        if (id === 2) throw "";
        if (id === 3) throw "database is locked";
        return null;
      },
    });
    await open();
    await store.clear();
    expect(called("remove_target").map((c) => c.args.id)).toEqual([1, 2, 3]);
    expect(store.snapshot.error).toBe(CLEAR_FAILED);
  });
});
