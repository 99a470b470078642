// Covers the window while Orvy asks whether ffmpeg can run, and becomes the
// engine-missing screen when it cannot.

import { useEffect, useState } from "react";
import { Mark } from "../../components/Mark";
import { motionMs } from "../../lib/motion";
import type { HealthReport } from "../../api/answers";

export const GRACE_MS = 2000;
const FADE_MS = 220;
const INSTALL_LINE = "sudo apt install ffmpeg";

export type StartupCheckProps = {
  health: HealthReport | null;
  onDone: () => void;
  onRecheck: () => Promise<void>;
};

/** Whether the check is over: ffmpeg is not missing and a report came, the user went on, or the grace ran out. */
export function checkFinished(health: HealthReport | null, continued: boolean, graceOver: boolean): boolean {
  const missing = !!health && health.ffmpeg === false && !continued;
  return !missing && (health !== null || continued || graceOver);
}

export function StartupCheck({ health, onDone, onRecheck }: StartupCheckProps) {
  const [continued, setContinued] = useState(false);
  const [graceOver, setGraceOver] = useState(false);
  const [rechecking, setRechecking] = useState(false);
  const [fading, setFading] = useState(false);

  useEffect(() => {
    const timer = setTimeout(() => setGraceOver(true), GRACE_MS);
    return () => clearTimeout(timer);
  }, []);

  const finished = checkFinished(health, continued, graceOver);
  useEffect(() => {
    if (!finished) return;
    setFading(true);
    const timer = setTimeout(onDone, motionMs(FADE_MS));
    return () => clearTimeout(timer);
  }, [finished, onDone]);

  const missing = !!health && health.ffmpeg === false && !continued;
  const note = health?.ffmpegNote || null;

  const recheck = async () => {
    setRechecking(true);
    try {
      await onRecheck();
    } finally {
      setRechecking(false);
    }
  };

  return (
    <main className={`startup${fading ? " is-fading" : ""}`} aria-busy={!missing}>
      <Mark size={56} />
      <p className={`startup-status label${missing ? " is-alarm" : ""}`} role="status">
        {missing ? (
          "ffmpeg is missing"
        ) : (
          <>
            Checking ffmpeg <span className="startup-dot" aria-hidden="true" />
          </>
        )}
      </p>
      {missing && (
        <section className="startup-panel" aria-labelledby="startup-title">
          <h1 id="startup-title" className="startup-title">
            {note ? "Orvy's video engine cannot run on this computer" : "Orvy's video engine is not installed"}
          </h1>
          <p>
            {note
              ? "The copy of ffmpeg that came with Orvy doesn't run on this computer. Install one with the line below and Orvy will use it."
              : "Orvy needs ffmpeg to read and write video. Install it with the line below."}
          </p>
          {note && (
            <p className="startup-note" data-selectable>
              {note}
            </p>
          )}
          <code className="startup-line" data-selectable>
            {health?.ffmpegHint || INSTALL_LINE}
          </code>
          <p className="startup-hint">Run that line in a terminal, then press Check again.</p>
          <div className="startup-buttons">
            <button type="button" className="button is-primary" disabled={rechecking} onClick={recheck}>
              {rechecking ? "Checking…" : "Check again"}
            </button>
            <button type="button" className="button" onClick={() => setContinued(true)}>
              Continue anyway
            </button>
          </div>
        </section>
      )}
    </main>
  );
}
