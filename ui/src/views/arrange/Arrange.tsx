// Orders several videos into one reel before it is opened, or lets them be
// kept as separate projects. Shown as a page by the root and inline by a
// project to re-order its reel.

import { useRef, useState, type PointerEvent } from "react";
import { ScrubThumb } from "../../components/ScrubThumb";
import { assetUrl } from "../../api/assets";
import { useShortcuts } from "../../lib/keys";
import { rearrangeTransition } from "../../lib/motion";
import { clockTime, durationText } from "../../lib/texts";
import { entryStarts, moveEntry, reelLength, removeEntry, type ReelEntry } from "./reel";

const ROW_PX = 68;

export type ArrangeProps = {
  list: ReelEntry[];
  onChange: (list: ReelEntry[]) => void;
  onOpen: () => void;
  onSeparate?: () => void;
  onAdd: () => void;
  onBack?: () => void;
  onCancel?: () => void;
  busy: boolean;
  refused: string[];
  /** Why more videos could not be chosen (the back end's words), if they could not. */
  addError?: string | null;
  inline?: boolean;
};

export function Arrange({ list, onChange, onOpen, onSeparate, onAdd, onBack, onCancel, busy, refused, addError = null, inline = false }: ArrangeProps) {
  const [selected, setSelected] = useState(0);
  const drag = useRef<{ y: number; row: number } | null>(null);
  const current = Math.min(selected, Math.max(0, list.length - 1));

  // By a button or a key the rows glide to their new places; a drag moves them under the pointer.
  const move = (from: number, to: number) => {
    const next = moveEntry(list, from, to);
    if (next === list) return;
    rearrangeTransition(() => {
      onChange(next);
      setSelected(Math.max(0, Math.min(list.length - 1, to)));
    });
  };

  useShortcuts(
    "Arrange",
    list.length >= 2
      ? [
          { key: "arrowup", does: "move the selected video earlier", run: () => move(current, current - 1) },
          { key: "arrowdown", does: "move the selected video later", run: () => move(current, current + 1) },
        ]
      : [],
  );

  const startDrag = (event: PointerEvent<HTMLElement>, row: number) => {
    event.currentTarget.setPointerCapture(event.pointerId);
    drag.current = { y: event.clientY, row };
    setSelected(row);
  };
  const dragMove = (event: PointerEvent<HTMLElement>) => {
    if (!drag.current) return;
    const steps = Math.round((event.clientY - drag.current.y) / ROW_PX);
    const to = Math.max(0, Math.min(list.length - 1, drag.current.row + steps));
    if (to === drag.current.row) return;
    onChange(moveEntry(list, drag.current.row, to));
    drag.current = { y: drag.current.y + (to - drag.current.row) * ROW_PX, row: to };
    setSelected(to);
  };
  const endDrag = () => (drag.current = null);

  const starts = entryStarts(list);
  const disabled = list.length === 0 || busy;
  return (
    <section className={`arrange${inline ? " is-inline" : ""}`} aria-label="Arrange">
      {!inline && (
        <header className="arrange-head">
          {onBack && (
            <button type="button" className="pill-link" onClick={onBack}>
              ← Projects
            </button>
          )}
          <h1 className="display-md">Arrange</h1>
        </header>
      )}
      <p className="label">
        {list.length === 1 ? "1 video" : `${list.length} videos`} · {durationText(reelLength(list))}
      </p>
      {refused.length > 0 && <p className="arrange-refused">Already in the reel, skipped: {refused.join(", ")}</p>}
      {addError && (
        <p className="arrange-refused is-alarm" role="alert">
          {addError}
        </p>
      )}
      <ol className="arrange-list">
        {list.map((entry, i) => (
          <li
            key={entry.fileHash}
            className={`arrange-row${i === current ? " is-selected" : ""}`}
            style={{ height: ROW_PX, viewTransitionName: `reel-${entry.fileHash}` }}
            onClick={() => setSelected(i)}
            aria-current={i === current ? "true" : undefined}
          >
            <span
              className="arrange-grip"
              aria-hidden="true"
              onPointerDown={(e) => startDrag(e, i)}
              onPointerMove={dragMove}
              onPointerUp={endDrag}
              onPointerCancel={endDrag}
            >
              ⋮⋮
            </span>
            <span className="timecode arrange-pos">{i + 1}</span>
            <ScrubThumb strip={entry.strip} image={assetUrl(entry.stripPath)} duration={entry.durationS} box={{ width: 88, height: 50 }} />
            <span className="arrange-name" title={entry.path}>
              {entry.name}
            </span>
            <span className="timecode label">{durationText(entry.durationS)}</span>
            <span className="timecode label">{clockTime(starts[i])}</span>
            <span className="arrange-actions">
              <button type="button" className="pill-link" aria-label="Move earlier" title="Move earlier" onClick={() => move(i, i - 1)}>
                ↑
              </button>
              <button type="button" className="pill-link" aria-label="Move later" title="Move later" onClick={() => move(i, i + 1)}>
                ↓
              </button>
              <button type="button" className="pill-link" aria-label="Remove from the reel" title="Remove from the reel" onClick={() => onChange(removeEntry(list, i))}>
                ✕
              </button>
            </span>
          </li>
        ))}
      </ol>
      <div className="arrange-buttons">
        <button type="button" className="button" onClick={onAdd} disabled={busy}>
          {busy ? "Reading…" : "Add more videos"}
        </button>
        {inline && onCancel && (
          <button type="button" className="button" onClick={onCancel}>
            Cancel
          </button>
        )}
        {!inline && onSeparate && (
          <button type="button" className="button" onClick={onSeparate} disabled={disabled}>
            Keep them separate
          </button>
        )}
        <button type="button" className="button is-primary" onClick={onOpen} disabled={disabled}>
          {inline ? "Use this order" : "Open this reel"}
        </button>
      </div>
    </section>
  );
}
