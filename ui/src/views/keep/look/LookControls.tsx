// The look controls the clip editor and the highlight's look share: caption
// style, place, highlight colour and language; the shape and what the frame
// follows; the logo corner; the extras switches; the video's brand kit. Each
// shows the look it is given and sends a change through `send` (by default
// the look store's changeClipLook); shape and caption choices made inside a
// project go through the project look setter. A refused change shows its
// words under the control; the store has already taken it back.

import { useEffect, useState, type ReactNode } from "react";
import { assetUrl } from "../../../api/assets";
import { CaptionSample } from "../../../components/CaptionSample";
import { HighlightChooser } from "../../../components/HighlightColour";
import { ChoiceGroup, OptionRow, Pill, SwitchRow } from "../../../components/OptionRow";
import { aimCentre, drawnHighlight, frameAspect, keptBox, shapeCrops, type ClipStyle, type KitField } from "../../../lib/look";
import { CAPTION_PLACES, CAPTION_STYLES, CLIP_SHAPES, FRAMES, LANGUAGES, LOGO_CORNERS, SHAPES } from "../../../lib/options";
import { tileStyle, type StripGeometry } from "../../../lib/strips";
import { errorText } from "../../../lib/texts";
import { changeClipLook, changeProjectClipStyle, editorPrefs, kitsSummary, onEditorPrefs, setProjectKit, useLookState, type EditorPrefs } from "../../../stores/look";
import "./look.css";

export type LookChange = Record<string, unknown>;
export type Send = (change: LookChange) => Promise<void> | void;

/** Sends a change and keeps the words of a refusal to show beside the control. */
function useSend(send: Send): [(change: LookChange) => void, string | null] {
  const [error, setError] = useState<string | null>(null);
  const run = (change: LookChange) => {
    setError(null);
    void Promise.resolve()
      .then(() => send(change))
      .catch((failure) => setError(errorText(failure)));
  };
  return [run, error];
}

function Refusal({ text }: { text: string | null }) {
  return text ? (
    <p className="option-note is-alarm" role="alert">
      {text}
    </p>
  ) : null;
}

/** The look setter of a project: shape and captions into its answers, the rest to the store. */
export const projectSender =
  (fileHash: string | null): Send =>
  (change) =>
    changeProjectClipStyle(fileHash, change);

const openSettings = (page: string) => window.dispatchEvent(new CustomEvent("orvy:open-settings", { detail: { page } }));

function useEditorPrefs(): EditorPrefs {
  const [prefs, setPrefs] = useState(editorPrefs);
  useEffect(() => onEditorPrefs(setPrefs), []);
  return prefs;
}

// ---- captions ---------------------------------------------------------------------

const SAMPLE_WORDS = ["what", "was", "said", "here"];
const CHOOSABLE = CAPTION_STYLES.filter((s) => s.value !== "none");

/** The caption styles a chooser offers: those kept on in the Style kit, the current one, and None. */
export function offeredCaptionStyles(kept: readonly string[], current: string): string[] {
  const shown = CHOOSABLE.filter((s) => kept.includes(s.value) || s.value === current).map((s) => s.value);
  if (current !== "none" && !shown.includes(current)) shown.push(current);
  return [...shown, "none"];
}

export function CaptionStyleChooser({ value, onPick, words, colour }: { value: string; onPick: (style: string) => void; words?: readonly string[]; colour: string }) {
  const prefs = useEditorPrefs();
  const offered = offeredCaptionStyles(prefs.captionStyles, value);
  const sample = words && words.length ? [...words] : SAMPLE_WORDS;
  const more = CHOOSABLE.filter((s) => !offered.includes(s.value)).length;
  return (
    <div className="caption-styles is-compact" role="group" aria-label="Caption style">
      {offered.map((style) => {
        const known = CAPTION_STYLES.find((s) => s.value === style);
        return (
          <button key={style} type="button" className="caption-card" aria-pressed={style === value} title={known?.description} onClick={() => onPick(style)}>
            <span className="caption-stage">
              <CaptionSample style={style} words={sample} colour={colour} />
            </span>
            <span className="row-title">{known?.label ?? style}</span>
          </button>
        );
      })}
      {more > 0 && (
        <button type="button" className="caption-card is-more" onClick={() => openSettings("media")}>
          <span className="caption-stage">
            <span className="caption-look is-more" aria-hidden="true">
              +{more}
            </span>
          </span>
          <span className="row-title">More styles</span>
          <span className="label">{more} more in Style kit</span>
        </button>
      )}
    </div>
  );
}

