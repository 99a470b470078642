// The Made face of a project: every clip, highlight and set of stills made
// from the video, playable, renamable and revealable, with the rating of the
// shown highlight under it.

import { useCallback, useEffect, useState } from "react";
import { api } from "../../api/commands";
import { assetUrl } from "../../api/assets";
import { Picture } from "../../components/Picture";
import { durationText, errorText, fileName } from "../../lib/texts";
import { useRevealWithNote } from "../../stores/reveal";
import { NameEditor } from "../../components/NameEditor";
import { ItemLength } from "../../components/MadeLength";
import { keptLength } from "../../lib/lengths";
import { clipName } from "../../lib/names";
import { useClipJob } from "../../stores/clipJob";
import { useRunState, type RunTracker } from "../../stores/runTracker";
import { useProjectLook } from "../../stores/look";
import { Viewer } from "../library/Viewer";
import {
  cutPostRecord,
  highlightName,
  changedSinceMade,
  isMadeClip,
  keptStills,
  latestCutRuns,
  postRowOf,
  whereText,
  type LibraryItem,
  type MadeClip,
} from "../library/items";
import type { CutMade, Results } from "../../api/answers";
import { Rating } from "./Rating";
import { setRowToOpen } from "../../stores/postQueue";
import "./made.css";

export type MadeProps = {
  fileHash: string;
  tracker: RunTracker;
  hasCut: boolean;
  chosenRun: number | null;
  sourceName: string;
  onSetUp: () => void;
  onRefresh: () => void;
  /** Goes to Post (on the item's row when one is named). */
  onPost?: () => void;
  /** Goes to Keep's Highlight, where the cut is changed and made again. */
  onKeep: () => void;
};

/** The notes under the heading about what the run made compared with what it asked. */
export function runNotes(r: Results | null): string[] {
  if (!r) return [];
  const notes: string[] = [];
  const asked = r.askedSeconds ?? 0;
  const chose = r.choseSeconds ?? 0;
  if (asked > 0 && chose > 0 && chose <= 0.8 * asked && asked - chose >= 5) {
    notes.push(`Shorter than the ${durationText(asked)} asked for. Mark more moments in Keep to lengthen it.`);
  }
  // The stills the run pulled of its own, those dropped since too: fewer than
  // asked is then the worker's doing, not the user's.
  const own = (r.stills ?? []).filter((s) => s.path && !s.added).length;
  const stillsAsked = r.stillsAsked ?? 0;
  if (stillsAsked > 0 && own < stillsAsked) notes.push(`${own} of ${stillsAsked} stills; the rest weren't sharp enough.`);
  return notes;
}

const shapeOf = (aspect: number | undefined) => {
  if (!aspect) return null;
  for (const [label, value] of [
    ["9:16", 9 / 16],
    ["1:1", 1],
    ["16:9", 16 / 9],
  ] as const) {
    if (Math.abs(aspect - value) <= 0.03) return label;
  }
  return null;
};

