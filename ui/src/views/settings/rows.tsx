// Settings rows shared by the pages: the Claude link, the watch folder, the
// appearance swatches and the updates row, with the small row frame they sit in.

import { useEffect, useState, type ReactNode } from "react";
import type { McpSetup } from "../../api/answers";
import { api } from "../../api/commands";
import { pickFolder, pickOrSay } from "../../api/pickers";
import { PathField } from "../../components/PathField";
import { themeTransition } from "../../lib/motion";
import { errorText } from "../../lib/texts";
import { checkForUpdate } from "../../host";
import { SaidText, usePageOpening } from "../../components/SaidText";
import { checkedUpdate, updateNote, type UpdateCheck } from "./updates";
import { onSystemTheme, readThemeChoice, setThemeChoice, THEME_LABELS, type ThemeChoice } from "../../stores/theme";
import { chooseWatchFolder, loadWatchState, useWatchState } from "../../stores/watch";
import { NEWS, VERSION } from "../whatsnew/notes";

export function Row({
  id,
  heading,
  title,
  note,
  alarm,
  changed,
  children,
}: {
  id?: string;
  heading?: string;
  title: string;
  note?: ReactNode;
  alarm?: boolean;
  /** The row holds something other than Orvy's own choice. */
  changed?: boolean;
  children?: ReactNode;
}) {
  return (
    <section className="row" id={id}>
      {heading && <h3 className="label row-heading">{heading}</h3>}
      <div className="row-body">
        <div className="row-text">
          <p className="row-title">
            {title}
            {changed && <ChangedDot />}
          </p>
          {note && <div className={`row-note${alarm ? " is-alarm" : ""}`}>{note}</div>}
        </div>
        {children && <div className="row-control">{children}</div>}
      </div>
    </section>
  );
}

/** The mark of a row or section that differs from Orvy's own choice. */
export function ChangedDot() {
  return <span className="row-changed" role="img" title="Changed from Orvy's own" aria-label="Changed from Orvy's own" />;
}

export function Pills<T extends string | number>({
  label,
  options,
  value,
  onChange,
}: {
  label: string;
  options: readonly { value: T; label: string; disabled?: boolean; title?: string }[];
  value: T | null;
  onChange: (value: T) => void;
}) {
  return (
    <div className="choice-row" role="group" aria-label={label}>
      {options.map((o) => (
        <button key={String(o.value)} type="button" className="choice is-small" aria-pressed={o.value === value} disabled={o.disabled} title={o.title} onClick={() => onChange(o.value)}>
          {o.label}
        </button>
      ))}
    </div>
  );
}

const SWATCHES: Record<Exclude<ThemeChoice, "auto">, string[]> = {
  light: ["#f4f0fa", "#dcd1ee", "#1c1430", "#6a3fb5", "#3f7d46"],
  dark: ["#15111e", "#2f2743", "#f1ecfa", "#a988ec", "#7ec487"],
  contrast: ["#ffffff", "#1c1430", "#0d0818", "#4a1f98", "#1c5424"],
};

function Swatch({ colours }: { colours: string[] }) {
  const [ground, line, ink, accent, fern] = colours;
  return (
    <svg viewBox="0 0 60 40" className="swatch-art" aria-hidden="true">
      <rect x="0.5" y="0.5" width="59" height="39" rx="6" fill={ground} stroke={line} />
      <rect x="7" y="8" width="26" height="4" rx="2" fill={ink} />
      <rect x="7" y="16" width="18" height="3" rx="1.5" fill={line} />
      <rect x="7" y="26" width="16" height="7" rx="3.5" fill={accent} />
      <circle cx="47" cy="29" r="5" fill={fern} />
    </svg>
  );
}

export function AppearanceRow({ onChange }: { onChange?: (choice: ThemeChoice) => void }) {
  const [choice, setChoice] = useState<ThemeChoice>(readThemeChoice);
  const [, redraw] = useState(0);
  useEffect(() => onSystemTheme(() => redraw((n) => n + 1)), []);
  const choose = (next: ThemeChoice) => {
    themeTransition(() => setThemeChoice(next));
    setChoice(next);
    onChange?.(next);
  };
  return (
    <section className="row">
      <h3 className="label row-heading">Appearance</h3>
      <div className="swatches" role="group" aria-label="Appearance">
        {(["auto", "light", "dark", "contrast"] as const).map((c) => (
          <button key={c} type="button" className="swatch" aria-pressed={choice === c} onClick={() => choose(c)}>
            {c === "auto" ? (
              <span className="swatch-auto">
                <Swatch colours={SWATCHES.light} />
                <span className="swatch-half">
                  <Swatch colours={SWATCHES.dark} />
                </span>
              </span>
            ) : (
              <Swatch colours={SWATCHES[c]} />
            )}
            <span className="swatch-label">{THEME_LABELS[c]}</span>
            {c === "auto" && <span className="label">Matches your computer</span>}
          </button>
        ))}
      </div>
    </section>
  );
}

