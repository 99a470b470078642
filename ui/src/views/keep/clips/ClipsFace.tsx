// The Keep step's clips: found clips one at a time, kept or dropped (K, X,
// Ctrl+Z, arrows), the whole video with every clip on it, and the make button
// that turns the kept ones into finished clips, with the highlight and stills
// of the set-up when they are still to make. While clips are found or made
// the same place shows how far that has come.

import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { AlarmLine } from "../../../components/AlarmLine";
import { api } from "../../../api/commands";
import type { Settings } from "../../../api/answers";
import { errorText, fileName } from "../../../lib/texts";
import { withoutExtension } from "../../../lib/names";
import { isTyping, keysHeld, undoLabel, useShortcuts } from "../../../lib/keys";
import { useRunState, type RunTracker } from "../../../stores/runTracker";
import { useMediaReady } from "../../../stores/media";
import {
  calmVideoText,
  clearClipJobAdded,
  clearClipJobError,
  clipCountText,
  noNewClipsText,
  readClipJob,
  saveClipsJob,
  useClipJob,
} from "../../../stores/clipJob";
import {
  answerDefaults,
  cutsOf,
  patchProjectAnswers,
  premakeRun,
  projectAnswers,
  runCuts,
  subscribeProjectAnswers,
  type Answers,
} from "../../../stores/project";
import { currentKitForCommands, projectRunKit, setCurrentProject, useClipLook } from "../../../stores/look";
import { firstCutWanted, startFirstCut } from "../../../stores/firstCut";
import {
  clipKey,
  clipTitle,
  clipsHeading,
  cutWanted,
  decide,
  decisionLine,
  decisionOf,
  hookTime,
  makeAheadWanted,
  makeButton,
  nextSelection,
  orderClips,
  pickerNote,
  premakeInputs,
  premakeRanks,
  readDropped,
  saveState,
  scoreBadge,
  useClips,
  writeDropped,
  type ClipItem,
  type Decision,
  type Order,
} from "../../../stores/clips";
import { onOpen } from "../../../components/LoadOnOpen";
import type { EditorClip } from "../editor/editing";
import { Carousel } from "./Carousel";
import { FindingCard, FindingFace, RunCard, SavingCard, SavingFace, StopButton } from "./Progress";
import { RecutNote } from "../highlight/RecutNote";
import { picturesRenewed } from "../../../components/Picture";
import { MakeSheet, type MakeChoice } from "./MakeSheet";
import { WholeVideo } from "./WholeVideo";
import { tooShortForClipsText } from "../../../lib/clipRoom";
import "./clips.css";

// The clip editor opens on demand: its code comes with its first opening.
const ClipEditor = onOpen(() => import("../editor/ClipEditor").then((m) => m.ClipEditor), "face");

export type ClipsFaceProps = {
  fileHash: string;
  paths: string[];
  tracker: RunTracker;
  settings: Settings | null;
  durationS: number;
  videoName: string | null;
  /** The project has a highlight made already. */
  hasCut: boolean;
  onMade: () => void;
  onSetUp: () => void;
};

// The previews asked for each key (a video, or "<hash>:gone" after a poster
// failed to load), for the life of the page: tries so far, -1 while asking, 3
// once made. Leaving Keep and coming back does not ask again.
const previewTries = new Map<string, number>();

/** Forgets the previews asked for; for tests. */
export const forgetPreviewTries = () => previewTries.clear();

// Cleared temporary files took the posters along: they are asked for again.
window.addEventListener("orvy:cache-cleared", forgetPreviewTries);

/** The project's stored answers, read again whenever they change. */
function useChoices(fileHash: string, settings: Settings | null): Answers | null {
  const [version, setVersion] = useState(0);
  useEffect(() => subscribeProjectAnswers((hash) => hash === fileHash && setVersion((v) => v + 1)), [fileHash]);
  // eslint-disable-next-line react-hooks/exhaustive-deps
  return useMemo(() => projectAnswers(fileHash, settings), [fileHash, settings, version]);
}

// Making ahead waits this long for the inputs to settle, and after a failure this long again.
const PREMAKE_SETTLE_MS = 4000;
const PREMAKE_RETRY_MS = 45000;

