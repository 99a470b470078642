// The clip editor: one clip's start and end, its cut words and pauses, its
// opening line, and its look and sound, as a side sheet beside the clip list
// or as a page of its own.
//
// Props contract. The owner (the Keep clips face) hands in:
//   fileHash; clip (a record of the clip list, camelCase: startS, endS, title,
//     otherTitles, found, said, words [start, end, text], pauses, cutWords,
//     music, broll, kept, saved {path}, score, parts, kind, reason, poster);
//   index (0-based) and count of the clip in the list;
//   media (ready, proxyPath, peaks, peaksHz, and the strip when known);
//   look (the resolved look); durationS (the video's length, null unknown);
//   joins (times a clip may not cross);
//   aiOn (AI switch on and a key present); stockKey; canEdit; canMake and
//     cannotMakeWhy (the tooltip); makeState (saving, waiting, saved,
//     changed, unsaved);
//   handlers: onPrevious, onNext, onBack (page); onClose (side sheet);
//     onEdit(edit) resolving once the edit is applied (rejecting when it
//     failed: the owner shows the failure and redraws); onSuggestHooks and
//     onSuggestBroll (resolving when the answered list is shown, rejecting
//     with the failure text); onSoundForEveryClip(music) with the music
//     record to send to every clip; onMake;
//     onReveal(path).
// The editor never sends edit_clip: every change is one of these edit
// objects, handed to onEdit: {startS, endS} (a handle let go), {startS} or
// {endS} (5 s buttons, a pressed word), {reset: true}, {kept}, {cutWords}
// (sorted), {title}, {music} and {brollUse}. {music} is always a record:
// "no music" is the empty record (no track, voice 100), which the clip list
// drops, where a bare null would count as "not given".

import { useEffect, useLayoutEffect, useRef, useState, type CSSProperties, type ReactNode } from "react";
import { assetUrl } from "../../../api/assets";
import { SegmentedControl, TabRow } from "../../../components/SlidingChoice";
import { useShortcuts, type Binding } from "../../../lib/keys";
import { hasCuts, keptLength } from "../../../lib/lengths";
import { useClickOutside } from "../../../lib/clickOutside";
import { motionMs } from "../../../lib/motion";
import { clipName } from "../../../lib/names";
import { CLIP_SHAPES, shapeOptions } from "../../../lib/options";
import type { StripGeometry } from "../../../lib/strips";
import { clockTime, durationText } from "../../../lib/texts";
import { seekSidePlayer, useSidePlayhead } from "../../../stores/sidePlayhead";
import {
  dragPreviewTime,
  earlierEdit,
  firstTab,
  laterEdit,
  makeView,
  musicSpans,
  partBars,
  resetOffered,
  scoreBadge,
  slideFrom,
  TABS,
  tabSummaries,
  trimWindow,
  whyHeading,
  type ClipEdit,
  type ClipMusic,
  type EditorClip,
  type MakeState,
  type PressMode,
  type Tab,
} from "./editing";
import type { StyledPreviewHandle } from "../look/StyledPreview";
import { HookTab } from "./HookTab";
import { LookTab, useLookForEditor, type EditorLook } from "./LookTabs";
import { TrimBar } from "./TrimBar";
import { WordsTab } from "./WordsTab";
import "./editor.css";

export type EditorMedia = {
  ready: boolean;
  proxyPath?: string | null;
  peaks?: number[] | null;
  peaksHz?: number | null;
  strip?: StripGeometry | null;
  stripPath?: string | null;
};

export type ClipEditorProps = {
  layout: "side" | "page";
  fileHash: string;
  clip: EditorClip;
  index: number;
  count: number;
  media: EditorMedia | null;
  look: EditorLook;
  durationS: number | null;
  joins: readonly number[];
  aiOn: boolean;
  stockKey: boolean;
  canEdit: boolean;
  canMake: boolean;
  cannotMakeWhy?: string | null;
  makeState: MakeState;
  onPrevious?: () => void;
  onNext?: () => void;
  onBack?: () => void;
  onClose?: () => void;
  onEdit: (edit: ClipEdit) => Promise<unknown>;
  onSuggestHooks: () => Promise<unknown>;
  onSuggestBroll: () => Promise<unknown>;
  /** "No music" comes as the empty record (no track, voice 100), which clears a clip's music. */
  onSoundForEveryClip: (music: ClipMusic) => Promise<unknown> | void;
  onMake: () => void;
  onReveal: (path: string) => void;
};

type Span = { startS: number; endS: number };

