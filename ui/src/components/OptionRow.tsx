// The small pieces the look controls are built from, wherever they show (the
// clip editor, the highlight's look, the Brand and Style kit pages): an option
// row, a collapsible section, pills, small buttons, a labelled choice group, a
// switch row and an arrow button that ticks when its task is done.

import { useEffect, useId, useRef, useState, type ReactNode } from "react";
import { motionMs } from "../lib/motion";
import { Switch } from "./Switch";
import "./option-row.css";

const FOLD_IN_MS = 260;
const FOLD_OUT_MS = 240;

/** Shows its content with a height-and-fade transition; what was last shown stays while it folds away. */
export function Fold({ children }: { children: ReactNode }) {
  const open = children !== null && children !== undefined && children !== false && children !== "";
  const [shown, setShown] = useState<ReactNode>(open ? children : null);
  const [state, setState] = useState<"open" | "closing" | "closed">(open ? "open" : "closed");
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => {
    if (timer.current) clearTimeout(timer.current);
    if (open) {
      setShown(children);
      setState("open");
      return;
    }
    setState((s) => (s === "closed" ? s : "closing"));
    timer.current = setTimeout(() => {
      setState("closed");
      setShown(null);
    }, motionMs(FOLD_OUT_MS));
    return () => {
      if (timer.current) clearTimeout(timer.current);
    };
  }, [open, children]);
  if (state === "closed") return null;
  return (
    <div className={`fold is-${state}`} style={{ ["--fold-in" as string]: `${motionMs(FOLD_IN_MS)}ms`, ["--fold-out" as string]: `${motionMs(FOLD_OUT_MS)}ms` }}>
      <div className="fold-inner">{shown}</div>
    </div>
  );
}

export function OptionRow({
  icon,
  title,
  note,
  tone = "normal",
  heading,
  controls,
  choices,
  id,
}: {
  icon?: ReactNode;
  title: string;
  note?: ReactNode;
  tone?: "normal" | "alarm";
  heading?: string;
  controls?: ReactNode;
  choices?: ReactNode;
  id?: string;
}) {
  return (
    <div className="option-row" id={id}>
      {heading && <h4 className="label option-heading">{heading}</h4>}
      <div className="option-main">
        {icon && (
          <span className="option-icon" aria-hidden="true">
            {icon}
          </span>
        )}
        <div className="option-text">
          <p className="option-title">{title}</p>
          <Fold>{note ? <p className={`option-note${tone === "alarm" ? " is-alarm" : ""}`}>{note}</p> : null}</Fold>
        </div>
        {controls && <div className="option-controls">{controls}</div>}
      </div>
      <Fold>{choices ?? null}</Fold>
    </div>
  );
}

export function Section({
  icon,
  title,
  summary,
  changed = 0,
  onReset,
  open: startOpen = false,
  children,
}: {
  icon?: ReactNode;
  title: string;
  summary?: string;
  changed?: number;
  onReset?: () => void;
  open?: boolean;
  children: ReactNode;
}) {
  const [open, setOpen] = useState(startOpen);
  const body = useId();
  return (
    <section className={`look-section${open ? " is-open" : ""}`}>
      <div className="look-section-head">
        <button type="button" className="look-section-toggle" aria-expanded={open} aria-controls={body} onClick={() => setOpen((o) => !o)}>
          {icon && (
            <span className="option-icon" aria-hidden="true">
              {icon}
            </span>
          )}
          <span className="look-section-title">
            {title}
            {changed > 0 && <span className="look-changed" title="Changed from Orvy's own" aria-label="Changed from Orvy's own" />}
          </span>
          {summary && <span className="label look-section-summary">{summary}</span>}
        </button>
        {onReset && (
          <SmallButton onClick={onReset} disabled={changed === 0}>
            Reset
          </SmallButton>
        )}
      </div>
      {open && (
        <div className="look-section-body" id={body}>
          {children}
        </div>
      )}
    </section>
  );
}

export function Pill({ pressed, onClick, disabled, title, children }: { pressed: boolean; onClick: () => void; disabled?: boolean; title?: string; children: ReactNode }) {
  return (
    <button type="button" className="choice is-small" aria-pressed={pressed} disabled={disabled} title={title} onClick={onClick}>
      {children}
    </button>
  );
}

export function SmallButton({ strong = false, onClick, disabled, title, children }: { strong?: boolean; onClick: () => void; disabled?: boolean; title?: string; children: ReactNode }) {
  return (
    <button type="button" className={strong ? "action is-small" : "pill-link"} disabled={disabled} title={title} onClick={onClick}>
      {children}
    </button>
  );
}

export type ChoiceItem<T extends string> = { value: T; label: string; disabled?: boolean; title?: string };

/** A labelled group of pills, one of them chosen. */
export function ChoiceGroup<T extends string>({
  label,
  choices,
  value,
  onChange,
  note,
}: {
  label: string;
  choices: readonly ChoiceItem<T>[];
  value: T | null;
  onChange: (value: T) => void;
  note?: ReactNode;
}) {
  return (
    <div className="choice-group">
      <p className="option-title">{label}</p>
      <div className="choice-row" role="group" aria-label={label}>
        {choices.map((c) => (
          <Pill key={c.value} pressed={c.value === value} disabled={c.disabled} title={c.title} onClick={() => onChange(c.value)}>
            {c.label}
          </Pill>
        ))}
      </div>
      <Fold>{note ? <p className="option-note">{note}</p> : null}</Fold>
    </div>
  );
}

export function SwitchRow({ icon, label, note, on, onChange, disabled }: { icon?: ReactNode; label: string; note?: ReactNode; on: boolean; onChange: (on: boolean) => void; disabled?: boolean }) {
  return <OptionRow icon={icon} title={label} note={note} controls={<Switch label={label} on={on} onChange={onChange} disabled={disabled} />} />;
}

export function ArrowButton({ icon, done = false, onClick, disabled, children }: { icon?: ReactNode; done?: boolean; onClick: () => void; disabled?: boolean; children: ReactNode }) {
  return (
    <button type="button" className={`arrow-button${done ? " is-done" : ""}`} disabled={disabled} onClick={onClick}>
      {icon && (
        <span className="option-icon" aria-hidden="true">
          {icon}
        </span>
      )}
      <span>{children}</span>
      <svg className="arrow-mark" viewBox="0 0 16 16" width="14" height="14" aria-hidden="true">
        {done ? <path d="M3 8.5l3.2 3L13 4.5" fill="none" stroke="currentColor" strokeWidth="1.8" /> : <path d="M3 8h9M8.5 4l4 4-4 4" fill="none" stroke="currentColor" strokeWidth="1.6" />}
      </svg>
    </button>
  );
}
