// Finding and making clips, shown in place of the clip list: the steps, a big
// percent that moves smoothly, what has been found so far, and Stop. The
// cards are the same news, small, above the list once the user asks to see it.

import { useEffect, useRef, useState, type ReactNode } from "react";
import { cancelClipJob, findingView, type ClipJob } from "../../../stores/clipJob";
import { percentShown, savingStep, smoothStep, type ClipItem } from "../../../stores/clips";
import { minutesSeconds, progressView, timeLeftText } from "../../../stores/runSteps";
import { useRunState, type RunTracker } from "../../../stores/runTracker";
import { clockTime } from "../../../lib/texts";
import { RunProgress, StepWords } from "../../made/Progress";

/** A fraction that approaches its target every 100 ms, never jumping back. */
export function useSmoothFraction(target: number, ceiling: number): number {
  const [shown, setShown] = useState(0);
  const goal = useRef({ target, ceiling });
  goal.current = { target, ceiling };
  useEffect(() => {
    const id = setInterval(() => setShown((s) => smoothStep(s, goal.current.target, goal.current.ceiling)), 100);
    return () => clearInterval(id);
  }, []);
  return shown;
}

/** Seconds since a time, counted again every second. */
function useElapsed(since: number): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const id = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(id);
  }, []);
  return Math.max(0, (now - since) / 1000);
}

/** Found moments show one by one, every 150 ms. */
function useTrickle(count: number): number {
  const [shown, setShown] = useState(0);
  useEffect(() => {
    if (shown >= count) return;
    const id = setTimeout(() => setShown((n) => Math.min(count, n + 1)), 150);
    return () => clearTimeout(id);
  }, [shown, count]);
  return Math.min(shown, count);
}

export function StopButton({ label = "Stop", stop = cancelClipJob }: { label?: string; stop?: () => Promise<unknown> }) {
  const [stopping, setStopping] = useState(false);
  return (
    <button
      type="button"
      className="button"
      disabled={stopping}
      onClick={async () => {
        setStopping(true);
        await stop();
        setStopping(false);
      }}
    >
      {stopping ? "Stopping…" : label}
    </button>
  );
}

const FINDING_CEILINGS = [0.55, 0.9, 1];

/** The line under the finding strip. */
export function findingStripNote(job: Pick<ClipJob, "stage" | "found" | "maybe">): string {
  const found = job.found?.length ?? 0;
  const maybe = job.maybe?.length ?? 0;
  if (found > 0) return `${found} clip${found === 1 ? "" : "s"} found`;
  if (maybe > 0) return `Choosing from ${maybe} likely moments`;
  if (job.stage === "listen") return "Orvy is listening";
  if (job.stage === "pick") return "Orvy is choosing";
  return "Orvy is watching";
}

function Moments({ job, durationS }: { job: ClipJob; durationS: number }) {
  const found = job.found ?? [];
  const shown = useTrickle(found.length);
  const span = durationS > 0 ? durationS : Math.max(1, ...found.map((m) => m.endS), ...(job.maybe ?? []).map((m) => m.endS));
  return (
    <>
      <div className="keep-progress-strip" aria-hidden="true">
        {(job.maybe ?? []).map((m, i) => (
          <span key={`m${i}`} className="keep-strip-hint" style={{ left: `${(m.startS / span) * 100}%`, width: `${Math.max(0.6, ((m.endS - m.startS) / span) * 100)}%` }} />
        ))}
        {found.slice(0, shown).map((m, i) => (
          <span key={`f${i}`} className="keep-strip-block is-found" style={{ left: `${(m.startS / span) * 100}%`, width: `${Math.max(0.6, ((m.endS - m.startS) / span) * 100)}%` }} />
        ))}
      </div>
      <p className="label keep-progress-note">{findingStripNote(job)}</p>
      {shown > 0 && (
        <ul className="keep-chips" aria-label="Found so far">
          {found.slice(0, shown).map((m, i) => (
            <li key={i} className="keep-chip">
              {m.title ?? `A moment at ${clockTime(m.startS)}`}
            </li>
          ))}
        </ul>
      )}
    </>
  );
}