/** What the editor keeps of its own: the dragged span, the words tab's mode, the open tab. */
function useEditorState(clip: EditorClip) {
  const [dragged, setDragged] = useState<Span | null>(null);
  const [mode, setMode] = useState<PressMode>("cut");
  const [tab, setTab] = useState<{ now: Tab; from: Tab | null }>(() => ({ now: firstTab(clip), from: null }));
  return { dragged, setDragged, mode, setMode, tab: tab.now, slide: tab.from ? slideFrom(tab.from, tab.now) : null, openTab: (next: Tab) => setTab((t) => ({ now: next, from: t.now })) };
}

export function ClipEditor(props: ClipEditorProps) {
  const { layout, clip, onEdit } = props;
  const state = useEditorState(clip);
  const { dragged, setDragged } = state;
  const lookTools = useLookForEditor(props.fileHash, props.look, clip);
  const win = trimWindow(clip, props.durationS, props.joins);
  const span = dragged ?? clip;
  const disabled = !props.canEdit;

  // The page's own preview, or the side panel's player beside the sheet.
  const preview = useRef<PreviewHandle | null>(null);
  const sideTime = useSidePlayhead();
  const [pageTime, setPageTime] = useState<number | null>(null);
  const playhead = layout === "side" ? sideTime : pageTime;
  const show = (t: number) => {
    if (layout === "side") seekSidePlayer(t);
    else preview.current?.show(t);
  };

  const edit = (change: ClipEdit) => {
    onEdit(change).catch(() => undefined);
  };
  const release = (next: Span) => {
    setDragged(next);
    // The dragged span stays on screen until the edit has settled, whatever its outcome.
    onEdit({ startS: next.startS, endS: next.endS })
      .catch(() => undefined)
      .finally(() => setDragged(null));
  };

  const trim = (
    <TrimSection
      {...props}
      win={win}
      span={span}
      dragged={dragged}
      playhead={playhead}
      punchIns={lookTools.punchIns}
      disabled={disabled}
      onSeek={show}
      onDrag={(next, handle) => {
        setDragged(next);
        show(dragPreviewTime(handle, next));
      }}
      onRelease={release}
      onEdit={edit}
    />
  );
  const tabs = (
    <EditorTabs
      {...props}
      state={state}
      win={win}
      lookTools={lookTools}
      onShow={show}
      onEdit={edit}
    />
  );
  return layout === "side" ? (
    <SideSheet {...props} trim={trim} tabs={tabs} />
  ) : (
    <EditorPage {...props} trim={trim} tabs={tabs} preview={preview} span={span} onTime={setPageTime} lookTools={lookTools} />
  );
}

// ---- the pieces both layouts share -------------------------------------------------

type TrimSectionProps = Omit<ClipEditorProps, "onEdit"> & {
  win: ReturnType<typeof trimWindow>;
  span: Span;
  dragged: Span | null;
  playhead: number | null;
  punchIns: readonly number[];
  disabled: boolean;
  onSeek: (t: number) => void;
  onDrag: (span: Span, handle: "start" | "end") => void;
  onRelease: (span: Span) => void;
  onEdit: (edit: ClipEdit) => void;
};

function TrimSection(p: TrimSectionProps) {
  const earlier = earlierEdit(p.clip, p.win);
  const later = laterEdit(p.clip, p.win);
  const strip = p.media?.strip && p.media.stripPath ? { geometry: p.media.strip, image: assetUrl(p.media.stripPath) ?? "" } : null;
  const shots = (p.clip.broll ?? []).filter((s) => s.use).map((s) => ({ startS: s.atS, endS: s.endS, what: s.what }));
  return (
    <div className="trim-section">
      <TrimBar
        win={p.win}
        span={p.clip}
        dragged={p.dragged}
        peaks={p.media?.peaks}
        peaksHz={p.media?.peaksHz}
        shots={shots}
        punchIns={p.punchIns}
        music={musicSpans(p.clip.music, p.span.startS, p.span.endS)}
        playhead={p.playhead}
        strip={strip?.image ? strip : null}
        disabled={p.disabled}
        onSeek={p.onSeek}
        onDrag={p.onDrag}
        onRelease={p.onRelease}
      />
      <div className="trim-times" aria-live="polite">
        <span>
          <span className="editor-label">Start</span> {clockTime(p.span.startS, 1)}
        </span>
        <span>
          <span className="editor-label">Length</span> {durationText(p.span.endS - p.span.startS)}
          {hasCuts({ ...p.span, cutWords: p.clip.cutWords }) && ` · ${durationText(keptLength({ ...p.span, cutWords: p.clip.cutWords }))} after cuts`}
        </span>
        <span>
          <span className="editor-label">End</span> {clockTime(p.span.endS, 1)}
        </span>
      </div>
      <div className="trim-buttons">
        <button type="button" className="small-button" disabled={p.disabled || !earlier} onClick={() => earlier && p.onEdit(earlier)}>
          ← 5s earlier
        </button>
        <button type="button" className="small-button" disabled={p.disabled || !later} onClick={() => later && p.onEdit(later)}>
          5s later →
        </button>
        {resetOffered(p.clip) && (
          <button type="button" className="small-button" disabled={p.disabled} onClick={() => p.onEdit({ reset: true })}>
            Reset
          </button>
        )}
        {p.layout === "side" && <MakeStatus {...p} />}
      </div>
    </div>
  );
}

