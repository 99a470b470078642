// The clip's span over the stretch of video it may move in: audio peaks, the
// span tinted, the shots in use, the punch-ins, the playhead and two handles.
// Dragging reads only the peaks and the thumbnail strip already on screen, so
// nothing waits for the video to decode.

import { useRef, useState, type CSSProperties, type KeyboardEvent, type PointerEvent } from "react";
import { tileStyle, type StripGeometry } from "../../../lib/strips";
import { clockTime } from "../../../lib/texts";
import { dragEnd, dragStart, peakBars, shownWindow, tenth, type Span, type TrimWindow } from "./editing";

export type TrimBarProps = {
  win: TrimWindow;
  /** The span as the clip list has it. */
  span: { startS: number; endS: number };
  /** The span being dragged, shown in place of the clip's own. */
  dragged: { startS: number; endS: number } | null;
  peaks: readonly number[] | null | undefined;
  peaksHz: number | null | undefined;
  /** Shots in use, in video time. */
  shots: readonly { startS: number; endS: number; what: string }[];
  /** Punch-in times, in video time. */
  punchIns: readonly number[];
  /** Where the music plays, in video time. */
  music: readonly Span[];
  playhead: number | null;
  strip?: { geometry: StripGeometry; image: string } | null;
  disabled?: boolean;
  onSeek: (t: number) => void;
  /** A handle moved; the preview shows `show`. */
  onDrag: (span: { startS: number; endS: number }, handle: "start" | "end") => void;
  /** A handle was let go. */
  onRelease: (span: { startS: number; endS: number }) => void;
};

const BARS = 120;
const KEY_STEP = 0.1;

export function TrimBar(props: TrimBarProps) {
  const { span, dragged, peaks, peaksHz, shots, punchIns, music, playhead, strip, disabled, onSeek, onDrag, onRelease } = props;
  const win = shownWindow(props.win);
  const bar = useRef<HTMLDivElement>(null);
  const [held, setHeld] = useState<"start" | "end" | null>(null);
  const shown = dragged ?? span;
  const width = win.hi - win.lo;
  const at = (t: number) => `${((Math.min(win.hi, Math.max(win.lo, t)) - win.lo) / width) * 100}%`;
  const timeAt = (clientX: number) => {
    const rect = bar.current?.getBoundingClientRect();
    if (!rect || rect.width <= 0) return win.lo;
    return win.lo + ((clientX - rect.left) / rect.width) * width;
  };
  const move = (handle: "start" | "end", t: number, from: { startS: number; endS: number }) =>
    handle === "start" ? { startS: dragStart(t, from.endS, props.win), endS: from.endS } : { startS: from.startS, endS: dragEnd(t, from.startS, props.win) };

  const press = (handle: "start" | "end") => (event: PointerEvent<HTMLElement>) => {
    if (disabled || event.button !== 0) return;
    event.preventDefault();
    event.stopPropagation();
    event.currentTarget.setPointerCapture?.(event.pointerId);
    setHeld(handle);
    onDrag(move(handle, timeAt(event.clientX), shown), handle);
  };
  const drag = (handle: "start" | "end") => (event: PointerEvent<HTMLElement>) => {
    if (held !== handle) return;
    onDrag(move(handle, timeAt(event.clientX), shown), handle);
  };
  const letGo = (handle: "start" | "end") => (event: PointerEvent<HTMLElement>) => {
    if (held !== handle) return;
    setHeld(null);
    onRelease(move(handle, timeAt(event.clientX), shown));
  };
  // Arrow keys move a focused handle a tenth at a time, Shift a second.
  const key = (handle: "start" | "end") => (event: KeyboardEvent<HTMLElement>) => {
    if (disabled) return;
    const step = event.key === "ArrowLeft" ? -1 : event.key === "ArrowRight" ? 1 : 0;
    if (step === 0) return;
    event.preventDefault();
    event.stopPropagation();
    const from = handle === "start" ? shown.startS : shown.endS;
    const next = move(handle, from + step * (event.shiftKey ? 1 : KEY_STEP), shown);
    if (next.startS !== shown.startS || next.endS !== shown.endS) onRelease(next);
  };

  const bars = peakBars(peaks, peaksHz, win, BARS);
  const top = Math.max(0.0001, ...bars);
  const thumbAt = held === "start" ? shown.startS : held === "end" ? shown.endS : null;

  return (
    <div className={`trim-bar${held ? " is-dragging" : ""}`}>
      <div
        ref={bar}
        className="trim-track"
        onPointerDown={(event) => {
          if (disabled || event.button !== 0) return;
          onSeek(tenth(timeAt(event.clientX)));
        }}
        data-testid="trim-track"
      >
        {peaks && peaks.length > 0 && (
          <div className="trim-peaks" aria-hidden="true">
            {bars.map((v, i) => (
              <span key={i} style={{ height: `${Math.max(6, (v / top) * 100)}%` }} />
            ))}
          </div>
        )}
        <div className="trim-span" style={{ left: at(shown.startS), width: `calc(${at(shown.endS)} - ${at(shown.startS)})` }} aria-hidden="true" />
        {shots.map((s, i) => (
          <span key={`shot-${i}`} className="trim-shot" title={`B-roll: ${s.what}`} style={{ left: at(s.startS), width: `calc(${at(s.endS)} - ${at(s.startS)})` }} />
        ))}
        {punchIns.map((t) => (
          <span key={`punch-${t}`} className="trim-punch" title="A punch-in" style={{ left: at(t) }} />
        ))}
        {playhead !== null && playhead >= win.lo && playhead <= win.hi && <span className="trim-playhead" style={{ left: at(playhead) }} aria-hidden="true" />}
        {(["start", "end"] as const).map((handle) => {
          const t = handle === "start" ? shown.startS : shown.endS;
          return (
            <button
              key={handle}
              type="button"
              role="slider"
              className={`trim-handle is-${handle}`}
              aria-label={handle === "start" ? "Where the clip starts" : "Where the clip ends"}
              title={handle === "start" ? "Where the clip starts" : "Where the clip ends"}
              aria-valuemin={Number(win.lo.toFixed(1))}
              aria-valuemax={Number(win.hi.toFixed(1))}
              aria-valuenow={Number(t.toFixed(1))}
              aria-valuetext={clockTime(t, 1)}
              disabled={disabled}
              style={{ left: at(t) }}
              onPointerDown={press(handle)}
              onPointerMove={drag(handle)}
              onPointerUp={letGo(handle)}
              onPointerCancel={letGo(handle)}
              onKeyDown={key(handle)}
            />
          );
        })}
        {strip && thumbAt !== null && <span className="trim-thumb" style={{ left: at(thumbAt), ...thumbStyle(strip, thumbAt) }} aria-hidden="true" />}
      </div>
      {music.length > 0 && (
        <div className="trim-music" aria-label="Where the music plays">
          {music.map(([a, b], i) => (
            <span key={i} style={{ left: at(a), width: `calc(${at(b)} - ${at(a)})` }} />
          ))}
        </div>
      )}
    </div>
  );
}

function thumbStyle(strip: { geometry: StripGeometry; image: string }, t: number): CSSProperties {
  const aspect = strip.geometry.tileHeight ? strip.geometry.tileWidth / strip.geometry.tileHeight : 16 / 9;
  return { width: Math.round(64 * aspect), height: 64, ...tileStyle(strip.geometry, strip.image, t) };
}
