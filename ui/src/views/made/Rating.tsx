// Rating a made highlight from 1 to 5, with reasons; every change is saved
// with rate_run, one after another.

import { useEffect, useRef, useState } from "react";
import { api } from "../../api/commands";
import { useClickOutside } from "../../lib/clickOutside";

export const RATING_WORDS = ["", "Missed most of it", "A few good ones", "About half right", "Mostly right", "Nailed it"];

export const GOOD_REASONS = [
  { key: "right_length", label: "Right length" },
  { key: "found_good", label: "Found the good bits" },
  { key: "clean_cuts", label: "Starts and ends cleanly" },
  { key: "stills_usable", label: "Stills were usable" },
];
export const BAD_REASONS = [
  { key: "short", label: "Too short" },
  { key: "long", label: "Too long" },
  { key: "missed", label: "Missed the best part" },
  { key: "padded", label: "Included boring bits" },
  { key: "bounds", label: "Moments started or ended badly" },
];

/**
 * The reasons offered for a rating: what worked from 4, what went wrong
 * below. Stills are spoken of only for a run that pulled some (or when the
 * reason was chosen before).
 */
export function reasonsOffered(rating: number, hasStills: boolean, chosen: readonly string[] = []) {
  if (rating < 4) return BAD_REASONS;
  return GOOD_REASONS.filter((r) => r.key !== "stills_usable" || hasStills || chosen.includes(r.key));
}

/** The bar colour of a rating. */
export const ratingColour = (n: number) => (n >= 4 ? "#7ec487" : n === 3 ? "#f2d14b" : "#ff8a7a");

/** Reasons kept when the rating changes: kept on the same side of 4, else cleared. */
export function reasonsAfter(old: number | null, next: number, reasons: string[]): string[] {
  if (old === null) return [];
  return old >= 4 === next >= 4 ? reasons : [];
}

/** Sends rate_run calls strictly one after another. */
export class RatingQueue {
  private last: Promise<unknown> = Promise.resolve();
  constructor(private readonly send: (rating: number | null, reasons: string[]) => Promise<unknown>) {}
  push(rating: number | null, reasons: string[]): Promise<boolean> {
    const done = this.last.then(
      () => this.send(rating, reasons).then(() => true, () => false),
      () => this.send(rating, reasons).then(() => true, () => false),
    );
    this.last = done;
    return done;
  }
}

export function Rating({
  runId,
  rating: savedRating,
  reasons: savedReasons,
  hasStills,
  onSaved,
}: {
  runId: number;
  rating: number | null;
  reasons: string[];
  /** The run pulled stills. */
  hasStills: boolean;
  onSaved: () => void;
}) {
  const [open, setOpen] = useState(false);
  const [rating, setRating] = useState<number | null>(savedRating);
  const [reasons, setReasons] = useState<string[]>(savedReasons);
  const [hover, setHover] = useState<number | null>(null);
  const [failed, setFailed] = useState(false);
  const queue = useRef(new RatingQueue((r, why) => api.rateRun(runId, r as number, why)));
  const bars = useRef<(HTMLButtonElement | null)[]>([]);
  useClickOutside(open, () => setOpen(false));

  useEffect(() => {
    setRating(savedRating);
    setReasons(savedReasons);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [runId, savedRating, savedReasons.join(",")]);

  const send = async (r: number | null, why: string[]) => {
    setFailed(false);
    const ok = await queue.current.push(r, why);
    if (ok) onSaved();
    else setFailed(true);
  };
  const choose = (n: number) => {
    if (n === rating) return;
    const kept = reasonsAfter(rating, n, reasons);
    setRating(n);
    setReasons(kept);
    void send(n, kept);
  };
  const toggleReason = (key: string) => {
    const next = reasons.includes(key) ? reasons.filter((r) => r !== key) : [...reasons, key];
    setReasons(next);
    void send(rating, next);
  };

  const shown = hover ?? rating;
  return (
    <div className="rating" data-stays-open onKeyDown={(e) => e.key === "Escape" && open && (e.stopPropagation(), setOpen(false))}>
      <button type="button" className="rating-pill" aria-expanded={open} onClick={() => setOpen(!open)}>
        {rating ? RATING_WORDS[rating] : "How did Orvy do?"}
      </button>
      {open && (
        <div className="rating-panel" role="group" aria-label="How did Orvy do?">
          <strong>How did Orvy do?</strong>
          <div className="rating-bars" onMouseLeave={() => setHover(null)}>
            {[1, 2, 3, 4, 5].map((n) => (
              <button
                key={n}
                ref={(el) => {
                  bars.current[n] = el;
                }}
                type="button"
                className="rating-bar"
                aria-label={`${n}: ${RATING_WORDS[n]}`}
                aria-pressed={rating === n}
                style={{ height: 12 + n * 8, background: shown !== null && n <= shown ? ratingColour(shown) : undefined }}
                onMouseEnter={() => setHover(n)}
                onClick={() => choose(n)}
                onKeyDown={(e) => {
                  const by = e.key === "ArrowRight" ? 1 : e.key === "ArrowLeft" ? -1 : 0;
                  if (!by) return;
                  e.preventDefault();
                  const next = Math.min(5, Math.max(1, (rating ?? n) + by));
                  choose(next);
                  bars.current[next]?.focus();
                }}
              />
            ))}
          </div>
          <span className="rating-words">{shown ? RATING_WORDS[shown] : "Click a bar to rate"}</span>
          {rating !== null && (
            <div className="rating-reasons">
              <span className="label">{rating >= 4 ? "What worked?" : "What went wrong?"}</span>
              {reasonsOffered(rating, hasStills, reasons).map((r) => (
                <button key={r.key} type="button" className="option-chip" aria-pressed={reasons.includes(r.key)} onClick={() => toggleReason(r.key)}>
                  {r.label}
                </button>
              ))}
            </div>
          )}
          {failed ? (
            <p className="is-alarm" role="alert">
              That did not save. Press it again?
            </p>
          ) : rating === null ? (
            <p className="label">One press, about this highlight. It is saved on this computer.</p>
          ) : (
            <p className="label" role="status">
              Thanks. Saved on this computer.{" "}
              <button
                type="button"
                className="pill-link"
                onClick={() => {
                  setRating(null);
                  setReasons([]);
                  void send(null, []);
                }}
              >
                Undo
              </button>
            </p>
          )}
          <button
            type="button"
            className="pill-link"
            onClick={() => window.dispatchEvent(new CustomEvent("orvy:report", { detail: { where: "Made" } }))}
          >
            Something broke, or an idea? Tell Orvy
          </button>
        </div>
      )}
    </div>
  );
}
