// The open project's part of the top bar: its name, and the step bar with
// what each step offers. It stays with the shell, while the faces themselves
// load when first opened.

import { useEffect, useState } from "react";
import { api } from "../api/commands";
import { errorText, fileName } from "../lib/texts";
import { nameChange, nameFromFile } from "../lib/names";
import { stepTransition } from "../lib/motion";
import { NameEditor } from "../components/NameEditor";
import { useRunState, type RunTracker } from "../stores/runTracker";
import { useClipJob } from "../stores/clipJob";
import { madeOpened } from "../stores/project";
import { cutPosted, useQueue } from "../stores/postQueue";
import { hasSelectedRun, storedChoices, type Counts, type Face, type Navigation } from "./navigation";
import "./workspace.css";

export type Step = { key: "setup" | "keep" | "made" | "post"; label: string; enabled: boolean; done: boolean };

/** The steps of an open project, with whether each can be chosen and is done. */
export function projectSteps(args: {
  hash: string;
  choices: Record<string, any> | null;
  counts: Counts;
  hasRun: boolean;
  highlightMade: boolean;
  chosenRun: number | null;
  jobHere: boolean;
  jobRunningOrFailed: boolean;
  finding: boolean;
  face: Face;
  /** The shown cut's post record has a posted entry. */
  cutPosted?: boolean;
}): Step[] {
  const { choices, counts, highlightMade } = args;
  const clipsWanted = choices ? choices.make !== "cut" : counts.found > 0;
  const runShown = args.chosenRun !== null || (args.jobHere && args.jobRunningOrFailed) || highlightMade;
  // A made highlight with no clips found or being found waits for nothing in
  // Keep, so Made shows it at once.
  const nothingToKeep = highlightMade && counts.found === 0 && !args.finding;
  const madeVisible =
    counts.made > 0 ||
    counts.kept > 0 ||
    !(clipsWanted || counts.found > 0) ||
    nothingToKeep ||
    args.face === "results" ||
    madeOpened(args.hash);
  const steps: Step[] = [
    { key: "setup", label: "Set up", enabled: true, done: true },
    {
      key: "keep",
      label: "Keep",
      enabled: !!choices || counts.found > 0 || args.finding || runShown || args.hasRun,
      done: counts.kept > 0 || counts.made > 0 || highlightMade,
    },
    {
      key: "made",
      label: "Made",
      enabled: (runShown || counts.made > 0) && madeVisible,
      done: (counts.made > 0 || highlightMade) && madeVisible,
    },
  ];
  if (clipsWanted || counts.found > 0 || args.hasRun)
    steps.push({
      key: "post",
      label: "Post",
      enabled: (counts.made > 0 || highlightMade) && madeVisible,
      done: counts.posted > 0 || args.cutPosted === true,
    });
  return steps;
}

const currentStep = (face: Face) => (face === "setup" ? "setup" : face === "results" ? "made" : face === "publish" ? "post" : "keep");

/** The name shown for an open project. */
export function projectName(nav: Navigation): string {
  const hash = nav.project?.fileHash ?? "";
  const entry = nav.library.find((e) => e.fileHash === hash);
  const file = entry?.fileName || fileName(nav.project?.sourceFile ?? "");
  const name = entry?.name || nav.renamed[hash] || nav.info?.name || file || "This video";
  return file && name === file ? nameFromFile(name, file) : name;
}

export function ProjectTitle({ nav, onDismiss }: { nav: Navigation; onDismiss: () => void }) {
  const [editing, setEditing] = useState(false);
  const [note, setNote] = useState<string | null>(null);
  const hash = nav.project?.fileHash ?? "";
  const entry = nav.library.find((e) => e.fileHash === hash);
  const file = entry?.fileName || fileName(nav.project?.sourceFile ?? "");
  const shown = projectName(nav);
  const current = entry?.name || nav.renamed[hash] || file;
  useEffect(() => {
    if (!note) return;
    const timer = setTimeout(() => setNote(null), 8000);
    return () => clearTimeout(timer);
  }, [note]);
  const save = async (text: string) => {
    setEditing(false);
    const next = nameChange(text, current, file);
    if (next === null) return;
    try {
      const answer = await api.renameProject(hash, next);
      nav.setRenamed((r) => ({ ...r, [hash]: answer?.name ?? next }));
      void nav.loadLibrary();
      if (answer?.moved) nav.setRemount((n) => n + 1);
      setNote(answer?.note ?? null);
    } catch (failure) {
      setNote(`Orvy couldn't rename it. (${errorText(failure)})`);
    }
  };
  return (
    <div className="project-title">
      {editing ? (
        <>
          {/* The name keeps its room while the field lies over it, so the steps beside it stay put. */}
          <span className="project-title-name is-holding" aria-hidden="true">
            {shown}
          </span>
          <NameEditor value={shown} label="Project name" onSave={save} onCancel={() => setEditing(false)} />
        </>
      ) : (
        <button type="button" className="project-title-name" title="Rename" onClick={() => (onDismiss(), setEditing(true))}>
          {shown}
        </button>
      )}
      {note && <span className="project-title-note label">{note}</span>}
    </div>
  );
}

/** The steps of the open project as the step bar shows them. */
export function useProjectSteps(nav: Navigation, tracker: RunTracker): Step[] {
  const run = useRunState(tracker);
  const job = useClipJob();
  useQueue(); // a post marked by the queue may finish the Post step
  const hash = nav.project?.fileHash ?? "";
  return projectSteps({
    hash,
    choices: storedChoices(hash),
    counts: nav.counts,
    hasRun: nav.project?.runId !== null && nav.project?.runId !== undefined,
    highlightMade: hasSelectedRun(nav.project),
    chosenRun: nav.chosenRun,
    jobHere: run.job?.fileHash === hash,
    jobRunningOrFailed: run.running || !!run.error,
    finding: !!job?.running && job.kind === "find" && job.fileHash === hash,
    face: nav.face,
    cutPosted: nav.project?.runId !== null && nav.project?.runId !== undefined && cutPosted(nav.project.runId),
  });
}

export function StepBar({ nav, tracker, onDismiss }: { nav: Navigation; tracker: RunTracker; onDismiss: () => void }) {
  const steps = useProjectSteps(nav, tracker);
  const current = currentStep(nav.face);
  const choose = (key: Step["key"]) => {
    onDismiss();
    stepTransition(() => {
      nav.setArranging(false);
      nav.setFace(key === "setup" ? "setup" : key === "made" ? "results" : key === "post" ? "publish" : nav.keepFace);
    });
  };
  return (
    <nav className="step-bar" aria-label="Steps">
      {steps.map((s, i) => (
        <button
          key={s.key}
          type="button"
          className={`step${s.done ? " is-done" : ""}`}
          aria-current={current === s.key ? "step" : undefined}
          disabled={!s.enabled}
          onClick={() => s.enabled && current !== s.key && choose(s.key)}
        >
          <span className="step-number">{i + 1}</span> {s.label}
        </button>
      ))}
    </nav>
  );
}
