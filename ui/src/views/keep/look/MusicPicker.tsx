// The music picker of a clip or a highlight: the track (or none), listening,
// adding and removing own tracks, where the music plays, the voice and music
// levels, ducking and (for a highlight) cutting to the beat. It keeps no
// record of its own: every change is merged into the record it was given and
// handed to the owner (null for no track at full voice).

import { useEffect, useRef, useState } from "react";
import { api } from "../../../api/commands";
import { pickMusic, pickOrSay } from "../../../api/pickers";
import { PathField } from "../../../components/PathField";
import type { MusicTrack } from "../../../api/answers";
import { OptionRow, Pill, SmallButton, SwitchRow } from "../../../components/OptionRow";
import { musicRecord, musicToSend, pressPart, THIRDS, type MusicRecord } from "../../../lib/look";
import { errorText } from "../../../lib/texts";
import { editorPrefs, musicOrder, onEditorPrefs, reloadMusicList, useMusicList, type EditorPrefs } from "../../../stores/look";
import { useTrackPreview } from "../../../stores/trackPreview";
import "./look.css";

/** The line under a track's title. */
export function trackSubtitle(track: MusicTrack, favourite: boolean): string {
  const base = track.mine ? "Your track" : track.mood || track.artist || "Orvy";
  return favourite ? `★ ${base}` : base;
}

/** The line under the list. */
export function rightsLine(track: MusicTrack | null): string {
  if (track && !track.mine && track.licence) return `${track.title}${track.artist ? ` by ${track.artist}` : ""} · ${track.licence}, free to post.`;
  return "Use only music you have the rights to post. Your own tracks stay on this computer.";
}

const PART_LABELS: Record<string, string> = { opening: "Opening", middle: "Middle", ending: "Ending" };
const SEND_AFTER_MS = 350;

