// One open project: its name in the top bar, the step bar, and the face that
// fills the main region (set up, the run's progress, made).

import { useEffect, useRef, useState } from "react";
import { api } from "../api/commands";
import { errorText, fileName } from "../lib/texts";
import { nameChange, nameFromFile } from "../lib/names";
import { stepTransition } from "../lib/motion";
import { NameEditor } from "../components/NameEditor";
import { useRunState, type RunTracker } from "../stores/runTracker";
import { useClipJob } from "../stores/clipJob";
import { madeOpened, markMadeOpened } from "../stores/project";
import type { Settings } from "../api/answers";
import { SetupView } from "../views/setup/Setup";
import { PostView } from "../views/post/Post";
import { cutPosted, onRecordChange, useQueue } from "../stores/postQueue";
import { MadeView } from "../views/made/Made";
import { RunProgress, RunFailure } from "../views/made/Progress";
import { ClipsFace } from "../views/keep/clips/ClipsFace";
import { KeepRun } from "../views/keep/highlight/KeepRun";
import { KeepSwitcher } from "../views/keep/highlight/KeepSwitcher";
import { keepChoices, shownPart, type KeepPart } from "../views/keep/highlight/switcher";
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
        <NameEditor value={shown} label="Project name" onSave={save} onCancel={() => setEditing(false)} />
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
function useProjectSteps(nav: Navigation, tracker: RunTracker): Step[] {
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

export function Workspace({
  nav,
  tracker,
  settings,
  onSettingsChange,
}: {
  nav: Navigation;
  tracker: RunTracker;
  settings: Settings | null;
  onSettingsChange: (settings: Settings) => void;
}) {
  const run = useRunState(tracker);
  const project = nav.project!;
  const hash = project.fileHash;
  const madeOpen = useProjectSteps(nav, tracker).find((s) => s.key === "made")?.enabled === true;
  const clipJob = useClipJob();
  const findingHere = !!clipJob?.running && clipJob.kind === "find" && clipJob.fileHash === hash;
  const top = useRef<HTMLDivElement>(null);
  const seenResult = useRef<number | null>(run.job?.fileHash === hash && run.result ? run.job.id : null);
  const jobHere = run.job?.fileHash === hash;
  const runningHere = jobHere && run.running;
  const failedHere = jobHere && !run.running && !!run.error;
  const paths = nav.members?.length ? nav.members.map((m) => m.path) : [nav.info?.path || project.sourceFile].filter(Boolean);
  const entry = nav.library.find((e) => e.fileHash === hash) ?? null;
  // Clips are the Keep step's business when the set-up asked for them, or
  // when the video has some (or is having some found) without a set-up.
  const choices = storedChoices(hash);
  const clipsWanted = choices ? choices.make !== "cut" : findingHere || nav.counts.found > 0;
  const [keepPart, setKeepPart] = useState<Exclude<KeepPart, "clips">>("highlight");
  const keepOffers = keepChoices({
    found: nav.counts.found,
    kept: nav.counts.kept,
    clipsWanted,
    finding: findingHere,
    hasRun: project.runId !== null && project.runId !== undefined,
    choicesMakeCut: choices ? choices.make !== "clips" : false,
    cutLength: typeof choices?.cutLength === "string" ? choices.cutLength : null,
    stillCount: entry?.stillCount ?? 0,
    choicesStills: typeof choices?.stills === "number" ? choices.stills : 0,
    runningHere,
  });
  const keepShown = shownPart(keepOffers, nav.face === "timeline" ? keepPart : "clips");
  const toKeep = (part: KeepPart) =>
    stepTransition(() => {
      if (part !== "clips") setKeepPart(part);
      nav.setKeepFace(part === "clips" ? "clips" : "timeline");
      nav.setFace(part === "clips" ? "clips" : "timeline");
    });
  const switcher = <KeepSwitcher choices={keepOffers} value={keepShown} onChange={toKeep} />;

  // A run of this file that finished: read the project again.
  useEffect(() => {
    if (!jobHere || !run.result || run.job!.id === seenResult.current) return;
    seenResult.current = run.job!.id;
    void nav.reloadProject();
    void nav.refreshCounts(hash);
  }, [jobHere, run.result, run.job, hash, nav]);

  useEffect(() => {
    if (nav.face === "results") markMadeOpened(hash);
    if ((nav.face === "results" || nav.face === "clips") && !runningHere && !failedHere) tracker.markSeen(hash);
    void nav.refreshCounts(hash);
    top.current?.closest(".place")?.scrollTo({ top: 0 });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [nav.face, hash]);

  // A clip marked posted (or not) changes the project's counts.
  useEffect(() => onRecordChange((c) => void ("fileHash" in c && c.fileHash === hash && nav.refreshCounts(hash))), [hash, nav]);

  useEffect(() => {
    if (!runningHere) top.current?.closest(".place")?.scrollTo({ top: 0 });
  }, [runningHere]);

  // Every new clip list of this file counts again what it holds.
  useEffect(() => {
    const changed = (event: Event) => {
      if ((event as CustomEvent).detail?.fileHash === hash) void nav.refreshCounts(hash);
    };
    window.addEventListener("orvy:clips-changed", changed);
    return () => window.removeEventListener("orvy:clips-changed", changed);
  }, [hash, nav]);

  const face = nav.face;
  let body;
  if (face === "setup") {
    body = (
      <SetupView
        fileHash={hash}
        paths={paths}
        info={nav.info}
        durationS={project.durationS || nav.info?.durationS || 0}
        entry={entry}
        members={nav.members?.length ?? 1}
        hasCut={hasSelectedRun(project)}
        settings={settings}
        tracker={tracker}
        onSettingsChange={onSettingsChange}
        onStarted={() => stepTransition(() => nav.setFace("clips"))}
      />
    );
  } else if (face === "results" || face === "clips" || face === "timeline") {
    if (face === "clips" && clipsWanted && keepShown === "clips")
      body = (
        <>
          {keepOffers.length > 1 && <div className="keep-switcher-bar">{switcher}</div>}
          <ClipsFace
            fileHash={hash}
            paths={paths}
            tracker={tracker}
            settings={settings}
            durationS={project.durationS || nav.info?.durationS || 0}
            videoName={entry?.name || null}
            hasCut={hasSelectedRun(project)}
            onMade={() => stepTransition(() => nav.setFace("results"))}
            onSetUp={() => stepTransition(() => nav.setFace("setup"))}
          />
        </>
      );
    else if (runningHere && !run.error) body = <RunProgress tracker={tracker} />;
    else if (failedHere)
      body = (
        <RunFailure
          tracker={tracker}
          onBack={() => (tracker.reset(), nav.setFace("timeline"))}
          onRetry={() => (tracker.reset(), nav.setFace("setup"))}
        />
      );
    else if (face === "results")
      body = (
        <MadeView
          fileHash={hash}
          tracker={tracker}
          hasCut={project.runId !== null && project.runId !== undefined}
          chosenRun={nav.chosenRun}
          sourceName={fileName(project.sourceFile || nav.info?.path || "")}
          onSetUp={() => nav.setFace("setup")}
          onRefresh={() => void nav.reloadProject()}
          onPost={() => stepTransition(() => nav.setFace("publish"))}
          onKeep={() => toKeep("highlight")}
        />
      );
    else if (keepShown !== "clips")
      body = (
        <KeepRun
          key={`${hash}:${keepShown}`}
          part={keepShown}
          fileHash={hash}
          paths={paths}
          project={project}
          chosenRun={nav.chosenRun}
          durationS={project.durationS || nav.info?.durationS || 0}
          sourceAspect={nav.info?.displayWidth && nav.info.displayHeight ? nav.info.displayWidth / nav.info.displayHeight : null}
          settings={settings}
          tracker={tracker}
          hasClips={nav.counts.found > 0}
          switcher={switcher}
          onMade={() => stepTransition(() => nav.setFace("results"))}
          onClips={() => toKeep("clips")}
          onSetUp={() => nav.setFace("setup")}
        />
      );
    else
      body = (
        <div className="keep-waiting">
          {switcher}
          <h2 className="display-sm">{hasSelectedRun(project) ? "The highlight is made" : "Nothing to keep yet"}</h2>
          {hasSelectedRun(project) && madeOpen ? (
            <button type="button" className="button is-primary" onClick={() => stepTransition(() => nav.setFace("results"))}>
              See what was made
            </button>
          ) : hasSelectedRun(project) ? (
            <p>It shows on Made once you have kept the clips you want.</p>
          ) : (
            <button type="button" className="button" onClick={() => nav.setFace("setup")}>
              Go to Set up
            </button>
          )}
        </div>
      );
  } else if (face === "publish") {
    body = (
      <PostView
        key={hash}
        fileHash={hash}
        paths={paths}
        tracker={tracker}
        onClips={() => stepTransition(() => (nav.setKeepFace("clips"), nav.setFace("clips")))}
        onHighlight={hasSelectedRun(project) || storedChoices(hash)?.make !== "clips" ? () => stepTransition(() => nav.setFace("timeline")) : undefined}
      />
    );
  } else {
    body = null;
  }
  return (
    <div className="workspace" ref={top} data-face={face}>
      {body}
    </div>
  );
}
