// A highlight run under way (its steps, percent and time left, or its draft;
// once the cut is written, the cut itself while the rest of the video is
// heard), and the run that failed, with a way back and a way to try again.

import { useState } from "react";
import { assetUrl } from "../../api/assets";
import { useRunState, type RunTracker } from "../../stores/runTracker";
import { hearingView, minutesSeconds, progressView, timeLeftText } from "../../stores/runSteps";
import "./made.css";

export function StepWords({ steps }: { steps: { name: string; state: "done" | "live" | "waiting" }[] }) {
  return (
    <p className="step-words">
      {steps.map((s, i) => (
        <span key={s.name + i}>
          {i > 0 && <span aria-hidden="true"> · </span>}
          <span className={`step-word is-${s.state}`}>{s.name}</span>
        </span>
      ))}
    </p>
  );
}

/** The cut is written and can be watched; the words of the rest of the video come in quietly under it. */
function CutReady({ tracker, cut }: { tracker: RunTracker; cut: string }) {
  const run = useRunState(tracker);
  const hearing = hearingView(run.progress);
  const percent = Math.round((hearing?.fraction ?? 0) * 100);
  return (
    <section className="run-progress is-ready" aria-label="Making the highlight">
      <h1 className="display-md">Your highlight is ready</h1>
      <figure className="run-draft">
        <video src={assetUrl(cut)} controls preload="metadata" aria-label="The highlight" />
      </figure>
      <div className="run-hearing">
        <p className="run-quiet" role="status">
          {hearing?.label ?? "Hearing the rest of the video"} · {percent}%
        </p>
        <span className="run-hearing-line" aria-hidden="true">
          <span style={{ width: `${percent}%` }} />
        </span>
        <p className="run-quiet">{hearing?.why ?? "For the timeline and the scene titles."} Watch the highlight meanwhile.</p>
      </div>
      {run.running && (
        <button type="button" className="pill-link" title="The highlight stays as it is" onClick={() => void tracker.cancel()}>
          Stop listening
        </button>
      )}
    </section>
  );
}

export function RunProgress({ tracker }: { tracker: RunTracker }) {
  const run = useRunState(tracker);
  if (run.cutReady && run.outputs.cut) return <CutReady tracker={tracker} cut={run.outputs.cut} />;
  const view = progressView(run.progress, run.elapsedS, run.firstStep ?? 0);
  const live = view.steps.find((s) => s.state === "live");
  const left = timeLeftText(view.remainingS);
  const percent = Math.round(view.overall * 100);
  const r = 70;
  const around = 2 * Math.PI * r;
  return (
    <section className="run-progress" aria-label="Making the highlight">
      <h1 className="display-md">Making the highlight</h1>
      <p className="run-progress-now" role="status">
        {live?.name ?? "Starting"}
        {left && ` · ${left}`}
      </p>
      {run.draft ? (
        <figure className="run-draft">
          <video src={assetUrl(run.draft, run.draftAt)} controls aria-label="Draft" />
          <figcaption className="label">Draft</figcaption>
        </figure>
      ) : (
        <div className="run-meter">
          <svg viewBox="0 0 160 160" width="180" height="180" role="img" aria-label={`${percent} percent`}>
            <circle cx="80" cy="80" r={r} className="run-meter-track" />
            <circle
              cx="80"
              cy="80"
              r={r}
              className="run-meter-fill"
              strokeDasharray={around}
              strokeDashoffset={around * (1 - view.overall)}
              transform="rotate(-90 80 80)"
            />
            <text x="80" y="92" textAnchor="middle" className="run-meter-text">
              {percent}%
            </text>
          </svg>
          <StepWords steps={view.steps} />
        </div>
      )}
      {run.running && run.sinceProgressS >= 60 && (
        <p className="run-quiet">Nothing new for {minutesSeconds(run.sinceProgressS)} — normal on a long file.</p>
      )}
      {run.running && (
        <button type="button" className="button" onClick={() => void tracker.cancel()}>
          Cancel
        </button>
      )}
    </section>
  );
}

export function RunFailure({ tracker, onBack, onRetry }: { tracker: RunTracker; onBack: () => void; onRetry: () => void }) {
  const run = useRunState(tracker);
  const [details, setDetails] = useState(false);
  return (
    <section className="run-failure" aria-label="That did not work">
      <h1 className="display-md">That did not work</h1>
      <p className="is-alarm" role="alert">
        {run.error}
      </p>
      <div className="dialog-buttons">
        <button type="button" className="button" onClick={onBack}>
          Back to the moments
        </button>
        <button type="button" className="button is-primary" onClick={onRetry}>
          Try again
        </button>
      </div>
      {/* Only a run that said something has details to open. */}
      {run.log.length > 0 && (
        <button type="button" className="pill-link" aria-expanded={details} onClick={() => setDetails(!details)}>
          Technical details
        </button>
      )}
      {details && run.log.length > 0 && <pre className="run-log">{run.log.join("\n")}</pre>}
    </section>
  );
}
