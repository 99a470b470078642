// One open project: the face that fills the main region (set up, keep, the
// run's progress, made, post). Each face's code loads when it first opens.

import { useEffect, useRef, useState } from "react";
import { fileName } from "../lib/texts";
import { stepTransition } from "../lib/motion";
import { useRunState, type RunTracker } from "../stores/runTracker";
import { useClipJob } from "../stores/clipJob";
import { markMadeOpened } from "../stores/project";
import { setCurrentProject } from "../stores/look";
import { useProjectCut } from "../stores/projectCut";
import { tooShortForClipsText } from "../lib/clipRoom";
import type { Settings } from "../api/answers";
import { onRecordChange } from "../stores/postQueue";
import { KeepSwitcher } from "../views/keep/highlight/KeepSwitcher";
import { keepChoices, shownPart, type KeepPart } from "../views/keep/highlight/switcher";
import { hasSelectedRun, probeEntry, storedChoices, type Navigation } from "./navigation";
import { pickVideos } from "../api/pickers";
import { errorText } from "../lib/texts";
import { mergeEntries, type ReelEntry } from "../views/arrange/reel";
import { onOpen } from "../components/LoadOnOpen";
import { useProjectSteps } from "./StepBar";

export { projectSteps, projectName, ProjectTitle, StepBar, type Step } from "./StepBar";

const SetupView = onOpen(() => import("../views/setup/Setup").then((m) => m.SetupView), "face");
const ClipsFace = onOpen(() => import("../views/keep/clips/ClipsFace").then((m) => m.ClipsFace), "face");
const KeepRun = onOpen(() => import("../views/keep/highlight/KeepRun").then((m) => m.KeepRun), "face");
const MadeView = onOpen(() => import("../views/made/Made").then((m) => m.MadeView), "face");
const RunProgress = onOpen(() => import("../views/made/Progress").then((m) => m.RunProgress), "face");
const HighlightRunFace = onOpen(() => import("../views/keep/clips/Progress").then((m) => m.HighlightRunFace), "face");
const Arrange = onOpen(() => import("../views/arrange/Arrange").then((m) => m.Arrange), "face");
const RunFailure = onOpen(() => import("../views/made/Progress").then((m) => m.RunFailure), "face");
const PostView = onOpen(() => import("../views/post/Post").then((m) => m.PostView), "face");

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
  // A reel's order being changed in Set up: the order shown, kept apart from
  // the open reel's until "Use this order" opens the reel in it.
  const [reorder, setReorder] = useState<{ list: ReelEntry[]; refused: string[]; reading: boolean; error: string | null } | null>(null);
  const addToReorder = async () => {
    let picked: string[];
    try {
      picked = await pickVideos();
    } catch (failure) {
      setReorder((r) => r && { ...r, error: errorText(failure) });
      return;
    }
    if (picked.length === 0) return;
    setReorder((r) => r && { ...r, reading: true, error: null });
    const read = (await Promise.all(picked.map(probeEntry))).filter((e): e is ReelEntry => e !== null);
    setReorder((r) => {
      if (!r) return r;
      const merged = mergeEntries(r.list, read);
      return { list: merged.list, refused: merged.refused, reading: false, error: null };
    });
  };

  // Leaving the project leaves its kit and own look behind: a place outside
  // it (Settings' Brand page) shows and changes the main look.
  useEffect(() => () => setCurrentProject(null), []);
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
  const hasRun = project.runId !== null && project.runId !== undefined;
  // Read again when a run of this file starts or ends and when another face
  // opens (a highlight made again goes to Made).
  const cutFile = useProjectCut(hash, nav.chosenRun, hasRun, `${nav.face}:${jobHere ? run.job?.id : ""}:${runningHere}`);
  const tooShortForClips = tooShortForClipsText(project.durationS || nav.info?.durationS) !== null;
  const keepOffers = keepChoices({
    found: nav.counts.found,
    kept: nav.counts.kept,
    tooShortForClips,
    clipsWanted,
    finding: findingHere,
    hasRun,
    choicesMakeCut: choices ? choices.make !== "clips" : false,
    cutFileS: cutFile.lengthS,
    cutMissing: cutFile.missing,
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

  // A finding or saving of this project's clips that ended counts them again for the step bar.
  const { refreshCounts } = nav;
  const clipJobEnded = clipJob?.fileHash === hash && !clipJob.running ? clipJob.finishedAt : null;
  useEffect(() => {
    if (clipJobEnded !== null) void refreshCounts(hash);
  }, [clipJobEnded, hash, refreshCounts]);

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
    body = reorder ? (
      <Arrange
        inline
        list={reorder.list}
        busy={reorder.reading}
        refused={reorder.refused}
        addError={reorder.error}
        onChange={(list) => setReorder((r) => r && { ...r, list })}
        onAdd={() => void addToReorder()}
        onOpen={() => {
          const same = reorder.list.map((m) => m.fileHash).join() === (nav.members ?? []).map((m) => m.fileHash).join();
          setReorder(null);
          // A new order is another reel: it opens under its own identity.
          if (!same) void nav.openReel(reorder.list);
        }}
        onCancel={() => setReorder(null)}
      />
    ) : (
      <SetupView
        onRearrange={(nav.members?.length ?? 0) > 1 ? () => setReorder({ list: nav.members ?? [], refused: [], reading: false, error: null }) : undefined}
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
  } else if (face === "results") {
    if (runningHere && !run.error) body = <RunProgress tracker={tracker} />;
    else if (failedHere)
      body = (
        <RunFailure
          tracker={tracker}
          onBack={() => (tracker.reset(), nav.setFace("timeline"))}
          onRetry={() => (tracker.reset(), nav.setFace("setup"))}
        />
      );
    else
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
  } else if (face === "clips" || face === "timeline") {
    // While this file's run runs and no clip exists, Keep shows the run
    // itself; a video too short for clips keeps saying why it has none.
    const makingWithoutClips = runningHere && !run.error && nav.counts.found === 0;
    if (keepShown === "clips" && clipsWanted && !(makingWithoutClips && !tooShortForClips))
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
    else if (makingWithoutClips)
      body = <HighlightRunFace tracker={tracker} durationS={project.durationS || nav.info?.durationS || 0} withStills={(storedChoices(hash)?.stills ?? 0) > 0} />;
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
          cutFileS={cutFile.lengthS}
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