/** The Captions tab: style (through the project look setter), where they sit, the colour and the language. */
export function CaptionControls({
  look,
  fileHash,
  aiOn,
  words,
  send = changeClipLook,
  sendStyle,
  withLanguage = true,
}: {
  look: ClipStyle;
  fileHash: string | null;
  aiOn: boolean;
  words?: readonly string[];
  send?: Send;
  /** Where the caption style goes; the project look setter by default. */
  sendStyle?: Send;
  withLanguage?: boolean;
}) {
  const [sendLook, error] = useSend(send);
  const [sendCaptions, captionError] = useSend(sendStyle ?? projectSender(fileHash));
  return (
    <div className="look-controls">
      <CaptionStyleChooser value={String(look.captions)} colour={drawnHighlight(look.highlight)} words={words} onPick={(captions) => sendCaptions({ captions })} />
      <Refusal text={captionError} />
      <ChoiceGroup label="Where they sit" choices={CAPTION_PLACES} value={String(look.captionPlace)} onChange={(captionPlace) => sendLook({ captionPlace })} />
      <OptionRow title="Highlight colour" note="The word being said" choices={<HighlightChooser value={String(look.highlight)} onPick={(highlight) => sendLook({ highlight })} />} />
      {withLanguage && <LanguageRow value={String(look.language ?? "")} aiOn={aiOn} onPick={(language) => sendLook({ language })} />}
      <Refusal text={error} />
    </div>
  );
}

/** The note under the language row. */
export function languageNote(language: string, aiOn: boolean): string {
  const tail = !aiOn ? "Translating needs Orvy AI." : language ? "Translated with Orvy AI, about 1¢ a clip." : "As it was said.";
  return `Captions are the same on every clip. ${tail}`;
}

export function LanguageRow({ value, aiOn, onPick }: { value: string; aiOn: boolean; onPick: (language: string) => void }) {
  const choices = LANGUAGES.map((l) => ({ ...l, disabled: !aiOn && l.value !== "", title: !aiOn && l.value !== "" ? "Translating needs Orvy AI" : undefined }));
  return <ChoiceGroup label="Language" choices={choices} value={value} onChange={onPick} note={languageNote(value, aiOn)} />;
}

// ---- shape and framing --------------------------------------------------------------

/** The line under the shape chooser. */
export function shapeNote(shape: string, sourceAspect: number | null, frame: string, inEditor: boolean): string {
  const aspect = frameAspect(shape, sourceAspect);
  const whole = shape === "source" || (sourceAspect !== null && aspect >= sourceAspect - 0.01);
  let text = whole ? "Nothing to reframe in this shape." : "The bright box is what each shape keeps of the picture.";
  if (inEditor) text += " The shape is the same on every clip.";
  else if (frame === "follow" && !whole) text += " Follow is shown in the middle here; the made highlight finds who is talking in each scene.";
  return text;
}

/** A frame of the video from its thumbnail strip, for a shape card while there is no poster. */
export type ShapeStill = { strip: StripGeometry; image: string; t: number };

/** The strip's frame at `t` as a shape card's picture; null without a strip. */
export function stillOf(media: { strip?: StripGeometry | null; stripPath?: string | null } | null | undefined, t: number): ShapeStill | null {
  const image = media?.strip ? assetUrl(media.stripPath) : null;
  return media?.strip && image ? { strip: media.strip, image, t } : null;
}

function ShapePicture({ shape, sourceAspect, frame, cx, posterUrl, still }: { shape: string; sourceAspect: number; frame: string; cx: number; posterUrl?: string; still?: ShapeStill | null }) {
  const kept = keptBox(frameAspect(shape, sourceAspect), sourceAspect, frame, cx);
  const fit = frame === "fit" && shapeCrops(frameAspect(shape, sourceAspect), sourceAspect);
  // The whole picture, placed so that the kept box shows its own part of it.
  const inside = { left: `${(-kept.left / kept.width) * 100}%`, top: `${(-kept.top / kept.height) * 100}%`, width: `${100 / kept.width}%`, height: `${100 / kept.height}%` };
  return (
    <span className="shape-picture" style={{ aspectRatio: String(sourceAspect) }}>
      {posterUrl ? <img src={posterUrl} alt="" /> : still ? <span className="shape-still" style={tileStyle(still.strip, still.image, still.t)} /> : <span className="shape-stripes" />}
      <span className="shape-dim" />
      <span
        className={`shape-kept${fit ? " is-fit" : ""}`}
        style={
          fit
            ? { left: `${((1 - frameAspect(shape, sourceAspect) / sourceAspect) / 2) * 100}%`, width: `${(frameAspect(shape, sourceAspect) / sourceAspect) * 100}%`, top: 0, height: "100%" }
            : { left: `${kept.left * 100}%`, top: `${kept.top * 100}%`, width: `${kept.width * 100}%`, height: `${kept.height * 100}%` }
        }
      >
        {!fit && posterUrl && <img src={posterUrl} alt="" style={inside} />}
        {!fit && !posterUrl && still && <span className="shape-still" style={{ ...inside, ...tileStyle(still.strip, still.image, still.t) }} />}
      </span>
    </span>
  );
}

