// The cover picker (a frame of the made file, chosen with a slider or three
// quick choices) and the date-and-time picker of a planned post.

import { useEffect, useRef, useState } from "react";
import { assetUrl } from "../../api/assets";
import { clockText } from "../../lib/postTexts";
import { coverValue } from "./rows";
import { motionMs } from "../../lib/motion";

const GLIDE_MS = 380;

const COVER_USE: Record<string, string> = {
  reels: "✓ Uses this cover",
  tiktok: "You pick it in TikTok",
  shorts: "Picks its own",
  facebook: "Picks its own",
  linkedin: "Picks its own",
};

export function CoverPicker(props: {
  file: string;
  coverS: number | null;
  lengthS: number;
  tall: boolean;
  titleOver: boolean;
  to: { key: string; short: string }[];
  onChange: (s: number | null) => void;
}) {
  const { file, coverS, lengthS, onChange } = props;
  const video = useRef<HTMLVideoElement>(null);
  const [dragging, setDragging] = useState<number | null>(null);
  const shown = dragging ?? coverS ?? 1;
  const known = lengthS > 0.1;

  // A new cover time glides the frame there over 380 ms (easing out); under
  // the user's drag the frame follows the slider at once.
  const following = dragging !== null;
  useEffect(() => {
    const v = video.current;
    if (!v) return;
    const from = v.currentTime;
    if (Math.abs(from - shown) < 0.05) return;
    const glide = motionMs(GLIDE_MS);
    if (following || glide === 0) {
      v.currentTime = shown;
      return;
    }
    const start = performance.now();
    let frame = 0;
    const step = (now: number) => {
      const x = Math.min(1, (now - start) / glide);
      v.currentTime = from + (shown - from) * (1 - (1 - x) ** 3);
      if (x < 1) frame = requestAnimationFrame(step);
    };
    frame = requestAnimationFrame(step);
    return () => cancelAnimationFrame(frame);
  }, [shown, following]);

  const commit = () => {
    if (dragging === null) return;
    const value = coverValue(dragging, lengthS);
    setDragging(null);
    if (value !== coverS) onChange(value);
  };
  useEffect(() => {
    if (dragging === null) return;
    window.addEventListener("pointerup", commit);
    return () => window.removeEventListener("pointerup", commit);
  });

  // A cover just set flashes once; the one the picker opens with does not.
  const [flash, setFlash] = useState(false);
  const lastCover = useRef(coverS);
  useEffect(() => {
    if (coverS === lastCover.current) return;
    lastCover.current = coverS;
    setFlash(true);
  }, [coverS]);
  const near = (a: number | null, b: number | null) => (a === null || b === null ? a === b : Math.abs(a - b) < 0.05);
  const middle = coverValue(lengthS / 2, lengthS);
  return (
    <div className="cover-picker">
      <video
        ref={video}
        className={`cover-frame${flash ? " is-set" : ""}`}
        onAnimationEnd={() => setFlash(false)}
        style={{ width: props.tall ? 168 : 300 }}
        src={assetUrl(file)}
        muted
        preload="auto"
        onLoadedMetadata={(e) => (e.currentTarget.currentTime = shown)}
        aria-label="The cover frame"
      />
      <div className="cover-controls">
        <label className="cover-slider">
          <input
            type="range"
            min={0}
            max={Math.max(0, lengthS - 0.1)}
            step={0.1}
            value={shown}
            disabled={!known}
            aria-label="Cover time"
            onChange={(e) => setDragging(Number(e.currentTarget.value))}
            onKeyUp={commit}
            onPointerLeave={commit}
          />
          <span className="label">{shown.toFixed(1)}s in</span>
        </label>
        <div className="cover-quick">
          {(
            [
              ["Orvy's pick", null],
              ["Start", 0],
              ["Middle", middle],
            ] as const
          ).map(([label, value]) => (
            <button
              key={label}
              type="button"
              className="pill-link"
              aria-pressed={near(coverS, value)}
              disabled={value !== null && !known}
              onClick={() => onChange(value)}
            >
              {label}
            </button>
          ))}
        </div>
        <p className="label">{coverS === null ? "Orvy's pick" : "Your pick"}</p>
        {props.titleOver && shown >= 3 && <p className="post-note">The title is only on screen for the first 3 seconds, so this cover has none.</p>}
        {props.to.length > 0 && (
          <div className="cover-uses">
            <p className="label">Where this cover shows</p>
            <ul>
              {props.to.map((d) => (
                <li key={d.key}>
                  {d.short}: {COVER_USE[d.key] ?? "Picks its own"}
                </li>
              ))}
            </ul>
          </div>
        )}
      </div>
    </div>
  );
}

