// "Find them": the other appearances Orvy found of one featured person or
// animal, round by round. The user unticks the ones that are someone else and
// asks for more; each answer is stored at once.

import { useEffect, useRef, useState } from "react";
import { api } from "../../api/commands";
import type { TargetMatch } from "../../api/answers";
import { onProgress } from "../../api/events";
import { useShortcuts } from "../../lib/keys";
import { motionMs } from "../../lib/motion";
import {
  EVERYONE_FOUND,
  entryLabel,
  groupByRound,
  matchProgress,
  onScreenText,
  roundRanShort,
  roundSize,
  untickPrompt,
  type Featured,
} from "../../lib/people";
import { clockTime, errorText } from "../../lib/texts";
import { checkRequests } from "../../stores/people";
import { Thumb } from "./Thumb";
import "./people.css";

const CLOSE_MS = 220;
export const FIND_FAILED = "Orvy couldn't look for more just now.";

const distinctRounds = (matches: TargetMatch[]) => new Set(matches.map((m) => m.round)).size;

/** Opens on a check request for one of `targets`; closes when that target is gone. */
export function FindSheetHost({ targets, onChange }: { targets: Featured[]; onChange: () => void }) {
  const [asked, setAsked] = useState<number | null>(null);
  const latest = useRef(targets);
  latest.current = targets;
  useEffect(
    () =>
      checkRequests.listen((id) => {
        if (latest.current.some((t) => t.id === id)) setAsked(id);
      }),
    [],
  );
  const target = asked === null ? undefined : targets.find((t) => t.id === asked);
  if (!target) return null;
  return <FindSheet key={target.id} target={target} onChange={onChange} onClosed={() => setAsked(null)} />;
}

export function FindSheet({ target, onChange, onClosed }: { target: Featured; onChange: () => void; onClosed: () => void }) {
  const [matches, setMatches] = useState<TargetMatch[] | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [everyone, setEveryone] = useState(false);
  const [closing, setClosing] = useState(false);
  const rounds = useRef(0);
  const gone = useRef(false);
  const sheet = useRef<HTMLDivElement>(null);

  const close = () => {
    if (closing) return;
    setClosing(true);
    setTimeout(onClosed, motionMs(CLOSE_MS));
  };
  useShortcuts("Find them", [{ key: "escape", does: "close the find sheet", run: close, whileTyping: true }], true);

  const loadMatches = async (): Promise<TargetMatch[]> => {
    let list: TargetMatch[];
    try {
      const answer = await api.targetMatches(target.id);
      list = Array.isArray(answer) ? answer : [];
    } catch {
      list = [];
    }
    rounds.current = distinctRounds(list);
    if (!gone.current) setMatches(list);
    return list;
  };

  const finding = useRef(false);
  const find = async () => {
    if (finding.current) return;
    finding.current = true;
    setBusy(true);
    setError(null);
    setEveryone(false);
    let keptError: string | null = null;
    let added: number | null = null;
    const stopListening = onProgress((event) => {
      if (event.stage === "error") keptError = typeof event.message === "string" ? event.message : keptError;
      const heard = matchProgress(event, target.id);
      if (heard && heard.added !== null) added = heard.added;
    });
    const count = roundSize(rounds.current);
    try {
      const outcome = await api.findMatches(target.id, count);
      if (outcome?.ok) {
        if (roundRanShort(added, count) && !gone.current) setEveryone(true);
      } else if (!gone.current) {
        setError(keptError || outcome?.detail || FIND_FAILED);
      }
    } catch (failure) {
      if (!gone.current) setError(errorText(failure) || FIND_FAILED);
    }
    stopListening();
    finding.current = false;
    if (gone.current) return;
    setBusy(false);
    await loadMatches();
    onChange();
  };

  useEffect(() => {
    gone.current = false;
    void loadMatches().then((list) => {
      if (!gone.current && list.length === 0) void find();
    });
    sheet.current?.focus();
    return () => {
      gone.current = true;
    };
    // Opened once per target: the sheet is keyed by it.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const tick = async (match: TargetMatch) => {
    const verdict = match.verdict === "yes" ? "no" : "yes";
    const put = (v: string) => setMatches((list) => list?.map((m) => (m.id === match.id ? { ...m, verdict: v } : m)) ?? list);
    put(verdict);
    setError(null);
    try {
      await api.setMatchVerdict(match.id, verdict);
      onChange();
    } catch (failure) {
      setError(errorText(failure));
      put(match.verdict);
    }
  };

  const onScreen = onScreenText(target.onScreenS);
  const groups = groupByRound(matches ?? []);
  const nothingShown = (matches ?? []).length === 0;

  return (
    <div className={`veil find-veil${closing ? " is-closing" : ""}`} onPointerDown={(e) => e.target === e.currentTarget && close()}>
      <div ref={sheet} className={`find-sheet${closing ? " is-closing" : ""}`} role="dialog" aria-modal="true" aria-labelledby="find-title" tabIndex={-1}>
        <header className="find-head">
          <Thumb src={target.thumb} cls={target.cls} />
          <div>
            <h2 id="find-title" className="display-sm">
              Find them
            </h2>
            <p className="find-sub label">
              {entryLabel(target.cls, target.tS)}
              {onScreen ? ` · ${onScreen}` : ""}
            </p>
          </div>
        </header>
        <p className="find-prompt">{untickPrompt(target.cls)}</p>

        <div className="find-body">
          {matches === null ? (
            <p className="find-wait" role="status">
              Opening…
            </p>
          ) : busy && nothingShown ? (
            <p className="find-wait" role="status">
              Looking…
            </p>
          ) : (
            groups.map((group, i) => (
              <section key={group.round} className="find-round" aria-label={i === 0 ? "First found" : `Round ${i + 1}`}>
                <h3 className="label">{i === 0 ? "First found" : `Round ${i + 1}`}</h3>
                <ul className="find-matches">
                  {group.matches.map((m) => (
                    <li key={m.id}>
                      <button
                        type="button"
                        role="checkbox"
                        aria-checked={m.verdict === "yes"}
                        aria-label={`${entryLabel(target.cls, m.tS)}`}
                        className={`find-match${m.verdict === "yes" ? " is-ticked" : ""}`}
                        onClick={() => void tick(m)}
                      >
                        <Thumb src={m.thumb} cls={target.cls} />
                        <span className="find-time">{clockTime(m.tS)}</span>
                        <span className="find-mark" aria-hidden="true">
                          {m.verdict === "yes" ? "✓" : ""}
                        </span>
                      </button>
                    </li>
                  ))}
                </ul>
              </section>
            ))
          )}
        </div>

        {everyone && <p className="find-note">{EVERYONE_FOUND}</p>}
        {error && (
          <p className="find-note is-alarm" role="alert">
            {error}
          </p>
        )}
        <footer className="find-foot">
          {!everyone && matches !== null && (
            <button type="button" className="button" disabled={busy} onClick={() => void find()}>
              {busy ? "Looking" : `Show ${roundSize(rounds.current)} more`}
            </button>
          )}
          <button type="button" className="button is-primary" onClick={close}>
            Done
          </button>
        </footer>
      </div>
    </div>
  );
}
