// Showing a file in the file manager, with a short note where it failed.

import { useCallback, useEffect, useRef, useState } from "react";
import { api } from "../api/commands";
import { errorText } from "../lib/texts";

const NOTE_MS = 5000;

export function useRevealWithNote<Anchor = string>() {
  const [note, setNote] = useState<string | null>(null);
  const [at, setAt] = useState<Anchor | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      if (timer.current) clearTimeout(timer.current);
    };
  }, []);

  const reveal = useCallback(async (path: string, anchor: Anchor) => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
    setNote(null);
    setAt(null);
    try {
      await api.revealNearest(path);
    } catch (failure) {
      if (!mounted.current) return;
      setNote(errorText(failure));
      setAt(anchor);
      timer.current = setTimeout(() => {
        timer.current = null;
        setNote(null);
        setAt(null);
      }, NOTE_MS);
    }
  }, []);

  return { note, at, reveal };
}
