// What a newcomer sees: a short introduction, then one sentence of defaults in
// which every underlined word is a question of a step-by-step walk.

import { useEffect, useRef, useState } from "react";
import { api } from "../../api/commands";
import { Mark } from "../../components/Mark";
import { LengthClock } from "../../components/LengthClock";
import { pickFolder, pickOrSay } from "../../api/pickers";
import { PathField } from "../../components/PathField";
import { useShortcuts } from "../../lib/keys";
import { errorText } from "../../lib/texts";
import { motionMs, prefersReducedMotion } from "../../lib/motion";
import { CLIP_LENGTHS, HIGHLIGHT_LENGTHS, KINDS, kindPlural, STILLS, stillsText, type Kind, type Make } from "../../lib/options";
import { saveDefaultChoices } from "../../stores/answers";
import type { Settings } from "../../api/answers";
import { changeClipStyle } from "../../stores/settings";
import { chooseWatchFolder } from "../../stores/watch";
import {
  CAPTION_CHOICES,
  finishedPreferences,
  positionAfterMakeChange,
  pressKind,
  QUESTIONS,
  sentence,
  startDraft,
  stepsFor,
  stepWord,
  type Draft,
  type Preferences,
  type StepKey,
} from "./draft";
import { Intro } from "./Intro";
import "./onboarding.css";

export type OnboardingProps = {
  settings: Settings | null;
  onFinish: (preferences: Preferences, key: string | null) => void;
};

const MAKE_CHOICES: { value: Make; label: string; note: string }[] = [
  { value: "clips", label: "Clips", note: "For podcasts, streams and talks. Orvy finds the stretches worth posting and captions them." },
  { value: "cut", label: "A highlight", note: "For your own footage: holidays, matches, family video. Orvy keeps the moments and drops the rest." },
  { value: "both", label: "Clips and a highlight", note: "For vlogs and matches with talk in them: the clips worth posting, and the highlight." },
];

const CLIP_LENGTH_NOTES: Record<string, string> = {
  auto: "Orvy decides: each clip runs as long as its moment does, from 20 seconds to two and a half minutes.",
  "30s": "For TikTok and Reels.",
  "60s": "",
  "90s": "For YouTube and LinkedIn.",
};

const FADE_MS = 520;
const SLIDE_MS = 420;

