// The head of the projects grid: a tile that takes dropped videos or opens
// the file chooser, with a field for a link to a video (or, where no file
// chooser or drop can be had, the path of one); and the card that shows a
// link being downloaded.

import { useEffect, useRef, useState, type ClipboardEvent as ReactClipboardEvent } from "react";
import { onDragDrop } from "../../api/events";
import { isVideoPath } from "../../lib/files";
import { fileName } from "../../lib/texts";
import { modalOpen } from "../../lib/keys";
import { fetchPercent, fetchPhrase, fetchTooltip, isPastedLink, linkHost, normaliseLink } from "../../lib/links";
import { clearLinkFetch, fetchLink, stopLinkFetch, useLinkFetch } from "../../stores/linkFetch";
import { assetUrl } from "../../api/assets";
import { errorText } from "../../lib/texts";
import { BROWSER_WAY_ON, RELATIVE_PATH_HINT, inOrvyWindow, isRelativePath, readPageDrop, typedPath, unplacedDropText } from "../../lib/pageDrops";


// The pictures the tile fans out as the onboarding's replay lands on it: the
// replay's own clips, whatever the user has made so far.
const LANDED_PICTURES = ["/onboarding/clip-1.webp", "/onboarding/clip-2.webp"];

export type DropTileProps = {
  /** Opens the file chooser; a refusal rejects with the back end's sentence. */
  onPick: () => Promise<void>;
  onOpenPaths: (paths: string[]) => void;
  posters: string[];
};

const REFUSAL_MS = 6000;

/** What a drop of only non-videos says. */
export function refusedDropText(paths: string[]): string {
  if (paths.length > 1) return "None of those are videos Orvy can open.";
  const name = fileName(paths[0] ?? "");
  return `${name || "That file"} isn't a video Orvy can open.`;
}

