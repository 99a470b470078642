// An on/off switch with its own accessible name; its knob slides over with
// the knob spring.

import { useRef } from "react";
import { springs, useSpring } from "../lib/motion";

/** How far the knob travels from off to on, in pixels. */
export const KNOB_TRAVEL = 16;

export function Switch({ label, on, onChange, disabled }: { label: string; on: boolean; onChange: (on: boolean) => void; disabled?: boolean }) {
  const knob = useRef<HTMLSpanElement>(null);
  useSpring(on ? KNOB_TRAVEL : 0, springs.knob, (x) => {
    if (knob.current) knob.current.style.transform = `translateX(${x}px)`;
  });
  return (
    <button
      type="button"
      role="switch"
      aria-checked={on}
      aria-label={label}
      className="switch"
      disabled={disabled}
      onClick={() => onChange(!on)}
    >
      <span ref={knob} className="switch-knob" aria-hidden="true" />
    </button>
  );
}
