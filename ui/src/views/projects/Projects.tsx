// The home place: one card per project, newest first, with the drop tile and
// link card at the head; search, favourites and collections; renaming and
// deleting a project.

import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import { api } from "../../api/commands";
import { errorText, fileName } from "../../lib/texts";
import { customName, nameChange, tidyName } from "../../lib/names";
import { assetUrl } from "../../api/assets";
import { coverTileStyle, type StripGeometry } from "../../lib/strips";
import { visibleTop } from "../../lib/layout";
import { useClickOutside } from "../../lib/clickOutside";
import { NameEditor } from "../../components/NameEditor";
import { useRunState, type RunTracker } from "../../stores/runTracker";
import { forgetClipJob, useClipJob } from "../../stores/clipJob";
import { forgetProject, projectKey, readRecord } from "../../stores/project";
import { noteProjectDeleted, notePosterBroken, posterBroken, readChosenShelf, rememberShelf, useDeletedProjects } from "../../stores/projectsPage";
import { askForThumbnail, useThumbnailStates, type ThumbnailState } from "../../stores/thumbnails";
import { overallOf, prepareLabel, progressView, timeLeftText } from "../../stores/runSteps";
import type { ClipProject, CutMade, LibraryEntry } from "../../api/answers";
import { DropTile, LinkCard } from "./DropTile";
import { forgetReels, openedReels, type ReelEntry } from "../arrange/reel";
import {
  addFavourite,
  addToCollection,
  createCollection,
  deleteCollection,
  forgetInCollections,
  getCollections,
  removeFavourite,
  removeFromCollection,
  renameCollection,
  setCollections,
  useCollections,
  type Collections,
} from "./collections";
import { cardFrameTime, deleteReportText, faceNote, mergeRows, newestCuts, searchRows, statusOf, summaryOf, type Row } from "./rows";
import { useFileLength } from "../../stores/fileLengths";
import "./projects.css";


/** Whether the project was started from this interface (its set-up answers keep when). */
const startedHere = (fileHash: string) => typeof readRecord(projectKey(fileHash))?.startedAt === "number";

export type ProjectsProps = {
  library: LibraryEntry[];
  loading: boolean;
  listError: string | null;
  tracker: RunTracker;
  waitingPrepare: number;
  onOpen: (hash: string, path: string | null, members?: ReelEntry[]) => void;
  onPick: () => Promise<void>;
  onOpenPaths: (paths: string[]) => void;
  onOpenMade: (hash: string, path: string | null) => void;
  onDeleted: () => void;
  onRenamed: () => void;
  /** A thumbnail was made again: the library has news. */
  onThumbnailMade?: () => void;
};

/** A passing note; undo puts the collections back and, when given, shows that shelf again. */
type Toast = { text: string; undo?: Collections; shelf?: string };

