// The library viewer: a dialog that plays one made video, or steps through a
// set of stills, with its facts and "Show in folder", "Open project", "Post".

import { useEffect, useRef, useState } from "react";
import { api } from "../../api/commands";
import { assetUrl } from "../../api/assets";
import { dayLabel, plannedText } from "../../lib/texts";
import { ShortcutSheet, useShortcuts } from "../../lib/keys";
import { useRevealWithNote } from "../../stores/reveal";
import { FinishedPlayer } from "./Player";
import { ItemLength } from "../../components/MadeLength";
import { destinationName, keptStills, plannedTime, postedList, type LibraryItem } from "./items";

export type ViewerProps = {
  item: LibraryItem;
  before: LibraryItem | null;
  after: LibraryItem | null;
  insideProject?: boolean;
  onShow: (item: LibraryItem) => void;
  onClose: () => void;
  onOpenProject?: (item: LibraryItem) => void;
  onPost?: (item: LibraryItem) => void;
};

// The viewer's keys and its player's form one sheet over the page.
const VIEWER_SHEET = "Library viewer";

const FOCUSABLE = "button:not([disabled]), video[controls], a[href], [tabindex]:not([tabindex='-1'])";

const madeText = (at: string) => {
  const d = new Date(at);
  return Number.isNaN(d.getTime()) ? "-" : `${dayLabel(d)}, ${String(d.getHours()).padStart(2, "0")}:${String(d.getMinutes()).padStart(2, "0")}`;
};

// The picture's shape until the file tells it: clips are made tall; a
// highlight and its stills keep their video's shape, which its strip shows.
const firstAspect = (item: LibraryItem) => (item.kind === "Clip" ? 9 / 16 : (item.stripAspect ?? 16 / 9));