export function ShapeChooser({
  value,
  onPick,
  frame,
  poster,
  sourceAspect,
  inEditor,
  shapes = CLIP_SHAPES,
  still = null,
}: {
  value: string;
  onPick: (format: string) => void;
  frame: string;
  poster?: { path?: string | null; cx?: number | null; looked?: boolean } | null;
  sourceAspect: number | null;
  inEditor: boolean;
  shapes?: readonly string[];
  /** What the cards show while there is no poster. */
  still?: ShapeStill | null;
}) {
  const source = sourceAspect ?? 16 / 9;
  const cx = frame === "follow" && !inEditor ? 0.5 : aimCentre(frame, poster);
  const posterUrl = poster?.path ? assetUrl(poster.path) : undefined;
  return (
    <div className="shape-chooser">
      <div className="shape-cards" role="group" aria-label="Shape">
        {shapes.map((shape) => (
          <button key={shape} type="button" className="shape-card" aria-pressed={shape === value} onClick={() => onPick(shape)}>
            <ShapePicture shape={shape} sourceAspect={source} frame={frame} cx={cx} posterUrl={posterUrl} still={still} />
            <span className="row-title">{SHAPES.find((s) => s.value === shape)?.short ?? shape}</span>
          </button>
        ))}
      </div>
      <p className="option-note">{shapeNote(value, sourceAspect, frame, inEditor)}</p>
    </div>
  );
}

/** The Reframe tab: the shape (through the project look setter) and, when the shape crops, what the frame follows. */
export function ReframeControls({
  look,
  fileHash,
  poster,
  sourceAspect,
  inEditor = true,
  send = changeClipLook,
  sendShape,
  still = null,
}: {
  look: ClipStyle;
  fileHash: string | null;
  poster?: { path?: string | null; cx?: number | null; looked?: boolean } | null;
  sourceAspect: number | null;
  inEditor?: boolean;
  send?: Send;
  sendShape?: Send;
  still?: ShapeStill | null;
}) {
  const [sendLook, error] = useSend(send);
  const [sendFormat, shapeError] = useSend(sendShape ?? projectSender(fileHash));
  const format = String(look.format);
  const crops = sourceAspect === null || shapeCrops(frameAspect(format, sourceAspect), sourceAspect);
  return (
    <div className="look-controls">
      <ShapeChooser value={format} frame={String(look.frame)} poster={poster} sourceAspect={sourceAspect} inEditor={inEditor} still={still} onPick={(f) => sendFormat({ format: f })} />
      <Refusal text={shapeError} />
      {crops && <ChoiceGroup label="What the frame follows" choices={FRAMES} value={String(look.frame)} onChange={(frame) => sendLook({ frame })} />}
      <Refusal text={error} />
    </div>
  );
}

// ---- logo corner ----------------------------------------------------------------------

export function logoCornerNote(look: ClipStyle): string {
  if (!look.logo) return "No logo yet.";
  return look.logoCorner === "off" ? "Press a corner to put it there." : "Press its corner again to take it off.";
}

export function LogoCornerPicker({ look, onPick, posterPath }: { look: ClipStyle; onPick: (corner: string) => void; posterPath?: string | null }) {
  const logo = look.logo ? assetUrl(String(look.logo)) : undefined;
  const poster = posterPath ? assetUrl(posterPath) : undefined;
  return (
    <OptionRow
      title="Your logo"
      note={
        <>
          {logoCornerNote(look)}{" "}
          <button type="button" className="link" onClick={() => openSettings("brand")}>
            {look.logo ? "Brand kit in Settings" : "Add one in Settings"}
          </button>
        </>
      }
      choices={
        <div className="logo-corners" role="group" aria-label="Logo corner">
          {poster ? <img src={poster} alt="" /> : <span className="shape-stripes" />}
          {LOGO_CORNERS.map((c) => {
            const chosen = !!look.logo && look.logoCorner === c.value;
            return (
              <button
                key={c.value}
                type="button"
                className={`logo-corner is-${c.value}`}
                aria-pressed={chosen}
                aria-label={c.label}
                title={c.label}
                disabled={!look.logo}
                onClick={() => onPick(chosen ? "off" : c.value)}
              >
                {chosen && logo ? <img src={logo} alt="" /> : null}
              </button>
            );
          })}
        </div>
      }
    />
  );
}

