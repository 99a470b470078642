// The Style kit page: which caption styles the editors offer, and the music
// the Sound tab offers (favourites first, hidden ones left out, the user's
// own tracks removable).

import { useState, useSyncExternalStore } from "react";
import { api } from "../../api/commands";
import { CaptionSample } from "../../components/CaptionSample";
import { CAPTION_STYLES, highlightHex } from "../../lib/options";
import { pickMusic, pickOrSay } from "../../api/pickers";
import { PathField } from "../../components/PathField";
import { errorText } from "../../lib/texts";
import { changeEditorPrefs, editorPrefs, FIRST_CAPTION_STYLES, musicOrder, onEditorPrefs, toggleInList, type EditorPrefs } from "../../stores/editorPrefs";
import type { MusicTrack, Settings } from "../../api/answers";
import { clipStyleOf } from "../../stores/settings";
import { reloadMusicList, useMusicList } from "../../stores/look";
import { useTrackPreview } from "../../stores/trackPreview";
import { Row } from "./rows";

const SAMPLE = "This is how your captions will look on every clip".split(" ");
const CHOOSABLE = CAPTION_STYLES.filter((s) => s.value !== "none");

// Subscribed while the page renders, so that no change made before its
// effects run is missed.
function useEditorPrefs(): EditorPrefs {
  return useSyncExternalStore(onEditorPrefs, editorPrefs, editorPrefs);
}

/** The caption styles offered after pressing one: toggled, but never the last one removed. */
export function toggledStyles(offered: string[], style: string): string[] {
  const on = !offered.includes(style);
  const next = toggleInList(offered, style, on);
  return next.length === 0 ? offered : next;
}

export function StylePage({ view }: { view: Settings }) {
  const prefs = useEditorPrefs();
  const colour = highlightHex(clipStyleOf(view).highlight);
  const offered = prefs.captionStyles.filter((s) => CHOOSABLE.some((c) => c.value === s));
  return (
    <>
      <Row title="Caption styles" note="Press a style to show or hide it in the Captions tab of a clip or a highlight. The ones lit are the ones you choose between there." />
      <div className="caption-styles" role="group" aria-label="Caption styles">
        {CHOOSABLE.map((s) => (
          <button
            key={s.value}
            type="button"
            className="caption-card"
            aria-pressed={offered.includes(s.value)}
            title={s.description}
            onClick={() => changeEditorPrefs({ captionStyles: toggledStyles(editorPrefs().captionStyles, s.value) })}
          >
            <span className="caption-stage">
              <CaptionSample style={s.value} words={SAMPLE} colour={colour} />
            </span>
            <span className="row-title">{s.label}</span>
            <span className="label">{s.description}</span>
          </button>
        ))}
      </div>
      <p className="label">
        {offered.length} of {CHOOSABLE.length} in the editors. Their size, place and colour are in Brand kit.{" "}
        <button type="button" className="link" onClick={() => changeEditorPrefs({ captionStyles: [...FIRST_CAPTION_STYLES] })}>
          Back to the first three
        </button>
      </p>
      <MusicSection prefs={prefs} />
    </>
  );
}

function trackSubtitle(track: MusicTrack, hidden: boolean): string {
  const base = track.mine ? "Your track" : [track.mood, track.artist, track.licence].filter(Boolean).join(" · ") || "Orvy";
  return hidden ? `${base} · hidden` : base;
}

