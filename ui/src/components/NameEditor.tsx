// An in-place name field: Enter or leaving saves, Escape cancels; it widens
// with its text.

import { useEffect, useRef, useState } from "react";
import { editKey } from "../lib/names";

export function NameEditor({
  value,
  label,
  limit = 80,
  onSave,
  onCancel,
}: {
  value: string;
  label: string;
  limit?: number;
  onSave: (text: string) => void;
  onCancel: () => void;
}) {
  const [text, setText] = useState(value);
  const done = useRef(false);
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => {
    input.current?.focus();
    input.current?.select();
  }, []);
  const finish = (save: boolean) => {
    if (done.current) return;
    done.current = true;
    if (save) onSave(text);
    else onCancel();
  };
  return (
    <input
      ref={input}
      className="name-editor"
      aria-label={label}
      value={text}
      maxLength={limit}
      size={Math.min(40, Math.max(10, text.length + 1))}
      onChange={(e) => setText(e.target.value)}
      onClick={(e) => e.stopPropagation()}
      onKeyDown={(e) => {
        const action = editKey(e.key);
        if (!action) return;
        e.preventDefault();
        e.stopPropagation();
        finish(action === "save");
      }}
      onBlur={() => finish(true)}
    />
  );
}