// ---- extras ---------------------------------------------------------------------------

// The end card turned on again comes back as the kind last used.
let lastEndCard = "card";

/** The end card a switch turned on sends: the kind last used, a logo card the first time. */
export function endCardOn(): string {
  return lastEndCard;
}

/** Remembers the end card kind in use. */
export function noteEndCard(kind: unknown): void {
  if (kind === "card" || kind === "subscribe") lastEndCard = kind;
}

export function punchInsNote(look: ClipStyle, sourceAspect: number | null): string {
  const crops = sourceAspect === null || shapeCrops(frameAspect(look.format, sourceAspect), sourceAspect);
  return look.frame === "fit" && crops ? "Not with Whole picture" : "A slow push in on the strongest lines";
}

/** The explanation under the per-video kit chooser. */
export function kitNote(kitName: string): string {
  return `Hook, B-roll and zoom are this video's own. The logo, end card, progress bar and caption size, place and colour belong to the kit, so changing them changes every video on ${kitName}.`;
}

/**
 * The video's brand kit: pills of the kits, shown only with two or more kits
 * and an open project. `onPicked` hears the kit chosen (its fields; the main
 * kit's are the clip style's).
 */
export function ProjectKitChooser({ fileHash, onPicked }: { fileHash: string | null; onPicked?: (kit: Partial<Record<KitField, unknown>>) => void }) {
  const state = useLookState();
  const [error, setError] = useState<string | null>(null);
  if (!fileHash) return null;
  const summary = kitsSummary(state);
  if (summary.kits.length < 2) return null;
  const current = summary.kitOf(fileHash);
  const name = summary.kits.find((k) => k.id === current)?.name ?? "Main";
  return (
    <OptionRow
      title="Brand kit for this video"
      note={kitNote(name)}
      choices={
        <>
          <div className="choice-row" role="group" aria-label="Brand kit for this video">
            {summary.kits.map((k) => (
              <Pill
                key={k.id || "main"}
                pressed={k.id === current}
                onClick={() => {
                  setError(null);
                  const fields = k.id ? state.kits.find((kit) => kit.id === k.id) : state.clipStyle;
                  setProjectKit(fileHash, k.id).then(
                    () => fields && onPicked?.(fields),
                    (failure) => setError(errorText(failure)),
                  );
                }}
              >
                {k.name}
              </Pill>
            ))}
          </div>
          <Refusal text={error} />
        </>
      }
    />
  );
}

/** The Extras tab's look rows: kit, b-roll (with the owner's shots under it), zooms, bar, end card and logo corner. */
export function ExtrasControls({
  look,
  fileHash,
  sourceAspect,
  posterPath,
  brollShots,
  send = changeClipLook,
  withBroll = true,
  withBar = true,
  withEndCard = true,
}: {
  look: ClipStyle;
  fileHash: string | null;
  sourceAspect: number | null;
  posterPath?: string | null;
  brollShots?: ReactNode;
  send?: Send;
  withBroll?: boolean;
  withBar?: boolean;
  withEndCard?: boolean;
}) {
  const [sendLook, error] = useSend(send);
  useEffect(() => noteEndCard(look.endCard), [look.endCard]);
  return (
    <div className="look-controls">
      <ProjectKitChooser fileHash={fileHash} />
      {withBroll && <SwitchRow label="B-roll" note="Stock footage over the clip, fetched when it is made" on={look.broll === true} onChange={(broll) => sendLook({ broll })} />}
      {withBroll && look.broll === true && brollShots}
      <SwitchRow label="Zoom punch-ins" note={punchInsNote(look, sourceAspect)} on={look.punchIns === true} onChange={(punchIns) => sendLook({ punchIns })} />
      {withBar && <SwitchRow label="Progress bar" note="A line along the top that fills as the clip plays" on={look.progressBar === true} onChange={(progressBar) => sendLook({ progressBar })} />}
      {withEndCard && (
        <SwitchRow
          label="End card"
          note={look.logo ? "Your logo closes the clip" : "Needs a logo"}
          on={look.endCard === "card" || look.endCard === "subscribe"}
          disabled={!look.logo}
          onChange={(on) => sendLook({ endCard: on ? endCardOn() : "none" })}
        />
      )}
      <LogoCornerPicker look={look} posterPath={posterPath} onPick={(logoCorner) => sendLook({ logoCorner })} />
      <Refusal text={error} />
    </div>
  );
}