export function Onboarding({ settings, onFinish }: OnboardingProps) {
  const [draft, setDraft] = useState<Draft>(() => startDraft(settings));
  const [introDone, setIntroDone] = useState(false);
  const [position, setPosition] = useState(0);
  const [touched, setTouched] = useState<Set<StepKey>>(new Set());
  const [direction, setDirection] = useState<"forward" | "back">("forward");
  const [refusal, setRefusal] = useState<string | null>(null);
  const [noChooser, setNoChooser] = useState<string | null>(null);
  const [leaving, setLeaving] = useState(false);
  const finishing = useRef(false);

  const steps = stepsFor(draft.make);
  const atEnd = position >= steps.length;
  const step: StepKey | null = atEnd ? null : steps[position];

  const change = (key: StepKey, patch: Partial<Draft>) => {
    setDraft((d) => ({ ...d, ...patch }));
    setTouched((t) => new Set(t).add(key));
  };

  const goTo = (next: number) => {
    setDirection(next >= position ? "forward" : "back");
    setPosition(Math.max(0, Math.min(steps.length, next)));
  };

  const finish = async () => {
    if (finishing.current) return;
    finishing.current = true;
    setLeaving(true);
    saveDefaultChoices(settings, { make: draft.make, kinds: draft.kinds });
    await changeClipStyle(settings, { captions: draft.caps, length: draft.clipLen }).catch(() => {});
    // Through the watch store, so the watch loop takes the folder at once.
    if (draft.watch) await chooseWatchFolder(draft.watch).catch(() => {});
    await new Promise((r) => setTimeout(r, motionMs(FADE_MS)));
    onFinish(finishedPreferences(draft), null);
  };

  const skip = () => {
    if (finishing.current) return;
    finishing.current = true;
    onFinish({ onboarded: true }, null);
  };

  const main = () => (atEnd ? void finish() : goTo(position + 1));
  const back = () => position > 0 && goTo(position - 1);

  useShortcuts(
    "Onboarding",
    introDone
      ? [
          { key: "enter", does: "go on", run: main },
          { key: "arrowright", does: "go on", run: main },
          { key: "arrowleft", does: "go back", run: back },
        ]
      : [],
  );

  // A folder to watch, once the back end has said it can be watched.
  const takeFolder = async (folder: string): Promise<string | null> => {
    const refused = await api.watchFolderRefusal(folder);
    if (typeof refused === "string" && refused) return refused;
    setRefusal(null);
    setNoChooser(null);
    change("watch", { watch: folder });
    return null;
  };

  const chooseFolder = async () => {
    const folder = await pickOrSay(
      () => pickFolder(draft.watch),
      (text) => {
        setRefusal(null);
        setNoChooser(text);
      },
    );
    if (!folder) return;
    try {
      setRefusal(await takeFolder(folder));
    } catch (failure) {
      setRefusal(errorText(failure));
    }
  };

  // Where no chooser can be shown, the folder's path is typed; a refusal stays by the field.
  const typeFolder = async (folder: string) => {
    const refused = await takeFolder(folder);
    if (refused) throw refused;
  };

  const head = atEnd
    ? "Your defaults. Change any of these later in Settings."
    : position === 0
      ? "Welcome to Orvy. About forty seconds."
      : `Welcome to Orvy. ${position + 1} of ${steps.length}, about forty seconds.`;
  const reached = (s: StepKey) => atEnd || steps.indexOf(s) <= position;

  return (
    <div className={`onboarding${leaving ? " is-leaving" : ""}`}>
      <header className="onboarding-top">
        <span className="onboarding-brand">
          <Mark size={26} /> <span className="brand-word">Orvy</span>
        </span>
        <button type="button" className="pill-link" onClick={skip}>
          Skip setup
        </button>
      </header>

      {!introDone && <Intro onSkip={skip} onDone={() => setIntroDone(true)} />}

      {introDone && (
        <main className="walk" aria-label="Set up Orvy">
          <div className="walk-words">
            <p className="label">{head}</p>
            <p className="walk-sentence display-md">
              {sentence(draft).map((part, i) =>
                "text" in part ? (
                  <span key={i}>{part.text}</span>
                ) : (
                  <button
                    key={i}
                    type="button"
                    className={`say-word${step === part.step || (atEnd && touched.has(part.step)) ? " is-lit" : ""}${reached(part.step) ? "" : " is-dim"}`}
                    style={{ animationDelay: `${i * 0.26}s` }}
                    onClick={() => goTo(steps.indexOf(part.step))}
                    aria-label={`${stepWord(part.step, draft)}: ${QUESTIONS[part.step]}`}
                  >
                    {stepWord(part.step, draft)}
                  </button>
                ),
              )}
            </p>
            {atEnd && (
              <button type="button" className="pill-link walk-watch" onClick={() => goTo(steps.indexOf("watch"))}>
                {draft.watch ? `Watching ${stepWord("watch", draft)} for new videos` : "Not watching a folder for new videos"}
              </button>
            )}
            <h1 className="walk-question">
              {step
                ? QUESTIONS[step]
                : touched.size > 0
                  ? "Green is what you chose; the rest is Orvy's own pick. Click any underlined word to change it."
                  : "Every underlined word is a choice. Click one to change it."}
            </h1>
            {step && (
              <div key={step} className={`walk-choices is-${direction}`} style={{ animationDuration: `${motionMs(SLIDE_MS)}ms` }}>
                <StepChoices
                  step={step}
                  draft={draft}
                  refusal={refusal}
                  noChooser={noChooser}
                  onTypeFolder={typeFolder}
                  onChange={(patch) => {
                    if (patch.make && patch.make !== draft.make) setPosition(positionAfterMakeChange(step, patch.make));
                    change(step, patch);
                  }}
                  onPressKind={(kind) => change("film", pressKind(draft, kind))}
                  onChooseFolder={chooseFolder}
                  onNoFolder={() => {
                    setRefusal(null);
                    setNoChooser(null);
                    change("watch", { watch: null });
                  }}
                />
              </div>
            )}
          </div>
          <Preview draft={draft} step={step} />
          <footer className="walk-foot">
            <div className="walk-dots">
              {steps.map((s, i) => (
                <button
                  key={s}
                  type="button"
                  className={`walk-dot${i === position ? " is-current" : ""}`}
                  aria-label={QUESTIONS[s]}
                  aria-current={i === position ? "step" : undefined}
                  onClick={() => goTo(i)}
                />
              ))}
            </div>
            {position > 0 && (
              <button type="button" className="button" onClick={back}>
                Back
              </button>
            )}
            <button type="button" className="button is-primary" onClick={main}>
              {atEnd ? "Start using Orvy" : position === steps.length - 1 ? "Review" : "Next"}
            </button>
          </footer>
        </main>
      )}
    </div>
  );
}