export function MadeView({ fileHash, tracker, hasCut, chosenRun, sourceName, onSetUp, onRefresh, onPost, onKeep }: MadeProps) {
  const clipJob = useClipJob();
  const run = useRunState(tracker);
  const [clips, setClips] = useState<MadeClip[]>([]);
  const [results, setResults] = useState<Results | null>(null);
  const [cuts, setCuts] = useState<CutMade[]>([]);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [renaming, setRenaming] = useState(false);
  const [renameError, setRenameError] = useState<string | null>(null);
  const [open, setOpen] = useState<LibraryItem | null>(null);
  const [aspects, setAspects] = useState<Record<string, number>>({});
  const clipShape = String(useProjectLook(fileHash).format || "9:16");
  const [reload, setReload] = useState(0);
  const { reveal, note } = useRevealWithNote();

  const jobHere = clipJob?.fileHash === fileHash;
  const clipSignal = jobHere ? `${clipJob!.finishedAt}-${clipJob!.savedStartS.length}` : "";
  useEffect(() => {
    let gone = false;
    api.clips(fileHash).then(
      (list) => !gone && setClips(Array.isArray(list?.clips) ? list.clips.filter(isMadeClip) : []),
      () => !gone && setClips([]),
    );
    return () => {
      gone = true;
    };
  }, [fileHash, clipSignal, reload]);

  const resultSignal = run.job?.fileHash === fileHash ? run.result : null;
  useEffect(() => {
    if (!hasCut) return;
    let gone = false;
    Promise.all([api.results(fileHash, chosenRun), api.cuts()]).then(
      ([r, list]) => {
        if (gone) return;
        setResults(r);
        setCuts((Array.isArray(list) ? list : []).filter((c: CutMade) => c.fileHash === fileHash && !c.forgotten));
        setLoadError(null);
      },
      (failure) => !gone && setLoadError(errorText(failure).replace(/^Error: /, "")),
    );
    return () => {
      gone = true;
    };
  }, [fileHash, chosenRun, hasCut, reload, resultSignal]);

  const shownRun = results?.runId ?? null;
  const latest = latestCutRuns(cuts);
  const sorted = [...cuts].sort((a, b) => ((a.madeAt ?? "") < (b.madeAt ?? "") ? 1 : -1));
  const tiles: LibraryItem[] = [];
  for (const clip of clips) {
    const where = whereText(clip.post ?? null);
    tiles.push({
      key: `clip-${clip.saved.path}`,
      kind: "Clip",
      name: clipName(clip),
      from: fileName(clip.saved.path),
      project: null,
      length: durationText(keptLength(clip)),
      lengthS: keptLength(clip),
      changed: changedSinceMade(clip),
      ...where,
      missing: false,
      at: clip.saved.at ?? "",
      poster: typeof clip.poster === "object" ? (clip.poster?.path ?? null) : null,
      cx: typeof clip.poster === "object" ? (clip.poster?.cx ?? null) : null,
      cut: null,
      fileHash,
      video: clip.saved.path,
      version: clip.saved.at ? Date.parse(clip.saved.at) || null : null,
      reveal: clip.saved.path,
      post: clip.post ?? null,
      canPost: clip.kept === true,
      forgotten: false,
      sourceFile: null,
      span: { startS: clip.startS ?? 0, endS: clip.endS ?? 0 },
    });
  }
  for (const c of sorted) {
    const name = highlightName(c.name, c.sourceName ?? sourceName);
    const base = { from: c.sourceName ?? sourceName, project: null, at: c.madeAt ?? "", poster: c.posterPath, cx: null, cut: c, fileHash, forgotten: false, sourceFile: c.sourceFile };
    if (c.cutPath && (c.cutSeconds ?? 0) > 0) {
      const post = cutPostRecord(c.runId);
      tiles.push({
        ...base,
        key: `cut-${c.runId}`,
        kind: "Cut",
        name,
        length: durationText(c.cutSeconds ?? 0),
        lengthS: c.cutSeconds ?? 0,
        changed: c.runId === shownRun && results?.needsRecut === true,
        ...(c.present ? whereText(post) : { where: "File missing", live: false, posted: false }),
        missing: !c.present,
        video: c.cutPath,
        version: c.cutWrittenMs,
        reveal: c.cutPath,
        post,
        canPost: latest.has(c.runId),
      });
    }
    if (c.stillCount > 0) {
      const n = c.runId === shownRun ? keptStills(results?.stills ?? []).length : c.stillCount;
      tiles.push({
        ...base,
        key: `stills-${c.runId}`,
        kind: "Stills",
        name: `${n} ${n === 1 ? "still" : "stills"}`,
        length: String(n),
        lengthS: null,
        changed: false,
        where: c.present ? "In folder" : "File missing",
        live: false,
        posted: false,
        missing: !c.present,
        video: null,
        version: c.cutWrittenMs,
        reveal: c.posterPath ?? c.outputDir,
        post: null,
        canPost: false,
      });
    }
  }

  const firstClipFolder = clips[0]?.saved?.path ? clips[0].saved.path.replace(/[\\/][^\\/]*$/, "") : null;
  const folder = results?.outputDir ?? (firstClipFolder ? (/[\\/]Clips$/.test(firstClipFolder) ? firstClipFolder.replace(/[\\/]Clips$/, "") : firstClipFolder) : null);
  const notes = [...runNotes(results)];
  for (const clip of clips) {
    const skipped = typeof clip.saved?.notes?.brollSkipped === "number" ? clip.saved.notes.brollSkipped : 0;
    if (skipped > 0) notes.push(`${clipName(clip)}: ${skipped} B-roll ${skipped === 1 ? "shot" : "shots"} skipped.`);
  }
  const shownCut = cuts.find((c) => c.runId === shownRun);
  const viewable = tiles.filter((t) => !t.missing);
  const at = open ? viewable.findIndex((t) => t.key === open.key) : -1;

  const rename = useCallback(
    async (text: string, c: CutMade) => {
      setRenaming(false);
      const next = text.trim();
      if (!next || next === highlightName(c.name, c.sourceName ?? sourceName)) return;
      setRenameError(null);
      try {
        await api.renameCut(fileHash, next, c.runId);
        setReload((n) => n + 1);
        onRefresh();
      } catch (failure) {
        setRenameError(errorText(failure));
      }
    },
    [fileHash, onRefresh, sourceName],
  );

  return (
    <section className="made" aria-label="Made">
      <header className="made-head">
        <h1 className="display-md">{tiles.length > 0 ? `Made ${tiles.length}` : "Made"}</h1>
        {folder && (
          <button type="button" className="button" title={folder} onClick={() => void reveal(folder, folder)}>
            Show in folder
          </button>
        )}
        {onPost && tiles.some((t) => t.canPost && !t.missing) && (
          <button type="button" className="button is-primary" onClick={onPost}>
            Post these
          </button>
        )}
      </header>
      {(note || loadError) && (
        <p className="note-line is-alarm" role="alert">
          {note ?? loadError}
        </p>
      )}
      {results?.needsRecut && (
        <p className="note-line">
          The highlight has changes that are not made yet. This is the highlight as it was last made.{" "}
          <button type="button" className="pill-link" onClick={onKeep}>
            Make it again on Keep
          </button>
        </p>
      )}
      {notes.map((n) => (
        <p key={n} className="note-line">
          {n}
        </p>
      ))}

      {tiles.length === 0 ? (
        <div className="empty">
          <h2 className="display-sm">Nothing made yet</h2>
          <button type="button" className="button is-primary" onClick={onSetUp}>
            Go to Set up
          </button>
        </div>
      ) : (
        <div className="made-grid">
          {tiles.map((tile) => {
            const aspect = aspects[tile.key];
            // Until its file is read, a clip reads as the shape it was made in.
            const shape = tile.kind === "Clip" ? (shapeOf(aspect) ?? (clipShape === "source" ? null : clipShape)) : null;
            const isShownCut = tile.kind === "Cut" && tile.cut?.runId === shownRun;
            return (
              <article key={tile.key} className={`made-tile kind-${tile.kind.toLowerCase()}${tile.missing ? " is-missing" : ""}`} aria-label={tile.name}>
                <button type="button" className="made-tile-face" disabled={tile.missing} onClick={() => setOpen(tile)} aria-label={tile.kind === "Stills" ? `Look through ${tile.name}` : `Play ${tile.name}`}>
                  {tile.video && (!tile.poster || aspect === undefined) ? (
                    // The file says its own shape; with a poster to show, it is read unseen.
                    <video
                      src={assetUrl(tile.video, tile.version)}
                      preload="metadata"
                      muted
                      aria-hidden="true"
                      hidden={!!tile.poster}
                      onLoadedMetadata={(e) => {
                        const v = e.currentTarget;
                        if (v.videoWidth && v.videoHeight) setAspects((a) => ({ ...a, [tile.key]: v.videoWidth / v.videoHeight }));
                      }}
                    />
                  ) : null}
                  {tile.poster ? (
                    <Picture path={tile.poster} version={tile.version} alt="" fallback={<span className="project-card-hatch" />} />
                  ) : !tile.video ? (
                    <span className="project-card-hatch" />
                  ) : null}
                  <span className="made-tile-play label">{tile.kind === "Stills" ? "Look through" : "▶ Play"}</span>
                  {tile.kind === "Cut" && <span className="made-badge label">Highlight</span>}
                </button>
                <div className="made-tile-text">
                  {isShownCut && renaming ? (
                    <NameEditor value={tile.name} label="The highlight's name" onSave={(t) => void rename(t, tile.cut!)} onCancel={() => setRenaming(false)} />
                  ) : (
                    <strong>{tile.name}</strong>
                  )}
                  <span className="label">
                    {tile.kind === "Stills" ? (
                      "Full resolution"
                    ) : (
                      <>
                        {tile.kind === "Clip" && `${shape ?? "As shot"} · `}
                        <ItemLength item={tile} />
                      </>
                    )}
                    {(tile.live || tile.missing) && ` · ${tile.where}`}
                  </span>
                  {isShownCut && (
                    <span className="made-tile-actions">
                      <button type="button" className="pill-link" title="Also renames its folder" onClick={() => setRenaming(true)}>
                        Rename
                      </button>
                      <button type="button" className="pill-link" title="Change its scenes, captions, shape and music" onClick={onKeep}>
                        Edit
                      </button>
                    </span>
                  )}
                  {isShownCut && renameError && (
                    <span className="is-alarm" role="alert">
                      {renameError}
                    </span>
                  )}
                </div>
              </article>
            );
          })}
        </div>
      )}

      {shownCut && shownCut.cutPath && results && (
        <Rating
          runId={results.runId}
          rating={results.userRating ?? null}
          reasons={results.userReasons ?? []}
          hasStills={(results.stills?.length ?? 0) > 0}
          onSaved={() => setReload((n) => n + 1)}
        />
      )}

      {open && (
        <Viewer
          item={open}
          before={at > 0 ? viewable[at - 1] : null}
          after={at >= 0 && at < viewable.length - 1 ? viewable[at + 1] : null}
          insideProject
          onShow={setOpen}
          onClose={() => setOpen(null)}
          onPost={
            onPost &&
            ((item) => {
              const row = postRowOf(item);
              if (row) setRowToOpen(fileHash, row);
              onPost();
            })
          }
        />
      )}
    </section>
  );
}
