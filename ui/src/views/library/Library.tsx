// Everything Orvy has made, across all projects: highlights, sets of stills
// and clips, newest first, grouped by date, with tabs, counts and a search.

import { Fragment, useCallback, useEffect, useRef, useState } from "react";
import { api } from "../../api/commands";
import { withoutExtension } from "../../lib/names";
import { assetUrl } from "../../api/assets";
import { Picture } from "../../components/Picture";
import { agoText, errorText, groupLabel } from "../../lib/texts";
import { ItemLength } from "../../components/MadeLength";
import { useRevealWithNote } from "../../stores/reveal";
import { coverTileStyle, tileAspect, type StripGeometry } from "../../lib/strips";
import type { LibraryEntry } from "../../api/answers";
import { Viewer } from "./Viewer";
import { buildItems, COUNTS_KEY, countsOf, inTab, readCounts, TABS, type LibraryItem, type Tab } from "./items";
import "./library.css";

export type LibraryProps = {
  library: LibraryEntry[];
  outputDir: string | null;
  onOpenCut: (item: LibraryItem) => void;
  onOpenVideo: (item: LibraryItem) => void;
  onPost?: (item: LibraryItem) => void;
};

// The last list built, shown at once when the Library comes back.
let lastItems: LibraryItem[] | null = null;