export function WatchRow() {
  const watch = useWatchState();
  const [error, setError] = useState<string | null>(null);
  // The chooser's refusal, where none can be shown: the path is typed instead.
  const [noChooser, setNoChooser] = useState<string | null>(null);
  useEffect(() => void loadWatchState(), []);
  const change = async (folder: string | null) => {
    try {
      await chooseWatchFolder(folder);
      setError(null);
      setNoChooser(null);
    } catch (failure) {
      setError(errorText(failure));
    }
  };
  const pick = async () => {
    const folder = await pickOrSay(() => pickFolder(watch.folder), setNoChooser);
    if (folder) await change(folder);
  };
  let status: string;
  if (!watch.folder) status = "While Orvy is open, each new video in the folder is made into a highlight.";
  else if (!watch.present) status = "Not connected right now. Orvy picks up when it is back.";
  else if (watch.making) status = `Making a highlight from ${watch.making}${watch.waiting > 0 ? `, ${watch.waiting} more waiting` : ""}`;
  else if (watch.made > 0) status = `Watching. ${watch.made} ${watch.made === 1 ? "highlight" : "highlights"} made since Orvy opened.`;
  else status = "Watching for new videos.";
  const alarm = error ?? watch.note;
  return (
    <Row
      title="Watch a folder"
      alarm={!!alarm}
      note={
        <>
          {watch.folder && <span data-selectable className="row-path">{watch.folder}</span>}
          <span>{alarm ?? status}</span>
          {noChooser && (
            <PathField
              refusal={noChooser}
              what="folder"
              label="Path of the folder to watch"
              example="/home/you/Videos"
              onPath={async (folder) => {
                await chooseWatchFolder(folder);
                setError(null);
                setNoChooser(null);
              }}
            />
          )}
        </>
      }
    >
      <button type="button" className="action" onClick={() => void pick()}>
        {watch.folder ? "Change" : "Choose"}
      </button>
      {watch.folder && (
        <button type="button" className="pill-link" onClick={() => void change(null)}>
          Stop
        </button>
      )}
    </Row>
  );
}

export function ClaudeRow() {
  const [state, setState] = useState<McpSetup | null>(null);
  const [note, setNote] = useState<string | null>(null);
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    api.mcpSetup().then(setState, () => setState(null));
  }, []);
  if (!state?.server || !state.claudeDesktop) return null;
  const connected = state.claudeDesktopState === "connected";
  const shown =
    note ??
    (connected
      ? 'Connected. In Claude, try "find clips in my latest video and write their captions".'
      : state.claudeDesktopState === "other"
        ? "Claude has another Orvy listed. Connect to use this one."
        : "If you use the Claude app, it can work with Orvy: ask it to find clips in a video, write their captions or plan the posts. Nothing is posted until you press Post here.");
  const connect = async () => {
    try {
      await api.connectClaudeDesktop();
      setState(await api.mcpSetup());
      setNote("Added. Quit Claude fully and open it again to use Orvy there.");
    } catch (failure) {
      setNote(errorText(failure));
    }
  };
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(state.claudeCodeCommand ?? "");
      setCopied(true);
      setTimeout(() => setCopied(false), 2000);
    } catch (failure) {
      setNote(errorText(failure));
    }
  };
  return (
    <Row heading="Claude" title="Use Orvy from Claude" note={shown}>
      {!connected && (
        <button type="button" className="action" onClick={() => void connect()}>
          Connect
        </button>
      )}
      {state.claudeCodeCommand && (
        <button type="button" className="pill-link" onClick={() => void copy()}>
          {copied ? "Copied. Paste it into a terminal." : "Using Claude Code? Copy the command"}
        </button>
      )}
    </Row>
  );
}

export function UpdatesRow() {
  const [state, setState] = useState<UpdateCheck>({ kind: "idle" });
  const changelog = usePageOpening();
  const note = updateNote(state);
  const run = async () => {
    setState({ kind: "checking" });
    setState(await checkedUpdate(checkForUpdate));
  };
  return (
    <Row
      heading="Updates"
      title={`Version ${VERSION}`}
      note={
        note || changelog.failure ? (
          <>
            {note && <span className={note.alarm ? "is-alarm" : undefined}>{note.text}</span>}
            {changelog.failure && <SaidText className="is-alarm" text={changelog.failure} />}
          </>
        ) : undefined
      }
    >
      <button type="button" className="action" disabled={state.kind === "checking"} onClick={() => void run()}>
        {state.kind === "checking" ? "Checking…" : "Check now"}
      </button>
      {NEWS[VERSION] && (
        <button type="button" className="pill-link" onClick={() => window.dispatchEvent(new CustomEvent("orvy:whats-new"))}>
          What's new in {VERSION}
        </button>
      )}
      <button type="button" className="pill-link" onClick={() => changelog.open(api.openChangelog)}>
        Every version
      </button>
    </Row>
  );
}
