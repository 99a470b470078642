// The people row of the set-up drawer "Who is it about?": anyone, no people,
// the background look for people and animals, and the people and animals it
// found, each ticked to feature them, named, shown and checked.

import { ScanMeter } from "../../components/ScanMeter";
import { useState } from "react";
import { NameEditor } from "../../components/NameEditor";
import { shortSeconds, type PersonRow } from "../../lib/people";
import { checkRequests, scanUnderWay, usePeople, type PeopleStore } from "../../stores/people";
import { Thumb } from "./Thumb";
import "./people.css";

const FIRST_ROWS = 8;

export type PeopleRowProps = {
  store: PeopleStore;
  /** "mostly" or "only". */
  featuring: string;
  noPeople: boolean;
  onFeaturing: (mode: "mostly" | "only") => void;
  onNoPeople: (on: boolean) => void;
  /** Offered only when the caller can draw the arrow. */
  arrow?: { on: boolean; note: string | null; onChange: (on: boolean) => void };
  onShow: (timeS: number) => void;
};

export function PeopleRow({ store, featuring, noPeople, onFeaturing, onNoPeople, arrow, onShow }: PeopleRowProps) {
  const { state, rows } = usePeople(store);
  const [expanded, setExpanded] = useState(false);
  const [naming, setNaming] = useState<string | null>(null);
  const someone = rows.some((r) => r.inCast);
  const scanning = state.looking || scanUnderWay(state.scan);
  const shown = expanded ? rows : rows.slice(0, FIRST_ROWS);

  return (
    <div className="people" aria-label="People and animals" role="group">
      <div className="options">
        <button
          type="button"
          className="option"
          aria-pressed={!someone && !noPeople}
          onClick={() => {
            onNoPeople(false);
            if (someone) void store.clear();
          }}
        >
          Anyone
        </button>
        {(someone || state.scan.state === "done" || noPeople) && (
          <button
            type="button"
            className="option"
            aria-pressed={noPeople}
            title="Leave out moments with people in them"
            onClick={() => onNoPeople(!noPeople)}
          >
            No people
          </button>
        )}
        {state.scan.state === "none" && !state.looking && (
          <button type="button" className="option" title="Takes a few minutes, in the background" onClick={() => store.look()}>
            Look for people and animals
          </button>
        )}
        {scanning && (
          <span className="people-looking" role="status">
            Looking · {Math.round(Math.min(1, Math.max(0, state.scan.scanned)) * 100)}%
            <ScanMeter fraction={state.scan.state === "none" ? null : state.scan.scanned} />
          </span>
        )}
      </div>

      {rows.length > 0 && (
        <ul className="people-list" aria-label="Found in the video">
          {shown.map((row) => (
            <Person
              key={row.key}
              row={row}
              naming={naming === row.key}
              onTick={() => void store.toggle(row)}
              onName={() => setNaming(row.key)}
              onNamed={(text) => {
                setNaming(null);
                if (text !== null) store.rename(row, text);
              }}
              onShow={() => onShow(row.timeS ?? 0)}
              onCheck={() => row.pick !== null && checkRequests.send(row.pick)}
            />
          ))}
        </ul>
      )}
      {rows.length > FIRST_ROWS && (
        <button type="button" className="pill-link people-more" onClick={() => setExpanded((e) => !e)}>
          {expanded ? "Show fewer" : `Show ${rows.length - FIRST_ROWS} more`}
        </button>
      )}

      {someone && (
        <>
          <div className="drawer-row">
            <span className="label">How much</span>
            <div className="options">
              <button type="button" className="option" aria-pressed={featuring !== "only"} onClick={() => onFeaturing("mostly")}>
                More of them
              </button>
              <button type="button" className="option" aria-pressed={featuring === "only"} onClick={() => onFeaturing("only")}>
                Only them
              </button>
            </div>
          </div>
          {arrow && (
            <>
              <div className="drawer-row">
                <span className="label">Arrow</span>
                <div className="options">
                  <button
                    type="button"
                    className="option"
                    aria-pressed={arrow.on}
                    title="Drawn into the highlight, in the video's own shape"
                    onClick={() => arrow.onChange(true)}
                  >
                    Over them
                  </button>
                  <button type="button" className="option" aria-pressed={!arrow.on} onClick={() => arrow.onChange(false)}>
                    No arrow
                  </button>
                </div>
              </div>
              {arrow.on && arrow.note && <p className="drawer-note">{arrow.note}</p>}
            </>
          )}
        </>
      )}

      {state.error && (
        <p className="drawer-note is-alarm" role="alert">
          {state.error}
        </p>
      )}
    </div>
  );
}

function Person({
  row,
  naming,
  onTick,
  onName,
  onNamed,
  onShow,
  onCheck,
}: {
  row: PersonRow;
  naming: boolean;
  onTick: () => void;
  onName: () => void;
  onNamed: (text: string | null) => void;
  onShow: () => void;
  onCheck: () => void;
}) {
  const shownName = row.name ?? row.automaticName;
  return (
    <li className={`person${row.inCast ? " is-picked" : ""}`} aria-label={shownName}>
      <button
        type="button"
        className="person-tick"
        role="checkbox"
        aria-checked={row.inCast}
        aria-label={`Feature ${shownName}`}
        onClick={onTick}
      >
        <Thumb src={row.thumb} cls={row.cls} />
        <span className="person-mark" aria-hidden="true">
          {row.inCast ? "✓" : ""}
        </span>
      </button>
      <span className="person-text">
        {naming ? (
          <NameEditor value={row.name ?? ""} label={`Name for ${shownName}`} limit={60} onSave={(t) => onNamed(t)} onCancel={() => onNamed(null)} />
        ) : (
          <button type="button" className="person-name" title="Click to rename" onClick={onName}>
            {shownName}
          </button>
        )}
        <span className="person-meta">
          <span className="person-seconds label">{row.checking ? "Finding…" : shortSeconds(row.seconds)}</span>
          <span className="person-actions">
            <button type="button" className="pill-link" onClick={onShow}>
              Show
            </button>
            {row.pick !== null && row.inCast && !row.checking && (
              <button type="button" className="pill-link" onClick={onCheck}>
                Check
              </button>
            )}
          </span>
        </span>
      </span>
    </li>
  );
}