export function Viewer({ item, before, after, insideProject = false, onShow, onClose, onOpenProject, onPost }: ViewerProps) {
  const dialog = useRef<HTMLDivElement>(null);
  const [closing, setClosing] = useState(false);
  const [stills, setStills] = useState<{ path: string; timeS: number }[] | null>(null);
  const [index, setIndex] = useState(0);
  const [broken, setBroken] = useState(false);
  const [aspect, setAspect] = useState<number>(() => firstAspect(item));
  const { reveal, note } = useRevealWithNote();

  useEffect(() => {
    setBroken(item.missing);
    setIndex(0);
    setStills(null);
    setAspect(firstAspect(item));
    if (item.kind !== "Stills" || !item.cut) return;
    let gone = false;
    api.results(item.fileHash, item.cut.runId).then(
      (r) => {
        if (gone) return;
        const list = keptStills(r?.stills);
        setStills(list);
        if (list.length === 0) setBroken(true);
      },
      () => !gone && setBroken(true),
    );
    return () => {
      gone = true;
    };
  }, [item]);

  useEffect(() => {
    const previous = document.activeElement as HTMLElement | null;
    dialog.current?.focus();
    return () => previous?.focus?.();
  }, []);

  const close = () => {
    if (closing) return;
    setClosing(true);
    setTimeout(onClose, 200);
  };

  const count = stills?.length ?? 0;
  const step = (by: number) => {
    if (item.kind === "Stills" && count > 0) {
      const next = index + by;
      if (next >= 0 && next < count) return setIndex(next);
    }
    const neighbour = by < 0 ? before : after;
    if (neighbour) onShow(neighbour);
  };

  useShortcuts(
    "Library viewer",
    [
      { key: "escape", does: "close the viewer", run: close, whileTyping: true },
      { key: "arrowleft", does: "show the one before", run: () => step(-1) },
      { key: "arrowright", does: "show the next one", run: () => step(1) },
    ],
    VIEWER_SHEET,
  );

  const trap = (e: React.KeyboardEvent) => {
    if (e.key !== "Tab" || !dialog.current) return;
    const list = Array.from(dialog.current.querySelectorAll<HTMLElement>(FOCUSABLE));
    if (list.length === 0) return;
    const first = list[0];
    const last = list[list.length - 1];
    if (e.shiftKey && (document.activeElement === first || document.activeElement === dialog.current)) {
      e.preventDefault();
      last.focus();
    } else if (!e.shiftKey && document.activeElement === last) {
      e.preventDefault();
      first.focus();
    }
  };

  const kindLabel = item.kind === "Stills" ? "Set of stills" : item.kind === "Cut" ? "Highlight" : "Clip";
  const posted = postedList(item.post);
  const planned = plannedTime(item.post);
  const still = stills?.[index] ?? null;
  const tall = aspect < 1;
  const revealPath = still?.path ?? item.reveal;

  return (
    <ShortcutSheet.Provider value={VIEWER_SHEET}>
      <div className={`veil is-blurred${closing ? " is-closing" : ""}`} onClick={close}>
        <div
          ref={dialog}
          className={`viewer${tall ? " is-tall" : ""}`}
          role="dialog"
          aria-modal="true"
          aria-label={`${kindLabel}: ${item.name}`}
          tabIndex={-1}
          onClick={(e) => e.stopPropagation()}
          onKeyDown={trap}
        >
          <button type="button" className="viewer-close pill-link" aria-label="Close (Esc)" title="Close (Esc)" onClick={close}>
            ×
          </button>
          <div className="viewer-stage">
            {before && (
              <button type="button" className="viewer-side is-before" aria-label="The one before (←)" title="The one before (←)" onClick={() => onShow(before)}>
                ‹
              </button>
            )}
            {broken ? (
              <div className="viewer-gone">
                <strong>Can't find it</strong>
                <span>Moved or deleted.</span>
              </div>
            ) : item.kind === "Stills" ? (
              still ? (
                <div className="viewer-stills">
                  <img src={assetUrl(still.path)} alt={`Still ${index + 1} of ${count}`} onError={() => setBroken(true)} />
                  <div className="viewer-still-bar">
                    <button type="button" className="pill-link" aria-label="The still before" onClick={() => step(-1)}>
                      ‹
                    </button>
                    <span className="label">
                      {index + 1} of {count}
                    </span>
                    <button type="button" className="pill-link" aria-label="The next still" onClick={() => step(1)}>
                      ›
                    </button>
                  </div>
                  <div className="viewer-thumbs">
                    {stills!.map((s, i) => (
                      <button
                        key={s.path}
                        type="button"
                        aria-label={`Still ${i + 1}`}
                        aria-current={i === index || undefined}
                        ref={(el) => {
                          if (i === index) el?.scrollIntoView?.({ block: "nearest", inline: "nearest" });
                        }}
                        onClick={() => setIndex(i)}
                      >
                        <img src={assetUrl(s.path)} alt="" />
                      </button>
                    ))}
                  </div>
                </div>
              ) : (
                <p className="label">Opening…</p>
              )
            ) : (
              <div className="viewer-video" style={{ ["--aspect" as string]: String(aspect) }}>
                <FinishedPlayer
                  src={assetUrl(item.video, item.version)!}
                  poster={assetUrl(item.poster)}
                  autoPlay
                  onAspect={setAspect}
                  onError={() => setBroken(true)}
                  label={item.name}
                />
              </div>
            )}
            {after && (
              <button type="button" className="viewer-side is-after" aria-label="The next one (→)" title="The next one (→)" onClick={() => onShow(after)}>
                ›
              </button>
            )}
          </div>
          <div className="viewer-facts">
            <h2 className="display-sm">{item.name}</h2>
            <dl>
              <dt>{item.kind === "Stills" ? "Stills" : "Length"}</dt>
              <dd>
                <ItemLength item={item} />
              </dd>
              <dt>Made</dt>
              <dd>{madeText(item.at)}</dd>
              {item.project && (
                <>
                  <dt>Project</dt>
                  <dd>{item.project}</dd>
                </>
              )}
              <dt>From</dt>
              <dd>{item.from}</dd>
              {item.kind !== "Stills" && (posted.length > 0 || planned) && (
                <>
                  <dt>Posted</dt>
                  <dd>
                    {posted.length > 0
                      ? posted.map((p) => `${destinationName(p.key)}, ${dayLabel(p.at)}`).join(" · ")
                      : `Scheduled ${plannedText(planned!)}`}
                  </dd>
                </>
              )}
            </dl>
            {note && <p className="label">{note}</p>}
            <div className="viewer-buttons">
              {revealPath && (
                <button type="button" className="button" onClick={() => void reveal(revealPath, revealPath)}>
                  Show in folder
                </button>
              )}
              {!item.forgotten && !insideProject && onOpenProject && (
                <button type="button" className="button" onClick={() => onOpenProject(item)}>
                  Open project
                </button>
              )}
              {onPost && item.canPost && !item.missing && (
                <button type="button" className="button is-primary" onClick={() => onPost(item)}>
                  Post
                </button>
              )}
            </div>
          </div>
        </div>
      </div>
    </ShortcutSheet.Provider>
  );
}
