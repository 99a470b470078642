// The Highlight and Stills faces of Keep for one project: reads the run,
// holds the cut's look and its making again (the recut), and shows what
// stands in for them while there is no run yet or the run failed.

import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { AlarmLine } from "../../../components/AlarmLine";
import { fileName } from "../../../lib/texts";
import { withoutExtension } from "../../../lib/names";
import { useRunState, type RunTracker } from "../../../stores/runTracker";
import { cancelClipJob, useClipJob, type ClipJob } from "../../../stores/clipJob";
import { useMediaReady, usePreviewFailure } from "../../../stores/media";
import { currentKitForCommands, projectRunKit, setCurrentProject, useClipLook } from "../../../stores/look";
import { cutsOf, fitLength, patchProjectAnswers, projectAnswers, runCuts } from "../../../stores/project";
import type { Settings, Timeline } from "../../../api/answers";
import { brandFingerprint, highlightLook, lookChanged, type CutLook } from "./scenes";
import { useRunView } from "./useRunView";
import { showingHighlight, startRecut, useRecut } from "../../../stores/recut";
import { HighlightFace } from "./HighlightFace";
import { StillsFace } from "./StillsFace";
import { RecutNote } from "./RecutNote";
import { FindingCard, RunCard, StopButton } from "../clips/Progress";
import "./highlight.css";

type MadeLook = { look: CutLook; kit: string | null };

// For the life of the page: the look each project's highlight was last made
// with, and the look being changed on Keep.
const madeLooks = new Map<string, MadeLook>();
const editedLooks = new Map<string, CutLook>();

export type KeepRunProps = {
  part: "highlight" | "stills";
  fileHash: string;
  paths: string[];
  project: Timeline;
  chosenRun: number | null;
  durationS: number;
  /** The video's width ÷ height, when known. */
  sourceAspect: number | null;
  settings: Settings | null;
  tracker: RunTracker;
  /** The project has a clip list with clips. */
  hasClips: boolean;
  /** The made highlight file's own length, once read from it. */
  cutFileS?: number | null;
  switcher: ReactNode;
  onMade: () => void;
  onClips: () => void;
  onSetUp: () => void;
};

export function KeepRun(props: KeepRunProps) {
  const { fileHash, paths, project, settings, tracker } = props;
  const state = useRunState(tracker);
  const clipJob = useClipJob();
  const jobHere = state.job?.fileHash === fileHash;
  const runningHere = jobHere && state.running;
  const findingHere = clipJob?.running && clipJob.kind === "find" && clipJob.fileHash === fileHash ? clipJob : null;
  const recut = useRecut(fileHash);
  const recutting = !!recut?.running;
  const busy = state.running || !!state.busyJob || !!clipJob?.running;
  const refused = recutting || runningHere;

  // Made again while this face shows: on to Made.
  const onMade = useRef(props.onMade);
  onMade.current = props.onMade;
  useEffect(() => (props.part === "highlight" ? showingHighlight(fileHash, () => onMade.current()) : undefined), [props.part, fileHash]);

  const transcripts = useMemo(() => {
    const map = new Map<number, string | null>();
    for (const s of project.segments ?? []) if (typeof s.id === "number") map.set(s.id, typeof s.transcript === "string" ? s.transcript : null);
    return map;
  }, [project.segments]);
  const run = useRunView({
    fileHash,
    runId: props.chosenRun,
    transcripts,
    runSignal: `${jobHere ? state.job?.id : ""}:${runningHere}`,
    refused,
  });
  const media = useMediaReady(fileHash, paths, tracker, props.part === "highlight" && !!run.view?.runId);
  const previewError = usePreviewFailure(fileHash);

  // The look of the highlight, and the one it was made with.
  const answers = projectAnswers(fileHash, settings);
  const style = useClipLook();
  useEffect(() => setCurrentProject(fileHash), [fileHash]);
  const kitNow = brandFingerprint(style);
  const initial = highlightLook({
    stored: (answers?.cutLook as Partial<CutLook> | null | undefined) ?? null,
    cutShape: answers?.cutShape,
    captionsOn: settings?.advanced?.captions === true,
    styleCaptions: style.captions,
  });
  const made: MadeLook = madeLooks.get(fileHash) ?? { look: initial, kit: answers?.cutLookKit ?? null };
  const [look, setLookState] = useState<CutLook>(() => editedLooks.get(fileHash) ?? made.look);
  const setLook = useCallback(
    (next: CutLook) => {
      editedLooks.set(fileHash, next);
      setLookState(next);
    },
    [fileHash],
  );
  const changed = lookChanged(look, made.look, made.kit, kitNow);

  const make = async () => {
    const view = run.view;
    if (busy || recutting) return;
    run.setError(null);
    if (!view?.cutPath && answers && cutsOf(answers).length > 0) {
      const cuts = cutsOf(answers).map((c) => ({ ...c, cutLength: fitLength(c.cutLength, props.durationS) }));
      const name = withoutExtension(fileName(paths[0] ?? "")) || "Video";
      const kit = await projectRunKit(fileHash, settings);
      const aiOn = settings?.useApi === true && settings?.hasKey === true;
      await runCuts({ fileHash, paths, answers, aiOn, tracker, videoName: name, kit }, cuts, answers.stills);
      await run.reload();
      return;
    }
    if (!view?.runId) return;
    const made = await startRecut({
      fileHash,
      runId: view.runId,
      look: changed ? look : null,
      kit: currentKitForCommands(),
      tracker,
      onMadeFirst: () => {
        patchProjectAnswers(fileHash, { cutLook: look, cutLookKit: kitNow, cutShape: look.shape });
        madeLooks.set(fileHash, { look, kit: kitNow });
      },
    });
    if (!made) await run.reload();
  };

  const failedHere = jobHere && !state.running && !!state.error;
  const noRun = run.loaded && !run.view?.runId;
  const noStills = props.part === "stills" && run.loaded && (run.view?.stills?.length ?? 0) === 0;
  if (!run.loaded) return <section className="hl-highlight" aria-label={props.part === "stills" ? "Stills" : "Highlight"} aria-busy="true" />;
  if (noRun || noStills) {
    return (
      <WithoutRun
        part={props.part}
        running={runningHere ? tracker : null}
        finding={findingHere}
        failed={failedHere ? state.error : null}
        readError={run.view ? null : run.error}
        onRetry={() => void run.reload()}
        hasClips={props.hasClips}
        switcher={props.switcher}
        onDismiss={() => tracker.reset()}
        onClips={props.onClips}
        onSetUp={props.onSetUp}
      />
    );
  }
  const failure = (
    <>
      {failedHere && <RunFailed error={state.error!} onDismiss={() => tracker.reset()} />}
      <RecutNote fileHash={fileHash} onSeeMade={props.onMade} />
    </>
  );
  if (props.part === "stills")
    return (
      <StillsFace
        run={run}
        durationS={props.durationS}
        refused={refused}
        switcher={props.switcher}
        failure={failure}
        asked={answers?.stills ?? null}
        swapWaits={
          recutting
            ? "Orvy is making the highlight. Swap, Drop and Keep are ready the moment it is done."
            : busy
              ? "Orvy is busy. Swap is ready the moment it is done."
              : null
        }
        onSeeMade={props.onMade}
      />
    );
  return (
    <HighlightFace
      fileHash={fileHash}
      run={run}
      media={media}
      previewError={previewError}
      durationS={props.durationS}
      look={look}
      style={style}
      sourceAspect={props.sourceAspect}
      lookChanged={changed}
      heard={props.hasClips || [...transcripts.values()].some((t) => !!t && t.trim() !== "")}
      onLook={setLook}
      refused={refused}
      busy={busy && !recutting}
      recut={{ running: recutting, fraction: recut?.fraction ?? null }}
      onMake={() => void make()}
      onSeeMade={props.onMade}
      cutFileS={props.cutFileS ?? null}
      switcher={props.switcher}
      failure={failure}
    />
  );
}