export function Projects(props: ProjectsProps) {
  const { library, loading, listError, tracker, waitingPrepare } = props;
  const run = useRunState(tracker);
  const clipJob = useClipJob();
  const collections = useCollections();
  const [clipProjects, setClipProjects] = useState<ClipProject[]>([]);
  const [query, setQuery] = useState("");
  const [shelf, setShelfState] = useState(readChosenShelf);
  const [note, setNote] = useState<string | null>(null);
  const [toast, setToast] = useState<Toast | null>(null);
  const [deleting, setDeleting] = useState<Row | null>(null);
  const [renaming, setRenaming] = useState<string | null>(null);
  const [naming, setNaming] = useState<{ first?: string; switchTo: boolean } | null>(null);
  const [drag, setDrag] = useState<{ row: Row; x: number; y: number; over: string | null } | null>(null);
  const deleted = useDeletedProjects();
  const justDragged = useRef(false);

  const setShelf = (value: string) => {
    rememberShelf(value);
    setShelfState(value);
  };

  const jobDone = clipJob && !clipJob.running ? clipJob.finishedAt : null;
  useEffect(() => {
    let gone = false;
    api.clipProjects().then(
      (list) => !gone && setClipProjects(Array.isArray(list) ? list : []),
      () => !gone && setClipProjects([]),
    );
    return () => {
      gone = true;
    };
  }, [library, jobDone]);

  // The highlight files, whose own lengths the cards show.
  const [cuts, setCuts] = useState<Map<string, CutMade>>(new Map());
  const madeCuts = library.filter((e) => e.madeCut).length;
  useEffect(() => {
    if (madeCuts === 0) return;
    let gone = false;
    api.cuts().then(
      (list) => !gone && setCuts(newestCuts(Array.isArray(list) ? list : [])),
      () => !gone && setCuts(new Map()),
    );
    return () => {
      gone = true;
    };
  }, [library, madeCuts]);

  useEffect(() => {
    if (!toast) return;
    const timer = setTimeout(() => setToast(null), 4200);
    return () => clearTimeout(timer);
  }, [toast]);

  // A reel opened from Arrange is listed from the page's own record until the library lists it.
  const reels = useMemo(() => {
    forgetReels(library.map((e) => e.fileHash));
    return openedReels();
  }, [library]);
  const rows = useMemo(() => mergeRows(library, clipProjects, deleted, reels), [library, clipProjects, deleted, reels]);
  // A present video without a strip or a poster gets its first frames taken,
  // one at a time while the worker is free; never a lasting hole.
  const [thumbnailTurn, setThumbnailTurn] = useState(0);
  const thumbnails = useThumbnailStates();
  const workerFree = !run.running && !run.preparing && !run.busyJob && !clipJob?.running;
  useEffect(() => {
    const wanted = rows
      .filter((r) => r.path && r.entry?.present && !r.entry.strip && !r.clipProject?.poster?.path)
      .map((r) => ({ fileHash: r.fileHash, path: r.path! }));
    askForThumbnail(wanted, workerFree, () => props.onThumbnailMade?.(), () => setThumbnailTurn((n) => n + 1));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [rows, workerFree, thumbnailTurn]);

  const shelfExists = shelf === "all" || shelf === "favourites" || collections.collections.some((c) => c.id === shelf);
  const shownShelf = shelfExists ? shelf : "all";
  const shelfHashes =
    shownShelf === "all"
      ? null
      : new Set(shownShelf === "favourites" ? collections.favourites : collections.collections.find((c) => c.id === shownShelf)!.projects);
  const shelfName = shownShelf === "favourites" ? "Favourites" : collections.collections.find((c) => c.id === shownShelf)?.name ?? "All";

  const searchText = (r: Row) => [r.name, r.fileName, summaryOf(r).duration, summaryOf(r).made, statusOf(r, run, clipJob, startedHere(r.fileHash)).word];
  const matching = searchRows(rows, query, searchText);
  const shown = shelfHashes ? matching.filter((r) => shelfHashes.has(r.fileHash)) : matching;

  const change = (next: Collections, text: string, undoable = true) => {
    const before = getCollections();
    setCollections(next);
    setToast({ text, undo: undoable ? before : undefined });
  };

  const busyWith = (hash: string) =>
    (run.running && run.job?.fileHash === hash) || (clipJob?.running && clipJob.kind === "find" && clipJob.fileHash === hash) || run.preparing?.fileHash === hash;

  const dropOn = (target: string, row: Row) => {
    const c = getCollections();
    if (target === "favourites") {
      if (c.favourites.includes(row.fileHash)) setToast({ text: "Already in Favourites." });
      else change(addFavourite(c, row.fileHash), "Added to Favourites.");
    } else if (target === "new") {
      setNaming({ first: row.fileHash, switchTo: false });
    } else {
      const k = c.collections.find((x) => x.id === target);
      if (!k) return;
      if (k.projects.includes(row.fileHash)) setToast({ text: `Already in ${k.name}.` });
      else change(addToCollection(c, target, row.fileHash), `Added to ${k.name}.`);
    }
  };

  const startDrag = (row: Row, down: ReactPointerEvent) => {
    if (down.button !== 0 || (down.target as HTMLElement).closest("button, input, [role='menu']")) return;
    const x0 = down.clientX;
    const y0 = down.clientY;
    let dragging = false;
    const shelfAt = (x: number, y: number) => (document.elementFromPoint(x, y) as HTMLElement | null)?.closest<HTMLElement>("[data-shelf]")?.dataset.shelf ?? null;
    const move = (e: PointerEvent) => {
      if (!dragging && Math.hypot(e.clientX - x0, e.clientY - y0) < 6) return;
      dragging = true;
      setDrag({ row, x: e.clientX, y: e.clientY, over: shelfAt(e.clientX, e.clientY) });
    };
    const end = (e: PointerEvent | KeyboardEvent) => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", end);
      window.removeEventListener("keydown", key);
      if (dragging) {
        justDragged.current = true;
        setTimeout(() => (justDragged.current = false), 0);
        const target = e instanceof PointerEvent ? shelfAt(e.clientX, e.clientY) : null;
        if (target && target !== "all") dropOn(target, row);
      }
      setDrag(null);
    };
    const key = (e: KeyboardEvent) => e.key === "Escape" && ((dragging = false), end(e));
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", end);
    window.addEventListener("keydown", key);
  };

  const rename = async (row: Row, text: string) => {
    setRenaming(null);
    // A field left as it was shown renames nothing.
    if (tidyName(text) === row.name) return;
    const next = nameChange(text, customName(row.entry) ?? "", row.fileName);
    if (next === null) return;
    try {
      const answer = await api.renameProject(row.fileHash, next);
      setNote(answer?.note ?? null);
      props.onRenamed();
    } catch (failure) {
      setNote(`Orvy couldn't rename it. (${errorText(failure)})`);
    }
  };

  const posters = rows.map((r) => r.clipProject?.poster?.path).filter((p): p is string => !!p && !posterBroken(p));

  const working = run.running && run.job ? rows.find((r) => r.fileHash === run.job!.fileHash) : null;
  const preparingRow = !working && run.preparing ? rows.find((r) => r.fileHash === run.preparing!.fileHash) ?? null : null;
  const justMade = run.finished.find((f) => !f.seen && f.id > run.dismissedThrough && !deleted.has(f.fileHash));

  return (
    <section className="projects" aria-label="Projects">
      <header className="projects-head">
        <h1 className="display-md">Projects</h1>
        {rows.length > 0 && (
          <label className="search">
            <input
              type="search"
              placeholder="Search projects"
              aria-label="Search projects"
              value={query}
              onChange={(e) => setQuery(e.target.value)}
              onKeyDown={(e) => e.key === "Escape" && query && (e.stopPropagation(), setQuery(""))}
            />
            {query.trim() && <span className="label">{`${matching.length} of ${rows.length}`}</span>}
          </label>
        )}
      </header>

      <Shelves
        rows={rows}
        collections={collections}
        shelf={shownShelf}
        dragging={drag !== null}
        over={drag?.over ?? null}
        onShelf={setShelf}
        onNew={() => setNaming({ switchTo: true })}
        onRename={(id, text) => setCollections(renameCollection(getCollections(), id, text))}
        onDelete={(id) => {
          const name = collections.collections.find((c) => c.id === id)?.name ?? "";
          const before = getCollections();
          setCollections(deleteCollection(before, id));
          setShelf("all");
          setToast({ text: `${name} deleted. Its projects are still here.`, undo: before, shelf: id });
        }}
      />
      {drag && <p className="drag-hint label">Drop on a collection to add it</p>}
      {naming && (
        <CollectionNamer
          onDone={(name) => {
            setNaming(null);
            if (name === null) return;
            const { next, made } = createCollection(getCollections(), name, naming.first);
            if (naming.first) change(next, `${made.name} started, with one project in it.`, false);
            else setCollections(next);
            if (naming.switchTo) setShelf(made.id);
          }}
        />
      )}

      {listError && (
        <p className="note-line is-alarm" role="alert">
          {listError}
        </p>
      )}
      {loading && rows.length === 0 && <p className="note-line">Opening your projects…</p>}
      {note && <p className="note-line" role="status">{note}</p>}

      {working && (
        <button type="button" className="working-card" onClick={() => props.onOpen(working.fileHash, working.path)}>
          <span className="label">Working on this now</span>
          <strong>{working.name}</strong>
          <span>
            {progressView(run.progress, run.elapsedS, run.firstStep ?? 0).steps.find((s) => s.state === "live")?.name ?? "starting"} ·{" "}
            {Math.round(overallOf(run.progress) * 100)}%
            {(() => {
              const left = timeLeftText(progressView(run.progress, run.elapsedS, run.firstStep ?? 0).remainingS);
              return left ? ` · ${left}` : "";
            })()}
          </span>
          <span className="progress-line">
            <span style={{ width: `${Math.round(overallOf(run.progress) * 100)}%` }} />
          </span>
        </button>
      )}
      {!working && run.preparing && (
        <button
          type="button"
          className="working-card"
          onClick={() => preparingRow && props.onOpen(preparingRow.fileHash, preparingRow.path)}
        >
          <span className="label">Getting this ready</span>
          <strong>{fileName(run.preparing.sourcePath)}</strong>
          <span>
            {prepareLabel(run.prepareProgress?.stage) ?? "Reading"}
            {typeof run.prepareProgress?.fraction === "number" && ` ${Math.round(run.prepareProgress.fraction * 100)}%`}
            {waitingPrepare > 0 && ` · ${waitingPrepare} more ${waitingPrepare === 1 ? "waits" : "wait"} behind it.`}
          </span>
          <span className="progress-line">
            <span style={{ width: `${Math.round((run.prepareProgress?.fraction ?? 0) * 100)}%` }} />
          </span>
        </button>
      )}
      {justMade && (
        <div className="just-made" role="status">
          <span className="label">Just made</span>
          <strong>{rows.find((r) => r.fileHash === justMade.fileHash)?.name ?? justMade.name}</strong>
          <button type="button" className="button is-primary" onClick={() => props.onOpenMade(justMade.fileHash, justMade.sourcePath)}>
            Watch it
          </button>
          <button type="button" className="pill-link" aria-label="Dismiss" onClick={() => tracker.dismissSession()}>
            ×
          </button>
        </div>
      )}

      {query.trim() && shown.length === 0 && rows.length > 0 ? (
        <div className="empty">
          <h2 className="display-sm">Nothing called that</h2>
          <p>No project matches “{query.trim()}”.</p>
          <button type="button" className="button" onClick={() => setQuery("")}>
            Show them all
          </button>
        </div>
      ) : shownShelf !== "all" && shown.length === 0 ? (
        <div className="empty">
          {shownShelf === "favourites" ? (
            <>
              <h2 className="display-sm">No favourites yet</h2>
              <p>Press the star on a project, or drag one onto Favourites above.</p>
            </>
          ) : (
            <>
              <h2 className="display-sm">Nothing in {shelfName} yet</h2>
              <p>Drag projects from All onto {shelfName} above, or add them from a project's ⋯.</p>
            </>
          )}
        </div>
      ) : (
        <div className="project-grid">
          {shownShelf === "all" && <DropTile onPick={props.onPick} onOpenPaths={props.onOpenPaths} posters={posters} />}
          {shownShelf === "all" && <LinkCard />}
          {shown.map((row) => (
            <Card
              key={row.fileHash}
              row={row}
              cut={row.entry?.madeCut ? (cuts.get(row.fileHash) ?? null) : null}
              thumbnail={thumbnails.get(row.fileHash)}
              status={statusOf(row, run, clipJob, startedHere(row.fileHash))}
              favourite={collections.favourites.includes(row.fileHash)}
              collections={collections}
              shelf={shownShelf === "all" ? null : { id: shownShelf, name: shelfName }}
              busy={busyWith(row.fileHash)}
              renaming={renaming === row.fileHash}
              onOpen={() => !justDragged.current && props.onOpen(row.fileHash, row.path, row.members)}
              onPointerDown={(e) => startDrag(row, e)}
              onFavourite={() => {
                const c = getCollections();
                if (c.favourites.includes(row.fileHash)) setCollections(removeFavourite(c, row.fileHash));
                else setCollections(addFavourite(c, row.fileHash));
              }}
              onToggleCollection={(id) => {
                const c = getCollections();
                const k = c.collections.find((x) => x.id === id);
                if (!k) return;
                setCollections(k.projects.includes(row.fileHash) ? removeFromCollection(c, id, row.fileHash) : addToCollection(c, id, row.fileHash));
              }}
              onNewCollection={() => setNaming({ first: row.fileHash, switchTo: false })}
              onTakeOut={() => {
                const c = getCollections();
                change(
                  shownShelf === "favourites" ? removeFavourite(c, row.fileHash) : removeFromCollection(c, shownShelf, row.fileHash),
                  `Taken out of ${shelfName}.`,
                );
              }}
              onRename={() => setRenaming(row.fileHash)}
              onRenamed={(text) => void rename(row, text)}
              onRenameCancel={() => setRenaming(null)}
              onDelete={() => setDeleting(row)}
            />
          ))}
        </div>
      )}

      {drag && (
        <div className="drag-ghost" style={{ left: drag.x + 8, top: drag.y + 8 }} aria-hidden="true">
          {drag.row.name}
        </div>
      )}
      {toast && (
        <div className="toast" role="status">
          <span>{toast.text}</span>
          {toast.undo && (
            <button
              type="button"
              className="pill-link"
              onClick={() => {
                setCollections(toast.undo!);
                const shelf = toast.shelf;
                if (shelf && toast.undo!.collections.some((c) => c.id === shelf)) setShelf(shelf);
                setToast(null);
              }}
            >
              Undo
            </button>
          )}
        </div>
      )}
      {deleting && (
        <DeleteDialog
          row={deleting}
          onClose={() => setDeleting(null)}
          onDeleted={(text) => {
            forgetProject(deleting.fileHash);
            forgetReels([deleting.fileHash]);
            forgetClipJob(deleting.fileHash);
            setCollections(forgetInCollections(getCollections(), deleting.fileHash));
            noteProjectDeleted(deleting.fileHash);
            setDeleting(null);
            setNote(text);
            props.onDeleted();
          }}
        />
      )}
    </section>
  );
}

