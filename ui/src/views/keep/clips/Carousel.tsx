// The clips one at a time: the current one in the middle, playing, and its
// neighbours smaller on each side, showing their posters.

import { useEffect, useRef, useState } from "react";
import { assetUrl } from "../../../api/assets";
import { VolumeControl, useSharedVolume } from "../../../components/Volume";
import { scoreBadge, type ClipItem, type Decision } from "../../../stores/clips";

const SCALES = [0.74, 0.58, 0.46, 0.38];

/** How many neighbours show on each side at a width, one fewer for wide shapes. */
export function neighboursPerSide(width: number, aspect: number): number {
  const n = width > 2300 ? 4 : width > 1500 ? 3 : width > 950 ? 2 : width > 640 ? 1 : 0;
  return Math.max(0, aspect > 1.2 ? n - 1 : n);
}

export const shapeAspect = (format: string) => (format === "16:9" ? 16 / 9 : format === "1:1" ? 1 : 9 / 16);

const posterOf = (clip: ClipItem) => (typeof clip.poster === "string" ? { path: clip.poster } : (clip.poster ?? null));

function Poster({ clip, frame }: { clip: ClipItem; frame: string }) {
  const poster = posterOf(clip);
  const url = assetUrl(poster?.path);
  if (!url) return <span className="keep-poster is-empty" />;
  const follow = frame !== "fit" && typeof poster?.cx === "number";
  return (
    <img
      className="keep-poster"
      src={url}
      alt=""
      style={follow ? { objectFit: "cover", objectPosition: `${Math.round((poster!.cx as number) * 100)}% 50%` } : { objectFit: frame === "fit" ? "contain" : "cover" }}
    />
  );
}

/** The middle clip, played from its start to its end over and over. */
function MiddlePlayer({ clip, source, frame }: { clip: ClipItem; source: string | null; frame: string }) {
  const video = useRef<HTMLVideoElement>(null);
  const { volume, muted } = useSharedVolume();
  useEffect(() => {
    const v = video.current;
    if (!v) return;
    v.volume = volume;
    v.muted = muted;
  }, [volume, muted]);
  useEffect(() => {
    const v = video.current;
    if (!v) return;
    const begin = () => {
      v.currentTime = clip.startS;
      void v.play().catch(() => {
        v.muted = true;
        void v.play().catch(() => {});
      });
    };
    const loop = () => v.currentTime >= clip.endS && (v.currentTime = clip.startS);
    if (v.readyState >= 1) begin();
    v.addEventListener("loadedmetadata", begin);
    v.addEventListener("timeupdate", loop);
    return () => {
      v.removeEventListener("loadedmetadata", begin);
      v.removeEventListener("timeupdate", loop);
    };
  }, [clip.startS, clip.endS, source]);
  if (!source) return <Poster clip={clip} frame={frame} />;
  const poster = posterOf(clip);
  return (
    <video
      ref={video}
      className="keep-player"
      src={assetUrl(source)}
      poster={assetUrl(poster?.path)}
      playsInline
      aria-label="The clip"
      style={{ objectFit: frame === "fit" ? "contain" : "cover" }}
    />
  );
}

export function Carousel({
  clips,
  decisions,
  current,
  format,
  frame,
  source,
  onSelect,
}: {
  clips: ClipItem[];
  decisions: Decision[];
  current: number;
  format: string;
  frame: string;
  source: string | null;
  onSelect: (index: number) => void;
}) {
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
  const aspect = shapeAspect(format);
  const side = neighboursPerSide(width, aspect);
  const height = aspect > 1.2 ? 300 : 420;
  const wheel = (event: React.WheelEvent) => {
    const delta = Math.abs(event.deltaX) > Math.abs(event.deltaY) ? event.deltaX : event.deltaY;
    if (Math.abs(delta) < 4 || event.timeStamp - lastWheel.current < 180) return;
    lastWheel.current = event.timeStamp;
    const next = current + (delta > 0 ? 1 : -1);
    if (next >= 0 && next < clips.length) onSelect(next);
  };
  const shown: number[] = [];
  for (let i = Math.max(0, current - side); i <= Math.min(clips.length - 1, current + side); i++) shown.push(i);
  return (
    <div className="keep-carousel" ref={box} onWheel={wheel} aria-label="Clips">
      {shown.map((i) => {
        const clip = clips[i];
        const distance = Math.abs(i - current);
        const scale = distance === 0 ? 1 : SCALES[distance - 1];
        const decision = decisions[i];
        const badge = typeof clip.score === "number" ? scoreBadge(clip.score) : null;
        const style = { height: `${height * scale}px`, width: `${height * scale * aspect}px` };
        const body = (
          <>
            {distance === 0 ? <MiddlePlayer clip={clip} source={source} frame={frame} /> : <Poster clip={clip} frame={frame} />}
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
