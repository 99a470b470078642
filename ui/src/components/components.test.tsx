import { act, useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const invoke = vi.fn();
vi.mock("../host/ipc", () => ({ invoke: (...args: unknown[]) => invoke(...args) }));

import { click, render } from "../test/render";
import { SegmentedControl, TabRow } from "./SlidingChoice";
import { ScrubThumb } from "./ScrubThumb";
import { Switch } from "./Switch";
import { LengthClock } from "./LengthClock";
import { scanBars } from "./ScanMeter";
import { useClickOutside } from "../lib/clickOutside";
import { useRevealWithNote } from "../stores/reveal";
import { registerSideSeek, seekSidePlayer, setSidePlayhead, useSidePlayhead } from "../stores/sidePlayhead";
import { keyRegistry, useShortcuts, type Binding } from "../lib/keys";
import type { StripGeometry } from "../lib/strips";

beforeEach(() => {
  invoke.mockReset();
});
afterEach(() => {
  document.body.innerHTML = "";
  vi.useRealTimers();
});

const shapes = [
  { value: "tall", label: "9:16" },
  { value: "square", label: "1:1" },
  { value: "wide", label: "16:9" },
] as const;

describe("segmented control and tab row", () => {
  it("marks the chosen option and reports other choices", () => {
    const change = vi.fn();
    const { container } = render(
      <>
        <SegmentedControl options={shapes} value="square" onChange={change} />
        <TabRow tabs={shapes} value="wide" onChange={change} />
      </>,
    );
    const pressed = [...container.querySelectorAll(".segmented button")].map((b) => b.getAttribute("aria-pressed"));
    expect(pressed).toEqual(["false", "true", "false"]);
    const selected = [...container.querySelectorAll('[role="tab"]')].map((b) => b.getAttribute("aria-selected"));
    expect(selected).toEqual(["false", "false", "true"]);
    click(container.querySelectorAll(".segmented button")[1]);
    expect(change).not.toHaveBeenCalled();
    click(container.querySelectorAll(".segmented button")[2]);
    click(container.querySelectorAll('[role="tab"]')[0]);
    expect(change.mock.calls).toEqual([["wide"], ["tall"]]);
    expect(container.querySelector(".segmented-marker")).not.toBeNull();
    expect(container.querySelector(".tab-row-marker")).not.toBeNull();
  });
});

describe("ScrubThumb", () => {
  const strip: StripGeometry = { columns: 4, rows: 2, tileWidth: 160, tileHeight: 90, intervalS: 10, count: 8 };

  it("shows stripes or a sweep without a strip", () => {
    const { container } = render(
      <>
        <ScrubThumb strip={null} image="/s.jpg" duration={60} box={{ width: 160, height: 90 }} />
        <ScrubThumb strip={strip} image={null} duration={60} box={{ width: 160, height: 90 }} empty="sweep" />
      </>,
    );
    const thumbs = container.querySelectorAll(".scrub-thumb");
    expect(thumbs[0].className).toContain("stripes");
    expect(thumbs[1].className).toContain("sweep");
  });

  it("fits the tile and shows a tenth of the way in while the pointer is away", () => {
    const { container } = render(
      <ScrubThumb strip={strip} image="/s.jpg" duration={70} box={{ width: 320, height: 300 }} />,
    );
    const thumb = container.querySelector<HTMLElement>(".scrub-thumb")!;
    expect(thumb.style.width).toBe("320px");
    expect(thumb.style.height).toBe("180px");
    // 0.1 × 70 s = 7 s, tile 1 of a 4 × 2 grid.
    expect(thumb.style.backgroundPosition).toMatch(/^33\.33\d*% 0%$/);
    expect(container.querySelector(".scrub-thumb-playhead")).toBeNull();
  });
});

function Popover({ onClose }: { onClose: () => void }) {
  const [open, setOpen] = useState(true);
  useClickOutside(open, () => {
    setOpen(false);
    onClose();
  });
  return (
    <div>
      <div data-edit-panel>
        <span id="inside">panel</span>
      </div>
      <button id="button">
        <span id="in-button">icon</span>
      </button>
      <div role="slider" id="slider" />
      <p id="text">elsewhere</p>
    </div>
  );
}

describe("useClickOutside", () => {
  it("closes on a main-button press outside panels and controls", () => {
    const close = vi.fn();
    render(<Popover onClose={close} />);
    const press = (id: string, button = 0) =>
      act(() => {
        document.getElementById(id)!.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button }));
      });
    for (const id of ["inside", "button", "in-button", "slider"]) press(id);
    press("text", 2);
    expect(close).not.toHaveBeenCalled();
    press("text");
    expect(close).toHaveBeenCalledTimes(1);
    press("text");
    expect(close).toHaveBeenCalledTimes(1);
  });
});

function Revealer({ onState }: { onState: (s: { note: string | null; at: string | null }) => void }) {
  const { note, at, reveal } = useRevealWithNote<string>();
  onState({ note, at });
  return <button onClick={() => void reveal("/out/cut.mp4", "row-3")}>Show</button>;
}

