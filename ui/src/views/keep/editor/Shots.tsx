// The B-roll shots the AI suggested for a clip: ask for them, choose which to
// use, and with a stock-footage key see a picture of each.

import { useEffect, useState } from "react";
import { api } from "../../../api/commands";
import { assetUrl } from "../../../api/assets";
import { errorText } from "../../../lib/texts";
import { brollLooksShots, brollUseEdit, type ClipEdit, type EditorClip } from "./editing";

export type ShotsProps = {
  fileHash: string;
  clip: EditorClip;
  aiOn: boolean;
  stockKey: boolean;
  canEdit: boolean;
  /** The look's shape, for the pictures. */
  format: string;
  onEdit: (edit: ClipEdit) => void;
  onSuggest: () => Promise<unknown>;
};

type ShotLook = { image?: string | null; credit?: string | null; error?: string | null };

/** Pictures of the shots while there is a stock key; null while asking, [] after a failure. */
function useShotLooks(fileHash: string, clip: EditorClip, format: string, active: boolean): ShotLook[] | null {
  const shots = clip.broll ?? [];
  const wanted = JSON.stringify(brollLooksShots(shots));
  const [looks, setLooks] = useState<{ key: string; looks: ShotLook[] } | null>(null);
  const key = `${fileHash}\u0000${format}\u0000${wanted}`;
  useEffect(() => {
    if (!active || shots.length === 0) return;
    let live = true;
    api
      .brollLooks(fileHash, JSON.parse(wanted), format)
      .then((answer) => {
        const list = (answer as { looks?: ShotLook[] } | null)?.looks;
        if (live) setLooks({ key, looks: Array.isArray(list) ? list : [] });
      })
      .catch(() => live && setLooks({ key, looks: [] }));
    return () => {
      live = false;
    };
  }, [fileHash, wanted, format, key, active, shots.length]);
  return looks && looks.key === key ? looks.looks : null;
}

export function Shots({ fileHash, clip, aiOn, stockKey, canEdit, format, onEdit, onSuggest }: ShotsProps) {
  const [asking, setAsking] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const shots = clip.broll;
  const looks = useShotLooks(fileHash, clip, format, stockKey);

  const ask = async () => {
    setAsking(true);
    setFailure(null);
    try {
      await onSuggest();
    } catch (failed) {
      setFailure(errorText(failed));
    } finally {
      setAsking(false);
    }
  };
  const error = failure && (
    <p className="editor-error" role="alert">
      {failure}
    </p>
  );

  if (shots === null || shots === undefined) {
    return (
      <div className="shots">
        <button type="button" className="small-button is-strong" disabled={!aiOn || !canEdit || asking} onClick={ask}>
          {asking ? "Asking the AI…" : "Suggest shots"}
        </button>
        <p className="editor-note">
          {aiOn ? "The footage is free. Orvy AI choosing what to show costs about 1¢." : "The footage is free. Choosing what to show needs Orvy AI."}
        </p>
        {error}
      </div>
    );
  }
  if (shots.length === 0) {
    return (
      <div className="shots">
        <p className="editor-note">No shots for this clip.</p>
        {error}
      </div>
    );
  }
  return (
    <div className="shots">
      <div className="shots-head">
        <span className="editor-label">Suggested shots</span>
        <button type="button" className="small-button" disabled={!aiOn || !canEdit || asking} onClick={ask}>
          {asking ? "Asking…" : "Suggest again"}
        </button>
      </div>
      <div className="shots-list">
        {shots.map((shot, i) => {
          const look = looks?.[i];
          const picture = look?.image ? assetUrl(look.image) : undefined;
          return (
            <button
              key={i}
              type="button"
              className={`shot${shot.use ? " is-used" : ""}`}
              aria-pressed={shot.use}
              disabled={!canEdit}
              title={look ? (look.error ?? look.credit ?? undefined) : undefined}
              onClick={() => onEdit(brollUseEdit(shots, i))}
            >
              {stockKey && (looks === null ? <span className="shot-picture is-waiting" aria-hidden="true" /> : picture ? <img className="shot-picture" src={picture} alt="" /> : null)}
              <span className="shot-what">{shot.what}</span>
              <span className="shot-at">{Math.max(0, shot.atS - clip.startS).toFixed(1)}s</span>
              {shot.words && <span className="shot-words">“{shot.words}”</span>}
            </button>
          );
        })}
      </div>
      {!stockKey && (
        <p className="editor-note">
          Needs Orvy AI or a stock footage key.{" "}
          <button type="button" className="link-button" onClick={() => window.dispatchEvent(new CustomEvent("orvy:open-settings", { detail: { page: "ai" } }))}>
            Set it up in Settings
          </button>
        </p>
      )}
      {error}
    </div>
  );
}
