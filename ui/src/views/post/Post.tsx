// The Post step of a project: every made highlight and kept clip of the
// video in a filmstrip, a week strip to plan them on, the details of the
// current one, and the button that posts everything that can go now.

import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import type { ClipList, CutMade } from "../../api/answers";
import { api } from "../../api/commands";
import { assetUrl } from "../../api/assets";
import { shortName, sharedText } from "../../lib/postTexts";
import { errorText } from "../../lib/texts";
import { useShortcuts } from "../../lib/keys";
import { useFileLength } from "../../stores/fileLengths";
import { madeLengthText } from "../../lib/lengths";
import { canConnectNow, openPlatforms, onPostingChanged, savedTags } from "../../stores/publishing";
import {
  clipUpdatesPending,
  enqueue,
  newRecord,
  onRecordChange,
  outcomeOf,
  readCutRecord,
  takeRowToOpen,
  updateClipRecord,
  updateCutRecord,
  useConnections,
  useQueue,
  type PostRecordFull,
} from "../../stores/postQueue";
import { saveClipsJob, useClipJob } from "../../stores/clipJob";
import { kitOfProject, useProjectLook } from "../../stores/look";
import { frameAspect } from "../../lib/look";
import { useRunState, type RunTracker } from "../../stores/runTracker";
import { FinishedPlayer } from "../library/Player";
import { Details, type Tab } from "./Details";
import { buildRows, canPostNow, cardHeight, cardScale, rowCaption, dayOf, dropTime, footerText, neighbours, rowsCountText, rowStatus, summaryText, weekDays, type Row } from "./rows";
import "./post.css";

export type PostProps = {
  fileHash: string;
  paths: string[];
  tracker: RunTracker;
  onClips: () => void;
  onHighlight?: () => void;
};

