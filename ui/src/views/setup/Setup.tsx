// The first step of a project: one sentence that says what Orvy will do with
// the video, each underlined word a choice, and the button that starts it.
// Behind it the video's frames, or the video itself.

import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { api } from "../../api/commands";
import { errorText, clockTime, durationText, lengthClock } from "../../lib/texts";
import { assetUrl } from "../../api/assets";
import { coverTileStyle, type StripGeometry } from "../../lib/strips";
import { useShortcuts } from "../../lib/keys";
import { GrowingPlayer } from "../../components/GrowingPlayer";
import { LengthClock } from "../../components/LengthClock";
import { playOrMute } from "../../components/playback";
import {
  captionOptions,
  choiceLabel,
  CLIP_COUNTS,
  CLIP_LENGTHS,
  CLIP_SHAPES,
  FOCUS_BY_KIND,
  FOCUS_LABELS,
  HIGHLIGHT_LENGTHS,
  JOINS,
  KINDS,
  kindNoun,
  kindOption,
  PACES,
  QUICK_CAPTIONS,
  shapeOptions,
  STILL_COUNTS,
  type Kind,
} from "../../lib/options";
import { VolumeControl, useSharedVolume } from "../../components/Volume";
import { useRunState, type RunTracker } from "../../stores/runTracker";
import { useClipJob } from "../../stores/clipJob";
import { prepareLabel } from "../../stores/runSteps";
import { projectRunKit, useProjectLook } from "../../stores/look";
import { drawnHighlight } from "../../lib/look";
import { prefersReducedMotion } from "../../lib/motion";
import { useMediaReady, usePreviewFailure } from "../../stores/media";
import { takeSetupNudge } from "../../stores/setupNudge";
import {
  answerDefaults,
  fitLength,
  guessProjectKind,
  projectAnswers,
  projectKey,
  readRecord,
  startProject,
  type Answers,
} from "../../stores/project";
import type { LibraryEntry, Probe, Settings } from "../../api/answers";
import { castWord, clipsPromise, focusWord, kindWord, lengthTooLong, markNote, mentionsPeople, resolutionText, startRefusal, things } from "./sentence";
import { targetsChanged, usePeople, usePeopleStore } from "../../stores/people";
import { onOpen } from "../../components/LoadOnOpen";
import { FindSheetHost } from "../people/FindSheet";
import "./setup.css";

// The people drawer opens on demand: its code comes with its first opening.
const PeopleRow = onOpen(() => import("../people/PeopleRow").then((m) => m.PeopleRow), "face");

type Drawer = "focus" | "kind" | "cast" | "clips" | "cut" | "stills";

const HEADINGS: Record<Drawer, string> = {
  focus: "What should Orvy look for?",
  kind: "What kind of video is this?",
  cast: "Who is it about?",
  clips: "Clips to post",
  cut: "The highlight",
  stills: "Stills",
};

const FOCUS_NOTES: Record<string, string> = {
  "": "Orvy weighs sound, motion and faces to pick what stands out.",
  funny: "Laughter and quick reactions count for more.",
  stories: "Longer stretches where someone tells something.",
  advice: "Moments where someone explains how to do something.",
  action: "Fast movement and loud moments count for more.",
  reactions: "Faces and voices reacting count for more.",
  quiet: "Calm, still moments with little talk.",
};

/** How long a highlight's frame fades in when moments are joined with fades: most of the time it shows for, at most 520 ms. */
const crossFadeMs = (intervalMs: number) => Math.min(520, Math.round(0.7 * intervalMs));

const PACE_FRAMES: Record<string, { ms: number[]; frames: number }> = {
  snappy: { ms: [420], frames: 12 },
  standard: { ms: [1150], frames: 8 },
  long: { ms: [2000], frames: 5 },
  extended: { ms: [3200], frames: 3 },
  mixed: { ms: [520, 1700, 900, 2400, 700, 1300], frames: 6 },
};

