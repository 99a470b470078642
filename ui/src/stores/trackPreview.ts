// Listening to a music track before choosing it: one track at a time, a
// second press on the playing track stops it, and the sound stops when the
// list that offered it goes away.

import { useCallback, useEffect, useRef, useState } from "react";
import type { MusicTrack } from "../api/answers";
import { assetUrl } from "../api/assets";

export type TrackPreview = {
  /** The id of the track being heard, or null. */
  playing: string | null;
  /** Plays the track, or stops it when it is the one playing. */
  listen: (track: MusicTrack) => void;
  stop: () => void;
};

export function useTrackPreview(): TrackPreview {
  const [playing, setPlaying] = useState<string | null>(null);
  const audio = useRef<HTMLAudioElement | null>(null);
  const heard = useRef<string | null>(null);

  const stop = useCallback(() => {
    audio.current?.pause();
    audio.current = null;
    heard.current = null;
    setPlaying(null);
  }, []);

  const listen = useCallback(
    (track: MusicTrack) => {
      const was = heard.current;
      stop();
      if (was === track.id) return;
      const player = new Audio(assetUrl(track.path));
      player.volume = 0.7;
      // Only this player's own end stops the sound: a later one may be playing by then.
      const ended = () => audio.current === player && stop();
      player.onended = ended;
      player.onerror = ended;
      audio.current = player;
      heard.current = track.id;
      setPlaying(track.id);
      player.play().catch(ended);
    },
    [stop],
  );

  useEffect(() => () => audio.current?.pause(), []);
  return { playing, listen, stop };
}