export function DropTile({ onPick, onOpenPaths, posters }: DropTileProps) {
  const [over, setOver] = useState(false);
  const [refusal, setRefusal] = useState<string | null>(null);
  const [landed, setLanded] = useState(false);
  const [text, setText] = useState("");
  const fetch = useLinkFetch();
  const openRef = useRef(onOpenPaths);
  openRef.current = onOpenPaths;
  const refusalTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  /** Shows a refusal; a short one goes after a while, one with a way on stays until the next try. */
  const refuse = (text: string | null, lasting = false) => {
    if (refusalTimer.current) clearTimeout(refusalTimer.current);
    refusalTimer.current = null;
    setRefusal(text);
    if (text && !lasting) refusalTimer.current = setTimeout(() => setRefusal(null), REFUSAL_MS);
  };
  const refuseRef = useRef(refuse);
  refuseRef.current = refuse;
  useEffect(() => () => void (refusalTimer.current && clearTimeout(refusalTimer.current)), []);

  // Paths dropped on the window, typed or pasted: the videos among them open.
  const takePaths = (paths: string[]) => {
    clearLinkFetch();
    const videos = paths.filter(isVideoPath);
    if (videos.length > 0) {
      refuseRef.current(null);
      openRef.current(videos);
    } else if (paths.length > 0) refuseRef.current(refusedDropText(paths));
  };
  const takePathsRef = useRef(takePaths);
  takePathsRef.current = takePaths;

  useEffect(() => {
    const stop = onDragDrop((event) => {
      if (event.kind === "over") setOver(true);
      else if (event.kind === "leave") setOver(false);
      else {
        setOver(false);
        takePathsRef.current(event.paths);
      }
    });
    return stop;
  }, []);

  // In a browser tab the page gets the drop itself (Orvy's window hands it
  // over through the host, above): file addresses open, links are fetched,
  // and files that came without their place are refused with a way on.
  useEffect(() => {
    if (inOrvyWindow()) return;
    const files = (e: DragEvent) => Array.from(e.dataTransfer?.types ?? []).includes("Files");
    const enter = (e: DragEvent) => files(e) && setOver(true);
    const leave = (e: DragEvent) => e.relatedTarget === null && setOver(false);
    const drop = (e: DragEvent) => {
      setOver(false);
      const target = e.target as Element | null;
      if (target?.closest?.("input, textarea")) return;
      const dropped = readPageDrop(e.dataTransfer);
      if (dropped.paths.length > 0) takePathsRef.current(dropped.paths);
      else if (dropped.links.length > 0) {
        refuseRef.current(null);
        setText(dropped.links[0]);
        void fetchLink(dropped.links[0], (path) => openRef.current([path]));
      } else if (dropped.unplaced.length > 0) {
        clearLinkFetch();
        refuseRef.current(
          dropped.unplaced.some(isVideoPath) ? unplacedDropText(dropped.unplaced) : refusedDropText(dropped.unplaced),
          dropped.unplaced.some(isVideoPath),
        );
      }
    };
    window.addEventListener("dragenter", enter);
    window.addEventListener("dragleave", leave);
    window.addEventListener("drop", drop);
    return () => {
      window.removeEventListener("dragenter", enter);
      window.removeEventListener("dragleave", leave);
      window.removeEventListener("drop", drop);
    };
  }, []);

  const pick = async () => {
    refuse(null);
    try {
      await onPick();
    } catch (failure) {
      // The way on names the window, which a browser tab has instead of a chooser.
      refuse(inOrvyWindow() ? errorText(failure) : `${errorText(failure)} ${BROWSER_WAY_ON}`, true);
    }
  };

  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | null = null;
    const cue = () => {
      setLanded(true);
      if (timer) clearTimeout(timer);
      timer = setTimeout(() => setLanded(false), 1900);
    };
    window.addEventListener("orvy:landed", cue);
    return () => {
      window.removeEventListener("orvy:landed", cue);
      if (timer) clearTimeout(timer);
    };
  }, []);

  // A link pasted anywhere outside a text field is fetched at once.
  useEffect(() => {
    const paste = (event: ClipboardEvent) => {
      const target = event.target as HTMLElement | null;
      if (target?.closest("input, textarea, [contenteditable='true']") || modalOpen()) return;
      const pasted = event.clipboardData?.getData("text") ?? "";
      if (!isPastedLink(pasted)) return;
      event.preventDefault();
      setText(pasted.trim());
      void fetchLink(pasted.trim(), (path) => openRef.current([path]));
    };
    window.addEventListener("paste", paste);
    return () => window.removeEventListener("paste", paste);
  }, []);

  const path = typedPath(text);
  const relative = !path && isRelativePath(text);
  const link = path || relative ? null : normaliseLink(text);
  const submit = () => {
    if (path) {
      setText("");
      takePaths([path]);
      return;
    }
    if (!link) return;
    refuse(null);
    setText(link);
    void fetchLink(link, (p) => openRef.current([p]));
  };
  const typed = text.trim();
  const hint =
    fetch?.running || fetch?.error
      ? null
      : path
        ? "Opens the video at this path on this computer."
        : relative
          ? RELATIVE_PATH_HINT
          : typed.length > 3 && !link
            ? "That isn't a link Orvy can read. Paste the whole address, starting https://"
            : link
              ? "Only post clips of videos you have the right to use."
              : null;
  const percent = fetch ? fetchPercent(fetch) : null;
  const lively = over || landed;

  return (
    <div
      className={`drop-tile${lively ? " is-lively" : ""}`}
      title="MP4, MOV, MKV · any length"
      onClick={() => void pick()}
      data-press="off"
    >
      <div className="drop-tile-fan" aria-hidden="true">
        {(landed ? LANDED_PICTURES : posters.slice(0, 2).map((p) => assetUrl(p) ?? "")).map((src) => (
          <img key={src} src={src} alt="" draggable={false} />
        ))}
      </div>
      <button type="button" className="drop-tile-heading display-sm" onClick={(e) => (e.stopPropagation(), void pick())}>
        {over ? "Drop it to start" : "Drop a video"}
      </button>
      {refusal ? (
        <p className="drop-tile-sub is-alarm" role="alert">
          {refusal}
        </p>
      ) : (
        <p className="drop-tile-sub">Or choose a file. Your video stays on your computer.</p>
      )}
      <div className="drop-tile-link" onClick={(e) => e.stopPropagation()}>
        {fetch?.running ? (
          <div className="link-progress" title={fetchTooltip(fetch)}>
            <span>Getting it, as a new project</span>
            <span className={`link-bar${percent === null ? " is-sweeping" : ""}`}>
              <span style={{ width: percent === null ? undefined : `${percent}%` }} />
            </span>
          </div>
        ) : (
          <form
            className="link-form"
            onSubmit={(e) => {
              e.preventDefault();
              submit();
            }}
          >
            <input
              type="text"
              value={text}
              placeholder="Or paste a link"
              aria-label="Paste a link to a video"
              title="YouTube, Twitch, Vimeo or a direct video link"
              onChange={(e) => {
                setText(e.target.value);
                clearLinkFetch();
                if (refusal) refuse(null);
              }}
              onPaste={(e: ReactClipboardEvent) => e.stopPropagation()}
            />
            <button type="submit" className="link-go" disabled={!link && !path} aria-label="Get the video">
              →
            </button>
          </form>
        )}
        {hint && <p className="link-hint">{hint}</p>}
        {fetch?.error && !fetch.running && (
          <p className="link-error is-alarm" role="alert">
            {fetch.error}{" "}
            {fetch.retry && (
              <button type="button" className="pill-link" onClick={() => void fetchLink(fetch.url, (p) => openRef.current([p]))}>
                Try again
              </button>
            )}
          </p>
        )}
      </div>
    </div>
  );
}

export function LinkCard() {
  const fetch = useLinkFetch();
  const [stopping, setStopping] = useState(false);
  if (!fetch?.running) return null;
  const percent = fetchPercent(fetch);
  const host = linkHost(fetch.url);
  return (
    <div className="project-card link-card" role="status" aria-label="A video coming down from a link">
      <div className="link-card-face">
        {percent === null ? (
          <span className="bouncing-bars" aria-hidden="true">
            <span />
            <span />
            <span />
          </span>
        ) : (
          <span className="display-md">{percent}%</span>
        )}
        <span className="label">
          {fetchPhrase(fetch)}
          {host && ` · ${host}`}
        </span>
        <button
          type="button"
          className="pill-link"
          disabled={stopping}
          onClick={async () => {
            setStopping(true);
            await stopLinkFetch();
            setStopping(false);
          }}
        >
          {stopping ? "Stopping…" : "Stop"}
        </button>
      </div>
      <div className="project-card-text">
        <strong>{fetch.title || "New project"}</strong>
        <span className="label">From a link · Coming down</span>
        <span className="link-bar">
          <span style={{ width: `${percent ?? 0}%` }} />
        </span>
      </div>
    </div>
  );
}
