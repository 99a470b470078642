// The editor's side of the clip look: the page's styled preview, the look
// store's setters, and the Captions, Reframe, Extras and Sound tabs built from
// the shared look controls.

import { useMemo, type ReactNode, type RefObject } from "react";
import { clipWords, frameAspect, madeLength, musicPlan, musicRecord, punchInTimes, type ClipStyle } from "../../../lib/look";
import { previewWidth, useViewport } from "../../../lib/layout";
import { changeClipLook, kitsSummary, useLookState } from "../../../stores/look";
import { StyledPreview, type StyledPreviewHandle } from "../look/StyledPreview";
import { shotsInUse, type ClipEdit, type EditorClip, type Tab } from "./editing";
import { Shots } from "./Shots";

/** The resolved look the owner hands in. */
export type EditorLook = Partial<ClipStyle> & Record<string, unknown>;

type PreviewArgs = {
  clip: EditorClip;
  span: { startS: number; endS: number };
  media: { ready: boolean; proxyPath?: string | null } | null;
  handle: RefObject<StyledPreviewHandle | null>;
  onTime: (t: number | null) => void;
  durationS: number | null;
};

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
        startS={span.startS}
        endS={span.endS}
        words={clipWords(c.words ?? [], span.startS, span.endS, cuts)}
        title={c.title ?? null}
        onTime={onTime}
        broll={shotsInUse({ ...c, startS: span.startS })}
        cuts={cuts}
        music={musicPlan(record, madeLength(span.startS, span.endS, cuts), () => null)}
        label={`Preview of ${c.title ?? "the clip"}`}
      />
    );
  };

  return {
    punchIns,
    kitName,
    trackTitle: null as string | null,
    change: (change: Record<string, unknown>) => {
      changeClipLook(change).catch(() => undefined);
    },
    changeShape: (format: string) => {
      changeClipLook({ format }).catch(() => undefined);
    },
    preview,
  };
}

export type LookTabProps = {
  tab: Exclude<Tab, "words" | "hook">;
  fileHash: string;
  clip: EditorClip;
  look: EditorLook;
  aiOn: boolean;
  stockKey: boolean;
  canEdit: boolean;
  onEdit: (edit: ClipEdit) => void;
  onSuggestBroll: () => Promise<unknown>;
};

export function LookTab(p: LookTabProps) {
  if (p.tab === "extras") {
    return (
      <div className="look-tab">
        {p.look.broll ? (
          <Shots fileHash={p.fileHash} clip={p.clip} aiOn={p.aiOn} stockKey={p.stockKey} canEdit={p.canEdit} format={String(p.look.format ?? "9:16")} onEdit={p.onEdit} onSuggest={p.onSuggestBroll} />
        ) : null}
      </div>
    );
  }
  return <div className="look-tab" />;
}