function Shelves({
  rows,
  collections,
  shelf,
  dragging,
  over,
  onShelf,
  onNew,
  onRename,
  onDelete,
}: {
  rows: Row[];
  collections: Collections;
  shelf: string;
  dragging: boolean;
  over: string | null;
  onShelf: (id: string) => void;
  onNew: () => void;
  onRename: (id: string, text: string) => void;
  onDelete: (id: string) => void;
}) {
  const listed = new Set(rows.map((r) => r.fileHash));
  const count = (list: string[]) => list.filter((h) => listed.has(h)).length;
  const [menu, setMenu] = useState(false);
  const [renaming, setRenaming] = useState(false);
  const [confirm, setConfirm] = useState(false);
  useClickOutside(menu, () => setMenu(false));
  useEffect(() => {
    setMenu(false);
    setConfirm(false);
    setRenaming(false);
  }, [shelf]);
  const tabs = [
    { id: "all", name: "All", n: rows.length },
    { id: "favourites", name: "Favourites", n: count(collections.favourites) },
    ...collections.collections.map((c) => ({ id: c.id, name: c.name, n: count(c.projects) })),
  ];
  return (
    <div className="shelves" role="tablist" aria-label="Shelves">
      {tabs.map((t) => (
        <span key={t.id} className={`shelf${over === t.id ? " is-over" : ""}`} data-shelf={t.id}>
          {renaming && t.id === shelf ? (
            <NameEditor
              value={t.name}
              label="Collection name"
              limit={40}
              onSave={(text) => {
                setRenaming(false);
                onRename(t.id, text);
              }}
              onCancel={() => setRenaming(false)}
            />
          ) : (
            <button type="button" role="tab" aria-selected={t.id === shelf} className="shelf-tab" onClick={() => onShelf(t.id)}>
              {t.name} <span className="label">{t.n}</span>
            </button>
          )}
          {t.id === shelf && t.id !== "all" && t.id !== "favourites" && (
            <span className="shelf-menu-anchor" data-keep-open>
              <button type="button" className="pill-link" aria-label={`${t.name}: more`} aria-expanded={menu} onClick={() => setMenu(!menu)}>
                ⋯
              </button>
              {menu && (
                <div className="menu" role="menu">
                  <button type="button" role="menuitem" onClick={() => (setMenu(false), setRenaming(true))}>
                    Rename…
                  </button>
                  <button type="button" role="menuitem" className="is-alarm" onClick={() => (confirm ? (setMenu(false), onDelete(t.id)) : setConfirm(true))}>
                    {confirm ? "Press again to delete it" : "Delete collection"}
                  </button>
                  <p className="label">Its projects stay where they are.</p>
                </div>
              )}
            </span>
          )}
        </span>
      ))}
      <span className={`shelf${over === "new" ? " is-over" : ""}`} data-shelf="new">
        <button type="button" className="shelf-tab is-new" onClick={onNew}>
          {dragging ? "Drop to start one" : "+ New collection"}
        </button>
      </span>
    </div>
  );
}

