// The scan meter: a row of 56 breathing bars, the one where the scan has got
// to standing tall, those it has passed higher than those still ahead.

import "./scan-meter.css";

const BARS = 56;

/** Each bar's height in pixels: the head 64, bars before it 34, the rest 22; no head without a fraction. */
export function scanBars(fraction: number | null): number[] {
  const head = fraction === null || !Number.isFinite(fraction) ? null : Math.round(Math.min(1, Math.max(0, fraction)) * (BARS - 1));
  return Array.from({ length: BARS }, (_, i) => (head === null ? 22 : i === head ? 64 : i < head ? 34 : 22));
}

export function ScanMeter({ fraction }: { fraction: number | null }) {
  const bars = scanBars(fraction);
  return (
    <span className="scan-meter" aria-hidden="true">
      {bars.map((h, i) => (
        <span key={i} className={`scan-bar${h === 64 ? " is-head" : ""}`} style={{ height: h, animationDelay: `${i * 34}ms` }} />
      ))}
    </span>
  );
}
