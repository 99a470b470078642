// The two strips of the highlight face: the row of its scenes (each as wide as
// its length, its ends dragged to trim it) and the whole video (every scene
// on the audio's bars; a drag adds a stretch, a click five seconds around the
// point, a right-drag looks through the video).

import { useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import { durationText, clockTime } from "../../../lib/texts";
import { tileAspect, tileStyle, type StripGeometry } from "../../../lib/strips";
import { draggedSpan, peakBars, sceneLength, trimBounds, type Scene } from "./scenes";

type Frames = { strip: StripGeometry | null; url: string | null };

// A scene's frame keeps the video's shape whatever the width its length gives
// the thumbnail: centred in a wide one, its sides cut in a narrow one.
const framePicture = (strip: StripGeometry, url: string, t: number) => ({ ...tileStyle(strip, url, t), aspectRatio: String(tileAspect(strip)) });

/** The kept scenes as thumbnails; each end can be dragged to trim the scene. */
export function SceneRow({
  kept,
  all,
  current,
  durationS,
  frames,
  disabled,
  onSelect,
  onTrim,
  onLook,
}: {
  kept: Scene[];
  all: Scene[];
  current: string | null;
  durationS: number;
  frames: Frames;
  disabled: boolean;
  onSelect: (scene: Scene) => void;
  onTrim: (scene: Scene, span: { startS: number; endS: number }) => void;
  /** The time under a dragged end, for the player to show; null when the drag ends. */
  onLook: (t: number | null) => void;
}) {
  const [drag, setDrag] = useState<{ key: string; end: "start" | "end"; x0: number; perPx: number; span: { startS: number; endS: number } } | null>(null);

  const begin = (event: ReactPointerEvent<HTMLElement>, scene: Scene, end: "start" | "end") => {
    if (disabled || event.button !== 0) return;
    event.preventDefault();
    event.stopPropagation();
    const thumb = event.currentTarget.parentElement as HTMLElement;
    const width = Math.max(1, thumb.getBoundingClientRect().width);
    event.currentTarget.setPointerCapture(event.pointerId);
    setDrag({ key: scene.key, end, x0: event.clientX, perPx: sceneLength(scene) / width, span: { startS: scene.startS, endS: scene.endS } });
  };
  const move = (event: ReactPointerEvent<HTMLElement>, scene: Scene) => {
    if (!drag || drag.key !== scene.key) return;
    const base = drag.end === "start" ? scene.startS : scene.endS;
    const span = draggedSpan(scene, drag.end, base + (event.clientX - drag.x0) * drag.perPx, trimBounds(all, scene, durationS)) ?? {
      startS: scene.startS,
      endS: scene.endS,
    };
    setDrag({ ...drag, span });
    onLook(drag.end === "start" ? span.startS : span.endS);
  };
  const finish = (scene: Scene) => {
    if (!drag || drag.key !== scene.key) return;
    const span = drag.span;
    setDrag(null);
    onLook(null);
    if (Math.abs(span.startS - scene.startS) >= 0.005 || Math.abs(span.endS - scene.endS) >= 0.005) onTrim(scene, span);
  };

  return (
    <ol className="scene-row" aria-label="Scenes in the highlight">
      {kept.map((scene, i) => {
        const dragging = drag?.key === scene.key ? drag : null;
        const span = dragging?.span ?? scene;
        const shownAt = dragging ? (dragging.end === "start" ? span.startS : span.endS) : (scene.startS + scene.endS) / 2;
        return (
          <li
            key={scene.key}
            className={`scene-thumb${scene.key === current ? " is-current" : ""}${dragging ? " is-trimming" : ""}`}
            style={{ flexGrow: Math.max(0.5, sceneLength(span)) }}
          >
            <button
              type="button"
              className="scene-thumb-face"
              aria-label={`Scene ${i + 1}: ${scene.title}`}
              aria-current={scene.key === current ? "true" : undefined}
              onClick={() => onSelect(scene)}
            >
              {frames.strip && frames.url && <span className="scene-thumb-picture" style={framePicture(frames.strip, frames.url, shownAt)} aria-hidden="true" />}
              <span className="scene-thumb-length label">{durationText(sceneLength(span))}</span>
            </button>
            {(["start", "end"] as const).map((end) => (
              <span
                key={end}
                role="slider"
                tabIndex={-1}
                aria-label={`${end === "start" ? "Start" : "End"} of scene ${i + 1}`}
                aria-valuemin={0}
                aria-valuemax={Math.round(durationS * 100) / 100}
                aria-valuenow={Math.round((end === "start" ? span.startS : span.endS) * 100) / 100}
                aria-valuetext={clockTime(end === "start" ? span.startS : span.endS, 1)}
                aria-disabled={disabled || undefined}
                className={`scene-thumb-end is-${end}`}
                onPointerDown={(e) => begin(e, scene, end)}
                onPointerMove={(e) => move(e, scene)}
                onPointerUp={() => finish(scene)}
                onPointerCancel={() => (setDrag(null), onLook(null))}
              />
            ))}
          </li>
        );
      })}
    </ol>
  );
}

/** The whole video: the audio's bars, every scene on them, and the ways to add a stretch or look through. */
export function WholeVideo({
  scenes,
  current,
  durationS,
  peaks,
  disabled,
  onSelect,
  onAdd,
  onLook,
  children,
}: {
  scenes: Scene[];
  current: string | null;
  durationS: number;
  peaks: number[] | null;
  disabled: boolean;
  onSelect: (scene: Scene) => void;
  onAdd: (fromS: number, toS: number) => void;
  onLook: (t: number | null) => void;
  children?: React.ReactNode;
}) {
  const area = useRef<HTMLDivElement>(null);
  const [press, setPress] = useState<{ button: number; fromS: number; toS: number } | null>(null);
  const bars = peakBars(peaks);
  const at = (clientX: number) => {
    const box = area.current!.getBoundingClientRect();
    return Math.min(1, Math.max(0, (clientX - box.left) / Math.max(1, box.width))) * durationS;
  };
  const pct = (t: number) => `${(durationS > 0 ? t / durationS : 0) * 100}%`;

  const down = (event: ReactPointerEvent<HTMLDivElement>) => {
    if (durationS <= 0 || (event.button !== 0 && event.button !== 2)) return;
    if (event.button === 0 && disabled) return;
    event.currentTarget.setPointerCapture(event.pointerId);
    const t = at(event.clientX);
    setPress({ button: event.button, fromS: t, toS: t });
    if (event.button === 2) onLook(t);
  };
  const move = (event: ReactPointerEvent<HTMLDivElement>) => {
    if (!press) return;
    const t = at(event.clientX);
    setPress({ ...press, toS: t });
    if (press.button === 2) onLook(t);
  };
  const up = (event: ReactPointerEvent<HTMLDivElement>) => {
    if (!press) return;
    const t = at(event.clientX);
    setPress(null);
    if (press.button === 2) return onLook(null);
    onAdd(press.fromS, t);
  };

  const dragSpan = press && press.button === 0 && Math.abs(press.toS - press.fromS) > 0.2 ? press : null;
  return (
    <section className="whole-video" aria-label="The whole video">
      <header className="whole-video-head">
        <h2 className="label">The whole video</h2>
        <span className="label">Green is in the highlight · drag to add a stretch · right-drag to look through</span>
      </header>
      <div className="whole-video-body">
        <div
          ref={area}
          className="whole-video-area"
          data-testid="whole-video"
          onPointerDown={down}
          onPointerMove={move}
          onPointerUp={up}
          onPointerCancel={() => (setPress(null), onLook(null))}
          onContextMenu={(e) => e.preventDefault()}
        >
          <div className="whole-video-bars" aria-hidden="true">
            {bars.map((h, i) => (
              <span key={i} style={{ height: `${Math.round(h * 100)}%` }} className={peaks ? undefined : "is-waiting"} />
            ))}
          </div>
          {scenes.map((s) => (
            <button
              key={s.key}
              type="button"
              className={`whole-video-scene${s.kept ? " is-kept" : ""}${s.key === current ? " is-current" : ""}`}
              style={{ left: pct(s.startS), width: pct(sceneLength(s)) }}
              aria-label={`${s.kept ? "In the highlight" : "Left out"}: ${s.title}`}
              onPointerDown={(e) => e.stopPropagation()}
              onClick={() => onSelect(s)}
            />
          ))}
          {dragSpan && (
            <span
              className="whole-video-adding"
              style={{ left: pct(Math.min(dragSpan.fromS, dragSpan.toS)), width: pct(Math.abs(dragSpan.toS - dragSpan.fromS)) }}
            />
          )}
        </div>
        {children}
      </div>
    </section>
  );
}