type ChoicesProps = {
  step: StepKey;
  draft: Draft;
  refusal: string | null;
  /** Why no folder chooser could be shown, when none could. */
  noChooser: string | null;
  onTypeFolder: (folder: string) => Promise<void>;
  onChange: (patch: Partial<Draft>) => void;
  onPressKind: (kind: Kind) => void;
  onChooseFolder: () => void;
  onNoFolder: () => void;
};

function Choice({ pressed, onClick, children }: { pressed: boolean; onClick: () => void; children: React.ReactNode }) {
  return (
    <button type="button" className="choice" aria-pressed={pressed} onClick={onClick}>
      {children}
    </button>
  );
}

function StepChoices({ step, draft, refusal, noChooser, onTypeFolder, onChange, onPressKind, onChooseFolder, onNoFolder }: ChoicesProps) {
  let choices: React.ReactNode;
  let note: React.ReactNode = null;
  switch (step) {
    case "make":
      choices = MAKE_CHOICES.map((c) => (
        <Choice key={c.value} pressed={draft.make === c.value} onClick={() => onChange({ make: c.value })}>
          {c.label}
        </Choice>
      ));
      note = MAKE_CHOICES.find((c) => c.value === draft.make)?.note;
      break;
    case "film":
      choices = KINDS.map((k) => (
        <Choice key={k.value} pressed={draft.kinds.includes(k.value)} onClick={() => onPressKind(k.value)}>
          {kindPlural(k.value)}
        </Choice>
      ));
      note = "Pick all that apply. Orvy has a quick look at each video and works out which it is.";
      break;
    case "clipLen":
      choices = CLIP_LENGTHS.map((c) => (
        <Choice key={c.value} pressed={draft.clipLen === c.value} onClick={() => onChange({ clipLen: c.value })}>
          {c.label}
        </Choice>
      ));
      note = CLIP_LENGTH_NOTES[draft.clipLen];
      break;
    case "caps":
      choices = CAPTION_CHOICES.map((c) => (
        <Choice key={c.value} pressed={draft.caps === c.value} onClick={() => onChange({ caps: c.value })}>
          {c.label}
        </Choice>
      ));
      note = "Every clip also gets its words in an .srt file beside it.";
      break;
    case "cutLen":
      choices = HIGHLIGHT_LENGTHS.map((l) => (
        <Choice key={l.value} pressed={draft.cutLen === l.value} onClick={() => onChange({ cutLen: l.value })}>
          <LengthClock value={l.value} />
          {l.label}
        </Choice>
      ));
      note = draft.cutLen === "auto" ? "Orvy decides: up to a tenth of the video, three minutes at most." : "A target, not a rule.";
      break;
    case "stills":
      choices = STILLS.map((n) => (
        <Choice key={n} pressed={draft.stills === n} onClick={() => onChange({ stills: n })}>
          {stillsText(n)}
        </Choice>
      ));
      note = "Saved beside the highlight.";
      break;
    case "watch":
      choices = (
        <>
          <Choice pressed={!draft.watch} onClick={onNoFolder}>
            No folder
          </Choice>
          <Choice pressed={!!draft.watch} onClick={onChooseFolder}>
            {draft.watch ? stepWord("watch", draft) : "Choose a folder"}
          </Choice>
        </>
      );
      note = (
        <>
          <span data-selectable>{draft.watch ?? "Optional. Change it any time in Settings."}</span>
          <span className="watch-flow label" aria-hidden="true">
            A new video lands in the folder → Orvy sees it, while open → A highlight is made
          </span>
        </>
      );
      break;
    case "ai":
      choices = (
        <>
          <Choice pressed={draft.ai} onClick={() => onChange({ ai: true })}>
            With Orvy AI
          </Choice>
          <Choice pressed={!draft.ai} onClick={() => onChange({ ai: false })}>
            On this computer only
          </Choice>
        </>
      );
      note = draft.ai
        ? "Sends the transcript and a few stills to the AI. Never your audio or video."
        : "Orvy picks the moments itself, on this computer.";
      break;
  }
  return (
    <>
      <div className="choice-row" role="group" aria-label={QUESTIONS[step]}>
        {choices}
      </div>
      {note && <p className="walk-note">{note}</p>}
      {step === "watch" && refusal && (
        <p className="walk-note is-alarm" role="alert">
          {refusal}
        </p>
      )}
      {step === "watch" && noChooser && (
        <PathField refusal={noChooser} what="folder" label="Path of the folder to watch" example="/home/you/Videos" onPath={onTypeFolder} />
      )}
      {step === "caps" && <CaptionSample style={draft.caps} />}
    </>
  );
}

