// The editor's side of the clip look: the page's styled preview, the look
// store's setters, and the Captions, Reframe, Extras and Sound tabs built from
// the shared look controls.

import { useMemo, type ReactNode, type RefObject } from "react";
import { clipWords, frameAspect, madeLength, musicPlan, musicRecord, punchInTimes, type ClipStyle } from "../../../lib/look";
import { previewWidth, useViewport } from "../../../lib/layout";
import { tileAspect, type StripGeometry } from "../../../lib/strips";
import { assetUrl } from "../../../api/assets";
import type { MusicTrack } from "../../../api/answers";
import { changeClipLook, changeProjectClipStyle, kitsSummary, useLookState, useMusicList } from "../../../stores/look";
import { CaptionControls, ExtrasControls, ReframeControls, stillOf } from "../look/LookControls";
import { MusicPicker } from "../look/MusicPicker";
import { StyledPreview, type StyledPreviewHandle } from "../look/StyledPreview";
import { musicEdit, shotsInUse, type ClipEdit, type ClipMusic, type EditorClip, type Tab } from "./editing";
import { Shots } from "./Shots";

/** The resolved look the owner hands in. */
export type EditorLook = Partial<ClipStyle> & Record<string, unknown>;

type PreviewArgs = {
  clip: EditorClip;
  span: { startS: number; endS: number };
  media: { ready: boolean; proxyPath?: string | null; strip?: StripGeometry | null; stripPath?: string | null } | null;
  handle: RefObject<StyledPreviewHandle | null>;
  onTime: (t: number | null) => void;
  durationS: number | null;
};

const trackOf = (tracks: MusicTrack[] | null, id: string | null) => (id && tracks ? (tracks.find((t) => t.id === id) ?? null) : null);

/** What the editor takes from the look store for one clip. */
export function useLookForEditor(fileHash: string, look: EditorLook, clip: EditorClip) {
  const lookState = useLookState();
  const viewport = useViewport();
  const kits = kitsSummary(lookState);
  const words = useMemo(() => clipWords(clip.words ?? [], clip.startS, clip.endS, clip.cutWords ?? []), [clip.words, clip.startS, clip.endS, clip.cutWords]);
  const punchIns = useMemo(
    () => (look.punchIns === false ? [] : punchInTimes(words, clip.endS - clip.startS).map((t) => clip.startS + t)),
    [look.punchIns, words, clip.startS, clip.endS],
  );
  const tracks = useMusicList();
  const trackTitle = trackOf(tracks, musicRecord(clip.music).track)?.title ?? null;
  const kitName = kits.kits.length > 1 ? (kits.kits.find((k) => k.id === kits.kitOf(fileHash))?.name ?? kits.kits[0].name) : null;

  const preview = ({ clip: c, span, media, handle, onTime, durationS }: PreviewArgs): ReactNode => {
    const aspect = frameAspect(look.format);
    const cuts = c.cutWords ?? [];
    const record = c.music ? musicRecord(c.music) : null;
    return (
      <StyledPreview
        ref={handle}
        style={look as ClipStyle}
        aspect={aspect}
        width={previewWidth(aspect, viewport)}
        proxyPath={media?.ready ? (media.proxyPath ?? null) : null}
        growing={!media?.ready && durationS ? { fileHash, durationS } : null}
        poster={c.poster ?? null}
        frames={stillOf(media, span.startS)}
        startS={span.startS}
        endS={span.endS}
        words={clipWords(c.words ?? [], span.startS, span.endS, cuts)}
        title={c.title ?? null}
        onTime={onTime}
        broll={shotsInUse({ ...c, startS: span.startS })}
        cuts={cuts}
        music={musicPlan(record, madeLength(span.startS, span.endS, cuts), (id) => assetUrl(trackOf(tracks, id)?.path) ?? null)}
        label={`Preview of ${c.title ?? "the clip"}`}
      />
    );
  };

  return {
    punchIns,
    kitName,
    trackTitle,
    change: (change: Record<string, unknown>) => {
      changeClipLook(change).catch(() => undefined);
    },
    changeShape: (format: string) => {
      changeProjectClipStyle(fileHash, { format }).catch(() => undefined);
    },
    preview,
  };
}

export type LookTabProps = {
  tab: Exclude<Tab, "words" | "hook">;
  fileHash: string;
  clip: EditorClip;
  look: EditorLook;
  media: { strip?: StripGeometry | null; stripPath?: string | null } | null;
  aiOn: boolean;
  stockKey: boolean;
  canEdit: boolean;
  onEdit: (edit: ClipEdit) => void;
  onSuggestBroll: () => Promise<unknown>;
  onSoundForEveryClip: (music: ClipMusic) => unknown;
};

/** The Captions, Reframe, Extras and Sound tabs. */
export function LookTab(p: LookTabProps) {
  const look = p.look as ClipStyle;
  // The strip's tiles have the video's own shape.
  const sourceAspect = p.media?.strip ? tileAspect(p.media.strip) : null;
  const poster = p.clip.poster ?? null;
  switch (p.tab) {
    case "captions":
      return <CaptionControls look={look} fileHash={p.fileHash} aiOn={p.aiOn} words={(p.clip.words ?? []).filter((w) => w[1] > p.clip.startS && w[0] < p.clip.endS).map((w) => w[2])} />;
    case "reframe":
      return <ReframeControls look={look} fileHash={p.fileHash} poster={poster} sourceAspect={sourceAspect} still={stillOf(p.media, (p.clip.startS + p.clip.endS) / 2)} inEditor />;
    case "extras":
      return (
        <ExtrasControls
          look={look}
          fileHash={p.fileHash}
          sourceAspect={sourceAspect}
          posterPath={poster?.path ?? null}
          brollShots={<Shots fileHash={p.fileHash} clip={p.clip} aiOn={p.aiOn} stockKey={p.stockKey} canEdit={p.canEdit} format={String(look.format ?? "9:16")} onEdit={p.onEdit} onSuggest={p.onSuggestBroll} />}
        />
      );
    case "sound":
      return (
        <MusicPicker
          value={p.clip.music ?? null}
          onChange={(record) => p.onEdit(musicEdit(record))}
          onUseEverywhere={(record) => p.onSoundForEveryClip(musicEdit(record).music!)}
        />
      );
  }
}