const SHORT_DAYS = ["Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"];
const SHORT_MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];
const MONTHS = ["January", "February", "March", "April", "May", "June", "July", "August", "September", "October", "November", "December"];
const QUICK = [9, 12, 15, 18, 20];

/** "Wed 16 Dec, 9am". */
export const pickerStatus = (at: Date) => `${SHORT_DAYS[at.getDay()]} ${at.getDate()} ${SHORT_MONTHS[at.getMonth()]}, ${clockText(at).replace(/(am|pm)$/, " $1")}`;

/** The weeks of a month, Monday first, whole weeks. */
export function monthGrid(year: number, month: number): Date[][] {
  const first = new Date(year, month, 1);
  const lead = (first.getDay() + 6) % 7;
  const start = new Date(year, month, 1 - lead);
  const weeks: Date[][] = [];
  for (let d = new Date(start); weeks.length === 0 || d.getMonth() === month; ) {
    const week = Array.from({ length: 7 }, (_, i) => new Date(d.getFullYear(), d.getMonth(), d.getDate() + i));
    weeks.push(week);
    d = new Date(d.getFullYear(), d.getMonth(), d.getDate() + 7);
  }
  return weeks;
}

export function DateTimePicker({ value, onChange, now = new Date() }: { value: string; onChange: (iso: string) => void; now?: Date }) {
  const at = new Date(value);
  const [shown, setShown] = useState({ year: at.getFullYear(), month: at.getMonth() });
  const [slide, setSlide] = useState<"left" | "right" | null>(null);
  const today = new Date(now.getFullYear(), now.getMonth(), now.getDate());
  const onCurrentMonth = shown.year === now.getFullYear() && shown.month === now.getMonth();
  const move = (by: number) => {
    const d = new Date(shown.year, shown.month + by, 1);
    setSlide(by > 0 ? "left" : "right");
    setShown({ year: d.getFullYear(), month: d.getMonth() });
  };
  const set = (d: Date) => onChange(d.toISOString());
  const sameDay = (a: Date, b: Date) => a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
  return (
    <div className="date-picker">
      <p className="date-status">{pickerStatus(at)}</p>
      <div className="date-month">
        <button type="button" className="icon-button" title="The month before" aria-label="The month before" disabled={onCurrentMonth} onClick={() => move(-1)}>
          ←
        </button>
        <span>
          {MONTHS[shown.month]} {shown.year}
        </span>
        <button type="button" className="icon-button" title="The month after" aria-label="The month after" onClick={() => move(1)}>
          →
        </button>
      </div>
      <div className={`date-grid${slide ? ` is-sliding-${slide}` : ""}`} key={`${shown.year}-${shown.month}`} role="grid">
        {["Mo", "Tu", "We", "Th", "Fr", "Sa", "Su"].map((d) => (
          <span key={d} className="label date-head">
            {d}
          </span>
        ))}
        {monthGrid(shown.year, shown.month)
          .flat()
          .map((d) => (
            <button
              key={d.toISOString()}
              type="button"
              className={`date-day${d.getMonth() !== shown.month ? " is-other" : ""}${sameDay(d, today) ? " is-today" : ""}`}
              aria-pressed={sameDay(d, at)}
              disabled={d < today}
              onClick={() => set(new Date(d.getFullYear(), d.getMonth(), d.getDate(), at.getHours(), at.getMinutes()))}
            >
              {d.getDate()}
            </button>
          ))}
      </div>
      <div className="date-time">
        <span className="label">Time</span>
        <button type="button" className="icon-button" aria-label="15 minutes earlier" onClick={() => set(new Date(at.getTime() - 15 * 60_000))}>
          −
        </button>
        <span className="date-clock">{clockText(at)}</span>
        <button type="button" className="icon-button" aria-label="15 minutes later" onClick={() => set(new Date(at.getTime() + 15 * 60_000))}>
          +
        </button>
        {QUICK.map((h) => (
          <button
            key={h}
            type="button"
            className="pill-link"
            aria-pressed={at.getHours() === h && at.getMinutes() === 0}
            onClick={() => set(new Date(at.getFullYear(), at.getMonth(), at.getDate(), h, 0))}
          >
            {h % 12 === 0 ? 12 : h % 12} {h < 12 ? "am" : "pm"}
          </button>
        ))}
      </div>
    </div>
  );
}
