// The finished-video player: a large play button while paused, a control bar
// that shows while paused or while the pointer moves, keys for play, mute,
// full screen and seeking, and the shared volume.

import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { lengthClock } from "../../lib/texts";
import { useShortcutSheet, useShortcuts } from "../../lib/keys";
import { playOrMute } from "../../components/playback";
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

  // Asked to play while the press that opened the player is still being
  // handled (see playOrMute), rather than by the autoplay attribute, which
  // Orvy's web view may refuse with sound.
  useLayoutEffect(() => {
    const v = video.current;
    if (autoPlay && v) void playOrMute(v);
  }, [src, autoPlay]);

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
  // The player's keys work as soon as it shows (inside a dialog, as part of
  // the dialog's keys), not only once it has been clicked; never while typing.
  const keys = [
    { key: " ", does: "play or pause" },
    { key: "k", does: "play or pause" },
    { key: "m", does: "mute or unmute" },
    { key: "f", does: "full screen" },
    ...(arrowSeek ? [{ key: "arrowleft", does: "5 s back" }, { key: "arrowright", does: "5 s on" }] : []),
  ].map((b) => ({
    ...b,
    run: (event: KeyboardEvent) => {
      const v = video.current;
      if (!v) return;
      // Space on a focused button presses that button.
      if (b.key === " " && (event.target as Element | null)?.closest?.("button, a[href], [role=button], [role=switch]")) return;
      if (b.key === " " || b.key === "k") toggle();
      else if (b.key === "m") setSharedVolume({ muted: !muted });
      else if (b.key === "f") fullScreen();
      else if (b.key === "arrowleft") v.currentTime = Math.max(0, v.currentTime - 5);
      else v.currentTime = Math.min(length || v.duration, v.currentTime + 5);
      event.preventDefault();
      setMoved(Date.now());
    },
  }));
  useShortcuts("Player", keys, useShortcutSheet());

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
    >
      <video
        ref={video}
        src={src}
        poster={poster}
        preload={autoPlay ? "auto" : "metadata"}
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
          {lengthClock(time)} / {lengthClock(length)}
        </span>
        <VolumeControl />
        <button type="button" className="finished-button" aria-label="Full screen" onClick={fullScreen}>
          {/* Drawn, not a character: few fonts have the four-corners sign. */}
          <svg
            viewBox="0 0 16 16"
            width="15"
            height="15"
            aria-hidden="true"
            fill="none"
            stroke="currentColor"
            strokeWidth="1.7"
            strokeLinecap="round"
            strokeLinejoin="round"
          >
            <path d="M2 6V2h4M10 2h4v4M14 10v4h-4M6 14H2v-4" />
          </svg>
        </button>
      </div>
    </div>
  );
}
