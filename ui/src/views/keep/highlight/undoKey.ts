// Cmd or Ctrl with Z (without Shift) undoes, outside text fields and while no
// dialog or sheet holds the keys. The page's key registry leaves modified keys alone,
// so this one listens on its own.

import { useEffect, useRef } from "react";
import { keysHeld } from "../../../lib/keys";

function typingIn(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  if (target instanceof HTMLElement && target.isContentEditable) return true;
  return ["INPUT", "TEXTAREA", "SELECT"].includes(target.tagName);
}

/** True for the undo chord on this keyboard event. */
export function isUndoChord(event: Pick<KeyboardEvent, "key" | "ctrlKey" | "metaKey" | "shiftKey" | "altKey" | "target">): boolean {
  return (event.ctrlKey || event.metaKey) && !event.shiftKey && !event.altKey && event.key.toLowerCase() === "z" && !typingIn(event.target);
}

export function useUndoKey(active: boolean, undo: () => void): void {
  const latest = useRef(undo);
  latest.current = undo;
  useEffect(() => {
    if (!active) return;
    const onKey = (event: KeyboardEvent) => {
      if (!isUndoChord(event) || keysHeld()) return;
      event.preventDefault();
      latest.current();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [active]);
}
