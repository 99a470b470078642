// A small moving sample of a caption style: the words step on every 420 ms
// and the style draws the group of four around the word being said.

import { useEffect, useState } from "react";
import { prefersReducedMotion } from "../lib/motion";

const STEP_MS = 420;

/** What a style shows for the word being said: the words and which of them are lit or boxed. */
export function sampleFrame(style: string, words: string[], current: number): { words: string[]; lit: boolean[]; caps: boolean } {
  if (style === "none" || words.length === 0) return { words: [], lit: [], caps: false };
  const start = Math.floor(current / 4) * 4;
  const group = words.slice(start, start + 4);
  const at = current - start;
  switch (style) {
    case "one":
      return { words: [words[current]], lit: [false], caps: true };
    case "bold":
      return { words: group.slice(0, 3), lit: [false, false, false], caps: true };
    case "pop":
      return { words: group, lit: group.map((_, i) => i === at), caps: true };
    case "karaoke":
      return { words: group, lit: group.map((_, i) => i <= at), caps: false };
    case "box":
      return { words: group, lit: group.map(() => true), caps: false };
    default:
      return { words: group, lit: group.map(() => false), caps: false };
  }
}

export function CaptionSample({ style, words, colour }: { style: string; words: string[]; colour: string }) {
  const [current, setCurrent] = useState(0);
  useEffect(() => {
    if (words.length < 2 || prefersReducedMotion()) return;
    const timer = setInterval(() => setCurrent((n) => (n + 1) % words.length), STEP_MS);
    return () => clearInterval(timer);
  }, [words.length]);
  if (style === "none") return <span className="caption-look is-none">No captions</span>;
  const frame = sampleFrame(style, words, Math.min(current, words.length - 1));
  return (
    <span className={`caption-look is-${style}`} aria-hidden="true">
      {frame.words.map((word, i) => (
        <span
          key={`${current}-${i}`}
          className={frame.lit[i] ? "is-lit" : undefined}
          style={frame.lit[i] ? (style === "box" || style === "pop" ? { background: colour, color: "#15111e" } : { color: colour }) : undefined}
        >
          {frame.caps ? word.toUpperCase() : word}
        </span>
      ))}
    </span>
  );
}
