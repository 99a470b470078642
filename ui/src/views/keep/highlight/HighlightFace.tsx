// Keep's Highlight face: the scenes of a run's cut (remove, bring back, trim,
// replace, add a stretch of the video), the cut's look, and making it again.
// Every change shows at once, is undoable and goes to the library through
// its command; the run view is read again after each.

import { useCallback, useMemo, useState, type ReactNode } from "react";
import { AlarmLine } from "../../../components/AlarmLine";
import { assetUrl } from "../../../api/assets";
import { useShortcuts, undoLabel } from "../../../lib/keys";
import { clockTime, durationText } from "../../../lib/texts";
import { useClickOutside } from "../../../lib/clickOutside";
import type { MediaStatus } from "../../../api/answers";
import type { ClipStyle } from "../../../lib/look";
import {
  candidateScenes,
  canShorten,
  highlightHeading,
  highlightScenes,
  keptSeconds,
  lengthLine,
  cardSeconds,
  lookSummary,
  makeButton,
  onlyMineOffered,
  sceneLength,
  sceneLine,
  shownScene,
  steppedEnd,
  stretchToAdd,
  type CutLook,
  type Scene,
} from "./scenes";
import { SceneRow, WholeVideo } from "./SceneStrips";
import { HighlightPlayer } from "./HighlightPlayer";
import { LookPanel } from "./LookPanel";
import { stillOf } from "../look/LookControls";
import { useUndoKey } from "./undoKey";
import { projectKey, readRecord } from "../../../stores/project";
import type { useRunView } from "./useRunView";

export type HighlightFaceProps = {
  fileHash: string;
  run: ReturnType<typeof useRunView>;
  media: MediaStatus | null;
  previewError: string | null;
  durationS: number;
  look: CutLook;
  /** The clip style the look's brand comes from. */
  style: ClipStyle;
  sourceAspect: number | null;
  lookChanged: boolean;
  /** The video was listened to (a moment has words, or clips were found). */
  heard: boolean;
  onLook: (look: CutLook) => void;
  /** Edits are refused (the recut or this file's run is running). */
  refused: boolean;
  busy: boolean;
  recut: { running: boolean; fraction: number | null };
  onMake: () => void;
  onSeeMade: () => void;
  /** The made highlight file's own length, once read from it. */
  cutFileS: number | null;
  switcher: ReactNode;
  /** A failed run of this file, when there is one. */
  failure?: ReactNode;
};