export type SetupProps = {
  fileHash: string;
  paths: string[];
  info: Probe | null;
  durationS: number;
  entry: LibraryEntry | null;
  members: number;
  hasCut: boolean;
  settings: Settings | null;
  tracker: RunTracker;
  onSettingsChange: (settings: Settings) => void;
  onStarted: () => void;
  /** With several videos: shows their order to change, inline. */
  onRearrange?: () => void;
};

export function SetupView(props: SetupProps) {
  const { fileHash, paths, info, durationS, entry, settings, tracker } = props;
  const run = useRunState(tracker);
  const clipJob = useClipJob();
  const stored = useRef(projectAnswers(fileHash, settings));
  const [answers, setAnswers] = useState<Answers>(() => stored.current ?? answerDefaults(settings));
  const [drawer, setDrawer] = useState<Drawer | null>(null);
  const [guessing, setGuessing] = useState(false);
  // The things to make were set to match what the video already has, not chosen here.
  const [matchesMade, setMatchesMade] = useState(false);
  const kindTouched = useRef(false);
  const [savingAi, setSavingAi] = useState(false);
  const [aiError, setAiError] = useState<string | null>(null);
  const [clipCount, setClipCount] = useState(0);
  // Whether the video has a clip list at all; null until asked.
  const [hasList, setHasList] = useState<boolean | null>(null);
  const [previewOpen, setPreviewOpen] = useState(false);
  const [previewTime, setPreviewTime] = useState(0);
  const [showAt, setShowAt] = useState<number | null>(null);
  const [nudge] = useState(takeSetupNudge);
  const media = useMediaReady(fileHash, paths, tracker);
  const failure = usePreviewFailure(fileHash);

  const aiOn = settings?.useApi === true && settings?.hasKey === true;
  const cutOn = answers.make !== "clips";
  const clipsOn = answers.make !== "cut";

  const guess = async (withMake: boolean) => {
    if (paths.length === 0) return;
    setGuessing(true);
    const kind = await guessProjectKind(fileHash, paths).catch(() => null);
    setGuessing(false);
    if (!kind || kindTouched.current) return;
    setAnswers((a) => ({
      ...a,
      kind,
      make: withMake && !a.madeChosen ? kindOption(kind).make : a.make,
      focus: FOCUS_BY_KIND[kind].includes(a.focus) ? a.focus : "",
    }));
  };

  useEffect(() => {
    let gone = false;
    api.clips(fileHash).then(
      (list) => {
        if (gone) return;
        const clips = Array.isArray(list?.clips) ? list.clips : [];
        setClipCount(clips.length);
        setHasList(!!list);
        if (stored.current) return;
        if (clips.length === 0 && !props.hasCut) {
          void guess(true);
          return;
        }
        const asked = list?.asked?.kind;
        const matched = KINDS.find((k) => k.clipKind !== null && k.clipKind === asked)?.value ?? null;
        setAnswers((a) => ({
          ...a,
          kind: matched ?? a.kind,
          make: clips.length > 0 && props.hasCut ? "both" : clips.length > 0 ? "clips" : "cut",
          madeChosen: true,
        }));
        setMatchesMade(true);
        if (!matched) void guess(false);
      },
      () => {
        if (!gone && !stored.current) void guess(true);
      },
    );
    return () => {
      gone = true;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [fileHash]);

  const change = (patch: Partial<Answers>) => setAnswers((a) => ({ ...a, ...patch }));
  const chooseKind = (kind: Kind) => {
    kindTouched.current = true;
    setGuessing(false);
    setAnswers((a) => ({
      ...a,
      kind,
      make: a.madeChosen ? a.make : kindOption(kind).make,
      focus: FOCUS_BY_KIND[kind].includes(a.focus) ? a.focus : "",
    }));
  };
  const chooseMake = (clips: boolean, cut: boolean) => {
    setMatchesMade(false);
    change({ make: clips && cut ? "both" : clips ? "clips" : "cut", madeChosen: true });
  };

  const toggle = (d: Drawer) => setDrawer((open) => (open === d ? null : d));
  useShortcuts("Set up", [
    {
      key: "escape",
      does: "close the open choice",
      run: () => {
        setDrawer(null);
        setPreviewOpen(false);
      },
    },
  ]);

  const hereBusy = (run.running && run.job?.fileHash === fileHash) || (!!clipJob?.running && clipJob.fileHash === fileHash);
  const anyBusy = run.running || !!clipJob?.running || !!run.busyJob;
  const people = usePeopleStore(fileHash, paths, anyBusy);
  const { state: peopleState, rows: peopleRows } = usePeople(people);
  const refusal = startRefusal({ paths, present: entry ? entry.present : paths.length > 0, hereBusy, anyBusy });
  // A start that came to nothing is offered again, with what happened: a run
  // cut short by Orvy's end, or a start that left no clips, run or picture.
  const cutShort = !!entry?.stoppedRun;
  const cameToNothing =
    typeof readRecord(projectKey(fileHash))?.startedAt === "number" && hasList === false && !props.hasCut && (entry?.runCount ?? 0) === 0;
  const stopped = (cutShort || cameToNothing) && !hereBusy;
  const startLabel = stopped
    ? "Start again"
    : clipCount > 0 && clipsOn
      ? "Find new clips"
      : props.hasCut
        ? "Find the moments again"
        : "Find the moments";

  const start = async () => {
    if (refusal) return;
    const sent = { ...answers, cutLength: cutOn ? fitLength(answers.cutLength, durationS) : answers.cutLength };
    const videoName = info?.name ? info.name.replace(/\.[^.]+$/, "") : "Video";
    const started = startProject({ fileHash, paths, answers: sent, aiOn, tracker, videoName, kit: projectRunKit(fileHash, settings) });
    props.onStarted();
    await started;
  };

  const shownCutLength = fitLength(answers.cutLength, durationS);
  const strip = (entry?.strip ?? media?.strip ?? null) as StripGeometry | null;
  const stripPath = entry?.stripPath ?? media?.stripPath ?? null;
  const trimmed = settings?.tightenClips === true;
  const list = things(answers, durationS, trimmed, matchesMade ? "made" : answers.madeChosen ? "chosen" : "kind");
  const clipRoom = clipsPromise(answers, durationS, trimmed).room;
  const peopleWarning = aiOn && cutOn && !answers.noPeople && mentionsPeople(answers.describe);

  const word = (d: Drawer, text: ReactNode, title?: string) => (
    <button
      type="button"
      className={`say-word${drawer === d ? " is-open" : ""}`}
      aria-expanded={drawer === d}
      title={title}
      onClick={() => toggle(d)}
    >
      {text}
    </button>
  );

  const thingWord = (t: (typeof list)[number]) => (
    <button
      key={t.key}
      type="button"
      className={`say-word${drawer === t.key ? " is-open" : ""}${t.on ? "" : " is-off"}`}
      aria-expanded={drawer === t.key}
      title={t.why ?? t.off}
      onClick={() => toggle(t.key)}
    >
      {t.text}
    </button>
  );

  return (
    <section className={`setup${drawer ? " is-choosing" : ""}${previewOpen ? " is-previewing" : ""}`} aria-label="Set up">
      <div className="setup-backdrop" aria-hidden={!previewOpen}>
        {strip && stripPath && !previewOpen && (
          <span className="setup-frame" style={coverTileStyle(strip, assetUrl(stripPath)!, durationS * 0.1, 16 / 9)} />
        )}
        {previewOpen && (
          <Preview
            fileHash={fileHash}
            proxyPath={media?.proxyPath ?? null}
            preparing={run.preparing?.fileHash === fileHash}
            durationS={durationS}
            startAt={showAt}
            failure={failure}
            onTime={setPreviewTime}
            onClose={() => (setPreviewOpen(false), setShowAt(null))}
          />
        )}
      </div>

      {!previewOpen && (
        <div className="setup-main">
          <p className={`setup-sentence${nudge ? " is-nudging" : ""}`}>
            Find {word("focus", focusWord(answers, aiOn), answers.describe.trim() || undefined)} in this{" "}
            <Glued>{word("kind", guessing ? "video…" : kindWord(answers))},</Glued>{" "}
            {cutOn && (
              <>
                featuring <Glued>{word("cast", castWord(peopleRows, answers.noPeople === true))},</Glued>{" "}
              </>
            )}
            and make{" "}
            <Glued>{thingWord(list[0])},</Glued> {thingWord(list[1])} and <Glued>{thingWord(list[2])}.</Glued>
          </p>

          {drawer && (
            <div className="drawer" role="group" aria-label={HEADINGS[drawer]}>
              <h2 className="drawer-heading label">{HEADINGS[drawer]}</h2>
              {drawer === "focus" && (
                <>
                  <Options
                    options={FOCUS_BY_KIND[answers.kind].map((f) => ({ value: f, label: FOCUS_LABELS[f] }))}
                    value={aiOn && answers.describe.trim() ? null : answers.focus}
                    onChoose={(focus) => change({ focus, describe: "" })}
                  />
                  {!(aiOn && answers.describe.trim()) && <p className="drawer-note">{FOCUS_NOTES[answers.focus]}</p>}
                  <div className="own-words">
                    <input
                      type="text"
                      disabled={!settings?.hasKey}
                      value={settings?.hasKey ? answers.describe : ""}
                      placeholder={settings?.hasKey ? "or type your own" : "or say it in your own words, with Orvy AI"}
                      title={settings?.hasKey ? `For example: ${kindOption(answers.kind).example}` : "Your own words need Orvy AI"}
                      aria-label="What to look for, in your own words"
                      onChange={(e) => change({ describe: e.target.value.replace(/[\r\n]+/g, " ") })}
                      onKeyDown={(e) => e.key === "Enter" && e.preventDefault()}
                    />
                    <label className="own-words-switch">
                      <AiSwitch
                        on={settings?.useApi === true}
                        disabled={savingAi}
                        onChange={async (on) => {
                          setSavingAi(true);
                          setAiError(null);
                          try {
                            props.onSettingsChange(await api.setPreferences({ useApi: on }));
                          } catch (error) {
                            setAiError(`That didn't save. ${errorText(error)}`);
                          } finally {
                            setSavingAi(false);
                          }
                        }}
                      />
                      Use Orvy AI
                    </label>
                  </div>
                  {!settings?.hasKey && <p className="drawer-note">Looking for what you describe needs Orvy AI.</p>}
                  {peopleWarning && <p className="drawer-note is-alarm">Words can't pick faces. Use Featuring above.</p>}
                  {aiError && (
                    <p className="drawer-note is-alarm" role="alert">
                      {aiError}
                    </p>
                  )}
                </>
              )}
              {drawer === "kind" && (
                <Options
                  options={KINDS.map((k) => ({ value: k.value, label: kindNoun(k.value) }))}
                  value={guessing ? null : answers.kind}
                  onChoose={(k) => chooseKind(k as Kind)}
                />
              )}
              {drawer === "cast" && (
                <PeopleRow
                  store={people}
                  featuring={answers.featuring ?? "mostly"}
                  noPeople={answers.noPeople === true}
                  onFeaturing={(featuring) => change({ featuring })}
                  onNoPeople={(noPeople) => change({ noPeople })}
                  arrow={{ on: answers.mark === true, note: markNote(answers.cutShape), onChange: (mark) => change({ mark }) }}
                  onShow={(t) => {
                    setShowAt(t);
                    setDrawer(null);
                    setPreviewOpen(true);
                  }}
                />
              )}
              {drawer === "clips" && (
                <>
                  <MakeRow on={clipsOn} otherOn={cutOn} onYes={() => chooseMake(true, cutOn)} onNo={() => chooseMake(false, true)} />
                  <Row label="Each">
                    <Options options={CLIP_LENGTHS.map((c) => ({ value: c.value, label: c.phrase }))} value={answers.length} onChoose={(length) => change({ length })} />
                  </Row>
                  <Row label="How many">
                    <Options
                      options={CLIP_COUNTS.map((c) => ({ value: String(c.value), label: c.label.toLowerCase() }))}
                      value={String(answers.count)}
                      onChoose={(v) => change({ count: Number(v) })}
                    />
                  </Row>
                  <Row label="Shape">
                    <Options options={shapeOptions(CLIP_SHAPES, "phrase")} value={answers.shape} onChoose={(shape) => change({ shape })} />
                  </Row>
                  <Row label="Captions">
                    <Options
                      options={captionOptions(QUICK_CAPTIONS, (c) => c.label.toLowerCase())}
                      value={answers.captions}
                      onChoose={(captions) => change({ captions })}
                    />
                  </Row>
                  {(list[0].why ?? list[0].off) && <p className="drawer-note">{list[0].why ?? list[0].off}</p>}
                </>
              )}
              {drawer === "cut" && (
                <>
                  <MakeRow on={cutOn} otherOn={clipsOn} onYes={() => chooseMake(clipsOn, true)} onNo={() => chooseMake(true, false)} />
                  <Row label="Length">
                    <Options
                      options={HIGHLIGHT_LENGTHS.map((l) => ({
                        value: l.value,
                        label: l.label,
                        icon: <LengthClock value={l.value} />,
                        disabled: lengthTooLong(l.value, durationS),
                        title: lengthTooLong(l.value, durationS) ? "Longer than the video" : undefined,
                      }))}
                      value={shownCutLength}
                      onChoose={(cutLength) => change({ cutLength })}
                    />
                  </Row>
                  <Row label="Joined with">
                    <Options options={JOINS.map((j) => ({ value: j.value, label: j.label.toLowerCase() }))} value={answers.joins} onChoose={(joins) => change({ joins })} />
                  </Row>
                  <Row label="Shape">
                    <Options
                      options={shapeOptions(["source", ...CLIP_SHAPES], "short")}
                      value={answers.cutShape}
                      onChoose={(cutShape) => change({ cutShape })}
                    />
                  </Row>
                  <Row label="Pace">
                    <Options
                      options={PACES}
                      value={answers.pace || settings?.defaultPace || "auto"}
                      onChoose={(pace) => change({ pace })}
                    />
                  </Row>
                  {list[1].off && <p className="drawer-note">{list[1].off}</p>}
                </>
              )}
              {drawer === "stills" && (
                <>
                  <Row label="Make this">
                    <Options
                      options={[
                        { value: "yes", label: "Yes" },
                        { value: "no", label: "No" },
                      ]}
                      value={answers.stills > 0 ? "yes" : "no"}
                      onChoose={(v) => change({ stills: v === "yes" ? 12 : 0 })}
                    />
                  </Row>
                  {answers.stills > 0 && (
                    <Row label="How many">
                      <Options
                        options={STILL_COUNTS.map((n) => ({ value: String(n), label: String(n) }))}
                        value={String(answers.stills)}
                        onChoose={(v) => change({ stills: Number(v) })}
                      />
                    </Row>
                  )}
                  {list[2].off && <p className="drawer-note">{list[2].off}</p>}
                </>
              )}
            </div>
          )}

          {(typeof answers.fromS === "number" || typeof answers.toS === "number") && (
            <p className="setup-range">
              Using {clockTime(answers.fromS ?? 0)} to {clockTime(answers.toS ?? durationS)} of the video ·{" "}
              <button type="button" className="pill-link" onClick={() => change({ fromS: null, toS: null })}>
                use all of it
              </button>
            </p>
          )}

          <div className="setup-start">
            <button type="button" className="button is-primary setup-go" disabled={refusal !== null} onClick={() => void start()}>
              {startLabel}
            </button>
            <p className={`setup-hint${refusal ? " is-alarm" : ""}`}>
              {refusal ??
                (stopped
                  ? `${cutShort ? "Orvy was closed before this was finished, so it stopped partway." : "This stopped before anything was made."} Start it again, or change a choice first.`
                  : (list[0].why ?? "Every underlined word is a choice. Click one to change it."))}
            </p>
          </div>
          <MockUp fileHash={fileHash} answers={answers} drawer={drawer} settings={settings} durationS={durationS} clipRoom={clipRoom} />
        </div>
      )}

      <footer className="setup-foot">
        {previewOpen ? (
          <span className="setup-preview-bar">
            <button type="button" className="pill-link" onClick={() => (setPreviewOpen(false), setShowAt(null))}>
              Hide the video · {lengthClock(previewTime)} / {lengthClock(durationS)}
            </button>
            <VolumeControl />
          </span>
        ) : (
          <button type="button" className="pill-link" onClick={() => (setDrawer(null), setShowAt(null), setPreviewOpen(true))}>
            Preview the video
          </button>
        )}
        {run.preparing?.fileHash === fileHash && (
          <span className="setup-preparing" role="status">
            Getting the video ready
            {prepareLabel(run.prepareProgress?.stage) && ` · ${prepareLabel(run.prepareProgress?.stage)}`}
            {typeof run.prepareProgress?.fraction === "number" && ` ${Math.round(run.prepareProgress.fraction * 100)}%`}
            <span className="progress-line" aria-hidden="true">
              <span style={{ width: `${Math.round((run.prepareProgress?.fraction ?? 0) * 100)}%` }} />
            </span>
          </span>
        )}
        {failure && !previewOpen && <span className="setup-preparing is-alarm">The preview could not be made. {failure}</span>}
        <span className="label setup-facts">
          {[
            durationText(durationS),
            info && info.displayWidth > 0 ? resolutionText(info.displayWidth, info.displayHeight) : null,
            props.members > 1 ? `${props.members} videos` : null,
            "Stays on this computer",
          ]
            .filter(Boolean)
            .join(" · ")}
        </span>
        {props.onRearrange && (
          <button type="button" className="pill-link" onClick={props.onRearrange}>
            Rearrange
          </button>
        )}
      </footer>
      <FindSheetHost targets={peopleState.targets} onChange={() => targetsChanged.send()} />
    </section>
  );
}

/** A choice word with the punctuation after it, never parted by a line break. */
function Glued({ children }: { children: ReactNode }) {
  return <span className="say-glue">{children}</span>;
}

function AiSwitch({ on, disabled, onChange }: { on: boolean; disabled: boolean; onChange: (on: boolean) => void }) {
  return (
    <button type="button" role="switch" aria-checked={on} aria-label="Use Orvy AI" className="switch" disabled={disabled} onClick={() => onChange(!on)}>
      <span className="switch-knob" aria-hidden="true" />
    </button>
  );
}

type Option = { value: string; label: string; icon?: ReactNode; disabled?: boolean; title?: string };

function Options({ options, value, onChoose }: { options: readonly Option[]; value: string | null; onChoose: (value: string) => void }) {
  return (
    <div className="options">
      {options.map((o) => (
        <button
          key={o.value}
          type="button"
          className="option"
          aria-pressed={o.value === value}
          disabled={o.disabled}
          title={o.title}
          onClick={() => onChoose(o.value)}
        >
          {o.icon}
          {o.label}
        </button>
      ))}
    </div>
  );
}

function Row({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="drawer-row">
      <span className="label">{label}</span>
      {children}
    </div>
  );
}

function MakeRow({ on, otherOn, onYes, onNo }: { on: boolean; otherOn: boolean; onYes: () => void; onNo: () => void }) {
  const noBlocked = on && !otherOn;
  return (
    <Row label="Make this">
      <Options
        options={[
          { value: "yes", label: "Yes" },
          { value: "no", label: "No", disabled: noBlocked, title: noBlocked ? "Orvy needs clips or a highlight to make." : undefined },
        ]}
        value={on ? "yes" : "no"}
        onChoose={(v) => (v === "yes" ? onYes() : onNo())}
      />
      {noBlocked && <span className="drawer-note">Orvy needs clips or a highlight to make.</span>}
    </Row>
  );
}

/** What you'll get: up to three small cards of what the sentence makes. */
function MockUp({
  fileHash,
  answers,
  drawer,
  settings,
  durationS,
  clipRoom,
}: {
  fileHash: string;
  answers: Answers;
  drawer: Drawer | null;
  settings: Settings | null;
  durationS: number;
  /** The most clips the video has room for; null when it sets no bound. */
  clipRoom: number | null;
}) {
  const highlight = drawnHighlight(useProjectLook(fileHash).highlight);
  const pace = answers.pace || settings?.defaultPace || "auto";
  const rhythm = PACE_FRAMES[pace] ?? PACE_FRAMES.standard;
  // The frame shown and how long it stays: its fade in takes part of that.
  const [frame, setFrame] = useState({ index: 0, ms: rhythm.ms[0] });
  useEffect(() => {
    if (prefersReducedMotion()) return;
    let i = 0;
    let timer: ReturnType<typeof setTimeout>;
    const next = () => {
      timer = setTimeout(() => {
        i++;
        setFrame((f) => ({ index: (f.index + 1) % rhythm.frames, ms: rhythm.ms[i % rhythm.ms.length] }));
        next();
      }, rhythm.ms[i % rhythm.ms.length]);
    };
    next();
    return () => clearTimeout(timer);
  }, [rhythm]);
  const concern = (k: Drawer) => (drawer === null ? "" : drawer === k || (drawer === "cast" && k === "cut") ? " is-concerned" : drawer === "focus" || drawer === "kind" ? "" : " is-dimmed");
  const cutLength = fitLength(answers.cutLength, durationS);
  const scale = { "30s": 0.7, "60s": 0.85, "90s": 1, "3m": 1.15 }[cutLength] ?? 1;
  const clipCards = Math.min(clipRoom ?? 6, answers.count === 30 ? 4 : Math.min(6, Math.max(2, Math.round(answers.count / 2.5))));
  const lengthWord = CLIP_LENGTHS.find((c) => c.value === answers.length)?.spoken ?? "";
  return (
    <aside className="mockup" aria-label="What you'll get">
      {answers.make !== "cut" && clipCards > 0 && (
        <div className={`mock-card${concern("clips")}`}>
          <div className="mock-clips">
            {Array.from({ length: clipCards }, (_, i) => (
              <span key={i} className={`mock-clip shape-${answers.shape.replace(":", "-")}`}>
                {answers.captions !== "none" && <em style={{ background: highlight }} />}
              </span>
            ))}
          </div>
          <span className="label">Clips {lengthWord}</span>
        </div>
      )}
      {answers.make !== "clips" && (
        <div className={`mock-card${concern("cut")}`}>
          <div className="mock-cut" style={{ transform: `scale(${scale})` }}>
            <span
              className={`mock-frame${answers.joins === "fade" ? " is-fading" : ""}`}
              style={{ filter: `hue-rotate(${frame.index * 37}deg)`, transitionDuration: answers.joins === "fade" ? `${crossFadeMs(frame.ms)}ms` : undefined }}
            />
          </div>
          <span className="label">
            {cutLength === "auto" ? "Highlight, as long as Orvy makes it" : `${choiceLabel(HIGHLIGHT_LENGTHS, cutLength)} highlight`}
          </span>
          <span className="label">
            {pace === "auto" ? "Orvy sets the pace" : `${choiceLabel(PACES, pace)} moments`}
            {answers.joins === "fade" ? ", joined with fades" : ", joined with cuts"}
          </span>
        </div>
      )}
      {answers.stills > 0 && (
        <div className={`mock-card${concern("stills")}`}>
          <div className="mock-stills">
            {Array.from({ length: 6 }, (_, i) => (
              <span key={i} />
            ))}
          </div>
          <span className="label">{answers.stills} stills</span>
        </div>
      )}
    </aside>
  );
}

/** The video itself: the prepared proxy, or the growing one while it is still being written. */
function Preview({
  fileHash,
  proxyPath,
  preparing,
  durationS,
  startAt,
  failure,
  onTime,
  onClose,
}: {
  fileHash: string;
  proxyPath: string | null;
  preparing: boolean;
  durationS: number;
  /** A time the people row asked to show; else the last time watched. */
  startAt: number | null;
  failure: string | null;
  onTime: (seconds: number) => void;
  onClose: () => void;
}) {
  const video = useRef<HTMLVideoElement>(null);
  const [arrived, setArrived] = useState(false);
  const readyS = useRef(0);
  const { volume, muted } = useSharedVolume();
  const [growing, setGrowing] = useState(!proxyPath && preparing);

  useEffect(() => {
    if (proxyPath || preparing) {
      if (proxyPath) setGrowing(false);
      else setGrowing(true);
      return;
    }
    // Keeps reading the growing file a little while after preparing ends without a proxy.
    const timer = setTimeout(() => setGrowing(false), 2500);
    return () => clearTimeout(timer);
  }, [proxyPath, preparing]);

  useEffect(() => {
    const v = video.current;
    if (!v) return;
    v.volume = volume;
    v.muted = muted;
  }, [volume, muted]);

  // Sources are set and playing asked for while the press on "Preview the
  // video" is still being handled: Orvy's web view plays sound only for a
  // play() that a press asked for.
  useLayoutEffect(() => {
    const v = video.current;
    if (!v || !growing || proxyPath) return;
    const player = new GrowingPlayer(v, (offset, max) => api.growingPreview(fileHash, offset, max), durationS, (s) => {
      readyS.current = s;
      setArrived(true);
      if (v.paused) void playOrMute(v);
    });
    void playOrMute(v);
    return () => player.stop();
  }, [growing, proxyPath, fileHash, durationS]);

  useLayoutEffect(() => {
    const v = video.current;
    if (!v || !proxyPath) return;
    v.src = assetUrl(proxyPath)!;
    const last = startAt ?? Number(sessionStorage.getItem(`orvy-watched:${fileHash}`) ?? "1");
    const start = durationS > 0 && last > durationS - 1 ? 0 : last;
    // The place is set once the new source's length is known: a seek asked
    // for while it still loads can leave the window's web view standing there.
    const seek = () => {
      if (start > 0) v.currentTime = start;
    };
    if (v.readyState >= 1) seek();
    else v.addEventListener("loadedmetadata", seek, { once: true });
    void playOrMute(v);
    return () => v.removeEventListener("loadedmetadata", seek);
  }, [proxyPath, fileHash, durationS, startAt]);

  const timeUpdate = () => {
    const v = video.current!;
    if (growing && !proxyPath && readyS.current > 0 && v.currentTime > readyS.current - 0.5) v.currentTime = Math.max(0, readyS.current - 0.5);
    onTime(v.currentTime);
    try {
      sessionStorage.setItem(`orvy-watched:${fileHash}`, String(v.currentTime));
    } catch {
      // Starts at the beginning next time.
    }
  };

  // A press anywhere on the picture hides it again; its bar lives in the footer.
  return (
    <div className="setup-preview" onClick={onClose}>
      <video
        ref={video}
        playsInline
        onTimeUpdate={timeUpdate}
        onLoadedData={() => setArrived(true)}
        onEnded={onClose}
        aria-label="The video"
      />
      {!arrived && <p className="setup-preview-wait">{failure ? `The preview could not be made. ${failure}` : "Getting the video ready…"}</p>}
    </div>
  );
}
