// A video's thumbnail that scrubs through the thumbnail strip under the pointer.

import { useState, type PointerEvent } from "react";
import { fitTile, tileStyle, type StripGeometry } from "../lib/strips";

export type ScrubThumbProps = {
  strip: StripGeometry | null | undefined;
  /** URL of the strip picture. */
  image: string | null | undefined;
  duration: number;
  box: { width: number; height: number };
  /** What shows while there is no strip yet. */
  empty?: "sweep" | "stripes";
};

const EDGE = 10;

export function ScrubThumb({ strip, image, duration, box, empty = "stripes" }: ScrubThumbProps) {
  const [pointer, setPointer] = useState<{ x: number; y: number } | null>(null);

  if (!strip || !image) {
    return (
      <div
        className={empty === "sweep" ? "scrub-thumb scrub-thumb-sweep" : "scrub-thumb scrub-thumb-stripes"}
        style={{ width: box.width, height: box.height }}
        aria-hidden="true"
      />
    );
  }

  const size = fitTile(strip, box.width, box.height);
  const fraction = pointer ? Math.min(1, Math.max(0, pointer.x / Math.max(1, size.width))) : null;
  const at = fraction === null ? 0.1 * duration : fraction * duration;

  const move = (event: PointerEvent<HTMLDivElement>) => {
    const rect = event.currentTarget.getBoundingClientRect();
    setPointer({ x: event.clientX - rect.left, y: event.clientY - rect.top });
  };

  return (
    <div
      className="scrub-thumb"
      style={{ width: size.width, height: size.height, ...tileStyle(strip, image, at) }}
      onPointerMove={move}
      onPointerEnter={move}
      onPointerLeave={() => setPointer(null)}
    >
      {pointer && (
        <span
          className="scrub-thumb-playhead"
          style={{
            left: Math.min(size.width, Math.max(0, pointer.x)),
            top: Math.min(Math.max(EDGE, size.height - EDGE), Math.max(EDGE, pointer.y)),
          }}
        />
      )}
    </div>
  );
}
