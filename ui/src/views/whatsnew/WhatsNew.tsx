// The what's-new dialog: a first page listing the changes, then one page per
// change, over everything else.

import { useEffect, useRef, useState } from "react";
import { useShortcuts } from "../../lib/keys";
import { motionMs } from "../../lib/motion";
import type { NewsEntry } from "./notes";

const CLOSE_MS = 200;
const ART: Record<string, string> = {
  clips: "/onboarding/clip-2.webp",
  highlight: "/onboarding/cut.webp",
  auto: "/onboarding/cut.webp",
  keep: "/onboarding/still.webp",
  steps: "/onboarding/clip-1.webp",
  post: "/onboarding/clip-3.webp",
  library: "/onboarding/still.webp",
};

const two = (n: number) => String(n).padStart(2, "0");

export function WhatsNew({ entry, onClose }: { entry: NewsEntry; onClose: () => void }) {
  const [page, setPage] = useState(0);
  const [closing, setClosing] = useState(false);
  const dialog = useRef<HTMLDivElement>(null);
  const n = entry.items.length;
  const last = page === n;

  const close = () => {
    if (closing) return;
    setClosing(true);
    setTimeout(onClose, motionMs(CLOSE_MS));
  };
  const next = () => (last ? close() : setPage(page + 1));
  const back = () => setPage(Math.max(0, page - 1));

  useShortcuts(
    "What's new",
    [
      { key: "escape", does: "close what's new", run: close, whileTyping: true },
      { key: "arrowright", does: "next change", run: next },
      { key: "arrowleft", does: "previous change", run: back },
    ],
    true,
  );

  useEffect(() => dialog.current?.focus(), []);

  const item = page > 0 ? entry.items[page - 1] : null;
  return (
    <div className={`veil${closing ? " is-closing" : ""}`} onPointerDown={(e) => e.target === e.currentTarget && close()}>
      <div
        ref={dialog}
        className="news"
        role="dialog"
        aria-modal="true"
        aria-labelledby="news-title"
        tabIndex={-1}
      >
        <p className="label">{page === 0 ? `What's new in ${entry.version}` : `What's new in ${entry.version} · ${page} of ${n}`}</p>
        {item === null ? (
          <>
            <h2 id="news-title" className="display-md">
              {entry.title}
            </h2>
            <p className="news-intro">{entry.intro}</p>
            <ol className="news-list">
              {entry.items.map((it, i) => (
                <li key={i}>
                  <button type="button" className="news-item" onClick={() => setPage(i + 1)}>
                    <span className="timecode">{two(i + 1)}</span> {it.heading}
                  </button>
                </li>
              ))}
            </ol>
          </>
        ) : (
          <>
            <div className="news-art" aria-hidden="true">
              {item.art && ART[item.art] ? <img src={ART[item.art]} alt="" /> : <span className="display-lg">{two(page)}</span>}
            </div>
            <h2 id="news-title" className="display-sm">
              {item.heading}
            </h2>
            <p>{item.body}</p>
            {last && <p className="news-outro">{entry.outro}</p>}
          </>
        )}
        <div className="news-dots">
          {[0, ...entry.items.map((_, i) => i + 1)].map((p) => (
            <button
              key={p}
              type="button"
              className={`walk-dot${p === page ? " is-current" : ""}`}
              aria-label={p === 0 ? "The start" : `Change ${p}: ${entry.items[p - 1].heading}`}
              aria-current={p === page ? "step" : undefined}
              onClick={() => setPage(p)}
            />
          ))}
        </div>
        <div className="news-buttons">
          {!last && (
            <button type="button" className="pill-link" onClick={close}>
              Skip
            </button>
          )}
          <span className="news-gap" />
          {page > 0 && (
            <button type="button" className="button" onClick={back}>
              Back
            </button>
          )}
          <button type="button" className="button is-primary" onClick={next}>
            {page === 0 ? "Show me" : last ? "Got it" : "Next"}
          </button>
        </div>
      </div>
    </div>
  );
}