export function MusicPicker({
  value,
  onChange,
  highlight = false,
  onUseEverywhere,
}: {
  /** The music record as stored (or null for none). */
  value: unknown;
  onChange: (record: MusicRecord | null) => void;
  /** A highlight's music: no parts, and "Cut to the beat". */
  highlight?: boolean;
  /** Offered as "Use this sound on every clip" when given; a rejection's words show under it. */
  onUseEverywhere?: (record: MusicRecord | null) => unknown;
}) {
  const record = musicRecord(value);
  const tracks = useMusicList();
  const [prefs, setPrefs] = useState<EditorPrefs>(editorPrefs);
  useEffect(() => onEditorPrefs(setPrefs), []);
  const [error, setError] = useState<string | null>(null);
  const [adding, setAdding] = useState(false);
  // The chooser's refusal, where none can be shown: the file's path is typed instead.
  const [noChooser, setNoChooser] = useState<string | null>(null);
  const [everywhere, setEverywhere] = useState<"no" | "sending" | "done">("no");

  // Levels follow the slider at once and are sent once it rests.
  const [levels, setLevels] = useState({ voice: record.voice, music: record.music });
  const held = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => {
    if (!held.current) setLevels({ voice: record.voice, music: record.music });
  }, [record.voice, record.music]);
  useEffect(() => () => {
    if (held.current) clearTimeout(held.current);
  }, []);

  const { playing, listen, stop } = useTrackPreview();

  const change = (patch: Partial<MusicRecord>) => {
    setEverywhere("no");
    onChange(musicToSend({ ...record, ...levels, ...patch }));
  };
  const slide = (key: "voice" | "music", n: number) => {
    const next = { ...levels, [key]: n };
    setLevels(next);
    if (held.current) clearTimeout(held.current);
    held.current = setTimeout(() => {
      held.current = null;
      change(next);
    }, SEND_AFTER_MS);
  };

  const addPath = async (path: string) => {
    setAdding(true);
    try {
      const added = (await api.addMusic(path)) as Partial<MusicTrack> | null;
      setNoChooser(null);
      await reloadMusicList();
      if (added && typeof added.id === "string") change({ track: added.id });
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
      if (record.track === track.id) change({ track: null });
      await reloadMusicList();
    } catch (failure) {
      setError(errorText(failure));
    }
  };

  const list = tracks ?? [];
  const shown = musicOrder(list, prefs, record.track);
  const chosen = list.find((t) => t.id === record.track) ?? null;
  const gone = record.track !== null && list.length > 0 && !chosen;
  const hiddenCount = list.filter((t) => prefs.musicHidden.includes(t.id) && t.id !== record.track).length;
  const whole = THIRDS.every((t) => record.parts.includes(t));

  return (
    <div className="music-picker">
      <div className="music-cards" role="group" aria-label="Music">
        <button type="button" className="music-card" aria-pressed={record.track === null} onClick={() => change({ track: null })}>
          <span className="row-title">None</span>
          <span className="label">Original sound only</span>
        </button>
        {shown.map((t) => (
          <div key={t.id} className="music-card-wrap">
            <button
              type="button"
              className="music-card"
              aria-pressed={record.track === t.id}
              title={[t.title, t.artist, t.licence].filter(Boolean).join(" · ")}
              onClick={() => change({ track: t.id })}
            >
              <span className="row-title">{t.title}</span>
              <span className="label">{trackSubtitle(t, prefs.musicFavourites.includes(t.id))}</span>
            </button>
            <button type="button" className="music-listen" aria-label={playing === t.id ? `Stop ${t.title}` : `Listen to ${t.title}`} onClick={() => listen(t)}>
              {playing === t.id ? "■" : "▶"}
            </button>
            {t.mine && (
              <button type="button" className="music-remove" aria-label="Remove Orvy's copy of this track" title="Remove Orvy's copy of this track" onClick={() => void remove(t)}>
                ×
              </button>
            )}
          </div>
        ))}
        <button type="button" className="music-card is-add" disabled={adding} onClick={() => void add()}>
          <span className="row-title">{adding ? "Adding…" : "Add your own"}</span>
          <span className="label">MP3, M4A, WAV…</span>
        </button>
        <button type="button" className="music-card is-more" onClick={() => window.dispatchEvent(new CustomEvent("orvy:open-settings", { detail: { page: "media" } }))}>
          <span className="row-title">More music</span>
          <span className="label">{hiddenCount > 0 ? `${hiddenCount} hidden, in Style kit` : "Star and hide in Style kit"}</span>
        </button>
      </div>
      {noChooser && <PathField refusal={noChooser} what="music file" label="Path of the music file" example="/home/you/Music/track.mp3" onPath={addPath} />}
      {error && (
        <p className="option-note is-alarm" role="alert">
          {error}
        </p>
      )}
      <p className="option-note">{rightsLine(chosen)}</p>
      {gone && <p className="option-note is-alarm">{highlight ? "Its music isn't on this computer any more." : "This clip's music isn't on this computer any more."}</p>}

      {!highlight && record.track !== null && (
        <div className="choice-group">
          <p className="option-title">Where the music plays</p>
          <div className="choice-row" role="group" aria-label="Where the music plays">
            <Pill pressed={whole} onClick={() => change({ parts: [...THIRDS] })}>
              Whole clip
            </Pill>
            {THIRDS.map((part) => (
              <Pill key={part} pressed={!whole && record.parts.includes(part)} onClick={() => change({ parts: pressPart(record.parts, part) })}>
                {PART_LABELS[part]}
              </Pill>
            ))}
          </div>
          <p className="option-note">The yellow bar under the timeline shows where it plays.</p>
        </div>
      )}

      <OptionRow
        title="Volume"
        choices={
          <div className="music-levels">
            {(["voice", "music"] as const).map((key) => (
              <label key={key} className="music-level">
                <span className="option-title">{key === "voice" ? "Voice" : "Music"}</span>
                <input type="range" min={0} max={100} step={1} value={levels[key]} aria-label={key === "voice" ? "Voice" : "Music"} onChange={(e) => slide(key, Number(e.target.value))} />
                <span className="label">{levels[key]}%</span>
              </label>
            ))}
          </div>
        }
      />
      <SwitchRow label="Lower the music when someone speaks" note="It comes back up in the gaps" on={record.duck} onChange={(duck) => change({ duck })} />
      {highlight && <SwitchRow label="Cut to the beat" note="Each moment ends on a beat of the music" on={record.beat !== false} onChange={(beat) => change({ beat })} />}
      {onUseEverywhere && (
        <SmallButton
          disabled={everywhere === "sending"}
          onClick={() => {
            setError(null);
            setEverywhere("sending");
            // Said done only once every clip has it.
            let sent: unknown;
            try {
              sent = onUseEverywhere(musicToSend({ ...record, ...levels }));
            } catch (failure) {
              sent = Promise.reject(failure);
            }
            void Promise.resolve(sent).then(
                () => setEverywhere("done"),
                (failure) => {
                  setEverywhere("no");
                  setError(errorText(failure));
                },
              );
          }}
        >
          {everywhere === "done" ? "Every clip has this sound" : everywhere === "sending" ? "Giving every clip this sound…" : "Use this sound on every clip"}
        </SmallButton>
      )}
    </div>
  );
}