function MakeStatus(p: Pick<ClipEditorProps, "makeState" | "clip" | "canMake" | "cannotMakeWhy" | "onReveal" | "onMake">) {
  const view = makeView(p.makeState, Boolean(p.clip.saved?.path));
  const why = p.canMake ? undefined : (p.cannotMakeWhy ?? undefined);
  return (
    <span className="make-status">
      {view.text && <span className={`make-state is-${p.makeState}`}>{view.text}</span>}
      {view.show && p.clip.saved?.path && (
        <button type="button" className="small-button" onClick={() => p.onReveal(p.clip.saved!.path!)}>
          Show
        </button>
      )}
      {view.button && (
        <button type="button" className="small-button is-strong" disabled={!p.canMake} title={why} onClick={p.onMake}>
          {view.button}
        </button>
      )}
    </span>
  );
}

type EditorTabsProps = Omit<ClipEditorProps, "onEdit"> & {
  state: ReturnType<typeof useEditorState>;
  win: ReturnType<typeof trimWindow>;
  lookTools: ReturnType<typeof useLookForEditor>;
  onShow: (t: number) => void;
  onEdit: (edit: ClipEdit) => void;
};

function EditorTabs(p: EditorTabsProps) {
  const { state, lookTools } = p;
  const summaries = tabSummaries({ clip: p.clip, look: p.look, kitName: lookTools.kitName, trackTitle: lookTools.trackTitle });
  const disabled = !p.canEdit;
  let content: ReactNode;
  if (state.tab === "words") {
    content = <WordsTab clip={p.clip} win={p.win} mode={state.mode} disabled={disabled} onMode={state.setMode} onEdit={p.onEdit} onShow={p.onShow} />;
  } else if (state.tab === "hook") {
    content = (
      <HookTab
        clip={p.clip}
        aiOn={p.aiOn}
        disabled={disabled}
        hook={p.look.hook !== false}
        hookPlace={String(p.look.hookPlace ?? "top")}
        onLook={lookTools.change}
        onEdit={p.onEdit}
        onSuggest={p.onSuggestHooks}
      />
    );
  } else {
    content = <LookTab tab={state.tab} {...p} onEdit={p.onEdit} />;
  }
  return (
    <div className="editor-tabs">
      <TabRow
        label="What to edit"
        tabs={TABS.map((t) => ({
          value: t.value,
          label: (
            <span className="editor-tab">
              <span>{t.label}</span>
              <span className="editor-tab-summary">{summaries[t.value]}</span>
            </span>
          ),
        }))}
        value={state.tab}
        onChange={state.openTab}
      />
      <div key={state.tab} className={`editor-tab-content${state.slide ? ` slides-from-${state.slide}` : ""}`} role="tabpanel" style={{ animationDuration: `${motionMs(300)}ms` }}>
        {content}
      </div>
    </div>
  );
}

function WhyPanel({ clip, grow }: { clip: EditorClip; grow: boolean }) {
  const bars = partBars(clip.parts);
  const [shown, setShown] = useState(grow ? 0 : bars.length);
  useEffect(() => {
    if (!grow || shown >= bars.length) return;
    const timer = setTimeout(() => setShown((n) => n + 1), motionMs(70));
    return () => clearTimeout(timer);
  }, [grow, shown, bars.length]);
  if (bars.length === 0 && !clip.reason) return null;
  return (
    <section className="why-panel">
      <h3 className="editor-label">{whyHeading(clip)}</h3>
      {bars.map((bar, i) => (
        <div key={bar.label} className="why-bar">
          <span>{bar.label}</span>
          <span className="why-track">
            <span className="why-fill" style={{ width: `${i < shown ? bar.value : 0}%` }} />
          </span>
          <span className="why-value">{bar.value}</span>
        </div>
      ))}
      {clip.reason && <p className="why-reason">{clip.reason}</p>}
    </section>
  );
}