/** Clips being found: the face that stands in for the list. */
export function FindingFace({ job, durationS, onShowClips, hasClips }: { job: ClipJob; durationS: number; onShowClips: () => void; hasClips: boolean }) {
  const view = findingView(job);
  const at = view.steps.findIndex((s) => s.state === "live");
  const shown = useSmoothFraction(view.fraction, FINDING_CEILINGS[Math.max(0, at)]);
  const gettingModel = job.stage === "listen" && /getting the speech model/i.test(job.message ?? "");
  return (
    <section className="run-progress keep-progress" aria-label="Finding clips">
      <h1 className="display-md">Finding clips…</h1>
      <p className="run-progress-now" role="status">
        {view.steps[at]?.name ?? "Starting"} · {percentShown(shown)}%
      </p>
      <span className="progress-line finding-line" aria-hidden="true">
        <span style={{ width: `${percentShown(shown)}%` }} />
      </span>
      <StepWords steps={view.steps} />
      {gettingModel && <p className="keep-note">Getting the speech model first: about 460MB, and only the first time.</p>}
      <Moments job={job} durationS={durationS} />
      <div className="dialog-buttons">
        {hasClips && (
          <button type="button" className="button" onClick={onShowClips}>
            Show the clips
          </button>
        )}
        <StopButton />
      </div>
    </section>
  );
}

/** Clips being made: the face that stands in for the list. */
export function SavingFace({
  job,
  waitingSteps,
  clips,
  durationS,
  onShowClips,
}: {
  job: ClipJob;
  waitingSteps: string[];
  clips: ClipItem[];
  durationS: number;
  onShowClips: () => void;
}) {
  const step = savingStep(job);
  const fraction = typeof job.fraction === "number" ? Math.min(1, Math.max(0, job.fraction)) : 0;
  const shown = useSmoothFraction(fraction, step.n / step.m);
  const making = job.ranks.map((r) => clips[r - 1]).filter(Boolean);
  const span = durationS > 0 ? durationS : Math.max(1, ...clips.map((c) => c.endS));
  const steps = [{ name: step.name, state: "live" as const }, ...waitingSteps.map((name) => ({ name, state: "waiting" as const }))];
  return (
    <section className="run-progress keep-progress" aria-label="Making clips">
      <h1 className="display-md">{job.ranks.length === 1 ? "Orvy is making the clip" : `Orvy is making ${job.ranks.length} clips`}</h1>
      <p className="run-progress-now" role="status">
        {step.name} · {percentShown(shown)}%
      </p>
      <span className="progress-line finding-line" aria-hidden="true">
        <span style={{ width: `${percentShown(shown)}%` }} />
      </span>
      <StepWords steps={steps} />
      <div className="keep-progress-strip" aria-hidden="true">
        {making.map((c, i) => (
          <span key={i} className="keep-strip-block is-kept" style={{ left: `${(c.startS / span) * 100}%`, width: `${Math.max(0.6, ((c.endS - c.startS) / span) * 100)}%` }} />
        ))}
      </div>
      <div className="dialog-buttons">
        <button type="button" className="button" onClick={onShowClips}>
          {job.ranks.length === 1 ? "Back to the clips" : "Show the clips as they're made"}
        </button>
        <StopButton />
      </div>
    </section>
  );
}

/** "<p>% watched · <remaining>" once the analysis rate can be told. */
function useWatchRate(job: ClipJob): string | null {
  const first = useRef<{ at: number; fraction: number } | null>(null);
  const analysing = job.stage === "analyse" && typeof job.fraction === "number";
  if (!analysing) return null;
  const fraction = job.fraction as number;
  const now = Date.now();
  if (!first.current) first.current = { at: now, fraction };
  const gained = fraction - first.current.fraction;
  const seconds = (now - first.current.at) / 1000;
  const watched = `${Math.floor(fraction * 100)}% watched`;
  if (gained < 0.02 || seconds < 2) return watched;
  const left = ((1 - fraction) * seconds) / gained;
  return `${watched} · about ${minutesSeconds(left)} left`;
}

/** The finding, small, above the list (with what `children` adds, such as Stop). */
export function FindingCard({ job, ghosts, children }: { job: ClipJob; ghosts: boolean; children?: ReactNode }) {
  const view = findingView(job);
  const elapsed = useElapsed(job.startedAt);
  const rate = useWatchRate(job);
  return (
    <div className="keep-card" role="status" aria-label="Finding clips">
      <strong>{view.steps.find((s) => s.state === "live")?.name ?? "Starting"}</strong>
      {rate && <span className="label">{rate}</span>}
      <span className="label">{minutesSeconds(elapsed)} so far.</span>
      {ghosts && (
        <span className="keep-ghosts" aria-hidden="true">
          <span />
          <span />
          <span />
        </span>
      )}
      {children}
    </div>
  );
}

