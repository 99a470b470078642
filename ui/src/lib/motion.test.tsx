import { act, render } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { motionMs, rearrangeTransition, scrollBehaviour, springStep, springs, SpringAnimator, stepTransition, themeTransition } from "./motion";

function reducedMotion(reduce: boolean) {
  vi.stubGlobal("matchMedia", (query: string) => ({ matches: reduce && query.includes("reduce"), media: query }));
}

afterEach(() => {
  vi.unstubAllGlobals();
  delete (document as { startViewTransition?: unknown }).startViewTransition;
});

describe("springStep", () => {
  it("caps the elapsed time at 0.064 s", () => {
    const capped = springStep({ value: 0, velocity: 0 }, 100, springs.slide, 5);
    const exact = springStep({ value: 0, velocity: 0 }, 100, springs.slide, 0.064);
    expect(capped).toEqual(exact);
    expect(capped.atRest).toBe(false);
    expect(capped.value).toBeGreaterThan(0);
  });

  it.each(Object.entries(springs))("the %s spring comes to rest on its target", (_name, spring) => {
    let state = { value: 0, velocity: 0, atRest: false };
    let frames = 0;
    while (!state.atRest && frames < 1000) {
      state = springStep(state, 240, spring, 1 / 60);
      frames++;
    }
    expect(state).toEqual({ value: 240, velocity: 0, atRest: true });
    expect(frames).toBeLessThan(200);
  });

  it("rests within the tolerance scaled by the target", () => {
    expect(springStep({ value: 1000.5, velocity: 5 }, 1000, springs.knob, 0).atRest).toBe(true);
    expect(springStep({ value: 0.5, velocity: 0 }, 0, springs.knob, 0).atRest).toBe(false);
  });
});

describe("SpringAnimator", () => {
  it("steps once per frame until at rest, and jumps under reduced motion", () => {
    reducedMotion(false);
    const queue: Array<(t: number) => void> = [];
    let clock = 0;
    const frames = {
      request: (cb: (t: number) => void) => queue.push(cb),
      cancel: () => undefined,
      now: () => clock,
    };
    const seen: number[] = [];
    const animator = new SpringAnimator(0, (v) => seen.push(v), frames);
    animator.to(50);
    while (queue.length) {
      clock += 16;
      queue.shift()!(clock);
    }
    expect(seen.length).toBeGreaterThan(5);
    expect(seen[seen.length - 1]).toBe(50);
    reducedMotion(true);
    animator.to(10);
    expect(queue).toHaveLength(0);
    expect(seen[seen.length - 1]).toBe(10);
  });
});

describe("reduced motion", () => {
  it("turns durations off and scrolling plain", () => {
    reducedMotion(false);
    expect([motionMs(300), scrollBehaviour()]).toEqual([300, "smooth"]);
    reducedMotion(true);
    expect([motionMs(300), scrollBehaviour()]).toEqual([0, "auto"]);
  });

  it("view transitions mark the document while they run, or apply at once", async () => {
    reducedMotion(false);
    const change = vi.fn();
    stepTransition(change);
    expect(change).toHaveBeenCalledTimes(1);

    let finish!: () => void;
    const marks: Array<string | null> = [];
    (document as unknown as { startViewTransition: unknown }).startViewTransition = (cb: () => void) => {
      marks.push(document.documentElement.getAttribute("data-retheming"));
      cb();
      return { finished: new Promise<void>((r) => (finish = r)) };
    };
    themeTransition(change);
    expect(change).toHaveBeenCalledTimes(2);
    expect(marks).toEqual([""]);
    expect(document.documentElement.hasAttribute("data-retheming")).toBe(true);
    finish();
    await Promise.resolve();
    await Promise.resolve();
    expect(document.documentElement.hasAttribute("data-retheming")).toBe(false);

    reducedMotion(true);
    stepTransition(change);
    expect(change).toHaveBeenCalledTimes(3);
    expect(marks).toHaveLength(1);
  });

  it("a change of React state is on the page when the transition takes its new picture", () => {
    reducedMotion(false);
    let step!: () => void;
    function Steps() {
      const [face, setFace] = useState("setup");
      step = () => setFace("keep");
      return <p>{face}</p>;
    }
    const { container } = render(<Steps />);
    const captured: string[] = [];
    (document as unknown as { startViewTransition: unknown }).startViewTransition = (cb: () => void) => {
      cb();
      captured.push(container.textContent ?? "");
      return { finished: Promise.resolve() };
    };
    act(() => stepTransition(step));
    expect(captured).toEqual(["keep"]);
  });

  it("cards rearranged are marked data-rearranging while their transition runs", async () => {
    reducedMotion(false);
    let finish!: () => void;
    const marks: boolean[] = [];
    (document as unknown as { startViewTransition: unknown }).startViewTransition = (cb: () => void) => {
      marks.push(document.documentElement.hasAttribute("data-rearranging"));
      cb();
      return { finished: new Promise<void>((r) => (finish = r)) };
    };
    const change = vi.fn();
    rearrangeTransition(change);
    expect(change).toHaveBeenCalledTimes(1);
    expect(marks).toEqual([true]);
    finish();
    await Promise.resolve();
    await Promise.resolve();
    expect(document.documentElement.hasAttribute("data-rearranging")).toBe(false);
  });
});