export function HighlightFace(props: HighlightFaceProps) {
  const { run, media, durationS, look, refused, failure } = props;
  const scenes = run.scenes;
  const kept = useMemo(() => highlightScenes(scenes), [scenes]);
  const candidates = useMemo(() => candidateScenes(scenes), [scenes]);
  const [adding, setAdding] = useState(false);
  const [lookOpen, setLookOpen] = useState(false);
  const [lookingAt, setLookingAt] = useState<number | null>(null);
  const currentScene = shownScene(kept, scenes, run.current);
  const current = currentScene?.key ?? null;
  const index = currentScene ? kept.findIndex((s) => s.key === currentScene.key) : -1;
  const frames = { strip: media?.strip ?? null, url: assetUrl(media?.stripPath) ?? null };
  useClickOutside(adding, () => setAdding(false));

  const move = useCallback(
    (step: number) => {
      if (kept.length === 0) return;
      const next = kept[Math.min(kept.length - 1, Math.max(0, (index < 0 ? 0 : index) + step))];
      run.setCurrent(next.key);
    },
    [kept, index, run],
  );
  const remove = useCallback(() => {
    if (currentScene && currentScene.kept) void run.edit({ kind: "remove", scene: currentScene });
  }, [currentScene, run]);

  useShortcuts("Highlight", [
    { key: "arrowright", does: "go to the next scene", run: () => move(1) },
    { key: "arrowleft", does: "go to the scene before", run: () => move(-1) },
    { key: "delete", does: "remove the scene", run: remove },
    { key: "backspace", does: "remove the scene", run: remove },
    { key: "escape", does: "close the look or the add row", run: () => (lookOpen ? setLookOpen(false) : setAdding(false)) },
  ]);
  useUndoKey(run.undoLabel !== null && !refused, () => void run.undo());

  const trim = (step: number) => {
    if (!currentScene) return;
    const end = steppedEnd(currentScene, step, durationS);
    if (end !== null) void run.edit({ kind: "trim", scene: currentScene, startS: currentScene.startS, endS: end });
  };
  const addStretch = (fromS: number, toS: number) => {
    const span = stretchToAdd(fromS, toS, durationS);
    if (span) void run.edit({ kind: "add", ...span });
  };
  const choose = (scene: Scene) => {
    run.setCurrent(scene.key);
    if (!scene.kept && !scene.mine) void run.edit({ kind: "bring back", scene });
  };

  const keptS = keptSeconds(scenes);
  // An Auto length is Orvy's own choice, not the user's ask.
  const length = lengthLine(keptS, props.run.view?.askedSeconds, readRecord(projectKey(props.fileHash))?.cutLength === "auto");
  const make = makeButton({
    needsRecut: !!run.view?.needsRecut,
    lookChanged: props.lookChanged,
    madeYet: !!run.view?.cutPath,
    recutting: props.recut.running,
    busy: props.busy,
    scenes: kept.length,
    keptS,
    cardS: cardSeconds(look, props.style),
    fileS: props.cutFileS,
  });

  return (
    <section className="hl-highlight" aria-label="Highlight">
      <header className="hl-head">
        <h1 className="display-md">{highlightHeading(kept.length)}</h1>
        <div className="hl-head-actions">
          {run.undoLabel && (
            <button type="button" className="button" title={undoLabel()} disabled={refused || run.undoing} onClick={() => void run.undo()}>
              Undo {run.undoLabel}
            </button>
          )}
          {onlyMineOffered(scenes) && (
            <button type="button" className="button" disabled={refused} onClick={() => void run.edit({ kind: "only mine", scenes })}>
              Only my moments
            </button>
          )}
          {props.switcher}
        </div>
      </header>
      {failure}
      {run.error && (
        <AlarmLine className="note-line" onDismiss={() => run.setError(null)}>
          {run.error}
        </AlarmLine>
      )}

      <div className={`hl-highlight-stage${lookOpen ? " is-looking" : ""}`}>
        <HighlightPlayer
          proxyPath={media?.ready ? (media.proxyPath ?? null) : null}
          previewError={props.previewError}
          scenes={kept}
          look={look}
          style={props.style}
          sourceAspect={props.sourceAspect}
          lookingAt={lookingAt}
          frames={frames}
          current={index}
        />
        {lookOpen ? (
          <LookPanel
            look={look}
            style={props.style}
            fileHash={props.fileHash}
            sourceAspect={props.sourceAspect}
            still={currentScene ? stillOf(media, (currentScene.startS + currentScene.endS) / 2) : null}
            changed={props.lookChanged}
            heard={props.heard}
            lengthS={keptS + cardSeconds(look, props.style)}
            scenes={kept.length}
            disabled={refused}
            onChange={props.onLook}
            onClose={() => setLookOpen(false)}
          />
        ) : (
          <aside className="hl-side" aria-label="This scene">
            {currentScene ? (
              <div className="hl-scene">
                <p className="label">{sceneLine(currentScene)}</p>
                <h2 className="display-sm hl-scene-title">{currentScene.title}</h2>
                <div className="hl-scene-actions">
                  <button type="button" className="button" disabled={refused || !canShorten(currentScene)} onClick={() => trim(-1)}>
                    −1s
                  </button>
                  <button type="button" className="button" disabled={refused || steppedEnd(currentScene, 1, durationS) === null} onClick={() => trim(1)}>
                    +1s
                  </button>
                  {!currentScene.mine && (
                    <button
                      type="button"
                      className="button"
                      title="Swap it for Orvy's next best moment"
                      disabled={refused || !currentScene.kept}
                      onClick={() => void run.edit({ kind: "replace", scene: currentScene })}
                    >
                      Replace
                    </button>
                  )}
                  <button type="button" className="button" disabled={refused || !currentScene.kept} onClick={remove}>
                    Remove
                  </button>
                </div>
              </div>
            ) : (
              <div className="hl-scene">
                <h2 className="display-sm">Add a scene to start</h2>
                <p className="label">Press a + in the row below, or click the whole video.</p>
              </div>
            )}
            <button type="button" className="hl-look-opener" aria-expanded={lookOpen} onClick={() => setLookOpen((o) => !o)}>
              <strong>Captions, shape, logo and music</strong>
              <span className="label">{lookSummary(look, props.lookChanged)}</span>
            </button>
          </aside>
        )}
      </div>

      <section className="hl-cut" aria-label="The highlight">
        <header className="hl-cut-head">
          <h2 className="label" title="The scenes play in the order they were filmed">
            The highlight
          </h2>
          <span className="label">
            {length.text}
            {length.over && <span className="is-alarm">{length.over}</span>}
          </span>
          <span className="hl-meter" role="meter" aria-label="Length of the highlight" aria-valuemin={0} aria-valuemax={1} aria-valuenow={length.fill}>
            <span style={{ width: `${length.fill * 100}%` }} />
          </span>
        </header>
        <div className="hl-cut-row">
          <SceneRow
            kept={kept}
            all={scenes}
            current={current}
            durationS={durationS}
            frames={frames}
            disabled={refused}
            onSelect={(s) => run.setCurrent(s.key)}
            onTrim={(scene, span) => void run.edit({ kind: "trim", scene, ...span })}
            onLook={setLookingAt}
          />
          <div className="hl-add" data-stays-open>
            <button type="button" className="hl-add-button" aria-label="Add a scene" aria-expanded={adding} disabled={refused} onClick={() => setAdding((a) => !a)}>
              +
            </button>
            {adding && (
              <div className="hl-add-list" role="dialog" aria-label="Add a scene">
                <h3 className="label">Add a scene</h3>
                {candidates.length === 0 ? (
                  <p>Every moment Orvy found is in the highlight. Click the whole video below to add one of your own.</p>
                ) : (
                  <ul>
                    {candidates.map((c) => (
                      <li key={c.key}>
                        <button
                          type="button"
                          className="hl-add-item"
                          onClick={() => {
                            setAdding(false);
                            run.setCurrent(c.key);
                            void run.edit({ kind: "bring back", scene: c });
                          }}
                        >
                          <span>{c.title}</span>
                          <span className="label">
                            {clockTime(c.startS)} · {durationText(sceneLength(c))}
                          </span>
                        </button>
                      </li>
                    ))}
                  </ul>
                )}
                <button type="button" className="pill-link" onClick={() => setAdding(false)}>
                  Cancel
                </button>
              </div>
            )}
          </div>
        </div>
      </section>

      <WholeVideo
        scenes={scenes}
        current={current}
        durationS={durationS}
        peaks={media?.ready && media.peaks?.length ? media.peaks : null}
        disabled={refused}
        onSelect={choose}
        onAdd={addStretch}
        onLook={setLookingAt}
      >
        <button
          type="button"
          className={`hl-make${make.seeMade ? "" : " is-primary"}`}
          disabled={make.disabled}
          title={make.title ?? undefined}
          onClick={() => (make.seeMade ? props.onSeeMade() : props.onMake())}
        >
          <strong>{make.label}</strong>
          <span className="label">{make.sub}</span>
          {props.recut.running && (
            <span className="hl-make-progress" role="progressbar" aria-label="Making the highlight" aria-valuemin={0} aria-valuemax={100} aria-valuenow={Math.round((props.recut.fraction ?? 0) * 100)}>
              <span style={{ width: `${(props.recut.fraction ?? 0) * 100}%` }} />
            </span>
          )}
        </button>
      </WholeVideo>
    </section>
  );
}