function CollectionNamer({ onDone }: { onDone: (name: string | null) => void }) {
  const [text, setText] = useState("");
  return (
    <form
      className="collection-namer"
      onSubmit={(e) => {
        e.preventDefault();
        onDone(text);
      }}
    >
      <input
        autoFocus
        placeholder="Name it"
        aria-label="Name of the new collection"
        maxLength={40}
        value={text}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={(e) => e.key === "Escape" && (e.stopPropagation(), onDone(null))}
      />
      <button type="submit" className="button">
        Make it
      </button>
    </form>
  );
}

type CardProps = {
  row: Row;
  /** Its highlight file, when it has one. */
  cut: CutMade | null;
  /** Its thumbnail being taken, or why it could not be. */
  thumbnail: ThumbnailState | undefined;
  status: ReturnType<typeof statusOf>;
  favourite: boolean;
  collections: Collections;
  shelf: { id: string; name: string } | null;
  busy: boolean;
  renaming: boolean;
  onOpen: () => void;
  onPointerDown: (e: ReactPointerEvent) => void;
  onFavourite: () => void;
  onToggleCollection: (id: string) => void;
  onNewCollection: () => void;
  onTakeOut: () => void;
  onRename: () => void;
  onRenamed: (text: string) => void;
  onRenameCancel: () => void;
  onDelete: () => void;
};

