import { act, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";

vi.mock("../../host/ipc", () => ({ invoke: vi.fn(), listen: vi.fn() }));

import { Arrange } from "./Arrange";
import { entryStarts, forgetReels, mergeEntries, moveEntry, OPENED_REELS_KEY, openedReels, reelLength, reelName, rememberReel, removeEntry, type ReelEntry } from "./reel";

const entry = (name: string, durationS = 60): ReelEntry => ({ path: `/v/${name}`, name, fileHash: `h-${name}`, durationS, strip: null, stripPath: null });
const abc = [entry("a.mp4", 10), entry("b.mp4", 20), entry("c.mp4", 30)];

afterEach(() => {
  document.body.innerHTML = "";
});

describe("reel lists", () => {
  it.each([
    [0, 2, ["b", "c", "a"]],
    [2, -5, ["c", "a", "b"]],
    [1, 1, ["a", "b", "c"]],
    [7, 0, ["a", "b", "c"]],
  ])("moving %i to %i", (from, to, order) => {
    expect(moveEntry(abc, from, to).map((e) => e.name[0])).toEqual(order);
  });

  it("merges without taking a video twice, and names the refused", () => {
    const { list, refused } = mergeEntries([abc[0]], [abc[0], abc[1], abc[1]]);
    expect(list.map((e) => e.name)).toEqual(["a.mp4", "b.mp4"]);
    expect(refused).toEqual(["a.mp4", "b.mp4"]);
  });

  it("names, starts and length", () => {
    expect([reelName([]), reelName([abc[0]]), reelName(abc)]).toEqual(["Reel", "a", "a +2"]);
    expect(entryStarts(abc)).toEqual([0, 10, 30]);
    expect(reelLength(abc)).toBe(60);
    expect(removeEntry(abc, 1).map((e) => e.name)).toEqual(["a.mp4", "c.mp4"]);
  });
});

function Harness({ initial }: { initial: ReelEntry[] }) {
  const [list, setList] = useState(initial);
  return <Arrange list={list} onChange={setList} onOpen={() => {}} onSeparate={() => {}} onAdd={() => {}} busy={false} refused={["x.mp4"]} />;
}

const names = () => [...document.querySelectorAll(".arrange-name")].map((n) => n.textContent);
const key = (k: string) => act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { key: k })));

describe("arrange view", () => {
  it("shows the count, length and refused names; keys move the selected video", () => {
    render(<Harness initial={abc} />);
    expect(screen.getByText("3 videos · 1m 00s")).toBeTruthy();
    expect(screen.getByText("Already in the reel, skipped: x.mp4")).toBeTruthy();
    key("ArrowUp");
    expect(names()).toEqual(["a.mp4", "b.mp4", "c.mp4"]);
    key("ArrowDown");
    key("ArrowDown");
    expect(names()).toEqual(["b.mp4", "c.mp4", "a.mp4"]);
  });

  it("its back button names where it leads, and a refused file chooser says why", () => {
    const back = vi.fn();
    render(<Arrange list={abc} onChange={() => {}} onOpen={() => {}} onAdd={() => {}} onBack={back} busy={false} refused={[]} addError="Orvy can't show a dialog here: it is running without a window." />);
    fireEvent.click(screen.getByRole("button", { name: "← Projects" }));
    expect(back).toHaveBeenCalled();
    expect(screen.getByRole("alert").textContent).toBe("Orvy can't show a dialog here: it is running without a window.");
  });

  it("a list of one cannot be re-ordered by keys", () => {
    render(<Harness initial={[abc[0]]} />);
    key("ArrowDown");
    expect(names()).toEqual(["a.mp4"]);
    expect(screen.getByText("1 video · 10.0s")).toBeTruthy();
  });

  it("dragging a row down by 150 px moves it two places", () => {
    // jsdom has no pointer events; mouse events carry the same coordinates.
    class FakePointer extends MouseEvent {
      pointerId: number;
      constructor(type: string, init: PointerEventInit = {}) {
        super(type, init);
        this.pointerId = init.pointerId ?? 0;
      }
    }
    vi.stubGlobal("PointerEvent", FakePointer);
    render(<Harness initial={abc} />);
    const grip = document.querySelectorAll(".arrange-grip")[0] as HTMLElement;
    (grip as unknown as { setPointerCapture: () => void }).setPointerCapture = () => {};
    fireEvent.pointerDown(grip, { clientY: 100, pointerId: 1 });
    const moved = document.querySelectorAll(".arrange-grip");
    fireEvent.pointerMove(moved[0], { clientY: 250, pointerId: 1 });
    fireEvent.pointerUp(document.querySelectorAll(".arrange-grip")[2], { pointerId: 1 });
    expect(names()).toEqual(["b.mp4", "c.mp4", "a.mp4"]);
    vi.unstubAllGlobals();
  });
});

describe("reels opened from Arrange", () => {
  it("are remembered newest first, once each, and read back whole or not at all", () => {
    localStorage.clear();
    rememberReel("r1", abc, new Date("2026-01-01T00:00:00Z"));
    rememberReel("r2", abc.slice(0, 2), new Date("2026-01-02T00:00:00Z"));
    rememberReel("r1", abc, new Date("2026-01-03T00:00:00Z"));
    rememberReel("one", abc.slice(0, 1));
    expect(openedReels().map((r) => [r.fileHash, r.members.length, r.openedAt])).toEqual([
      ["r1", 3, "2026-01-03T00:00:00.000Z"],
      ["r2", 2, "2026-01-02T00:00:00.000Z"],
    ]);
    forgetReels(["r1"]);
    expect(openedReels().map((r) => r.fileHash)).toEqual(["r2"]);
    localStorage.setItem(OPENED_REELS_KEY, "{broken");
    expect(openedReels()).toEqual([]);
    localStorage.setItem(OPENED_REELS_KEY, JSON.stringify([{ fileHash: "x", members: [{ path: 3 }] }, 5]));
    expect(openedReels()).toEqual([]);
  });
});
