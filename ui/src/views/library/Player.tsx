// The finished-video player: a large play button while paused, a control bar
// that shows while paused or while the pointer moves, keys for play, mute,
// full screen and seeking, and the shared volume.

import { useEffect, useRef, useState } from "react";
import { clockTime } from "../../lib/texts";
import { VolumeControl, setSharedVolume, useSharedVolume } from "../../components/Volume";

export type PlayerProps = {
  src: string;
  poster?: string;
  autoPlay?: boolean;
  fit?: "contain" | "cover";
  onAspect?: (aspect: number) => void;
  onError?: () => void;
  arrowSeek?: boolean;
  label?: string;
};

export function FinishedPlayer({ src, poster, autoPlay = false, fit = "contain", onAspect, onError, arrowSeek = false, label = "The video" }: PlayerProps) {
  const video = useRef<HTMLVideoElement>(null);
  const box = useRef<HTMLDivElement>(null);
  const [paused, setPaused] = useState(!autoPlay);
  const [time, setTime] = useState(0);
  const [length, setLength] = useState(0);
  const [moved, setMoved] = useState(0);
  const [now, setNow] = useState(0);
  const seeking = useRef(false);
  const { volume, muted } = useSharedVolume();

  useEffect(() => {
    const v = video.current;
    if (!v) return;
    v.volume = volume;
    v.muted = muted;
  }, [volume, muted]);

  useEffect(() => {
    if (!moved) return;
    const timer = setTimeout(() => setNow(Date.now()), 2200);
    return () => clearTimeout(timer);
  }, [moved]);

  const showControls = paused || Date.now() - moved < 2200 || now < moved;
  const toggle = () => {
    const v = video.current;
    if (!v) return;
    if (v.paused) void v.play().catch(() => {});
    else v.pause();
  };
  const fullScreen = () => {
    if (document.fullscreenElement) void document.exitFullscreen().catch(() => {});
    else void box.current?.requestFullscreen?.().catch(() => {});
  };
  const seekTo = (clientX: number, bar: HTMLElement) => {
    const v = video.current;
    const r = bar.getBoundingClientRect();
    if (!v || r.width === 0 || !(length > 0)) return;
    v.currentTime = Math.min(1, Math.max(0, (clientX - r.left) / r.width)) * length;
  };

  return (
    <div
      ref={box}
      className={`finished-player${showControls ? "" : " is-hidden"}`}
      tabIndex={0}
      onPointerMove={() => setMoved(Date.now())}
      onKeyDown={(e) => {
        const key = e.key.toLowerCase();
        const v = video.current;
        if (!v) return;
        if (key === " " || key === "k") toggle();
        else if (key === "m") setSharedVolume({ muted: !muted });
        else if (key === "f") fullScreen();
        else if (arrowSeek && key === "arrowleft") v.currentTime = Math.max(0, v.currentTime - 5);
        else if (arrowSeek && key === "arrowright") v.currentTime = Math.min(length || v.duration, v.currentTime + 5);
        else return;
        e.preventDefault();
        e.stopPropagation();
        setMoved(Date.now());
      }}
    >
      <video
        ref={video}
        src={src}
        poster={poster}
        autoPlay={autoPlay}
        preload="metadata"
        playsInline
        aria-label={label}
        style={{ objectFit: fit }}
        onClick={toggle}
        onDoubleClick={fullScreen}
        onPlay={() => setPaused(false)}
        onPause={() => setPaused(true)}
        onTimeUpdate={(e) => setTime(e.currentTarget.currentTime)}
        onLoadedMetadata={(e) => {
          const v = e.currentTarget;
          setLength(v.duration);
          if (v.videoWidth && v.videoHeight) onAspect?.(v.videoWidth / v.videoHeight);
        }}
        onError={() => onError?.()}
      />
      {paused && (
        <button type="button" className="finished-play" aria-label="Play" onClick={toggle}>
          <svg viewBox="0 0 20 20" width="30" height="30" aria-hidden="true">
            <path d="M6 4l10 6-10 6z" fill="currentColor" />
          </svg>
        </button>
      )}
      <div className="finished-bar">
        <div
          className="finished-seek"
          role="slider"
          aria-label="Seek"
          aria-valuemin={0}
          aria-valuemax={Math.round(length)}
          aria-valuenow={Math.round(time)}
          onPointerDown={(e) => {
            seeking.current = true;
            e.currentTarget.setPointerCapture(e.pointerId);
            seekTo(e.clientX, e.currentTarget);
          }}
          onPointerMove={(e) => seeking.current && seekTo(e.clientX, e.currentTarget)}
          onPointerUp={() => (seeking.current = false)}
        >
          <span style={{ width: `${length > 0 ? (time / length) * 100 : 0}%` }} />
        </div>
        <button type="button" className="finished-button" aria-label={paused ? "Play" : "Pause"} onClick={toggle}>
          {paused ? "▶" : "❚❚"}
        </button>
        <span className="timecode">
          {clockTime(time)} / {clockTime(length)}
        </span>
        <VolumeControl />
        <button type="button" className="finished-button" aria-label="Full screen" onClick={fullScreen}>
          ⛶
        </button>
      </div>
    </div>
  );
}