function ScoreBadge({ score }: { score: number | null | undefined }) {
  const badge = scoreBadge(score);
  if (!badge) return null;
  return (
    <span className="score-badge" style={{ "--badge": badge.colour } as CSSProperties} title={`Orvy scored it ${badge.value} out of 100`}>
      {badge.value}
    </span>
  );
}

// ---- the side sheet -------------------------------------------------------------------

type LayoutProps = ClipEditorProps & { trim: ReactNode; tabs: ReactNode };

function SideSheet(p: LayoutProps) {
  const close = () => p.onClose?.();
  const bindings: Binding[] = [{ key: "escape", does: "closes the clip editor", run: close }];
  useShortcuts("clip editor", bindings);
  useClickOutside(true, close);
  const name = clipName(p.clip);
  return (
    <aside className="clip-editor is-side" data-edit-panel aria-label="Clip editor">
      <header className="editor-head">
        <ScoreBadge score={p.clip.score} />
        <h2 className="editor-title">Edit {name}</h2>
        <button type="button" className="editor-close" aria-label="Close (Esc)" title="Close (Esc)" onClick={close}>
          ×
        </button>
      </header>
      <WhyPanel clip={p.clip} grow={false} />
      <p className="editor-hint">Drag the ends to trim the clip.</p>
      {p.trim}
      {p.tabs}
    </aside>
  );
}

// ---- the page -----------------------------------------------------------------------------

/** What the editor asks of its preview. */
export type PreviewHandle = StyledPreviewHandle;

type PageProps = LayoutProps & {
  preview: React.RefObject<PreviewHandle | null>;
  span: Span;
  onTime: (t: number | null) => void;
  lookTools: ReturnType<typeof useLookForEditor>;
};

function EditorPage(p: PageProps) {
  const top = useRef<HTMLElement>(null);
  const bindings: Binding[] = [
    { key: "arrowleft", does: "opens the clip before", run: () => p.onPrevious?.() },
    { key: "arrowright", does: "opens the clip after", run: () => p.onNext?.() },
    { key: "escape", does: "goes back to all clips", run: () => p.onBack?.() },
    {
      key: " ",
      does: "plays or pauses the clip",
      run: (event) => {
        event.preventDefault();
        p.preview.current?.toggle();
      },
    },
  ];
  // The page holds the keys while it is open.
  useShortcuts("clip editor page", bindings, true);
  useLayoutEffect(() => {
    top.current?.scrollIntoView?.({ block: "start" });
  }, []);
  const name = clipName(p.clip);
  const kept = Boolean(p.clip.kept);
  return (
    <section ref={top} className="clip-editor is-page" aria-label="Clip editor">
      <nav className="editor-nav">
        <button type="button" className="small-button" onClick={p.onBack}>
          ← All clips
        </button>
        <span className="editor-count">
          Clip {p.index + 1} of {p.count}
        </span>
        <button type="button" className="small-button" aria-label="Previous clip" disabled={p.index <= 0} onClick={p.onPrevious}>
          ←
        </button>
        <button type="button" className="small-button" aria-label="Next clip" disabled={p.index >= p.count - 1} onClick={p.onNext}>
          →
        </button>
        <span className="editor-nav-end">
          <button type="button" className={`small-button${kept ? " is-kept" : " is-strong"}`} aria-pressed={kept} disabled={!p.canEdit} onClick={() => p.onEdit({ kept: !kept }).catch(() => undefined)}>
            {kept ? "Kept ✓" : "Keep this clip"}
          </button>
          <MakeStatus {...p} />
        </span>
      </nav>
      <div className="editor-page-body">
        <div className="editor-page-preview">
          <SegmentedControl
            label="Shape"
            options={shapeOptions(CLIP_SHAPES, "short")}
            value={String(p.look.format ?? "9:16")}
            onChange={(format) => p.lookTools.changeShape(format)}
          />
          {p.lookTools.preview({ clip: p.clip, span: p.span, media: p.media, handle: p.preview, onTime: p.onTime, durationS: p.durationS })}
          {p.look.language ? <p className="editor-note">Translated when made.</p> : null}
        </div>
        <div className="editor-page-controls">
          <header className="editor-head">
            <ScoreBadge score={p.clip.score} />
            <h2 className="editor-title">{name}</h2>
          </header>
          <h3 className="editor-label">Start and end</h3>
          {p.trim}
          <WhyPanel clip={p.clip} grow />
          {p.tabs}
        </div>
      </div>
    </section>
  );
}