export function Library({ library, outputDir, onOpenCut, onOpenVideo, onPost }: LibraryProps) {
  const [items, setItems] = useState<LibraryItem[] | null>(lastItems);
  const [failure, setFailure] = useState<string | null>(null);
  const [tab, setTab] = useState<Tab>("All");
  const [query, setQuery] = useState("");
  const [open, setOpen] = useState<LibraryItem | null>(null);
  const [attempt, setAttempt] = useState(0);
  const cards = useRef(new Map<string, HTMLButtonElement>());
  const { reveal, note } = useRevealWithNote();
  const cachedCounts = useRef(readCounts());

  useEffect(() => {
    let gone = false;
    (async () => {
      try {
        const [cuts, clipProjects, archived] = await Promise.all([api.cuts(), api.clipProjects(), api.archivedClips()]);
        const projects = (Array.isArray(clipProjects) ? clipProjects : []).filter((p) => (p?.saved ?? 0) > 0);
        const lists = await Promise.all(
          projects.map(async (p) => {
            const list = await api.clips(p.fileHash).catch(() => null);
            const entry = library.find((e) => e.fileHash === p.fileHash);
            return {
              project: p,
              list,
              projectName: entry && entry.name && entry.name !== entry.fileName ? entry.name : null,
              projectFile: entry?.fileName ?? null,
            };
          }),
        );
        const built = buildItems({
          cuts: Array.isArray(cuts) ? cuts : [],
          clipLists: lists.filter((l) => l.list),
          archived: Array.isArray(archived) ? archived : [],
          outputDir,
        }).map((item) => {
          const entry = library.find((e) => e.fileHash === item.fileHash);
          const named = entry && entry.name && entry.name !== entry.fileName && !item.project ? { ...item, project: entry.name } : item;
          return entry?.strip ? { ...named, stripAspect: tileAspect(entry.strip) } : named;
        });
        if (gone) return;
        lastItems = built;
        setItems(built);
        setFailure(null);
        try {
          localStorage.setItem(COUNTS_KEY, JSON.stringify(countsOf(built)));
        } catch {
          // Counts are shown again once the list is built.
        }
      } catch (error) {
        if (!gone) setFailure(errorText(error));
      }
    })();
    return () => {
      gone = true;
    };
  }, [library, outputDir, attempt]);

  const counts = items ? countsOf(items) : cachedCounts.current;
  const q = query.trim().toLowerCase();
  const searched = (items ?? []).filter(
    (i) => !q || [i.name, i.from, i.project ?? ""].some((t) => t.toLowerCase().includes(q)),
  );
  const shown = searched.filter((i) => inTab(i, tab));
  const visible = shown.filter((i) => !i.missing);
  const neighbours = (item: LibraryItem) => {
    const at = visible.findIndex((i) => i.key === item.key);
    return { before: at > 0 ? visible[at - 1] : null, after: at >= 0 && at < visible.length - 1 ? visible[at + 1] : null };
  };
  const closeViewer = useCallback(() => {
    const key = open?.key;
    setOpen(null);
    if (key) requestAnimationFrame(() => cards.current.get(key)?.focus());
  }, [open]);

  const folderParts = outputDir ? outputDir.split(/[\\/]/).filter(Boolean).slice(-2).join("/") : null;
  let lastGroup = "";

  return (
    <section className="library" aria-label="Library">
      <header className="library-head">
        <h1 className="display-md">Library</h1>
        <label className="search">
          <input
            type="text"
            role="searchbox"
            enterKeyHint="search"
            placeholder="Search the library"
            aria-label="Search the library"
            value={query}
            onChange={(e) => setQuery(e.target.value)}
            onKeyDown={(e) => {
              if (e.key !== "Escape") return;
              e.stopPropagation();
              if (query) setQuery("");
              else e.currentTarget.blur();
            }}
          />
          {query && (
            <>
              <span className="label">
                {searched.length} of {items?.length ?? 0}
              </span>
              <button type="button" className="pill-link" aria-label="Clear the search" title="Clear (Esc)" onClick={() => setQuery("")}>
                ×
              </button>
            </>
          )}
        </label>
      </header>
      <p className="library-sub">
        {failure ? (
          "Could not be read"
        ) : folderParts ? (
          <>
            Everything you've made, saved in{" "}
            <button type="button" className="pill-link" title={outputDir!} onClick={() => void reveal(outputDir!, outputDir!)}>
              {folderParts}
            </button>
          </>
        ) : (
          "Everything you've made"
        )}
        {note && <span className="label is-alarm"> {note}</span>}
      </p>
      <div className="shelves" role="tablist" aria-label="What to show">
        {TABS.map((t) => (
          <button key={t.key} type="button" role="tab" aria-selected={tab === t.key} className="shelf-tab" onClick={() => setTab(t.key)}>
            {t.label} {counts && <span className="label">{counts[t.key]}</span>}
          </button>
        ))}
      </div>

      {failure ? (
        <div className="empty" role="alert">
          <h2 className="display-sm">The library could not be read</h2>
          <p>{failure}</p>
          <button type="button" className="button" onClick={() => setAttempt((n) => n + 1)}>
            Try again
          </button>
        </div>
      ) : !items ? (
        <p className="note-line">Opening your library…</p>
      ) : shown.length === 0 ? (
        <div className="empty">
          <h2 className="display-sm">{q ? "Nothing matches" : items.length === 0 ? "Nothing made yet" : TABS.find((t) => t.key === tab)!.empty}</h2>
        </div>
      ) : (
        <div className="library-grid">
          {shown.map((item, i) => {
            const group = groupLabel(item.at);
            const head = group !== lastGroup;
            lastGroup = group;
            const entry = library.find((e) => e.fileHash === item.fileHash);
            const strip = (entry?.strip ?? null) as StripGeometry | null;
            return (
              <Fragment key={item.key}>
                {head && <h2 className="library-group label">{group}</h2>}
                <button
                  type="button"
                  ref={(el) => {
                    if (el) cards.current.set(item.key, el);
                    else cards.current.delete(item.key);
                  }}
                  className={`library-card${item.missing ? " is-missing" : ""}`}
                  style={{ animationDelay: `${Math.min(i, 8) * 30}ms` }}
                  title={`${item.project ?? item.from} · from ${item.from} · ${agoText(item.at)}`}
                  onClick={() => setOpen(item)}
                >
                  <span className={`library-card-face kind-${item.kind.toLowerCase()}`}>
                    <Picture
                      path={item.poster}
                      version={item.version}
                      alt=""
                      fallback={
                        strip && entry?.stripPath ? (
                          <span className="library-card-strip" style={coverTileStyle(strip, assetUrl(entry.stripPath)!, (entry.durationS || 0) * 0.1, 16 / 9)} />
                        ) : null
                      }
                    />
                    <span className="library-kind label">{item.kind === "Cut" ? "Highlight" : item.kind}</span>
                  </span>
                  <strong className="library-card-name">{item.name}</strong>
                  <span className="library-card-from">{item.project ?? withoutExtension(item.from)}</span>
                  <span className="library-card-meta">
                    <ItemLength item={item} />
                    {item.kind === "Stills" ? " stills" : ""} · {item.where}
                  </span>
                </button>
              </Fragment>
            );
          })}
        </div>
      )}
      {open && (
        <Viewer
          item={open}
          {...neighbours(open)}
          onShow={setOpen}
          onClose={closeViewer}
          onOpenProject={(item) => (item.kind === "Cut" || item.kind === "Stills" ? onOpenCut(item) : onOpenVideo(item))}
          onPost={onPost}
        />
      )}
    </section>
  );
}
