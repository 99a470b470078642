// The small clock beside a highlight length: a one-minute dial whose hand
// points by the length (and turns round to it when another is chosen);
// Auto's dial is dotted.

import { lengthHandAngle } from "../lib/options";

export function LengthClock({ value }: { value: string }) {
  return (
    <svg className="length-clock" viewBox="0 0 16 16" width="14" height="14" aria-hidden="true" data-angle={lengthHandAngle(value)}>
      <circle cx="8" cy="8" r="6.5" fill="none" stroke="currentColor" strokeWidth="1.4" strokeDasharray={value === "auto" ? "1.6 1.8" : undefined} />
      <line
        x1="8"
        y1="8"
        x2="8"
        y2="3.6"
        stroke="currentColor"
        strokeWidth="1.6"
        strokeLinecap="round"
        style={{ transform: `rotate(${lengthHandAngle(value)}deg)`, transformOrigin: "8px 8px" }}
      />
    </svg>
  );
}
