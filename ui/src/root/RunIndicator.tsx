// The shell's line about the run or preparation under way, visible from every
// place: stage, percent, time so far and the file, with a way to stop it; a
// run that failed leaves the worker's own words here until dismissed.

import { useRunState, type RunTracker } from "../stores/runTracker";
import { minutesSeconds, overallOf, prepareLabel, progressView, timeLeftText } from "../stores/runSteps";
import { fileName } from "../lib/texts";

export function RunIndicator({
  tracker,
  openFileHash,
  onOpen,
}: {
  tracker: RunTracker;
  openFileHash: string | null;
  onOpen?: (fileHash: string, sourcePath: string) => void;
}) {
  const run = useRunState(tracker);

  if (run.running && run.job && run.job.fileHash !== openFileHash) {
    const percent = Math.round(overallOf(run.progress) * 100);
    const stage = run.progress?.stage ?? "starting";
    const left = timeLeftText(progressView(run.progress, run.elapsedS, run.firstStep ?? 0).remainingS);
    const name = fileName(run.job.sourcePath) || "this video";
    return (
      <div className="run-indicator" role="status" aria-label={`Orvy is making ${run.job.summary || "a highlight"}`}>
        <button type="button" className="run-indicator-text label run-indicator-open" onClick={() => onOpen?.(run.job!.fileHash, run.job!.sourcePath)}>
          <span className="run-indicator-stage">{stage}</span> <span className="timecode">{percent}%</span>{" "}
          <span className="timecode">{minutesSeconds(run.elapsedS)}</span> · {name}
          {left && <span className="run-indicator-left"> · {left}</span>}
        </button>
        <span className="run-indicator-bar" aria-hidden="true">
          <span style={{ width: `${percent}%` }} />
        </span>
        <button type="button" className="pill-link" onClick={() => void tracker.cancel()} aria-label="Stop this run">
          Stop
        </button>
      </div>
    );
  }

  if (run.preparing && run.preparing.fileHash !== openFileHash) {
    const label = prepareLabel(run.prepareProgress?.stage);
    const fraction = run.prepareProgress?.fraction;
    const percent = typeof fraction === "number" ? Math.round(fraction * 100) : null;
    return (
      <div className="run-indicator" role="status">
        <button type="button" className="run-indicator-text label run-indicator-open" onClick={() => onOpen?.(run.preparing!.fileHash, run.preparing!.sourcePath)}>
          Getting ready{label && ` · ${label}`}
          {percent !== null && <span className="timecode"> {percent}%</span>}{" "}
          <span className="timecode">{minutesSeconds(run.prepareElapsedS)}</span> ·{" "}
          {fileName(run.preparing.sourcePath) || "this video"}
        </button>
        <span className="run-indicator-bar" aria-hidden="true">
          <span style={{ width: `${percent ?? 0}%` }} />
        </span>
      </div>
    );
  }

  if (!run.running && run.error && run.job) {
    return (
      <div className="run-indicator is-alarm" role="alert">
        <span className="run-indicator-text">{run.error}</span>
        <button type="button" className="pill-link" onClick={() => tracker.reset()} aria-label="Dismiss this message">
          Dismiss
        </button>
      </div>
    );
  }

  return null;
}
