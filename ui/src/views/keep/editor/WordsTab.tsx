// The clip's words in lines: press a word to cut it (or to start or end the
// clip there), cut the fillers and long pauses at once, or put it all back.

import { useLayoutEffect, useMemo, useRef } from "react";
import { SegmentedControl } from "../../../components/SlidingChoice";
import {
  cutThemEdit,
  PRESS_MODES,
  pausePress,
  wordCounts,
  wordLines,
  wordPress,
  wordsStatus,
  type ClipEdit,
  type EditorClip,
  type PressMode,
  type TrimWindow,
} from "./editing";

export type WordsTabProps = {
  clip: EditorClip;
  win: TrimWindow;
  mode: PressMode;
  disabled: boolean;
  onMode: (mode: PressMode) => void;
  onEdit: (edit: ClipEdit) => void;
  /** Shows a word's time in the preview. */
  onShow: (t: number) => void;
};

const FIRST_LINE_OFFSET = 40;

export function WordsTab({ clip, win, mode, disabled, onMode, onEdit, onShow }: WordsTabProps) {
  const lines = useMemo(() => wordLines(clip), [clip]);
  const status = wordsStatus(wordCounts(clip));
  const list = useRef<HTMLDivElement>(null);

  // On opening, the first line inside the clip sits 40 px from the list's top.
  useLayoutEffect(() => {
    const box = list.current;
    const first = box?.querySelector<HTMLElement>("[data-starts-clip]");
    if (box && first) box.scrollTop = Math.max(0, first.offsetTop - FIRST_LINE_OFFSET);
  }, []);

  if ((clip.words?.length ?? 0) === 0) return <p className="editor-empty">No words in this clip yet</p>;
  const hint = PRESS_MODES.find((m) => m.value === mode)?.hint;

  return (
    <div className="words-tab">
      <div className="words-mode">
        <span className="editor-label">Pressing a word</span>
        <SegmentedControl options={PRESS_MODES.map((m) => ({ value: m.value, label: m.label }))} value={mode} onChange={onMode} label="Pressing a word" />
      </div>
      <p className="editor-hint">{hint}</p>
      {(status.text || status.putBack) && (
        <div className="words-status">
          {status.text && <span>{status.text}</span>}
          {status.cutThem && (
            <button type="button" className="small-button is-strong" disabled={disabled} onClick={() => onEdit(cutThemEdit(clip))}>
              Cut them
            </button>
          )}
          {status.putBack && (
            <button type="button" className="small-button" disabled={disabled} onClick={() => onEdit({ cutWords: [] })}>
              {status.putBack}
            </button>
          )}
        </div>
      )}
      <div className="words-list" ref={list}>
        {lines.map((line, i) => (
          <div key={i} className={`words-line${line.inside ? " is-inside" : ""}`} data-starts-clip={line.startsClip ? "" : undefined}>
            {line.startsClip && <div className="words-marker">Clip starts</div>}
            <div className="words-row">
              <span className="words-at">{line.at}</span>
              <span className="words-text">
                {line.items.map((item) =>
                  item.type === "word" ? (
                    <button
                      key={`w${item.index}`}
                      type="button"
                      className={`word${item.cut ? " is-cut" : ""}${item.filler && !item.cut && item.inside ? " is-filler" : ""}${item.inside ? "" : " is-outside"}`}
                      disabled={disabled}
                      aria-pressed={item.inside ? item.cut : undefined}
                      onClick={() => {
                        const pressed = wordPress(item.word, mode, clip, win);
                        if (!pressed) return;
                        if (pressed.show !== null) onShow(pressed.show);
                        onEdit(pressed.edit);
                      }}
                    >
                      {item.word[2]}
                    </button>
                  ) : (
                    <button
                      key={`p${item.pause[0]}`}
                      type="button"
                      className={`pause${item.cut ? " is-cut" : " is-long"}`}
                      disabled={disabled || mode !== "cut"}
                      title={mode === "cut" ? (item.cut ? "Put this pause back" : "Cut this pause") : undefined}
                      onClick={() => onEdit(pausePress(item.pause, clip))}
                    >
                      {item.text}
                    </button>
                  ),
                )}
              </span>
            </div>
            {line.endsClip && <div className="words-marker">Clip ends</div>}
          </div>
        ))}
      </div>
    </div>
  );
}