const SAMPLE = ["Drop", "in", "a", "long", "video", "and", "keep", "the", "moments"];

function CaptionSample({ style }: { style: string }) {
  const [at, setAt] = useState(0);
  useEffect(() => {
    if (prefersReducedMotion()) return;
    const timer = setInterval(() => {
      if (document.visibilityState === "visible") setAt((n) => (n + 1) % SAMPLE.length);
    }, 450);
    return () => clearInterval(timer);
  }, []);
  if (style === "none") return null;
  const group = style === "plain" ? SAMPLE.slice(0, 6) : SAMPLE.slice(Math.floor(at / 3) * 3, Math.floor(at / 3) * 3 + 3);
  return (
    <div className="caption-sample bg-frame" aria-hidden="true">
      <span className={`caption is-${style}`}>
        {group.map((w, i) => (
          <span key={i} className={style === "pop" && SAMPLE.indexOf(w) === at ? "is-said" : undefined}>
            {w}{" "}
          </span>
        ))}
      </span>
    </div>
  );
}

function Preview({ draft, step }: { draft: Draft; step: StepKey | null }) {
  const lit = (parts: StepKey[]) => (step === null || parts.includes(step) ? " is-lit" : "");
  const length = HIGHLIGHT_LENGTHS.find((l) => l.value === draft.cutLen);
  return (
    <aside className="walk-preview" aria-label="What a new project makes">
      {draft.make !== "cut" && (
        <div className={`preview-clips${lit(["make", "film", "clipLen", "caps"])}`}>
          {[1, 2, 3].map((n) => (
            <figure key={n} className="preview-clip">
              <img src={`/onboarding/clip-${n}.webp`} alt="" />
              {draft.caps !== "none" && <span className={`caption is-${draft.caps}`}>KEEP THIS</span>}
            </figure>
          ))}
        </div>
      )}
      {draft.make !== "clips" && (
        <figure className={`preview-cut${lit(["make", "film", "cutLen"])}`}>
          <img src="/onboarding/cut.webp" alt="" />
          <figcaption className="label">
            {draft.cutLen === "auto" ? "Auto-length highlight" : `${length?.label ?? draft.cutLen} highlight`}
          </figcaption>
        </figure>
      )}
      {draft.make !== "clips" && (
        <figure className={`preview-stills${lit(["stills"])}`}>
          <img src="/onboarding/still.webp" alt="" />
          <img src="/onboarding/still.webp" alt="" />
          <figcaption className="label">{draft.stills === 0 ? "No stills" : `${draft.stills} stills`}</figcaption>
        </figure>
      )}
    </aside>
  );
}