function Card(p: CardProps) {
  const { row, status } = p;
  const [menu, setMenu] = useState(false);
  const [, redraw] = useState(0);
  useClickOutside(menu, () => setMenu(false));
  // The menu opens above its button, or below it where there is no room above.
  const menuBox = useRef<HTMLDivElement>(null);
  const [menuBelow, setMenuBelow] = useState(false);
  useLayoutEffect(() => {
    const box = menuBox.current;
    if (!menu || !box) return setMenuBelow(false);
    if (box.getBoundingClientRect().top < visibleTop(box.closest(".project-card") ?? box)) setMenuBelow(true);
  }, [menu]);
  // Below, the page scrolls to show it whole.
  useLayoutEffect(() => {
    if (menuBelow) menuBox.current?.scrollIntoView?.({ block: "nearest" });
  }, [menuBelow]);
  const cutFileS = useFileLength(p.cut?.present ? assetUrl(p.cut.cutPath, p.cut.cutWrittenMs) : null);
  const summary = summaryOf(row, cutFileS);
  const poster = row.clipProject?.poster?.path;
  const strip = (row.entry?.strip ?? row.members?.[0]?.strip) as StripGeometry | null | undefined;
  const stripPath = row.entry?.stripPath ?? row.members?.[0]?.stripPath;
  const found = Math.min(40, row.clipProject?.found ?? 0);
  const kept = row.clipProject?.kept ?? 0;
  const note = faceNote(row, p.thumbnail);
  return (
    <article
      className="project-card"
      aria-label={row.name}
      onPointerDown={p.onPointerDown}
      onKeyDown={(e) => e.key === "Escape" && menu && (e.stopPropagation(), setMenu(false))}
    >
      <button type="button" className="project-card-face" onClick={p.onOpen} aria-label={`Open ${row.name}`}>
        {poster && !posterBroken(poster) ? (
          <img
            src={assetUrl(poster)}
            alt=""
            draggable={false}
            style={{ objectPosition: `${Math.round((row.clipProject?.poster?.cx ?? 0.5) * 100)}% 50%` }}
            onError={() => {
              notePosterBroken(poster);
              redraw((n) => n + 1);
            }}
          />
        ) : strip && stripPath ? (
          <span className="project-card-strip" style={coverTileStyle(strip, assetUrl(stripPath)!, cardFrameTime(row.durationS, strip), 16 / 9)} />
        ) : (
          <span className="project-card-hatch">
            {note && (
              <span className="project-card-note" title={note}>
                {note}
              </span>
            )}
          </span>
        )}
        {found > 0 && (
          <span className="project-card-marks" aria-hidden="true">
            {Array.from({ length: found }, (_, i) => (
              <span key={i} className={i < kept ? "is-kept" : undefined} style={{ left: `${((i + 0.5) / found) * 100 + ((i * 37) % 7) / 7 - 0.5}%` }} />
            ))}
          </span>
        )}
      </button>
      <div className="project-card-text">
        <div className="project-card-head">
          {p.renaming ? (
            <NameEditor value={row.name} label="Project name" onSave={p.onRenamed} onCancel={p.onRenameCancel} />
          ) : (
            <strong className="project-card-name">{row.name}</strong>
          )}
          <button
            type="button"
            className={`star${p.favourite ? " is-on" : ""}`}
            aria-pressed={p.favourite}
            aria-label={p.favourite ? `Take ${row.name} out of Favourites` : `Add ${row.name} to Favourites`}
            onClick={p.onFavourite}
          >
            ★
          </button>
          {!p.busy && (
            <span className="card-menu-anchor" data-keep-open>
              <button type="button" className="pill-link card-more" aria-label={`${row.name}: more`} aria-expanded={menu} onClick={() => setMenu(!menu)}>
                ⋯
              </button>
              {menu && (
                <div ref={menuBox} className={`menu${menuBelow ? " is-below" : ""}`} role="menu">
                  <button type="button" role="menuitem" onClick={() => (setMenu(false), p.onFavourite())}>
                    {p.favourite ? "Unfavourite" : "Favourite"}
                  </button>
                  <p className="label">Collections</p>
                  {p.collections.collections.map((c) => (
                    <label key={c.id} className="menu-check">
                      <input type="checkbox" checked={c.projects.includes(row.fileHash)} onChange={() => p.onToggleCollection(c.id)} /> {c.name}
                    </label>
                  ))}
                  <button type="button" role="menuitem" onClick={() => (setMenu(false), p.onNewCollection())}>
                    + New collection…
                  </button>
                  {p.shelf && (
                    <button type="button" role="menuitem" onClick={() => (setMenu(false), p.onTakeOut())}>
                      Take out of {p.shelf.name}
                    </button>
                  )}
                  <button type="button" role="menuitem" onClick={() => (setMenu(false), p.onRename())}>
                    Rename…
                  </button>
                  <button type="button" role="menuitem" className="is-alarm" onClick={() => (setMenu(false), p.onDelete())}>
                    Delete project…
                  </button>
                </div>
              )}
            </span>
          )}
        </div>
        <span className="project-card-summary">
          {summary.duration}
          {summary.made !== "Nothing yet" ? ` · ${summary.made}` : ""}
        </span>
        <span className={`project-card-status is-${status.tone}`} title={status.tip}>
          {status.word}
        </span>
      </div>
    </article>
  );
}

