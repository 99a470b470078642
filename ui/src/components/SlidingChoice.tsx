// The segmented control and the tab row: a row of choices with a marker that
// glides to the chosen one.

import { useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { springs, useSpring } from "../lib/motion";

export type Choice<T extends string> = { value: T; label: ReactNode; disabled?: boolean };

type Edge = { left: number; width: number };

/** Measures the chosen button's left edge and width, again whenever the row resizes. */
function useChosenEdge(row: React.RefObject<HTMLDivElement | null>, value: string): Edge | null {
  const [edge, setEdge] = useState<Edge | null>(null);
  useLayoutEffect(() => {
    const el = row.current;
    if (!el) return;
    const measure = () => {
      const chosen = Array.from(el.querySelectorAll<HTMLElement>("[data-choice]")).find(
        (button) => button.dataset.choice === value,
      );
      setEdge((old) => {
        if (!chosen) return null;
        const next = { left: chosen.offsetLeft, width: chosen.offsetWidth };
        return old && old.left === next.left && old.width === next.width ? old : next;
      });
    };
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, [row, value]);
  return edge;
}

/** Shown once the chosen edge is known, so it starts there and glides from then on. */
function Marker({ edge, className }: { edge: Edge; className: string }) {
  const ref = useRef<HTMLSpanElement>(null);
  useSpring(edge.left, springs.slide, (v) => {
    if (ref.current) ref.current.style.transform = `translateX(${v}px)`;
  });
  useSpring(edge.width, springs.slide, (v) => {
    if (ref.current) ref.current.style.width = `${v}px`;
  });
  return <span ref={ref} className={className} aria-hidden="true" />;
}

export type SegmentedProps<T extends string> = {
  options: readonly Choice<T>[];
  value: T;
  onChange: (value: T) => void;
  label?: string;
};

export function SegmentedControl<T extends string>({ options, value, onChange, label }: SegmentedProps<T>) {
  const row = useRef<HTMLDivElement>(null);
  const edge = useChosenEdge(row, value);
  return (
    <div ref={row} className="segmented" role="group" aria-label={label}>
      {edge && <Marker edge={edge} className="segmented-marker" />}
      {options.map((option) => (
        <button
          key={option.value}
          type="button"
          data-choice={option.value}
          className="segmented-choice"
          aria-pressed={option.value === value}
          disabled={option.disabled}
          onClick={() => option.value !== value && onChange(option.value)}
        >
          {option.label}
        </button>
      ))}
    </div>
  );
}

export type TabRowProps<T extends string> = {
  tabs: readonly Choice<T>[];
  value: T;
  onChange: (value: T) => void;
  label?: string;
};

export function TabRow<T extends string>({ tabs, value, onChange, label }: TabRowProps<T>) {
  const row = useRef<HTMLDivElement>(null);
  const edge = useChosenEdge(row, value);
  return (
    <div ref={row} className="tab-row" role="tablist" aria-label={label}>
      {edge && <Marker edge={edge} className="tab-row-marker" />}
      {tabs.map((tab) => (
        <button
          key={tab.value}
          type="button"
          role="tab"
          data-choice={tab.value}
          className="tab-row-tab"
          aria-selected={tab.value === value}
          tabIndex={tab.value === value ? 0 : -1}
          disabled={tab.disabled}
          onClick={() => tab.value !== value && onChange(tab.value)}
        >
          {tab.label}
        </button>
      ))}
    </div>
  );
}
