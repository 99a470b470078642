// Where a native chooser cannot be shown (a browser tab has none), the
// place that asked for one offers a field for the path instead: the
// chooser's refusal, with the way on, above a small form.

import { useId, useState } from "react";
import { RELATIVE_PATH_HINT, isRelativePath, typedPath } from "../lib/pageDrops";
import { errorText } from "../lib/texts";
import "./path-field.css";

export type PathFieldProps = {
  /** The sentence the chooser was refused with. */
  refusal: string;
  /** What is asked for, in the way on: "folder", "picture". */
  what: string;
  /** The field's name for assistive technology, such as "Path of the folder to watch". */
  label: string;
  /** An example path shown in the empty field. */
  example: string;
  /** Takes the typed path; a refusal rejects with the sentence to show. */
  onPath: (path: string) => Promise<void> | void;
};

/** The way on after a chooser could not be shown, naming what to type. */
export const pathWayOn = (what: string) => `Type the ${what}'s path below, or open Orvy in its own window.`;

export function PathField({ refusal, what, label, example, onPath }: PathFieldProps) {
  const [text, setText] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const id = useId();
  const path = typedPath(text);
  const hint = error ?? (!path && isRelativePath(text) ? RELATIVE_PATH_HINT : null);
  const submit = async () => {
    if (!path || busy) return;
    setBusy(true);
    setError(null);
    try {
      await onPath(path);
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setBusy(false);
    }
  };
  return (
    <div className="path-field">
      <p className="path-field-refusal is-alarm" role="alert" id={id}>
        {refusal} {pathWayOn(what)}
      </p>
      <form
        className="path-field-form"
        onSubmit={(e) => {
          e.preventDefault();
          void submit();
        }}
      >
        <input
          type="text"
          value={text}
          placeholder={example}
          aria-label={label}
          aria-describedby={id}
          spellCheck={false}
          onChange={(e) => {
            setText(e.target.value);
            setError(null);
          }}
        />
        <button type="submit" className="action" disabled={!path || busy}>
          {busy ? "Using…" : "Use"}
        </button>
      </form>
      {hint && <p className={`path-field-hint${error ? " is-alarm" : ""}`}>{hint}</p>}
    </div>
  );
}