/** The music list; left out when this build has no music library to list. */
function MusicSection({ prefs }: { prefs: EditorPrefs }) {
  const tracks = useMusicList();
  const [error, setError] = useState<string | null>(null);
  const [adding, setAdding] = useState(false);
  // The chooser's refusal, where none can be shown: the file's path is typed instead.
  const [noChooser, setNoChooser] = useState<string | null>(null);
  const { playing, listen, stop } = useTrackPreview();

  // The one music list the pickers share, read again after a change.
  const load = async () => {
    try {
      await reloadMusicList();
    } catch (failure) {
      setError(errorText(failure));
    }
  };

  if (!tracks) return null;

  const addPath = async (path: string) => {
    setAdding(true);
    try {
      await api.addMusic(path);
      setNoChooser(null);
      await load();
    } finally {
      setAdding(false);
    }
  };
  const add = async () => {
    setError(null);
    const path = await pickOrSay(pickMusic, setNoChooser);
    if (!path) return;
    try {
      await addPath(path);
    } catch (failure) {
      setError(errorText(failure));
    }
  };
  const remove = async (track: MusicTrack) => {
    setError(null);
    if (playing === track.id) stop();
    try {
      await api.removeMusic(track.id);
      changeEditorPrefs({
        musicFavourites: editorPrefs().musicFavourites.filter((id) => id !== track.id),
        musicHidden: editorPrefs().musicHidden.filter((id) => id !== track.id),
      });
      await load();
    } catch (failure) {
      setError(errorText(failure));
    }
  };

  const favourite = (id: string) => prefs.musicFavourites.includes(id);
  const hidden = (id: string) => prefs.musicHidden.includes(id);
  const ordered = musicOrder(tracks, { ...prefs, musicHidden: [] }, null);
  const offeredCount = tracks.filter((t) => !hidden(t.id)).length;
  return (
    <>
      <Row
        heading="Music"
        title="Music"
        note="Star the tracks you use most and they come first in the Sound tab. Hide the ones you never want offered. Tracks you added can be removed; Orvy's own can only be hidden."
      />
      <ul className="track-list" aria-label="Music">
        {ordered.map((t) => (
          <li key={t.id} className={`track${hidden(t.id) ? " is-hidden" : ""}`}>
            <button type="button" className="pill-link" aria-label={playing === t.id ? `Stop ${t.title}` : `Listen to ${t.title}`} onClick={() => listen(t)}>
              {playing === t.id ? "■" : "▶"}
            </button>
            <span className="track-text">
              <span className="row-title">{t.title}</span>
              <span className="label">{trackSubtitle(t, hidden(t.id))}</span>
            </span>
            <button
              type="button"
              className="icon-button"
              aria-pressed={favourite(t.id)}
              aria-label={favourite(t.id) ? "A favourite: first in the Sound tab" : "Make it a favourite"}
              title={favourite(t.id) ? "A favourite: first in the Sound tab" : "Make it a favourite"}
              onClick={() => changeEditorPrefs({ musicFavourites: toggleInList(prefs.musicFavourites, t.id, !favourite(t.id)) })}
            >
              {favourite(t.id) ? "★" : "☆"}
            </button>
            <button
              type="button"
              className="icon-button"
              aria-pressed={!hidden(t.id)}
              aria-label={hidden(t.id) ? "Hidden. Offer it in the Sound tab again" : "Offered in the Sound tab. Hide it"}
              title={hidden(t.id) ? "Hidden. Offer it in the Sound tab again" : "Offered in the Sound tab. Hide it"}
              onClick={() => changeEditorPrefs({ musicHidden: toggleInList(prefs.musicHidden, t.id, !hidden(t.id)) })}
            >
              {hidden(t.id) ? "◌" : "◉"}
            </button>
            {t.mine && (
              <button
                type="button"
                className="icon-button"
                aria-label="Remove Orvy's copy of this track. Your own file is not touched."
                title="Remove Orvy's copy of this track. Your own file is not touched."
                onClick={() => void remove(t)}
              >
                ✕
              </button>
            )}
          </li>
        ))}
      </ul>
      <Row
        title="Add your own track"
        note={
          <>
            MP3, M4A, WAV, FLAC or OGG. Orvy keeps its own copy.
            {noChooser && <PathField refusal={noChooser} what="music file" label="Path of the music file" example="/home/you/Music/track.mp3" onPath={addPath} />}
          </>
        }
      >
        <button type="button" className="action" disabled={adding} onClick={() => void add()}>
          {adding ? "Adding…" : "Add your own track"}
        </button>
      </Row>
      <p className="label">
        {offeredCount} of {tracks.length} offered in the Sound tab.{" "}
        {offeredCount < tracks.length && (
          <button type="button" className="link" onClick={() => changeEditorPrefs({ musicHidden: [] })}>
            Show them all
          </button>
        )}
      </p>
      <p className="label">Use only music you have the rights to post. Your own tracks stay on this computer.</p>
      {error && (
        <p className="is-alarm" role="alert">
          {error}
        </p>
      )}
    </>
  );
}
