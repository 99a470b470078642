// The clips one at a time: the current one in the middle, playing, and its
// neighbours smaller on each side, showing their posters.

import { useEffect, useMemo, useRef, useState } from "react";
import { Picture } from "../../../components/Picture";
import type { MediaStatus } from "../../../api/answers";
import { VolumeControl } from "../../../components/Volume";
import { useViewport } from "../../../lib/layout";
import { clockTime } from "../../../lib/texts";
import { clipWords, frameAspect, madeLength, type ClipStyle, type Range } from "../../../lib/look";
import { clipTitle, scoreBadge, type ClipItem, type Decision } from "../../../stores/clips";
import { StyledPreview, type StyledPreviewHandle } from "../look/StyledPreview";
import { stillOf } from "../look/LookControls";
import { registerSideSeek, setSidePlayhead } from "../../../stores/sidePlayhead";
import { useMusicPlan } from "../../../stores/look";

const SCALES = [0.74, 0.58, 0.46, 0.38];

/** The middle clip's height for a window of the given height: 420 px at most (300 for wide shapes), 220 at least. */
export function carouselHeight(windowHeight: number, aspect: number): number {
  return Math.round(Math.max(220, Math.min(aspect > 1.2 ? 300 : 420, windowHeight - 430)));
}

/** How many neighbours show on each side at a width, one fewer for wide shapes. */
export function neighboursPerSide(width: number, aspect: number): number {
  const n = width > 2300 ? 4 : width > 1500 ? 3 : width > 950 ? 2 : width > 640 ? 1 : 0;
  return Math.max(0, aspect > 1.2 ? n - 1 : n);
}

const posterOf = (clip: ClipItem) => (typeof clip.poster === "string" ? { path: clip.poster } : (clip.poster ?? null));

function Poster({ clip, frame, onFailed }: { clip: ClipItem; frame: string; onFailed?: () => void }) {
  const poster = posterOf(clip);
  const follow = frame !== "fit" && typeof poster?.cx === "number";
  return (
    <Picture
      className="keep-poster"
      path={poster?.path}
      alt=""
      fallback={<span className="keep-poster is-empty">{clockTime(clip.startS)}</span>}
      onMissing={onFailed}
      style={follow ? { objectFit: "cover", objectPosition: `${Math.round((poster!.cx as number) * 100)}% 50%` } : { objectFit: frame === "fit" ? "contain" : "cover" }}
    />
  );
}

/** The middle clip as it will be made: its words, hook line, shots and sound over the proxy. */
function MiddlePlayer({ clip, look, media, fileHash, durationS, aspect, width }: {
  clip: ClipItem;
  look: ClipStyle;
  media: MediaStatus | null;
  fileHash: string;
  durationS: number;
  aspect: number;
  width: number;
}) {
  const cuts = useMemo(() => (clip.cutWords ?? []) as Range[], [clip.cutWords]);
  const words = useMemo(() => clipWords(clip.words ?? [], clip.startS, clip.endS, cuts), [clip.words, clip.startS, clip.endS, cuts]);
  const broll = useMemo(
    () => (clip.broll ?? []).filter((b) => b.use).map((b) => ({ startS: b.atS - clip.startS, endS: b.endS - clip.startS, what: b.what })),
    [clip.broll, clip.startS],
  );
  const poster = posterOf(clip);
  // The clip's own sound, as the side editor's Sound tab sets it, heard under its voice.
  const music = useMusicPlan(clip.music ?? null, madeLength(clip.startS, clip.endS, cuts));
  // The side editor shows this player's time and moves it.
  const handle = useRef<StyledPreviewHandle | null>(null);
  useEffect(() => {
    registerSideSeek((t) => handle.current?.show(t));
    return () => registerSideSeek(null);
  }, []);
  // The clip plays by itself once its picture can play, and again whenever another clip comes to the middle.
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const el = box.current;
    if (!el) return;
    let started = false;
    const start = () => {
      if (started) return;
      started = true;
      handle.current?.playFrom(clip.startS);
    };
    if ((el.querySelector("video")?.readyState ?? 0) >= 3) start();
    el.addEventListener("canplay", start, true);
    return () => el.removeEventListener("canplay", start, true);
  }, [clip.startS, clip.endS]);
  return (
    <div ref={box} className="keep-middle">
      <StyledPreview
        ref={handle}
        onTime={(t) => t !== null && setSidePlayhead(t)}
        style={look}
        aspect={aspect}
        width={width}
        proxyPath={media?.ready ? (media.proxyPath ?? null) : null}
        growing={!media?.ready && durationS > 0 ? { fileHash, durationS } : null}
        poster={poster ? { path: poster.path ?? null, cx: poster.cx ?? null, looked: poster.looked } : null}
        frames={stillOf(media, clip.startS)}
        startS={clip.startS}
        endS={clip.endS}
        words={words}
        title={typeof clip.title === "string" && look.hook !== false ? clip.title : null}
        broll={broll}
        cuts={cuts}
        music={music}
        label={`Clip: ${clipTitle(clip)}`}
      />
    </div>
  );
}

