// Motion that respects the user's wish for less of it: durations, scrolling,
// view transitions and the springs that slide markers and knobs.

import { useLayoutEffect, useRef } from "react";
import { flushSync } from "react-dom";

export type Spring = { stiffness: number; damping: number };

export const springs = {
  press: { stiffness: 700, damping: 45 },
  release: { stiffness: 380, damping: 20 },
  slide: { stiffness: 320, damping: 28 },
  knob: { stiffness: 500, damping: 28 },
} as const satisfies Record<string, Spring>;

export function prefersReducedMotion(): boolean {
  try {
    return typeof matchMedia === "function" && matchMedia("(prefers-reduced-motion: reduce)").matches;
  } catch {
    return false;
  }
}

/** The duration to use: 0 when the user asks for reduced motion. */
export function motionMs(ms: number): number {
  return prefersReducedMotion() ? 0 : ms;
}

export function scrollBehaviour(): ScrollBehavior {
  return prefersReducedMotion() ? "auto" : "smooth";
}

type TransitionDocument = Document & {
  startViewTransition?: (change: () => void) => { finished: Promise<unknown> };
};

function transition(change: () => void, marker: string): void {
  const doc = document as TransitionDocument;
  if (typeof doc.startViewTransition !== "function" || prefersReducedMotion()) {
    change();
    return;
  }
  const root = doc.documentElement;
  root.setAttribute(marker, "");
  try {
    // The new view is captured when the callback returns: React's state
    // changes in it must be on the page by then, not a task later.
    const running = doc.startViewTransition(() => flushSync(change));
    running.finished.then(
      () => root.removeAttribute(marker),
      () => root.removeAttribute(marker),
    );
  } catch {
    root.removeAttribute(marker);
    change();
  }
}

/** Applies a change inside a view transition, marked data-stepping while it runs. */
export function stepTransition(change: () => void): void {
  transition(change, "data-stepping");
}

/** Applies a theme change inside a view transition, marked data-retheming while it runs. */
export function themeTransition(change: () => void): void {
  transition(change, "data-retheming");
}

/** Applies a new order of named cards inside a view transition, marked data-rearranging while it runs. */
export function rearrangeTransition(change: () => void): void {
  transition(change, "data-rearranging");
}

export type SpringState = { value: number; velocity: number };

const MAX_ELAPSED = 0.064;
const MAX_STEP = 1 / 240;

/** Advances a spring by the elapsed seconds; answers the new state and whether it has come to rest. */
export function springStep(
  state: SpringState,
  target: number,
  spring: Spring,
  elapsed: number,
): SpringState & { atRest: boolean } {
  let { value, velocity } = state;
  const time = Math.min(Math.max(elapsed, 0), MAX_ELAPSED);
  const steps = Math.ceil(time / MAX_STEP);
  const h = steps > 0 ? time / steps : 0;
  for (let i = 0; i < steps; i++) {
    const acceleration = -spring.stiffness * (value - target) - spring.damping * velocity;
    velocity += acceleration * h;
    value += velocity * h;
  }
  const scale = Math.max(1, Math.abs(target));
  if (Math.abs(value - target) < 0.001 * scale && Math.abs(velocity) < 0.01 * scale) {
    return { value: target, velocity: 0, atRest: true };
  }
  return { value, velocity, atRest: false };
}

type Frames = {
  request: (callback: (time: number) => void) => number;
  cancel: (handle: number) => void;
  now: () => number;
};

const pageFrames: Frames = {
  request: (callback) => requestAnimationFrame(callback),
  cancel: (handle) => cancelAnimationFrame(handle),
  now: () => performance.now(),
};

/** Moves a number towards targets with a spring, one step per animation frame, until at rest. */
export class SpringAnimator {
  private state: SpringState;
  private target: number;
  private spring: Spring = springs.slide;
  private frame: number | null = null;
  private last = 0;
  private readonly apply: (value: number) => void;
  private readonly frames: Frames;

  constructor(initial: number, apply: (value: number) => void, frames: Frames = pageFrames) {
    this.state = { value: initial, velocity: 0 };
    this.target = initial;
    this.apply = apply;
    this.frames = frames;
  }

  get value(): number {
    return this.state.value;
  }

  /** Springs to the target (straight there when the user asks for reduced motion). */
  to(target: number, spring: Spring = springs.slide): void {
    if (prefersReducedMotion()) {
      this.jump(target);
      return;
    }
    this.target = target;
    this.spring = spring;
    if (this.frame === null) {
      this.last = this.frames.now();
      this.frame = this.frames.request(this.tick);
    }
  }

  /** Sets the value at once and stops moving. */
  jump(value: number): void {
    this.stop();
    this.target = value;
    this.state = { value, velocity: 0 };
    this.apply(value);
  }

  stop(): void {
    if (this.frame !== null) this.frames.cancel(this.frame);
    this.frame = null;
  }

  private tick = (time: number) => {
    const elapsed = (time - this.last) / 1000;
    this.last = time;
    const next = springStep(this.state, this.target, this.spring, elapsed);
    this.state = { value: next.value, velocity: next.velocity };
    this.apply(next.value);
    this.frame = next.atRest ? null : this.frames.request(this.tick);
  };
}

/** Applies the first value at once and springs to every later one. */
export function useSpring(value: number, spring: Spring, apply: (value: number) => void): void {
  const applyRef = useRef(apply);
  applyRef.current = apply;
  const animator = useRef<SpringAnimator | null>(null);
  useLayoutEffect(() => {
    if (!animator.current) {
      animator.current = new SpringAnimator(value, (v) => applyRef.current(v));
      animator.current.jump(value);
    } else {
      animator.current.to(value, spring);
    }
  }, [value, spring]);
  useLayoutEffect(
    () => () => {
      animator.current?.stop();
      animator.current = null;
    },
    [],
  );
}
