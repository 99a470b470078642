// The highlight's look editor, a side panel over the face: captions, reframe,
// extras and sound, each tab with its summary. The look is the cut's own
// until it is made again; a logo corner belongs to the clip style.

import { useState } from "react";
import { useShortcuts } from "../../../lib/keys";
import { durationText } from "../../../lib/texts";
import { CAPTION_STYLES, FRAMES, LOGO_CORNERS, SHAPES } from "../../../lib/options";
import { SegmentedControl, TabRow } from "../../../components/SlidingChoice";
import { Switch } from "../../../components/Switch";
import { changeClipLook, useClipLook } from "../../../stores/look";
import { errorText } from "../../../lib/texts";
import type { CutLook } from "./scenes";

type Tab = "captions" | "reframe" | "extras" | "sound";

const captionLabel = (value: string) => CAPTION_STYLES.find((s) => s.value === value)?.label ?? value;

/** The summaries under the tabs' names. */
export function tabSummaries(look: CutLook): Record<Tab, string> {
  const extras = [look.progressBar, look.endCard, look.logo].filter(Boolean).length;
  return {
    captions: look.captions === "none" ? "None" : captionLabel(look.captions),
    reframe: SHAPES.find((s) => s.value === look.shape)?.short ?? look.shape,
    extras: extras > 0 ? `${extras} on` : "None",
    sound: look.music ? String(look.music.title ?? "Music") : "Original",
  };
}

export function LookPanel({
  look,
  changed,
  keptS,
  scenes,
  heard,
  disabled,
  onChange,
  onClose,
}: {
  look: CutLook;
  changed: boolean;
  keptS: number;
  scenes: number;
  /** Some moment has a transcript, or clips were found (the video was listened to). */
  heard: boolean;
  disabled: boolean;
  onChange: (look: CutLook) => void;
  onClose: () => void;
}) {
  const [tab, setTab] = useState<Tab>("captions");
  const [error, setError] = useState<string | null>(null);
  const style = useClipLook();
  const hasLogo = typeof style.logo === "string" && style.logo.trim() !== "";
  const corner = typeof style.logoCorner === "string" ? style.logoCorner : "off";
  const summaries = tabSummaries(look);
  useShortcuts("Highlight look", [{ key: "escape", does: "close the look", run: onClose }], true);

  const change = (patch: Partial<CutLook>) => onChange({ ...look, ...patch });
  const putLogo = async (value: string) => {
    const next = value === corner ? "off" : value;
    setError(null);
    change({ logo: next !== "off" });
    try {
      await changeClipLook({ logoCorner: next });
    } catch (failure) {
      setError(errorText(failure));
    }
  };

  return (
    <div className="keep-look-panel" role="dialog" aria-label={`The whole highlight · ${durationText(keptS)} · ${scenes} ${scenes === 1 ? "scene" : "scenes"}`} data-edit-panel>
      <header>
        <div>
          <h2 className="display-sm">
            The whole highlight · {durationText(keptS)} · {scenes} {scenes === 1 ? "scene" : "scenes"}
          </h2>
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
            <span className="keep-switch">
              <span>{t === "captions" ? "Captions" : t === "reframe" ? "Reframe" : t === "extras" ? "Extras" : "Sound"}</span>
              <span className="keep-switch-sub">{summaries[t]}</span>
            </span>
          ),
        }))}
      />
      {error && (
        <p className="note-line is-alarm" role="alert">
          {error}
        </p>
      )}
      {tab === "captions" && (
        <div className="keep-look-tab" role="tabpanel" aria-label="Captions">
          {!heard && (
            <p className="label">
              Orvy hasn't listened to this video yet. It will when you make the highlight, so the first one takes longer; a video with nobody talking gets no
              captions.
            </p>
          )}
          <div className="keep-look-choices" role="group" aria-label="Caption style">
            {CAPTION_STYLES.map((c) => (
              <button
                key={c.value}
                type="button"
                className="keep-look-card"
                aria-pressed={look.captions === c.value}
                disabled={disabled}
                onClick={() => change({ captions: c.value })}
              >
                <strong>{c.label}</strong>
                <span className="label">{c.description}</span>
              </button>
            ))}
          </div>
        </div>
      )}
      {tab === "reframe" && (
        <div className="keep-look-tab" role="tabpanel" aria-label="Reframe">
          <SegmentedControl label="Shape" value={look.shape} onChange={(shape) => !disabled && change({ shape })} options={SHAPES.map((s) => ({ value: s.value, label: s.short, disabled }))} />
          {look.shape !== "source" && (
            <SegmentedControl label="What the frame follows" value={look.frame} onChange={(frame) => !disabled && change({ frame })} options={FRAMES.map((f) => ({ value: f.value, label: f.label, disabled }))} />
          )}
        </div>
      )}
      {tab === "extras" && (
        <div className="keep-look-tab" role="tabpanel" aria-label="Extras">
          <div className="keep-look-row">
            <div>
              <strong>Progress bar</strong>
              <p className="label">A line along the top that fills as the highlight plays</p>
            </div>
            <Switch label="Progress bar" on={look.progressBar} disabled={disabled} onChange={(on) => change({ progressBar: on })} />
          </div>
          <div className="keep-look-row">
            <div>
              <strong>End card</strong>
              <p className="label">{hasLogo ? "Your logo closes the highlight" : "Needs a logo"}</p>
            </div>
            <Switch label="End card" on={look.endCard} disabled={disabled || !hasLogo} onChange={(on) => change({ endCard: on })} />
          </div>
          <div className="keep-look-row">
            <div>
              <strong>Your logo</strong>
              <p className="label">{!hasLogo ? "No logo yet." : corner === "off" ? "Press a corner to put it there." : "Press its corner again to take it off."}</p>
            </div>
            <div className="keep-look-corners" role="group" aria-label="Logo corner">
              {LOGO_CORNERS.map((c) => (
                <button key={c.value} type="button" className="pill-link" aria-pressed={corner === c.value && look.logo} disabled={disabled || !hasLogo} onClick={() => void putLogo(c.value)}>
                  {c.label}
                </button>
              ))}
            </div>
          </div>
        </div>
      )}
      {tab === "sound" && (
        <div className="keep-look-tab" role="tabpanel" aria-label="Sound">
          <p className="label">{look.music ? `${String(look.music.title ?? "Music")} under the highlight.` : "Original: the highlight keeps its own sound."}</p>
          {look.music && (
            <button type="button" className="button" disabled={disabled} onClick={() => change({ music: null })}>
              Original sound
            </button>
          )}
        </div>
      )}
    </div>
  );
}
