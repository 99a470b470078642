// Keep's Stills face: the run's stills, each kept or dropped (its picture
// moves in or out of the discarded folder) or swapped for the next best
// frame of its moment.

import { useRef, useState, type ReactNode } from "react";
import { AlarmLine } from "../../../components/AlarmLine";
import { api } from "../../../api/commands";
import { assetUrl } from "../../../api/assets";
import { useShortcuts } from "../../../lib/keys";
import { clockTime } from "../../../lib/texts";
import { afterDrop, fewerStillsText, stillLine, stillsHeading, stillsInOrder, stillState, type StillRecord } from "./scenes";
import type { useRunView } from "./useRunView";

export function StillsFace({
  run,
  durationS,
  refused,
  switcher,
  failure = null,
  asked = null,
  swapWaits = null,
  onSeeMade,
}: {
  run: ReturnType<typeof useRunView>;
  durationS: number;
  /** How many stills the set-up asked for, when known. */
  asked?: number | null;
  refused: boolean;
  /** Why a swap must wait (the worker is making something else), or null. */
  swapWaits?: string | null;
  switcher: ReactNode;
  failure?: ReactNode;
  onSeeMade: () => void;
}) {
  // A change shows at once and stays until the read of the run made after
  // it is sent (a read asked before it may answer meanwhile); a later change
  // of the same still outlives the earlier one's read.
  const [shown, setShown] = useState<Record<number, { kept: boolean; change: number }>>({});
  const changes = useRef(0);
  const [swapping, setSwapping] = useState<number | null>(null);
  const [at, setAt] = useState(0);
  const stills: StillRecord[] = stillsInOrder(run.view?.stills).map((s) =>
    s.id in shown ? { ...s, kept: shown[s.id].kept } : s,
  );
  const index = Math.min(at, Math.max(0, stills.length - 1));
  const still = stills[index] ?? null;
  const kept = stills.filter((s) => stillState(s) === "kept").length;
  const fewer = fewerStillsText(stills.length, asked, durationS);

  const show = (s: StillRecord, kept: boolean, send: () => Promise<unknown>) => {
    const change = ++changes.current;
    setShown((m) => ({ ...m, [s.id]: { kept, change } }));
    void run.stillEdit(send).then(() =>
      setShown((m) => {
        if (m[s.id]?.change !== change) return m;
        const rest = { ...m };
        delete rest[s.id];
        return rest;
      }),
    );
  };
  const keep = (s: StillRecord | null) => {
    if (!s || refused || stillState(s) === "kept") return;
    show(s, true, () => api.restoreStill(s.id));
  };
  const drop = (s: StillRecord | null) => {
    if (!s || refused || stillState(s) === "dropped") return;
    setAt(afterDrop(index, stills.length, true));
    show(s, false, () => api.removeStill(s.id));
  };
  const swap = async (s: StillRecord | null) => {
    if (!s || refused || swapWaits || swapping !== null) return;
    setSwapping(s.id);
    await run.stillEdit(async () => {
      const outcome = (await api.restill(s.id)) as { ok?: boolean; detail?: string | null } | null;
      if (outcome?.ok !== true) throw outcome?.detail || "Orvy couldn't swap that still. Try again.";
    });
    setSwapping(null);
  };

  useShortcuts("Stills", [
    { key: "arrowright", does: "go to the next still", run: () => setAt(Math.min(stills.length - 1, index + 1)) },
    { key: "arrowleft", does: "go to the still before", run: () => setAt(Math.max(0, index - 1)) },
    { key: "k", does: "keep the still", run: () => keep(still) },
    { key: "x", does: "drop the still", run: () => drop(still) },
  ]);

  return (
    <section className="hl-stills" aria-label="Stills">
      <header className="hl-head">
        <h1 className="display-md">{stillsHeading(stills)}</h1>
        <div className="hl-head-actions">{switcher}</div>
      </header>
      {failure}
      {run.error && (
        <AlarmLine className="note-line" onDismiss={() => run.setError(null)}>
          {run.error}
        </AlarmLine>
      )}
      {fewer && <p className="note-line">{fewer}</p>}
      <p className="label">Every still starts kept. Drop the ones you don't want, or swap one for the next best frame.</p>
      {still && (
        <div className="hl-stills-stage">
          <figure className={`hl-still-big${stillState(still) === "dropped" ? " is-dropped" : ""}`}>
            {still.path && <img src={assetUrl(still.path, `${still.timeS}`)} alt={`Still ${index + 1}, at ${clockTime(still.timeS)}`} />}
            <span className="hl-still-badge" aria-hidden="true">
              {stillState(still) === "kept" ? "✓" : "×"}
            </span>
            <figcaption className="label">{stillLine(still, index, stills.length)}</figcaption>
          </figure>
          <div className="hl-stills-side">
            <div className="hl-scene-actions">
              <button
                type="button"
                className="button"
                title={swapWaits ?? undefined}
                disabled={refused || !!swapWaits || swapping !== null}
                onClick={() => void swap(still)}
              >
                {swapping === still.id ? "Swapping…" : "Swap"}
              </button>
              <button type="button" className="button" aria-pressed={stillState(still) === "dropped"} disabled={refused} onClick={() => drop(still)}>
                {stillState(still) === "dropped" ? "Dropped" : "Drop"}
              </button>
              <button type="button" className="button" aria-pressed={stillState(still) === "kept"} disabled={refused} onClick={() => keep(still)}>
                {stillState(still) === "kept" ? "✓ Kept" : "Keep"}
              </button>
            </div>
            {swapWaits && <p className="label">{swapWaits}</p>}
            <ul className="hl-stills-grid" aria-label="All stills">
              {stills.map((s, i) => (
                <li key={s.id}>
                  <button
                    type="button"
                    className={`hl-still-tile is-${stillState(s)}${i === index ? " is-current" : ""}`}
                    aria-label={`Still ${i + 1}, at ${clockTime(s.timeS)}`}
                    aria-current={i === index ? "true" : undefined}
                    onClick={() => setAt(i)}
                  >
                    {s.path && <img src={assetUrl(s.path, `${s.timeS}`)} alt="" />}
                    <span className="hl-still-badge" aria-hidden="true">
                      {stillState(s) === "kept" ? "✓" : "×"}
                    </span>
                  </button>
                </li>
              ))}
            </ul>
          </div>
        </div>
      )}
      <section className="whole-video" aria-label="The whole video">
        <header className="whole-video-head">
          <h2 className="label">The whole video</h2>
          <span className="label">Each mark is a still</span>
        </header>
        <div className="whole-video-body">
          <div className="whole-video-area">
            {stills.map((s, i) => (
              <button
                key={s.id}
                type="button"
                className={`whole-video-still is-${stillState(s)}${i === index ? " is-current" : ""}`}
                style={{ left: `${durationS > 0 ? (s.timeS / durationS) * 100 : 0}%` }}
                aria-label={`Mark of still ${i + 1}`}
                onClick={() => setAt(i)}
              />
            ))}
          </div>
          <button type="button" className="hl-make" onClick={onSeeMade}>
            <strong>See Made →</strong>
            <span className="label">
              {kept} {kept === 1 ? "still" : "stills"}
            </span>
          </button>
        </div>
      </section>
    </section>
  );
}