describe("useRevealWithNote", () => {
  it("reveals the nearest existing place and shows a failure for five seconds", async () => {
    vi.useFakeTimers();
    let state = { note: null as string | null, at: null as string | null };
    invoke.mockRejectedValue("Error: Orvy couldn't find that file any more.");
    const { container } = render(<Revealer onState={(s) => (state = s)} />);
    await act(async () => {
      container.querySelector("button")!.click();
    });
    expect(invoke).toHaveBeenCalledWith("reveal", { path: "/out/cut.mp4", nearest: true });
    expect(state).toEqual({ note: "Orvy couldn't find that file any more.", at: "row-3" });
    await act(async () => {
      vi.advanceTimersByTime(4999);
    });
    expect(state.note).not.toBeNull();
    await act(async () => {
      vi.advanceTimersByTime(1);
    });
    expect(state).toEqual({ note: null, at: null });
  });
});

function Playhead() {
  return <span id="t">{useSidePlayhead()}</span>;
}

describe("side-player playhead", () => {
  it("shares the time and the seek function", () => {
    const { container } = render(<Playhead />);
    act(() => setSidePlayhead(12.5));
    expect(container.querySelector("#t")!.textContent).toBe("12.5");
    expect(seekSidePlayer(3)).toBe(false);
    const seek = vi.fn();
    registerSideSeek(seek);
    expect(seekSidePlayer(3)).toBe(true);
    expect(seek).toHaveBeenCalledWith(3);
    registerSideSeek(null);
  });
});

function Shortcuts({ bindings, sheet }: { bindings: Binding[]; sheet?: boolean }) {
  useShortcuts("test view", bindings, sheet);
  return null;
}

describe("useShortcuts", () => {
  it("registers while mounted, reading the newest bindings at each press", () => {
    const first = vi.fn();
    const second = vi.fn();
    const view = render(<Shortcuts bindings={[{ key: "k", does: "pause", run: first }]} />);
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "k" }));
    view.rerender(<Shortcuts bindings={[{ key: "k", does: "pause", run: second }]} />);
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "k" }));
    expect([first.mock.calls.length, second.mock.calls.length]).toEqual([1, 1]);
    view.rerender(<Shortcuts bindings={[{ key: "k", does: "pause", run: second }]} sheet />);
    expect(keyRegistry.claims()).toEqual([{ owner: "test view", key: "k", shift: "either", does: "pause", sheet: true }]);
    view.unmount();
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "k" }));
    expect(second).toHaveBeenCalledTimes(1);
    expect(keyRegistry.claims()).toEqual([]);
  });
});

describe("the switch", () => {
  it("its knob springs over, passing between off and on, and rests on", () => {
    const frames: FrameRequestCallback[] = [];
    let now = 0;
    vi.stubGlobal("requestAnimationFrame", (cb: FrameRequestCallback) => frames.push(cb));
    vi.stubGlobal("cancelAnimationFrame", () => {});
    vi.spyOn(performance, "now").mockImplementation(() => now);
    const { container, rerender } = render(<Switch label="Progress bar" on={false} onChange={() => {}} />);
    const knob = container.querySelector<HTMLElement>(".switch-knob")!;
    expect(knob.style.transform).toBe("translateX(0px)");
    rerender(<Switch label="Progress bar" on onChange={() => {}} />);
    const x = () => Number(/translateX\((.+)px\)/.exec(knob.style.transform)?.[1]);
    const step = () => {
      now += 16;
      frames.shift()!(now);
    };
    step();
    step();
    expect(x()).toBeGreaterThan(0);
    expect(x()).toBeLessThan(16);
    for (let i = 0; i < 200 && frames.length > 0; i++) step();
    expect(x()).toBe(16);
    vi.unstubAllGlobals();
  });
});

describe("the scan meter", () => {
  it.each([
    [null, null, 0],
    [0, 0, 0],
    [0.5, 28, 28],
    [1, 55, 55],
    [1.7, 55, 55],
  ])("at %s the head is bar %s with %s passed bars before it", (fraction, head, passed) => {
    const bars = scanBars(fraction);
    expect(bars).toHaveLength(56);
    expect(bars.indexOf(64)).toBe(head ?? -1);
    expect(bars.filter((h) => h === 34)).toHaveLength(passed);
  });
});

describe("the highlight length's clock", () => {
  it.each([
    ["auto", 0, true],
    ["30s", 180, false],
    ["60s", 360, false],
    ["90s", 540, false],
    ["3m", 1080, false],
  ])("%s: the hand turns %s degrees; dotted dial %s", (value, angle, dotted) => {
    const { container } = render(<LengthClock value={value} />);
    expect(container.querySelector("line")!.style.transform).toBe(`rotate(${angle}deg)`);
    expect(container.querySelector("circle")!.hasAttribute("stroke-dasharray")).toBe(dotted);
  });
});