/** The project's highlight run, small: its step and percent, the time left or taken, and Stop. */
export function RunCard({ tracker }: { tracker: RunTracker }) {
  const run = useRunState(tracker);
  const view = progressView(run.progress, run.elapsedS, run.firstStep ?? 0);
  const live = view.steps.find((s) => s.state === "live");
  const shown = useSmoothFraction(view.overall, 1);
  const left = remainingSentence(timeLeftText(view.remainingS));
  return (
    <div className="keep-card" role="status" aria-label="Making the highlight">
      <strong>Making the highlight</strong>
      <span>
        {live?.name === "Making the highlight" ? "" : `${live?.name ?? "Starting"} · `}
        {percentShown(shown)}%
      </span>
      <span className="label">{left ?? `${minutesSeconds(run.elapsedS)} so far.`}</span>
      <span className="progress-line keep-card-line" aria-hidden="true">
        <span style={{ width: `${percentShown(shown)}%` }} />
      </span>
      {run.running && <StopButton stop={() => tracker.cancel()} />}
    </div>
  );
}

/** The making, small, above the list. */
export function SavingCard({ job }: { job: ClipJob }) {
  const step = savingStep(job, true);
  const elapsed = useElapsed(job.startedAt);
  const fraction = typeof job.fraction === "number" ? Math.min(1, Math.max(0, job.fraction)) : 0;
  return (
    <div className="keep-card" role="status" aria-label="Saving clips">
      <strong>{step.name}</strong>
      <span className="label">{minutesSeconds(elapsed)}</span>
      {job.ranks.length > 1 && (
        <span className="progress-line keep-card-line" aria-hidden="true">
          <span style={{ width: `${percentShown(fraction)}%` }} />
        </span>
      )}
      <StopButton label="Cancel" />
    </div>
  );
}

/** "About 2 minutes left.", "Nearly done."; nothing while the time cannot be told. */
export function remainingSentence(text: string | null): string | null {
  return text ? `${text.charAt(0).toUpperCase()}${text.slice(1)}.` : null;
}

/** The line under the highlight run's strip. */
export const runStripNote = (likely: number): string => (likely > 0 ? `Choosing from ${likely} likely moments` : "Orvy is making the highlight");

/**
 * The project's highlight run, on Keep while there are no clips: its steps
 * (stills only when asked for), a percent that moves smoothly, the time
 * left, the moments Orvy is choosing from along the video, and Stop. Once
 * the cut is written the run's own ready face takes over.
 */
export function HighlightRunFace({ tracker, durationS, withStills }: { tracker: RunTracker; durationS: number; withStills: boolean }) {
  const run = useRunState(tracker);
  const view = progressView(run.progress, run.elapsedS, run.firstStep ?? 0);
  const steps = withStills ? view.steps : view.steps.filter((s) => s.name !== "Pulling stills");
  const live = view.steps.find((s) => s.state === "live");
  const shown = useSmoothFraction(view.overall, 1);
  const left = remainingSentence(timeLeftText(view.remainingS));
  const likely = run.maybe;
  const span = durationS > 0 ? durationS : Math.max(1, ...likely.map((m) => m.endS));
  if (run.cutReady && run.outputs.cut) return <RunProgress tracker={tracker} />;
  return (
    <section className="run-progress keep-progress" aria-label="Making the highlight">
      <h1 className="display-md">Making the highlight</h1>
      <p className="run-progress-now" role="status">
        {live?.name ?? "Starting"} · {percentShown(shown)}%
      </p>
      <span className="progress-line finding-line" aria-hidden="true">
        <span style={{ width: `${percentShown(shown)}%` }} />
      </span>
      <StepWords steps={steps} />
      {left && <p className="label">{left}</p>}
      <div className="keep-progress-strip" aria-hidden="true">
        {likely.map((m, i) => (
          <span key={i} className="keep-strip-hint" style={{ left: `${(m.startS / span) * 100}%`, width: `${Math.max(0.6, ((m.endS - m.startS) / span) * 100)}%` }} />
        ))}
      </div>
      <p className="label keep-progress-note">{runStripNote(likely.length)}</p>
      {run.running && run.sinceProgressS >= 60 && <p className="run-quiet">Nothing new for {minutesSeconds(run.sinceProgressS)} — normal on a long file.</p>}
      {run.running && (
        <div className="dialog-buttons">
          <StopButton stop={() => tracker.cancel()} />
        </div>
      )}
    </section>
  );
}
