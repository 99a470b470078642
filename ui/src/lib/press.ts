// Press feedback shared by every button: a pressed control sinks a little on a
// spring and springs back when it is let go.

import { prefersReducedMotion, SpringAnimator, springs } from "./motion";

const PRESSABLE = 'button, a[href], summary, [role="button"], [role="tab"], [role="switch"], [role="option"], [data-press]';
const MAX_SIDE = 720;
const SLIP_PX = 24;

/** How far an element of this size sinks: to max(0.96, 1 - 8 / larger side); 1 when it is too big or empty. */
export function pressScale(width: number, height: number): number {
  const side = Math.max(width, height);
  if (side <= 0 || side > MAX_SIDE) return 1;
  return Math.max(0.96, 1 - 8 / side);
}

/** The pressable element under a target, or null when none, it is disabled or inside data-press="off". */
export function pressableAt(target: EventTarget | null): HTMLElement | null {
  if (!(target instanceof Element)) return null;
  const element = target.closest<HTMLElement>(PRESSABLE);
  if (!element) return null;
  if (element.closest('[data-press="off"]')) return null;
  if ((element as HTMLButtonElement).disabled || element.getAttribute("aria-disabled") === "true") return null;
  return element;
}

const animators = new WeakMap<HTMLElement, SpringAnimator>();

function animator(element: HTMLElement): SpringAnimator {
  let found = animators.get(element);
  if (!found) {
    found = new SpringAnimator(1, (value) => {
      element.style.scale = value === 1 ? "" : String(value);
    });
    animators.set(element, found);
  }
  return found;
}

let installed = false;

/** Listens on the page for presses; installed once at boot. */
export function installPressFeedback(target: Window = window): void {
  if (installed) return;
  installed = true;
  let held: { element: HTMLElement; x: number; y: number } | null = null;

  const press = (element: HTMLElement) => {
    if (prefersReducedMotion()) return;
    const box = element.getBoundingClientRect();
    const scale = pressScale(box.width, box.height);
    if (scale === 1) return;
    animator(element).to(scale, springs.press);
  };
  const release = () => {
    if (!held) return;
    animators.get(held.element)?.to(1, springs.release);
    held = null;
  };

  target.addEventListener("pointerdown", (event) => {
    if (event.button !== 0) return;
    const element = pressableAt(event.target);
    if (!element) return;
    release();
    held = { element, x: event.clientX, y: event.clientY };
    press(element);
  });
  target.addEventListener("pointermove", (event) => {
    if (!held) return;
    const box = held.element.getBoundingClientRect();
    const outside =
      event.clientX < box.left || event.clientX > box.right || event.clientY < box.top || event.clientY > box.bottom;
    if (outside || Math.hypot(event.clientX - held.x, event.clientY - held.y) > SLIP_PX) release();
  });
  for (const name of ["pointerup", "pointercancel", "dragstart", "blur"]) target.addEventListener(name, release);
  target.addEventListener("keydown", (event) => {
    if (event.repeat || (event.key !== " " && event.key !== "Enter")) return;
    const element = pressableAt(event.target);
    if (!element) return;
    release();
    held = { element, x: 0, y: 0 };
    press(element);
  });
  target.addEventListener("keyup", (event) => {
    if (event.key === " " || event.key === "Enter") release();
  });
}