/** A failed run of this file, over whatever Keep shows. */
function RunFailed({ error, onDismiss }: { error: string; onDismiss: () => void }) {
  return (
    <AlarmLine className="note-line" onDismiss={onDismiss}>
      The highlight could not be made. {error}
    </AlarmLine>
  );
}

function WithoutRun({
  part,
  running,
  finding,
  failed,
  readError,
  onRetry,
  hasClips,
  switcher,
  onDismiss,
  onClips,
  onSetUp,
}: {
  part: "highlight" | "stills";
  /** This file's run, while it runs. */
  running: RunTracker | null;
  /** This file's clips being found, which the highlight follows. */
  finding: ClipJob | null;
  failed: string | null;
  /** The run could not be read: what it is, not whether it was made, is unknown. */
  readError: string | null;
  onRetry: () => void;
  hasClips: boolean;
  switcher: ReactNode;
  onDismiss: () => void;
  onClips: () => void;
  onSetUp: () => void;
}) {
  const stills = part === "stills";
  let title: string;
  let text: string;
  if (running) {
    title = "Orvy is making it now.";
    text = stills ? "The stills will be here as soon as the highlight is made." : "Its scenes will be here in a moment, to change as you like.";
  } else if (failed) {
    title = "It didn't finish.";
    text = hasClips ? `${failed} Keep a clip and press Make on the clips to try again.` : `${failed} Go back to Set up to try again.`;
  } else {
    title = stills ? "The stills come with the highlight." : "Not made yet.";
    text =
      hasClips || finding
        ? stills
          ? "Orvy pulls them when it makes the highlight, as soon as the moments are found. Choose which stay here."
          : "Orvy makes it as soon as the moments are found. Change its scenes here."
        : "Set up says what to make. Once it is made, this is where you change it.";
  }
  return (
    <section className="hl-highlight" aria-label={stills ? "Stills" : "Highlight"}>
      <header className="hl-head">
        <h1 className="display-md">{stills ? "Stills" : "Highlight"}</h1>
        <div className="hl-head-actions">{switcher}</div>
      </header>
      {failed && <RunFailed error={failed} onDismiss={onDismiss} />}
      {readError && !running ? (
        <div className="hl-empty">
          <p className="is-alarm" role="alert">
            {readError}
          </p>
          <button type="button" className="button" onClick={onRetry}>
            Try again
          </button>
        </div>
      ) : (
        <div className="hl-empty">
          <h2 className="display-sm">{title}</h2>
          <p>{text}</p>
          {running ? (
            <RunCard tracker={running} />
          ) : finding ? (
            <FindingCard job={finding} ghosts={false}>
              <StopButton stop={cancelClipJob} />
            </FindingCard>
          ) : null}
          {!running &&
            (hasClips || finding ? (
              <button type="button" className="button" onClick={onClips}>
                Back to the clips
              </button>
            ) : (
              <button type="button" className="button" onClick={onSetUp}>
                Go to Set up
              </button>
            ))}
        </div>
      )}
    </section>
  );
}
