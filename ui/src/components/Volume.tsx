// The compact volume control: a mute button and a slider that follows the
// pointer, over the players' shared volume (kept in the look store).

import { useRef } from "react";
import { setSharedVolume, useSharedVolume } from "../stores/look";

export { setSharedVolume, useSharedVolume };

export function VolumeControl({ disabled = false }: { disabled?: boolean }) {
  const { volume, muted } = useSharedVolume();
  const track = useRef<HTMLDivElement>(null);
  const shown = muted ? 0 : volume;
  const fromPointer = (x: number) => {
    const box = track.current?.getBoundingClientRect();
    if (!box || box.width === 0) return;
    setSharedVolume({ volume: Math.min(1, Math.max(0, (x - box.left) / box.width)) });
  };
  return (
    <span className="volume" onClick={(e) => e.stopPropagation()}>
      <button
        type="button"
        className="volume-mute"
        aria-label={muted ? "Unmute" : "Mute"}
        aria-pressed={muted}
        disabled={disabled}
        // A volume given decides the mute (0 is muted), so muting gives none;
        // unmuting at nothing plays at full volume.
        onClick={() => setSharedVolume(muted ? { muted: false, volume: volume || 1 } : { muted: true })}
      >
        <svg viewBox="0 0 20 20" width="18" height="18" aria-hidden="true">
          <path d="M3 8h3l4-3v10l-4-3H3z" fill="currentColor" />
          {muted ? (
            <path d="M13 7l5 6M18 7l-5 6" stroke="currentColor" strokeWidth="1.6" />
          ) : (
            <>
              {volume > 0 && <path d="M12.5 7.5a3.5 3.5 0 0 1 0 5" stroke="currentColor" strokeWidth="1.6" fill="none" />}
              {volume > 0.5 && <path d="M14.5 5a7 7 0 0 1 0 10" stroke="currentColor" strokeWidth="1.6" fill="none" />}
            </>
          )}
        </svg>
      </button>
      <div
        ref={track}
        className="volume-track"
        role="slider"
        aria-label="Volume"
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={Math.round(shown * 100)}
        aria-disabled={disabled || undefined}
        tabIndex={disabled ? -1 : 0}
        onPointerDown={(e) => {
          if (disabled) return;
          e.currentTarget.setPointerCapture(e.pointerId);
          fromPointer(e.clientX);
        }}
        onPointerMove={(e) => e.currentTarget.hasPointerCapture(e.pointerId) && fromPointer(e.clientX)}
        onKeyDown={(e) => {
          if (disabled) return;
          if (e.key === "ArrowRight" || e.key === "ArrowUp") setSharedVolume({ volume: Math.min(1, shown + 0.1) });
          if (e.key === "ArrowLeft" || e.key === "ArrowDown") setSharedVolume({ volume: Math.max(0, shown - 0.1) });
        }}
      >
        <span style={{ width: `${shown * 100}%` }} />
      </div>
    </span>
  );
}