export function Carousel({
  clips,
  decisions,
  current,
  look,
  media,
  fileHash,
  durationS,
  onSelect,
  onPosterFailed,
}: {
  clips: ClipItem[];
  decisions: Decision[];
  current: number;
  /** The look the clips are made with (its format and captions those of the project). */
  look: ClipStyle;
  media: MediaStatus | null;
  fileHash: string;
  durationS: number;
  onSelect: (index: number) => void;
  /** A poster that would not load: the previews are made again. */
  onPosterFailed: () => void;
}) {
  const frame = String(look.frame || "follow");
  const box = useRef<HTMLDivElement>(null);
  const [width, setWidth] = useState(1200);
  const lastWheel = useRef(0);
  useEffect(() => {
    const el = box.current;
    if (!el) return;
    const observer = new ResizeObserver(() => setWidth(el.clientWidth));
    observer.observe(el);
    setWidth(el.clientWidth);
    return () => observer.disconnect();
  }, []);
  const aspect = frameAspect(look.format);
  const side = neighboursPerSide(width, aspect);
  // Tall enough to watch, short enough that the decision bar and the whole video stay in view.
  const viewport = useViewport();
  const height = carouselHeight(viewport.height, aspect);
  const wheel = (event: React.WheelEvent) => {
    const delta = Math.abs(event.deltaX) > Math.abs(event.deltaY) ? event.deltaX : event.deltaY;
    if (Math.abs(delta) < 4 || event.timeStamp - lastWheel.current < 180) return;
    lastWheel.current = event.timeStamp;
    const next = current + (delta > 0 ? 1 : -1);
    if (next >= 0 && next < clips.length) onSelect(next);
  };
  // Every slot of each side is drawn, empty ones kept invisible, so the current clip stays in the middle.
  const shown: number[] = [];
  for (let i = current - side; i <= current + side; i++) shown.push(i);
  return (
    <div className="keep-carousel" ref={box} onWheel={wheel} aria-label="Clips">
      {shown.map((i) => {
        const clip = clips[i];
        const distance = Math.abs(i - current);
        const scale = distance === 0 ? 1 : SCALES[distance - 1];
        if (!clip) return <span key={i} className="keep-slide is-empty" aria-hidden="true" style={{ height: `${height * scale}px`, width: `${height * scale * aspect}px` }} />;
        const decision = decisions[i];
        const badge = typeof clip.score === "number" ? scoreBadge(clip.score) : null;
        const style = { height: `${height * scale}px`, width: `${height * scale * aspect}px` };
        const body = (
          <>
            {distance === 0 ? (
              <MiddlePlayer clip={clip} look={look} media={media} fileHash={fileHash} durationS={durationS} aspect={aspect} width={Math.round(height * aspect)} />
            ) : (
              <Poster clip={clip} frame={frame} onFailed={onPosterFailed} />
            )}
            {badge && (
              <span className="keep-badge" style={{ background: badge.colour }} title={badge.word}>
                {badge.value}
              </span>
            )}
            {decision === "kept" && <span className="keep-mark is-kept" aria-label="Kept">✓</span>}
            {decision === "dropped" && <span className="keep-mark is-dropped" aria-label="Dropped">×</span>}
            {distance === 0 && decision === "dropped" && <span className="keep-dropped-word">Dropped</span>}
          </>
        );
        return distance === 0 ? (
          <div key={i} className={`keep-slide is-current is-${decision}`} style={style} aria-current="true">
            {body}
          </div>
        ) : (
          <button
            key={i}
            type="button"
            className={`keep-slide is-${decision}`}
            style={style}
            aria-label={`Clip ${i + 1}`}
            onClick={() => onSelect(i)}
          >
            {body}
          </button>
        );
      })}
      <div className="keep-volume">
        <VolumeControl />
      </div>
    </div>
  );
}