function DeleteDialog({ row, onClose, onDeleted }: { row: Row; onClose: () => void; onDeleted: (text: string) => void }) {
  const [trashMade, setTrashMade] = useState(false);
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const cancel = useRef<HTMLButtonElement>(null);
  useEffect(() => cancel.current?.focus(), []);
  const close = useCallback(() => !busy && onClose(), [busy, onClose]);
  useEffect(() => {
    const key = (e: KeyboardEvent) => e.key === "Escape" && (e.stopPropagation(), close());
    window.addEventListener("keydown", key, true);
    return () => window.removeEventListener("keydown", key, true);
  }, [close]);
  return (
    <div className="veil" onClick={close}>
      <div className="sheet dialog" role="dialog" aria-modal="true" aria-label="Delete project" onClick={(e) => e.stopPropagation()}>
        <h2 className="display-sm">Delete project</h2>
        <p>
          <strong>{row.name}</strong>
        </p>
        <p>Your original video stays where it is.</p>
        <label className="menu-check">
          <input type="checkbox" checked={trashMade} onChange={(e) => setTrashMade(e.target.checked)} /> Also move what Orvy made — the clips,
          highlight and stills — to the Trash
        </label>
        {failure && (
          <p className="is-alarm" role="alert">
            {failure}
          </p>
        )}
        <div className="dialog-buttons">
          <button type="button" className="button" ref={cancel} onClick={close}>
            Cancel
          </button>
          <button
            type="button"
            className="button is-danger"
            disabled={busy}
            onClick={async () => {
              setBusy(true);
              setFailure(null);
              try {
                const report = await api.deleteProject(row.fileHash, trashMade);
                onDeleted(deleteReportText(row.name, report ?? {}, trashMade));
              } catch (error) {
                setFailure(`Orvy couldn't delete it. (${errorText(error)})`);
                setBusy(false);
              }
            }}
          >
            {busy ? "Deleting…" : "Delete"}
          </button>
        </div>
      </div>
    </div>
  );
}
