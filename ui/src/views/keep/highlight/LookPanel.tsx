// The highlight's look editor, a side panel over the face: captions, reframe,
// extras and sound, each tab with its summary. The shared look controls draw
// every choice; the caption style, shape, framing, bar, end card and music
// are the cut's own until it is made again, while the caption place, colour,
// logo corner and kit belong to the clip style and its kit.

import { useState } from "react";
import { useShortcuts } from "../../../lib/keys";
import { durationText } from "../../../lib/texts";
import { CAPTION_STYLES, FRAMES, SHAPES } from "../../../lib/options";
import { musicRecord, withKitExtras, type ClipStyle, type MusicRecord } from "../../../lib/look";
import { TabRow } from "../../../components/SlidingChoice";
import { ChoiceGroup, SwitchRow } from "../../../components/OptionRow";
import { changeClipLook, useMusicList } from "../../../stores/look";
import { CaptionControls, LogoCornerPicker, ProjectKitChooser, ShapeChooser, type ShapeStill } from "../look/LookControls";
import { MusicPicker } from "../look/MusicPicker";
import { previewStyle } from "./HighlightPlayer";
import type { CutLook } from "./scenes";

type Tab = "captions" | "reframe" | "extras" | "sound";

const HIGHLIGHT_SHAPES = SHAPES.map((s) => s.value);
const captionLabel = (value: string) => CAPTION_STYLES.find((s) => s.value === value)?.label ?? value;

/** The summaries under the tabs' names. */
export function tabSummaries(look: CutLook, trackTitle: string | null): Record<Tab, string> {
  const extras = [look.progressBar, look.endCard, look.logo].filter(Boolean).length;
  return {
    captions: look.captions === "none" ? "None" : captionLabel(look.captions),
    reframe: SHAPES.find((s) => s.value === look.shape)?.short ?? look.shape,
    extras: extras > 0 ? `${extras} on` : "None",
    sound: look.music ? (trackTitle ?? "Music") : "Original",
  };
}

export function LookPanel({
  look,
  style,
  fileHash,
  sourceAspect,
  still = null,
  changed,
  lengthS,
  scenes,
  heard,
  disabled,
  onChange,
  onClose,
}: {
  look: CutLook;
  /** The effective clip style, whose brand the look uses. */
  style: ClipStyle;
  fileHash: string;
  sourceAspect: number | null;
  /** The shape cards' picture: a frame of the current scene. */
  still?: ShapeStill | null;
  changed: boolean;
  /** How long the highlight made in this look lasts: its scenes and its end card. */
  lengthS: number;
  scenes: number;
  /** Some moment has a transcript, or clips were found (the video was listened to). */
  heard: boolean;
  disabled: boolean;
  onChange: (look: CutLook) => void;
  onClose: () => void;
}) {
  const [tab, setTab] = useState<Tab>("captions");
  const tracks = useMusicList();
  const track = typeof look.music?.track === "string" ? look.music.track : null;
  const summaries = tabSummaries(look, tracks?.find((t) => t.id === track)?.title ?? null);
  const drawn = previewStyle(style, look);
  useShortcuts("Highlight look", [{ key: "escape", does: "close the look", run: onClose }], true);

  const change = (patch: Partial<CutLook>) => {
    if (!disabled) onChange({ ...look, ...patch });
  };
  const title = `The whole highlight · ${durationText(lengthS)} · ${scenes} ${scenes === 1 ? "scene" : "scenes"}`;

  return (
    <div className="hl-look-panel" role="dialog" aria-label={title} data-edit-panel>
      <header>
        <div>
          <h2 className="display-sm">{title}</h2>
          <p className="label">Captions, your brand and music, on every scene.</p>
          {changed && <p className="label is-alarm">Changed since made</p>}
        </div>
        <button type="button" className="pill-link" onClick={onClose}>
          Close (Esc)
        </button>
      </header>
      <TabRow
        label="The look"
        value={tab}
        onChange={setTab}
        tabs={(["captions", "reframe", "extras", "sound"] as const).map((t) => ({
          value: t,
          label: (
            <span className="hl-switch">
              <span>{t === "captions" ? "Captions" : t === "reframe" ? "Reframe" : t === "extras" ? "Extras" : "Sound"}</span>
              <span className="hl-switch-sub">{summaries[t]}</span>
            </span>
          ),
        }))}
      />
      <fieldset className="hl-look-tab" disabled={disabled}>
        {tab === "captions" && (
          <>
            {!heard && (
              <p className="label">
                Orvy hasn't listened to this video yet. It will when you make the highlight, so the first one takes longer; a video with nobody talking gets no
                captions.
              </p>
            )}
            <CaptionControls
              look={drawn}
              fileHash={fileHash}
              aiOn={false}
              withLanguage={false}
              sendStyle={(c) => change({ captions: String(c.captions) })}
            />
          </>
        )}
        {tab === "reframe" && (
          <>
            <ShapeChooser
              value={look.shape}
              shapes={HIGHLIGHT_SHAPES}
              frame={look.frame}
              sourceAspect={sourceAspect}
              inEditor={false}
              still={still}
              onPick={(shape) => change({ shape })}
            />
            {look.shape !== "source" && (
              <ChoiceGroup label="What the frame follows" choices={FRAMES} value={look.frame} onChange={(frame) => change({ frame })} />
            )}
          </>
        )}
        {tab === "extras" && (
          <>
            <ProjectKitChooser fileHash={fileHash} onPicked={(kit) => !disabled && onChange(withKitExtras(look, kit))} />
            <SwitchRow
              label="Progress bar"
              note="A line along the top that fills as the highlight plays"
              on={look.progressBar}
              onChange={(progressBar) => change({ progressBar })}
            />
            <SwitchRow
              label="End card"
              note={style.logo ? "Your logo closes the highlight" : "Needs a logo"}
              on={look.endCard}
              disabled={!style.logo}
              onChange={(endCard) => change({ endCard })}
            />
            <LogoCornerPicker
              look={{ ...style, logoCorner: look.logo ? style.logoCorner : "off" }}
              onPick={(corner) => {
                change({ logo: corner !== "off" });
                if (corner !== "off") void changeClipLook({ logoCorner: corner }).catch(() => change({ logo: false }));
              }}
            />
          </>
        )}
        {tab === "sound" && (
          <MusicPicker highlight value={look.music} onChange={(record: MusicRecord | null) => change({ music: record ? { ...musicRecord(record) } : null })} />
        )}
      </fieldset>
    </div>
  );
}