export function ClipsFace(props: ClipsFaceProps) {
  const { fileHash, paths, tracker, settings } = props;
  const run = useRunState(tracker);
  const job = useClipJob();
  const jobHere = job?.fileHash === fileHash ? job : null;
  const finding = !!jobHere?.running && jobHere.kind === "find";
  const saving = !!jobHere?.running && jobHere.kind === "save";
  const busy = run.running || !!run.preparing || !!run.busyJob || !!job?.running;
  const highlightBusy = run.running && run.job?.fileHash === fileHash;
  const runFailed = run.job?.fileHash === fileHash && !run.running && !!run.error;
  const media = useMediaReady(fileHash, paths, tracker);
  const store = useClips(fileHash, () => !(readClipJob()?.running && readClipJob()?.kind === "save"));
  const { list } = store;
  const clips = useMemo(() => list?.clips ?? [], [list]);
  const choices = useChoices(fileHash, settings);
  useEffect(() => setCurrentProject(fileHash), [fileHash]);
  const lookBase = useClipLook();
  const format = choices?.shape || String(lookBase.format || "9:16");
  const captions = choices?.captions || String(lookBase.captions || "bold");
  const style = useMemo(() => ({ ...lookBase, format, captions }), [lookBase, format, captions]);
  const aiOn = settings?.useApi === true && settings?.hasKey === true;
  const videoName = props.videoName || (list?.sources?.[0] ? withoutExtension(fileName(list.sources[0])) : "") || "Video";

  const [dropped, setDroppedState] = useState<Set<string>>(() => readDropped(fileHash));
  useEffect(() => setDroppedState(readDropped(fileHash)), [fileHash]);
  const setDropped = useCallback(
    (next: Set<string>) => {
      writeDropped(fileHash, next);
      setDroppedState(next);
    },
    [fileHash],
  );
  const [order, setOrder] = useState<Order>("best");
  const [currentKey, setCurrentKey] = useState<string | null>(null);
  const [sheet, setSheet] = useState<{ resave: boolean; ranks: number[] } | null>(null);
  const [showList, setShowList] = useState(false);
  const [waitingSteps, setWaitingSteps] = useState<string[]>([]);
  const [revealError, setRevealError] = useState<string | null>(null);
  const [editor, setEditor] = useState<"side" | "page" | null>(null);

  const ordered = useMemo(() => orderClips(clips, order), [clips, order]);
  const keys = ordered.map(clipKey);
  const decisions = ordered.map((c) => decisionOf(c, dropped));
  let at = currentKey === null ? 0 : keys.indexOf(currentKey);
  if (at < 0) at = 0;
  const current = ordered[at] ?? null;
  const states = clips.map((c, i) => saveState(c, i + 1, job, fileHash));
  const listed = clips.map((clip, i) => ({ clip, decision: decisionOf(clip, dropped), state: states[i] }));
  const keptCount = listed.filter((c) => c.decision === "kept").length;
  const currentState = current ? states[clips.indexOf(current)] : "unsaved";

  // A new finding shows its progress again; a finished job reloads the list.
  const jobMark = `${jobHere?.kind}:${jobHere?.startedAt}:${jobHere?.running}:${jobHere?.savedStartS.length}`;
  useEffect(() => {
    if (!jobHere) return;
    if (jobHere.running && jobHere.savedStartS.length === 0) setShowList(false);
    if (!jobHere.running || jobHere.savedStartS.length > 0) void store.reload();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [jobMark]);

  // ---- keep, drop, undo ----
  const applyDecision = async (action: "keep" | "drop", index: number) => {
    const clip = ordered[index];
    if (!clip || saving) return;
    const before = decisionOf(clip, dropped);
    const after = decide(action, before);
    if (after === before) return;
    const key = clipKey(clip);
    const previous = new Set(dropped);
    const next = new Set(dropped);
    if (after === "dropped") next.add(key);
    else next.delete(key);
    setDropped(next);
    const nextDecisions = new Map(keys.map((k, i) => [k, k === key ? after : decisions[i]] as [string, Decision]));
    setCurrentKey(keys[nextSelection(keys, index, nextDecisions)]);
    const keptNow = after === "kept";
    if ((before === "kept") !== keptNow) {
      await store.edit(clip, { kept: keptNow }, () => setDropped(previous));
    } else {
      store.record({ label: action, key, run: async () => setDropped(previous) });
    }
  };

  // A new finding closes an open full editor.
  const madeAt = list?.madeAt ?? null;
  const seenMadeAt = useRef(madeAt);
  useEffect(() => {
    if (seenMadeAt.current === madeAt) return;
    seenMadeAt.current = madeAt;
    setEditor((e) => (e === "page" ? null : e));
  }, [madeAt]);

  const editOpen = editor === "page";
  useShortcuts(
    "keep-clips",
    ordered.length > 0 && !editOpen
      ? [
          { key: "k", does: "keep the clip", run: () => void applyDecision("keep", at) },
          { key: "x", does: "drop the clip", run: () => void applyDecision("drop", at) },
          { key: "arrowright", does: "next clip", run: () => at < keys.length - 1 && setCurrentKey(keys[at + 1]) },
          { key: "arrowleft", does: "previous clip", run: () => at > 0 && setCurrentKey(keys[at - 1]) },
          { key: "e", does: "edit the clip", run: () => setEditor("side") },
        ]
      : [],
  );

  // An undo goes back to the clip it changed.
  const undo = async () => {
    const key = await store.undo();
    if (key !== null) setCurrentKey(key);
  };
  const undoRef = useRef(undo);
  undoRef.current = undo;
  useEffect(() => {
    const press = (event: KeyboardEvent) => {
      if (!(event.ctrlKey || event.metaKey) || event.shiftKey || event.altKey || event.key.toLowerCase() !== "z") return;
      if (isTyping(event.target) || keysHeld()) return;
      event.preventDefault();
      void undoRef.current();
    };
    window.addEventListener("keydown", press);
    return () => window.removeEventListener("keydown", press);
  }, []);

  // ---- making ----
  const sourceOk = paths.length > 0;
  const button = makeButton({ clips: listed, choices, saving, busy, highlightBusy, sourceMissing: !sourceOk });

  const make = async (ranks: number[], choice: MakeChoice) => {
    if (busy || !sourceOk) return;
    setSheet(null);
    if (choices) patchProjectAnswers(fileHash, { shape: format, captions });
    const answers = choices ?? answerDefaults(settings);
    const cuts = cutsOf(answers).filter((c) => choice.cuts.includes(c.id));
    const stills = choice.stills ? answers.stills || 12 : 0;
    setWaitingSteps([...cuts.map((c, i) => `Making ${(c.name.trim() || (i === 0 ? "Highlight" : "Another highlight")).toLowerCase()}`), ...(stills > 0 ? ["Pulling stills"] : [])]);
    if (choice.clips && ranks.length > 0) {
      await saveClipsJob(paths, fileHash, ranks, (t) => tracker.setBusyJob(t), { format, captions, kit: currentKitForCommands() });
      if (!readClipJob()?.ok) return;
      if (cuts.length === 0 && stills === 0) {
        props.onMade();
        return;
      }
    }
    if (cuts.length > 0 || stills > 0) {
      const at = clips.filter((c) => c.kept).map((c) => Number(hookTime(c).toFixed(2)));
      props.onMade();
      const kit = await projectRunKit(fileHash, settings);
      // A run that fails says so where the user is: Made, or Keep's faces.
      await runCuts({ fileHash, paths, answers, aiOn, tracker, videoName, at, kit }, cuts, stills);
    }
  };

  /** A clip's own save: kept first; the sheet when a cut or stills could come along. */
  const saveOne = async (clip: ClipItem) => {
    if (busy || !sourceOk) return;
    const resave = !!clip.saved?.path;
    if (!clip.kept) {
      const key = clipKey(clip);
      if (dropped.has(key)) {
        const next = new Set(dropped);
        next.delete(key);
        setDropped(next);
      }
      if (!(await store.edit(clip, { kept: true }))) return;
    }
    const rank = clips.findIndex((c) => clipKey(c) === clipKey(clip)) + 1;
    if (rank < 1) return;
    if (!resave && cutWanted(choices, keptCount + (clip.kept ? 0 : 1))) setSheet({ resave: false, ranks: [rank] });
    else void make([rank], { clips: true, cuts: [], stills: false });
  };

  // ---- the editor's owner ----
  const editCurrent = async (change: Record<string, unknown>) => {
    if (!current) return;
    if (!(await store.edit(current, change))) throw new Error(store.error ?? "That edit didn't take.");
  };
  const suggest = async (ask: typeof api.suggestHooks) => {
    if (!current) return;
    try {
      store.adopt(await ask(fileHash, paths, current.startS, current.endS));
    } catch (failure) {
      throw errorText(failure);
    }
  };
  const soundForEvery = async (music: unknown) => {
    let last: unknown = null;
    try {
      for (const clip of clips) last = await api.editClip(fileHash, clip.startS, clip.endS, { music });
    } finally {
      if (last) store.adopt(last);
      else await store.reload();
    }
  };
  const reveal = (path: string) =>
    void api.reveal(path).then(
      () => setRevealError(null),
      (failure) => setRevealError(`${errorText(failure)} Save it again to make a new one.`),
    );
  const editorFor = (layout: "side" | "page") =>
    current && (
      <ClipEditor
        key={`${layout}:${clipKey(current)}`}
        layout={layout}
        fileHash={fileHash}
        clip={current as EditorClip}
        index={at}
        count={ordered.length}
        media={media}
        look={style}
        durationS={props.durationS || list?.durationS || null}
        joins={Array.isArray(list?.joins) ? (list.joins as unknown[]).filter((j): j is number => typeof j === "number") : []}
        aiOn={aiOn}
        stockKey={settings?.hasStockKey === true}
        canEdit={!saving}
        canMake={!busy && sourceOk}
        cannotMakeWhy={button.tooltip}
        makeState={currentState}
        onPrevious={() => at > 0 && setCurrentKey(keys[at - 1])}
        onNext={() => at < keys.length - 1 && setCurrentKey(keys[at + 1])}
        onBack={() => setEditor(null)}
        onClose={() => setEditor(null)}
        onEdit={(change) => editCurrent(change as Record<string, unknown>)}
        onSuggestHooks={() => suggest(api.suggestHooks)}
        onSuggestBroll={() => suggest(api.suggestBroll)}
        onSoundForEveryClip={(music) => soundForEvery(music)}
        onMake={() => void saveOne(current)}
        onReveal={reveal}
      />
    );

  const pressMake = () => {
    if (button.does === "made") return props.onMade();
    if (button.disabled) return;
    if (button.withCut) setSheet({ resave: false, ranks: button.ranks });
    else void make(button.ranks, { clips: true, cuts: [], stills: false });
  };

  // ---- making ahead ----
  const premakeKey = premakeInputs({
    clips,
    ranks: premakeRanks(listed),
    format,
    captions,
    look: lookBase,
    kit: currentKitForCommands(),
    cut: button.withCut ? (cutsOf(choices!)[0] ?? null) : null,
  });
  const premakeTries = useRef<{ inputs: string; tries: number }>({ inputs: "", tries: 0 });
  const [premakeRetry, setPremakeRetry] = useState(0);
  const settled = !busy && !sheet && !jobHere?.running && store.loaded && clips.length > 0;
  useEffect(() => {
    if (!settled) return;
    if (premakeTries.current.inputs !== premakeKey) premakeTries.current = { inputs: premakeKey, tries: 0 };
    if (premakeTries.current.tries >= 3) return;
    let gone = false;
    let retry: ReturnType<typeof setTimeout> | null = null;
    const timer = setTimeout(async () => {
      const wanted = await api.settings().then((s) => makeAheadWanted(s), () => makeAheadWanted(null, true));
      if (!wanted || gone) return;
      premakeTries.current.tries += 1;
      let failed = false;
      const ranks = premakeRanks(listed);
      try {
        if (ranks.length > 0) {
          const answer = await api.premakeClips(paths, ranks, format, captions, currentKitForCommands(), fileHash);
          if (answer && (answer as { ok?: boolean }).ok === false) failed = true;
        }
        if (!failed && button.withCut && choices) {
          const cut = cutsOf(choices)[0] ?? null;
          const kit = await projectRunKit(fileHash, settings);
          const answer = await premakeRun({ fileHash, paths, answers: choices, aiOn, videoName, kit }, cut, choices.stills);
          if (answer && answer.ok === false && answer.detail !== "yielded") failed = true;
        }
      } catch {
        failed = true;
      }
      // Made ahead: nothing more to do until the inputs change.
      if (!failed) premakeTries.current.tries = 3;
      else if (!gone) retry = setTimeout(() => setPremakeRetry((n) => n + 1), PREMAKE_RETRY_MS);
    }, PREMAKE_SETTLE_MS);
    return () => {
      gone = true;
      clearTimeout(timer);
      if (retry) clearTimeout(retry);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [settled, premakeKey, premakeRetry]);

  // ---- the first cut ----
  // A finding of this page starts it when it ends; this covers a finding
  // that ended before the page was opened.
  useEffect(() => {
    if (!store.loaded || busy || !firstCutWanted(choices) || props.hasCut) return;
    void startFirstCut({ fileHash, paths, settings, tracker, videoName: props.videoName, hasCut: props.hasCut });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [store.loaded, busy, clips.length, choices, props.hasCut, fileHash, paths.length]);

  // ---- missing previews ----
  const [posterGone, setPosterGone] = useState(false);
  const wantsPreviews = clips.some((c) => {
    const poster = typeof c.poster === "string" ? { path: c.poster, looked: true } : c.poster;
    return !poster?.path || poster.looked === false || !Array.isArray(c.words) || c.words.length === 0;
  }) || posterGone;
  useEffect(() => {
    if (!wantsPreviews || busy || !sourceOk || !store.loaded) return;
    const key = posterGone ? `${fileHash}:gone` : fileHash;
    const tries = previewTries.get(key) ?? 0;
    if (tries >= 3 || tries < 0) return;
    previewTries.set(key, -1);
    void (async () => {
      type Outcome = { ok?: boolean; detail?: string | null } | null;
      const outcome: Outcome = await api.clipPreviews(paths).then(
        (answer) => answer as Outcome,
        () => null,
      );
      if (outcome?.ok) {
        previewTries.set(key, 3);
        setPosterGone(false);
        await store.reload();
        picturesRenewed();
      } else if (outcome?.detail === "yielded") previewTries.delete(key);
      else previewTries.set(key, tries + 1);
    })();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [wantsPreviews, busy, fileHash, store.loaded]);

  // ---- what shows ----
  const noNew = noNewClipsText(jobHere);
  const calm = calmVideoText(clips);
  const summary = clipCountText(list as never, settings?.tightenClips === true);
  const picker = pickerNote(list?.chosenBy);
  const errors = [
    store.error && { text: store.error, dismiss: store.clearError },
    runFailed && { text: `The highlight could not be made. ${run.error}`, dismiss: () => tracker.reset() },
    revealError && { text: revealError, dismiss: () => setRevealError(null) },
    jobHere?.error && !jobHere.running && { text: jobHere.error, dismiss: clearClipJobError },
  ].filter(Boolean) as { text: string; dismiss: () => void }[];

  if ((finding || saving) && !showList) {
    return finding ? (
      <FindingFace job={jobHere!} durationS={props.durationS} hasClips={clips.length > 0} onShowClips={() => setShowList(true)} />
    ) : (
      <SavingFace job={jobHere!} waitingSteps={waitingSteps} clips={clips} durationS={props.durationS} onShowClips={() => setShowList(true)} />
    );
  }

  if (editor === "page" && current) return <div className="keep-clips is-editing">{editorFor("page")}</div>;

  if (store.loaded && clips.length === 0 && !finding) {
    const tooShort = tooShortForClipsText(props.durationS || list?.durationS);
    const stopped = jobHere?.kind === "find" && jobHere.cancelled;
    return (
      <section className="keep-clips keep-empty" aria-label="Keep">
        <h1 className="display-md">{stopped ? "Stopped" : tooShort ? "No clips" : "No clips yet"}</h1>
        {stopped && <p>Nothing was found before you stopped it. Set up is where it starts again.</p>}
        {!stopped && tooShort && <p>{tooShort}</p>}
        {highlightBusy && <RunCard tracker={tracker} />}
        {errors.map((e) => (
          <AlarmLine key={e.text} onDismiss={e.dismiss}>
            {e.text}
          </AlarmLine>
        ))}
        <button type="button" className="button is-primary" onClick={props.onSetUp}>
          {stopped ? "Back to Set up" : "Go to Set up"}
        </button>
      </section>
    );
  }

  const position = at + 1;
  const badge = current && typeof current.score === "number" ? scoreBadge(current.score) : null;
  const undoText = undoLabel();

  return (
    <section className={`keep-clips${editor === "side" && current ? " has-side" : ""}`} aria-label="Keep">
      <div className="keep-main">
        <header className="keep-head">
          <h1 className="display-md">{clipsHeading(finding, decisions)}</h1>
          <div className="keep-head-buttons">
            {finding && <StopButton />}
            {store.undoLabel && (
              <button type="button" className="button" title={undoText} disabled={store.undoing} onClick={() => void undo()}>
                Undo {store.undoLabel}
              </button>
            )}
          </div>
        </header>
        {finding && jobHere && <FindingCard job={jobHere} ghosts={clips.length === 0} />}
        {saving && jobHere && <SavingCard job={jobHere} />}
        <div className="keep-notes">
          {noNew ? (
            <p className="keep-note">
              {noNew}{" "}
              <button type="button" className="pill-link" onClick={clearClipJobAdded}>
                OK
              </button>
            </p>
          ) : (
            calm && <p className="keep-note">{calm}</p>
          )}
          {errors.map((e) => (
            <AlarmLine key={e.text} className="keep-note" onDismiss={e.dismiss}>
              {e.text}
            </AlarmLine>
          ))}
          <RecutNote fileHash={fileHash} onSeeMade={props.onMade} className="keep-note" />
          {summary && (
            <p className="keep-note">
              {summary}{" "}
              <button type="button" className="pill-link" onClick={props.onSetUp}>
                Change the topic
              </button>
            </p>
          )}
          {picker && (
            <p className="keep-note">
              <strong>{picker.bold}</strong>. {picker.rest}
            </p>
          )}
        </div>
        {current && (
          <>
            <Carousel
              clips={ordered}
              decisions={decisions}
              current={at}
              look={style}
              media={media}
              fileHash={fileHash}
              durationS={props.durationS || list?.durationS || 0}
              onSelect={(i) => setCurrentKey(keys[i])}
              onPosterFailed={() => setPosterGone(true)}
            />
            <div className="keep-bar" aria-label="This clip">
              <div className="keep-bar-text">
                <p className="label">{decisionLine(position, ordered.length, current, currentState)}</p>
                <h2 className="keep-title">{clipTitle(current)}</h2>
                {current.reason && <p className="keep-reason">{current.reason}</p>}
              </div>
              {badge && (
                <p className="keep-score" style={{ borderColor: badge.colour }}>
                  Orvy scored it {badge.value} out of 100
                </p>
              )}
              <div className="keep-bar-buttons">
                <button
                  type="button"
                  className="button"
                  title="Change the order the clips are in"
                  onClick={() => setOrder(order === "best" ? "filmed" : "best")}
                >
                  {order === "best" ? "Best first" : "As filmed"}
                </button>
                <span className="keep-arrows">
                  <button type="button" className="button" aria-label="Previous clip" disabled={at === 0} onClick={() => setCurrentKey(keys[at - 1])}>
                    ←
                  </button>
                  <button
                    type="button"
                    className="button"
                    aria-label="Next clip"
                    disabled={at >= keys.length - 1}
                    onClick={() => setCurrentKey(keys[at + 1])}
                  >
                    →
                  </button>
                </span>
                <button type="button" className="button" title="E" aria-pressed={editor === "side"} onClick={() => setEditor(editor === "side" ? null : "side")}>
                  Edit
                </button>
                <button type="button" className="button" onClick={() => setEditor("page")}>
                  Full editor
                </button>
                <button
                  type="button"
                  className={`button${decisions[at] === "dropped" ? " is-on" : ""}`}
                  title="X"
                  onClick={() => void applyDecision("drop", at)}
                >
                  {decisions[at] === "dropped" ? "Dropped" : "Drop"}
                </button>
                <button
                  type="button"
                  className={`button is-primary${decisions[at] === "kept" ? " is-on" : ""}`}
                  title="K"
                  onClick={() => void applyDecision("keep", at)}
                >
                  {decisions[at] === "kept" ? "✓ Kept" : "Keep"}
                </button>
              </div>
            </div>
          </>
        )}
        <WholeVideo
          clips={ordered}
          decisions={decisions}
          current={at}
          media={media}
          durationS={props.durationS || list?.durationS || 0}
          onSelect={(i) => setCurrentKey(keys[i])}
          button={button}
          onMake={pressMake}
        />
      </div>
      {editor === "side" && current && <div className="keep-side">{editorFor("side")}</div>}
      {sheet && (
        <MakeSheet
          input={{
            resave: sheet.resave,
            clipCount: sheet.ranks.length,
            keptCount,
            choices,
            folder: folderOf(clips.find((c) => c.saved?.path)?.saved?.path),
            brollShots: sheet.ranks.reduce((n, r) => n + (clips[r - 1]?.broll?.filter((b) => b.use).length ?? 0), 0),
            usesBroll: style.broll === true,
            translates: !!style.language && aiOn,
          }}
          onClose={() => setSheet(null)}
          onMake={(choice) => void make(sheet.ranks, choice)}
        />
      )}
    </section>
  );
}

function folderOf(path: string | undefined): string | null {
  if (!path) return null;
  const parts = path.split(/[\\/]/);
  return parts.length > 1 ? parts[parts.length - 2] : null;
}