export function PostView({ fileHash, paths, tracker, onClips, onHighlight }: PostProps) {
  const run = useRunState(tracker);
  const look = useProjectLook(fileHash);
  // Until a made file tells its own, a clip is the shape the project makes clips in.
  const clipAspect = frameAspect(look.format);
  const titleOver = look.hook !== false ? (look.hookPlace === "middle" ? "middle" : "top") : null;
  const job = useClipJob();
  const queue = useQueue();
  const connections = useConnections();
  const [open, setOpen] = useState<string[] | null>(null);
  const [cuts, setCuts] = useState<CutMade[] | null>(null);
  const [list, setList] = useState<ClipList | null | undefined>(undefined);
  const [error, setError] = useState<string | null>(null);
  const [cutVersion, setCutVersion] = useState(0);
  const [tags, setTags] = useState(savedTags);
  const [current, setCurrent] = useState<string | null>(() => takeRowToOpen(fileHash));
  const [tab, setTab] = useState<Tab>("caption");
  const [aspects, setAspects] = useState<Record<string, number>>({});
  const [width, setWidth] = useState(() => (typeof window === "undefined" ? 1200 : window.innerWidth));
  const [making, setMaking] = useState(false);
  const [stage, setStage] = useState<{ width: number; height: number } | null>(null);
  // The stage is measured whenever it is there and whenever it resizes.
  const stageRef = useCallback((el: HTMLDivElement | null) => {
    if (!el || typeof ResizeObserver === "undefined") return;
    const measure = () => {
      const next = { width: el.clientWidth, height: Math.min(0.52 * window.innerHeight, 480) };
      setStage((old) => (old && old.width === next.width && old.height === next.height ? old : next));
    };
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, []);
  const pending = useRef(0);

  useEffect(() => {
    void openPlatforms().then(setOpen);
    const resize = () => setWidth(window.innerWidth);
    window.addEventListener("resize", resize);
    return () => window.removeEventListener("resize", resize);
  }, []);
  // The saved tags and destinations changed in Settings: new records start from them.
  const [postingVersion, setPostingVersion] = useState(0);
  useEffect(
    () =>
      onPostingChanged(() => {
        setTags(savedTags());
        setPostingVersion((n) => n + 1);
      }),
    [],
  );

  const loadCuts = useCallback(async () => {
    try {
      const all = await api.cuts();
      setCuts(Array.isArray(all) ? all : []);
    } catch (failure) {
      setCuts((old) => old ?? []);
      setError(errorText(failure));
    }
  }, []);
  const loadClips = useCallback(async () => {
    try {
      setList(await api.clips(fileHash));
    } catch (failure) {
      setList((old) => old ?? null);
      setError(errorText(failure));
    }
  }, [fileHash]);

  useEffect(() => void loadCuts(), [loadCuts, run.result]);
  const jobDone = job?.fileHash === fileHash ? `${job.running}:${job.finishedAt}:${job.savedStartS.length}` : "";
  useEffect(() => void loadClips(), [loadClips, jobDone]);

  const rows = useMemo(
    () => (cuts === null || list === undefined ? [] : buildRows({ fileHash, cuts, list, cutRecord: readCutRecord, fresh: newRecord })),
    // cutVersion re-reads the cuts' stored records; postingVersion the saved destinations new records take.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [cuts, list, fileHash, cutVersion, postingVersion],
  );
  const loaded = cuts !== null && list !== undefined;

  // Records changed elsewhere (the queue marking a post, another view).
  useEffect(
    () =>
      onRecordChange((c) => {
        if ("runId" in c) {
          if (rows.some((r) => r.target.kind === "cut" && r.target.runId === c.runId)) setCutVersion((v) => v + 1);
        } else if (c.fileHash === fileHash && pending.current === 0) setList(c.list);
      }),
    [rows, fileHash],
  );

  const change = useCallback(
    (row: Row, fn: (r: PostRecordFull) => PostRecordFull) => {
      if (row.target.kind === "cut") {
        updateCutRecord(row.target.runId, fn);
        return;
      }
      const { startS, endS } = row.target;
      // Shown at once, then confirmed by the written list.
      setList((old) =>
        old && Array.isArray(old.clips)
          ? { ...old, clips: old.clips.map((c) => (c.startS === startS && c.endS === endS ? { ...c, post: fn((c.post as PostRecordFull) ?? newRecord()) } : c)) }
          : old,
      );
      pending.current++;
      updateClipRecord(fileHash, startS, endS, fn)
        .then(
          (answer) => {
            pending.current--;
            if (answer && pending.current === 0) setList(answer);
          },
          (failure) => {
            pending.current--;
            setError(errorText(failure));
            if (pending.current === 0 && !clipUpdatesPending(fileHash)) void loadClips();
          },
        );
    },
    [fileHash, loadClips],
  );

  const shown = rows.filter((r) => !r.record.skip);
  const dayDrag = useDayDrag((r, day) => change(r, (x) => ({ ...x, when: dropTime(x.when, day) })));
  const row = rows.find((r) => r.key === current) ?? shown[0] ?? rows[0] ?? null;
  const index = row ? rows.indexOf(row) : -1;
  const go = (by: number) => rows.length > 1 && row && setCurrent(rows[Math.max(0, Math.min(rows.length - 1, index + by))].key);

  useShortcuts(
    "Post",
    rows.length > 1
      ? [
          { key: "arrowright", does: "go to the next clip", run: () => go(1) },
          { key: "arrowleft", does: "go to the clip before", run: () => go(-1) },
        ]
      : [],
  );

  const outcome = (r: string, k: string) => outcomeOf(queue, r, k);
  const postable = shown.filter((r) => canPostNow(r, connections, tags, outcome).length > 0);
  const posting = queue.tasks.length > 0;
  const busy = run.running || !!job?.running;
  const keptCount = rows.filter((r) => !r.isCut).length;
  // The length of the file that goes out, read from it; until then, what it is made from.
  const fileS = useFileLength(row?.file ? assetUrl(row.file, row.version) : null);
  const unmade = rows.filter((r) => !r.isCut && !r.file);
  const makingNow = making || (!!job?.running && job.kind === "save" && job.fileHash === fileHash);

  // Clips made here are made as Keep makes them: the project's shape, captions and kit.
  const makeMissing = (targets: Row[]) => {
    setMaking(true);
    const options = { format: String(look.format || "9:16"), captions: String(look.captions || "bold"), kit: kitOfProject(fileHash) };
    void saveClipsJob(paths, fileHash, targets.map((r) => (r.position ?? 0) + 1), (t) => tracker.setBusyJob(t), options).finally(() => setMaking(false));
  };

  const postAll = () => {
    for (const r of postable) {
      if (!r.file) continue;
      enqueue({
        target: r.target,
        items: canPostNow(r, connections, tags, outcome),
        source: paths[0] ?? "",
        name: r.name,
        file: r.file,
        title: r.title || r.name,
        coverS: typeof r.record.coverS === "number" ? r.record.coverS : null,
      });
    }
  };

  if (loaded && rows.length === 0) {
    const found = list?.clips?.length ?? 0;
    return (
      <div className="post-view post-empty">
        <h2 className="display-sm">Post</h2>
        {error && <p className="is-alarm">{error}</p>}
        {found > 0 ? (
          <>
            <h3 className="display-sm">No clips kept yet</h3>
            <p>
              Orvy found {found} {found === 1 ? "clip" : "clips"}, and none is kept. Keep the ones worth posting and make them, and they will be here.
              {onHighlight ? " A highlight can be posted too, once it is made." : ""}
            </p>
          </>
        ) : (
          <>
            <h3 className="display-sm">Nothing to post yet</h3>
            <p>
              {onHighlight
                ? "Make the highlight and it will be here to post, with or without clips. Or keep a clip and make it."
                : "Keep a clip and make it, and it will be here to post."}
            </p>
          </>
        )}
        <div className="post-empty-buttons">
          {onHighlight && (
            <button type="button" className="button is-primary" onClick={onHighlight}>
              Make the highlight
            </button>
          )}
          <button type="button" className="button" onClick={onClips}>
            {onHighlight ? "Choose clips" : "Go to Keep"}
          </button>
        </div>
      </div>
    );
  }
  if (!row) return <div className="post-view post-loading label">Gathering what can be posted…</div>;

  const aspect = aspects[row.key] ?? (row.isCut ? 16 / 9 : clipAspect);
  const side = neighbours(aspect, width);
  // Each card's height follows the stage: its share of the height, and no wider than the row fits.
  const sized = (distance: number, shape: number) =>
    stage ? cardHeight({ distance, side, aspect: shape, stageWidth: stage.width, stageHeight: stage.height }) : null;
  const to = (row.record.to ?? []).map(shortName);

  return (
    <div className="post-view is-full">
      <div className="post-notes">
        {error && <p className="is-alarm">{error}</p>}
        {keptCount === 0 && (
          <p>
            No clips are kept, so only the highlight is here.{" "}
            <button type="button" className="action" onClick={onClips}>
              Choose clips
            </button>
          </p>
        )}
        {unmade.length > 0 && (
          <p>
            {unmade.length === 1 ? "1 kept clip is not made yet." : `${unmade.length} kept clips are not made yet.`}{" "}
            <button type="button" className="action" disabled={busy || makingNow} title={busy ? "Orvy is busy" : undefined} onClick={() => makeMissing(unmade)}>
              {makingNow ? "Making…" : unmade.length === 1 ? "Make it now" : "Make them now"}
            </button>
          </p>
        )}
      </div>

      <header className="post-head">
        <div>
          <p className="label">
            {row.isCut ? "Highlight" : `Clip ${rows.filter((r) => !r.isCut).indexOf(row) + 1} of ${keptCount}`} · {madeLengthText(fileS, row.lengthS)} ·{" "}
            {rowStatus(row)}
          </p>
          <h2 className="display-sm post-name">{row.name}</h2>
        </div>
        <div className="post-head-actions">
          {rows.length > 1 && <span className="label">← → next clip</span>}
          <button type="button" className="action" onClick={() => change(row, (r) => ({ ...r, skip: !r.skip }))}>
            {row.record.skip ? "Include this one" : "Leave this one out"}
          </button>
        </div>
      </header>

      <div className="post-body">
        <div className="post-stage" ref={stageRef}>
          <Filmstrip rows={rows} index={index} side={side} aspects={aspects} clipAspect={clipAspect} titleOver={titleOver} dayDrag={dayDrag} sized={sized} onPick={(r) => setCurrent(r.key)} onStep={go}>
            <div className="post-card is-current" style={{ aspectRatio: String(aspect), ...(sized(0, aspect) !== null ? { height: sized(0, aspect)! } : {}) }}>
              {!row.record.skip && (
                <span
                  className="post-drag-handle"
                  role="button"
                  tabIndex={-1}
                  aria-label="Drag onto a day to plan it"
                  title="Drag onto a day to plan it"
                  onPointerDown={(e) => (e.stopPropagation(), dayDrag.press(row, e))}
                >
                  ⠿
                </span>
              )}
              {row.file ? (
                <FinishedPlayer
                  key={row.key}
                  src={`${assetUrl(row.file)}#t=0.1`}
                  poster={row.poster ? assetUrl(row.poster) : undefined}
                  fit="cover"
                  onAspect={(a) => setAspects((m) => (Math.abs((m[row.key] ?? 0) - a) > 0.01 ? { ...m, [row.key]: a } : m))}
                  label={row.name}
                />
              ) : row.poster ? (
                <img src={assetUrl(row.poster)} alt="" />
              ) : (
                <div className="post-card-blank label">Not made yet</div>
              )}
            </div>
            <div className="post-card-foot">
              <span className="label">{to.length ? to.join(" · ") : "Nowhere picked yet"}</span>
              <p className="post-card-caption">{sharedText(row.record, rowCaption(row, tags))}</p>
            </div>
          </Filmstrip>
          <WeekStrip rows={shown} current={row} dayDrag={dayDrag} onPick={(r) => setCurrent(r.key)}>
            <div className="week-summary">
              <strong>{rowsCountText(shown)}</strong>
              <span className="label">{summaryText(shown, posting, postable.length)}</span>
              <span className="label">{to.length ? `To ${to.join(", ")}` : "Pick somewhere to post"}</span>
            </div>
          </WeekStrip>
        </div>
        <Details
          key={row.key}
          row={row}
          others={shown.filter((r) => r !== row)}
          tab={tab}
          onTab={setTab}
          tags={tags}
          connections={connections}
          open={open ?? []}
          aspect={aspect}
          hookOn={titleOver !== null}
          source={paths[0] ?? ""}
          making={makingNow}
          canMake={!row.isCut && !busy}
          onMake={() => makeMissing([row])}
          change={change}
        />
      </div>

      <footer className="post-foot">
        <span className="label">
          {posting ? (
            "You can leave this screen"
          ) : (
            <WhereLinked text={footerText(shown, postable, new Date(), open === null || canConnectNow(open, connections))} onWhere={() => setTab("where")} />
          )}
        </span>
        <button type="button" className="button is-primary" disabled={posting || postable.length === 0} onClick={postAll}>
          {posting ? "Posting…" : `Post ${rowsCountText(postable)}`}
        </button>
      </footer>
    </div>
  );
}

/** A footer sentence whose word "Where" opens the Where tab, where posting by hand is done. */
function WhereLinked({ text, onWhere }: { text: string; onWhere: () => void }) {
  const at = text.lastIndexOf("Where");
  if (at < 0) return <>{text}</>;
  return (
    <>
      {text.slice(0, at)}
      <button type="button" className="link" onClick={onWhere}>
        Where
      </button>
      {text.slice(at + "Where".length)}
    </>
  );
}

function Filmstrip(props: {
  rows: Row[];
  index: number;
  side: number;
  aspects: Record<string, number>;
  /** The shape a clip takes until its file says. */
  clipAspect: number;
  /** Where the clips carry their title line over the opening, or null when they carry none. */
  titleOver: "top" | "middle" | null;
  dayDrag: DayDrag;
  /** A card's height at this distance and shape, once the stage is measured. */
  sized: (distance: number, aspect: number) => number | null;
  onPick: (row: Row) => void;
  onStep: (by: number) => void;
  children: React.ReactNode;
}) {
  const { rows, index, side } = props;
  const last = useRef(0);
  const card = (offset: number) => {
    const r = rows[index + offset];
    const scale = cardScale(offset);
    const gapHeight = props.sized(offset, props.clipAspect);
    if (!r) return <div key={offset} className="post-card is-gap" style={{ ["--scale" as string]: scale, ...(gapHeight !== null ? { height: gapHeight } : {}) }} />;
    const shape = props.aspects[r.key] ?? (r.isCut ? 16 / 9 : props.clipAspect);
    const height = props.sized(offset, shape);
    return (
      <button
        key={r.key}
        type="button"
        className={`post-card is-neighbour${r.record.skip ? " is-left-out" : ""}`}
        style={{ ["--scale" as string]: scale, aspectRatio: String(shape), ...(height !== null ? { height } : {}) }}
        title="Drag onto a day to plan it"
        onPointerDown={(e) => !r.record.skip && props.dayDrag.press(r, e)}
        onClick={() => !props.dayDrag.swallowClick() && props.onPick(r)}
      >
        {r.file ? (
          <video src={`${assetUrl(r.file)}#t=${typeof r.record.coverS === "number" ? r.record.coverS : 1}`} muted preload="metadata" aria-hidden="true" />
        ) : r.poster ? (
          <img src={assetUrl(r.poster)} alt="" />
        ) : (
          <span className="post-card-blank" />
        )}
        {!r.file && r.title && !r.isCut && props.titleOver && <span className={`post-card-title is-${props.titleOver}`}>{r.title}</span>}
        <span className="post-card-tag label">
          {r.isCut ? "Highlight" : "Clip"} · {rowStatus(r)}
        </span>
      </button>
    );
  };
  return (
    <div
      className="filmstrip"
      onWheel={(e) => {
        const d = Math.abs(e.deltaX) > Math.abs(e.deltaY) ? e.deltaX : e.deltaY;
        if (Math.abs(d) < 4 || e.timeStamp - last.current < 180) return;
        last.current = e.timeStamp;
        props.onStep(d > 0 ? 1 : -1);
      }}
    >
      {Array.from({ length: side }, (_, i) => card(i - side))}
      <div className="filmstrip-current">{props.children}</div>
      {Array.from({ length: side }, (_, i) => card(i + 1))}
    </div>
  );
}

type DayDrag = {
  /** The row being pressed or dragged, where the pointer is, and the day under it. */
  drag: { row: Row; x: number; y: number; moving: boolean; over: number | null } | null;
  /** A left-button press on a row that may become a drag onto a day. */
  press: (row: Row, event: { button: number; clientX: number; clientY: number }) => void;
  /** True once for the click that ends a drag (it is no press). */
  swallowClick: () => boolean;
};

/**
 * Planning by dragging: a press on a row (in the week or the filmstrip) that
 * moves 6 px becomes a drag; dropping it on a day plans the row for that day.
 */
function useDayDrag(onDrop: (row: Row, day: number) => void): DayDrag {
  const [drag, setDrag] = useState<{ row: Row; x: number; y: number; startX: number; startY: number; moving: boolean; over: number | null } | null>(null);
  const swallow = useRef(false);
  const dropTo = useRef(onDrop);
  useEffect(() => {
    dropTo.current = onDrop;
  });
  useEffect(() => {
    if (!drag) return;
    const move = (e: PointerEvent) => {
      const moving = drag.moving || Math.hypot(e.clientX - drag.startX, e.clientY - drag.startY) >= 6;
      const over = (document.elementFromPoint(e.clientX, e.clientY)?.closest("[data-day]") as HTMLElement | null)?.dataset.day;
      setDrag({ ...drag, x: e.clientX, y: e.clientY, moving, over: over === undefined ? null : Number(over) });
    };
    const up = () => {
      if (drag.moving) {
        swallow.current = true;
        if (drag.over !== null) dropTo.current(drag.row, drag.over);
      }
      setDrag(null);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
    window.addEventListener("pointercancel", up);
    return () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
      window.removeEventListener("pointercancel", up);
    };
  }, [drag]);
  return {
    drag,
    press: (row, e) => {
      // A drop elsewhere brings no click to swallow: a fresh press is never swallowed.
      swallow.current = false;
      if (e.button === 0) setDrag({ row, x: e.clientX, y: e.clientY, startX: e.clientX, startY: e.clientY, moving: false, over: null });
    },
    swallowClick: () => {
      const was = swallow.current;
      swallow.current = false;
      return was;
    },
  };
}

function WeekStrip(props: { rows: Row[]; current: Row; dayDrag: DayDrag; onPick: (row: Row) => void; children: React.ReactNode }) {
  const days = weekDays();
  const { drag } = props.dayDrag;

  return (
    <div className="week">
      <div className="week-days" role="list">
        {days.map((d, i) => (
          <div key={d.label} className={`week-day${drag?.moving && drag.over === i ? " is-over" : ""}`} data-day={i} role="listitem">
            <span className="label">{d.label}</span>
            {props.rows
              .filter((r) => dayOf(r.record.when) === i)
              .map((r) => (
                <button
                  key={r.key}
                  type="button"
                  className={`week-chip${r.key === props.current.key ? " is-current" : ""}`}
                  onPointerDown={(e) => props.dayDrag.press(r, e)}
                  onClick={() => !props.dayDrag.swallowClick() && props.onPick(r)}
                  title={r.name}
                >
                  {r.poster ? <img src={assetUrl(r.poster)} alt="" /> : null}
                  <span>{r.isCut ? "Highlight" : r.name}</span>
                </button>
              ))}
          </div>
        ))}
      </div>
      {props.children}
      {drag?.moving && (
        <div className="week-float" style={{ left: drag.x + 8, top: drag.y + 8 }}>
          <span>{drag.row.name}</span>
          <span className="label">{drag.over === null ? "To a day" : days[drag.over].label}</span>
        </div>
      )}
    </div>
  );
}
