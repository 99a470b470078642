// The whole video under the clips: its sound as bars (none for a video
// without sound), every clip as a block (kept, dropped or still to decide),
// and the make button.

import { useMemo } from "react";
import type { MediaStatus } from "../../../api/answers";
import type { ClipItem, Decision, MakeButton } from "../../../stores/clips";

const BARS = 220;

/** 220 bar heights from the sound's peaks: each the largest peak of its share, at least 0.12. */
export function peakBars(peaks: readonly number[] | null | undefined): number[] | null {
  if (!peaks || peaks.length === 0) return null;
  const top = Math.max(...peaks.map((p) => Math.abs(p)), 1e-9);
  const bars: number[] = [];
  for (let i = 0; i < BARS; i++) {
    const from = Math.floor((i * peaks.length) / BARS);
    const to = Math.max(from + 1, Math.floor(((i + 1) * peaks.length) / BARS));
    let most = 0;
    for (let j = from; j < to && j < peaks.length; j++) most = Math.max(most, Math.abs(peaks[j]));
    bars.push(Math.max(0.12, most / top));
  }
  return bars;
}

// While the sound is not ready a calm wave stands in for it.
const PLACEHOLDER = Array.from({ length: BARS }, (_, i) => 0.25 + 0.18 * Math.sin(i / 6) ** 2);

export function WholeVideo({
  clips,
  decisions,
  current,
  media,
  durationS,
  onSelect,
  button,
  onMake,
}: {
  clips: ClipItem[];
  decisions: Decision[];
  current: number;
  media: MediaStatus | null;
  durationS: number;
  onSelect: (index: number) => void;
  button: MakeButton;
  onMake: () => void;
}) {
  const bars = useMemo(() => (media?.ready ? peakBars(media.peaks) : null), [media]);
  // Prepared without a sound curve: the video has no sound, so no wave is drawn.
  const soundless = !!media?.ready && !bars;
  const kept = decisions.filter((d) => d === "kept").length;
  const dropped = decisions.filter((d) => d === "dropped").length;
  const open = decisions.length - kept - dropped;
  const span = durationS > 0 ? durationS : Math.max(1, ...clips.map((c) => c.endS));
  return (
    <section className="keep-whole" aria-label="The whole video">
      <div className="keep-whole-head">
        <h2 className="label">The whole video</h2>
        <span className="label">
          {kept} kept · {dropped} dropped · {open} to decide
        </span>
      </div>
      <div className="keep-whole-row">
        <div className="keep-whole-strip">
          {!soundless && (
            <div className={`keep-wave${bars ? "" : " is-waiting"}`} aria-hidden="true">
              {(bars ?? PLACEHOLDER).map((h, i) => (
                <span key={i} style={{ height: `${Math.round(h * 100)}%` }} />
              ))}
            </div>
          )}
          {clips.map((clip, i) => (
            <button
              key={i}
              type="button"
              className={`keep-block is-${decisions[i]}${i === current ? " is-current" : ""}`}
              style={{ left: `${(clip.startS / span) * 100}%`, width: `${Math.max(0.5, ((clip.endS - clip.startS) / span) * 100)}%` }}
              aria-label={`Clip ${i + 1}, ${decisions[i] === "undecided" ? "to decide" : decisions[i]}`}
              aria-current={i === current ? "true" : undefined}
              onClick={() => onSelect(i)}
            />
          ))}
        </div>
        <button
          type="button"
          className="button is-primary keep-make"
          disabled={button.disabled}
          title={button.tooltip ?? undefined}
          onClick={onMake}
        >
          <span className="keep-make-label">{button.label}</span>
          <span className="keep-make-second label">{button.second}</span>
        </button>
      </div>
    </section>
  );
}
