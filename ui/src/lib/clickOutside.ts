// Closes a popover or panel when the user presses somewhere else on the page.

import { useEffect, useRef } from "react";

const STAYS_OPEN = [
  "[data-edit-panel]",
  "button",
  "a",
  "input",
  "textarea",
  "select",
  "label",
  "video",
  "audio",
  '[role="button"]',
  '[role="slider"]',
  '[role="switch"]',
  '[role="dialog"]',
  '[role="menu"]',
  '[role="tab"]',
  '[contenteditable]:not([contenteditable="false"])',
  "[data-stays-open]",
].join(",");

/** True when a press on this element should leave things open. */
export function pressKeepsOpen(target: EventTarget | null): boolean {
  return target instanceof Element && target.closest(STAYS_OPEN) !== null;
}

export function useClickOutside(active: boolean, close: () => void): void {
  const latest = useRef(close);
  latest.current = close;
  useEffect(() => {
    if (!active) return;
    const onPress = (event: MouseEvent) => {
      if (event.button !== 0 || pressKeepsOpen(event.target)) return;
      latest.current();
    };
    document.addEventListener("mousedown", onPress);
    return () => document.removeEventListener("mousedown", onPress);
  }, [active]);
}
