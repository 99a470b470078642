// The highlight's player: the kept scenes in the order they were filmed,
// played from the prepared proxy in the cut's look (the styled preview, with
// the gaps between scenes skipped and a stop after the last), a bar with each
// scene's share, the shared volume, and the thumbnail strip's picture while
// the user looks through the video or drags a scene's end.

import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { clockTime } from "../../../lib/texts";
import { coverTileStyle, type StripGeometry } from "../../../lib/strips";
import { frameAspect, type ClipStyle, type Range } from "../../../lib/look";
import { StyledPreview, type StyledPreviewHandle } from "../look/StyledPreview";
import { VolumeControl } from "../../../components/Volume";
import { sceneLength, type CutLook, type Scene } from "./scenes";

/** The clip style the preview draws a highlight look with: the brand of the style, the choices of the look. */
export function previewStyle(style: ClipStyle, look: CutLook): ClipStyle {
  return {
    ...style,
    captions: look.captions,
    progressBar: look.progressBar,
    logoCorner: look.logo ? (style.logoCorner && style.logoCorner !== "off" ? style.logoCorner : "top-right") : "off",
    // A highlight's end card is made only with a logo to close it.
    endCard: look.endCard && typeof style.logo === "string" && style.logo.trim() !== "" ? (style.endCard && style.endCard !== "none" ? style.endCard : "card") : "none",
    format: look.shape,
    frame: look.frame,
    hook: false,
    broll: false,
  };
}

/** The stretches between kept scenes, skipped as the highlight plays. */
export function gapsBetween(scenes: Scene[]): Range[] {
  const gaps: Range[] = [];
  for (let i = 1; i < scenes.length; i++) if (scenes[i].startS > scenes[i - 1].endS + 0.001) gaps.push([scenes[i - 1].endS, scenes[i].startS]);
  return gaps;
}

/** The scene playing at source time t (the last one that began by then). */
export function sceneAt(scenes: Scene[], t: number): number {
  let at = 0;
  scenes.forEach((s, i) => {
    if (t >= s.startS - 0.05) at = i;
  });
  return at;
}

export function HighlightPlayer({
  proxyPath,
  previewError,
  scenes,
  look,
  style,
  sourceAspect,
  lookingAt,
  frames,
  current,
}: {
  proxyPath: string | null;
  previewError: string | null;
  scenes: Scene[];
  look: CutLook;
  style: ClipStyle;
  sourceAspect: number | null;
  lookingAt: number | null;
  frames: { strip: StripGeometry | null; url: string | null };
  /** The chosen scene's place among the kept ones; the player goes to it when it changes. */
  current: number;
}) {
  const box = useRef<HTMLDivElement>(null);
  const handle = useRef<StyledPreviewHandle>(null);
  const [room, setRoom] = useState(640);
  const [playing, setPlaying] = useState<number | null>(null);
  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    const measure = () => setRoom(Math.max(200, el.clientWidth - 24));
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const watch = new ResizeObserver(measure);
    watch.observe(el);
    return () => watch.disconnect();
  }, []);

  const drawn = useMemo(() => previewStyle(style, look), [style, look]);
  const aspect = frameAspect(look.shape, sourceAspect);
  const width = Math.round(Math.min(room, 360 * aspect));
  const gaps = useMemo(() => gapsBetween(scenes), [scenes]);
  const first = scenes[0] ?? null;
  const last = scenes[scenes.length - 1] ?? null;

  // Choosing a scene shows its start.
  const chosen = scenes[current]?.startS ?? null;
  useEffect(() => {
    if (chosen !== null) handle.current?.show(chosen);
  }, [chosen]);

  const shownScene = playing ?? (current >= 0 ? current : 0);
  const badge =
    lookingAt !== null ? `Looking at ${clockTime(lookingAt)}` : scenes.length === 0 ? "No scenes yet" : `Scene ${shownScene + 1} of ${scenes.length}`;

  return (
    <div className="hl-player" ref={box}>
      {/* The badge and the looked-at frame sit on the picture itself, which is narrower than the player when the shape is. */}
      <div className="hl-player-screen" style={{ width }}>
        <span className="hl-player-badge label" role="status">
          {badge}
        </span>
        {!first || !last ? (
          <p className="hl-player-waiting">No scenes yet</p>
        ) : !proxyPath ? (
          <p className="hl-player-waiting">{previewError ? `The preview could not be made. ${previewError}` : "Getting the video ready…"}</p>
        ) : (
          <StyledPreview
            // A new span loads the proxy afresh, so the chosen scene is shown once it has loaded.
            key={`${first.startS}:${last.endS}`}
            ref={handle}
            style={drawn}
            aspect={aspect}
            width={width}
            proxyPath={proxyPath}
            frames={frames.strip && frames.url ? { strip: frames.strip, image: frames.url } : null}
            sourceAspect={sourceAspect}
            startS={first.startS}
            endS={last.endS}
            cuts={gaps}
            still={chosen !== null ? Math.max(0, chosen - first.startS) : 0}
            bare={false}
            label="The highlight"
            onTime={(t) => setPlaying(t === null ? null : sceneAt(scenes, t))}
          />
        )}
        {lookingAt !== null && frames.strip && frames.url && (
          <span className="hl-player-look" style={coverTileStyle(frames.strip, frames.url, lookingAt, aspect)} aria-hidden="true" />
        )}
      </div>
      <div className="hl-player-bar" aria-hidden="true">
        {scenes.map((s, i) => (
          <span key={s.key} className={i === shownScene ? "is-now" : undefined} style={{ flexGrow: Math.max(0.2, sceneLength(s)) }} />
        ))}
      </div>
      <div className="hl-player-foot">
        <VolumeControl disabled={!proxyPath} />
      </div>
    </div>
  );
}
