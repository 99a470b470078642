// The line shown over the clip's opening: typed, taken from Orvy's lines or
// written by the AI, and where it sits.

import { useEffect, useState } from "react";
import { SegmentedControl } from "../../../components/SlidingChoice";
import { Switch } from "../../../components/Switch";
import { errorText } from "../../../lib/texts";
import { HOOK_MAX, hookChoices, typedTitleEdit, writeLinesLabel, type ClipEdit, type EditorClip } from "./editing";

export type HookTabProps = {
  clip: EditorClip;
  aiOn: boolean;
  disabled: boolean;
  /** The look's hook switch and place. */
  hook: boolean;
  hookPlace: string;
  onLook: (change: { hook?: boolean; hookPlace?: string }) => void;
  onEdit: (edit: ClipEdit) => void;
  onSuggest: () => Promise<unknown>;
};

const HOOK_PLACES = [
  { value: "top", label: "Top" },
  { value: "middle", label: "Middle" },
];

export function HookTab({ clip, aiOn, disabled, hook, hookPlace, onLook, onEdit, onSuggest }: HookTabProps) {
  const title = clip.title ?? "";
  const [text, setText] = useState(title);
  const [writing, setWriting] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  // A new title from the list (an answered edit, a reset) shows in the field.
  useEffect(() => setText(title), [title]);

  const choices = hookChoices(clip);
  const writeLabel = writeLinesLabel(aiOn, clip, writing);
  const leave = () => {
    const edit = typedTitleEdit(text, clip);
    if (edit) onEdit(edit);
  };
  const write = async () => {
    setWriting(true);
    setFailure(null);
    try {
      await onSuggest();
    } catch (failed) {
      setFailure(errorText(failed));
    } finally {
      setWriting(false);
    }
  };

  return (
    <div className="hook-tab">
      <label className="editor-label" htmlFor="hook-line">
        Type the line as it will appear
      </label>
      <input
        id="hook-line"
        className="editor-field"
        type="text"
        maxLength={HOOK_MAX}
        placeholder="Write a line for this clip"
        value={text}
        disabled={disabled}
        onChange={(event) => setText(event.target.value)}
        onBlur={leave}
        onKeyDown={(event) => {
          if (event.key === "Enter") event.currentTarget.blur();
          if (event.key === "Escape") {
            event.stopPropagation();
            setText(title);
          }
        }}
      />
      {choices.length > 0 && (
        <div className="hook-choices">
          <span className="editor-label">Or take one of Orvy's</span>
          {choices.map((line) => (
            <button
              key={line}
              type="button"
              className={`hook-choice${line === title.trim() ? " is-current" : ""}`}
              aria-pressed={line === title.trim()}
              disabled={disabled}
              onClick={() => line !== title.trim() && onEdit({ title: line })}
            >
              {line}
            </button>
          ))}
        </div>
      )}
      {writeLabel && (
        <div className="hook-write">
          <button type="button" className="small-button is-strong" disabled={disabled || writing} onClick={write}>
            {writeLabel}
          </button>
          <span className="editor-note">Orvy AI reads this clip's words, about 1¢.</span>
        </div>
      )}
      {!aiOn && choices.length === 0 && <p className="editor-note">Orvy's lines need Orvy AI. You can still type your own.</p>}
      {failure && (
        <p className="editor-error" role="alert">
          {failure}
        </p>
      )}
      <div className="hook-place">
        <span className="editor-label">Where it sits</span>
        <SegmentedControl options={HOOK_PLACES.map((p) => ({ ...p, disabled: !hook }))} value={hookPlace === "middle" ? "middle" : "top"} onChange={(value) => onLook({ hookPlace: value })} label="Where it sits" />
      </div>
      <div className="editor-switch-row">
        <span>
          <strong>Line over the opening</strong>
          <span className="editor-note">On or off for every clip</span>
        </span>
        <Switch label="Line over the opening" on={hook} onChange={(on) => onLook({ hook: on })} />
      </div>
    </div>
  );
}
