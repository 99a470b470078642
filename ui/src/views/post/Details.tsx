// The details of the current row: its caption and per-destination words,
// where it goes and how each post went, its cover, and when it goes.

import { useEffect, useRef, useState } from "react";
import type { Connection } from "../../api/answers";
import { api } from "../../api/commands";
import { TabRow } from "../../components/SlidingChoice";
import { Switch } from "../../components/Switch";
import { SaidText } from "../../components/SaidText";
import {
  DESTINATIONS,
  deletable,
  destination,
  destinationText,
  hasOwnText,
  hasTag,
  scheduleText,
  setOwnText,
  setSharedText,
  sharedText,
  tagButtons,
  textLength,
  tightestLimit,
  toggleTag,
} from "../../lib/postTexts";
import { agoText, errorText } from "../../lib/texts";
import { PLATFORM_OF, PLATFORM_NAMES } from "../../stores/publishing";
import { connectedFor, enqueue, markPosted, outcomeOf, useQueue, type PostRecordFull } from "../../stores/postQueue";
import { CoverPicker, DateTimePicker } from "./Pickers";
import { useFileLength } from "../../stores/fileLengths";
import { assetUrl } from "../../api/assets";
import { postableNow, oneADay, rowCaption, tomorrowAtNine, type Row } from "./rows";

export type Tab = "caption" | "where" | "cover" | "when";

type Change = (row: Row, change: (r: PostRecordFull) => PostRecordFull) => void;

export type DetailsProps = {
  row: Row;
  others: Row[];
  tab: Tab;
  onTab: (tab: Tab) => void;
  tags: string;
  connections: Connection[];
  open: string[];
  aspect: number;
  /** The line over the opening is on in this project's look. */
  hookOn: boolean;
  source: string;
  making: boolean;
  canMake: boolean;
  onMake: () => void;
  change: Change;
};

/**
 * A text box that keeps its words while typed and hands them over when it
 * loses focus or closes (another row or tab shown), only when changed.
 */
function WordsBox({ value, label, limit, name, onCommit }: { value: string; label: string; limit: number | null; name: string | null; onCommit: (text: string) => void }) {
  const [draft, setDraft] = useState(value);
  // The words as typed, the words last shown or handed over, and where they go.
  const typed = useRef(value);
  const shown = useRef(value);
  const handOver = useRef(onCommit);
  useEffect(() => {
    handOver.current = onCommit;
  });
  useEffect(() => {
    setDraft(value);
    typed.current = shown.current = value;
  }, [value]);
  const commit = () => {
    if (typed.current === shown.current) return;
    shown.current = typed.current;
    handOver.current(typed.current);
  };
  // Closing hands over what was typed: the row (or tab) it was typed for keeps it.
  useEffect(() => () => commit(), []);
  const length = textLength(draft);
  return (
    <div className="words">
      <textarea
        className="field words-box"
        aria-label={label}
        value={draft}
        rows={5}
        onChange={(e) => {
          typed.current = e.currentTarget.value;
          setDraft(typed.current);
        }}
        onBlur={commit}
      />
      <p className={`label words-count${limit !== null && length > limit ? " is-alarm" : ""}`}>
        {limit === null ? `${length} characters` : `${length} / ${limit}${name ? ` · ${name}` : ""}`}
      </p>
    </div>
  );
}

export function Details(props: DetailsProps) {
  const { row, tab, tags, connections, change } = props;
  const record = row.record;
  const fallback = rowCaption(row, tags);
  const caption = sharedText(record, fallback);
  const to = DESTINATIONS.filter((d) => (record.to ?? []).includes(d.key));
  const queue = useQueue();
  const fileS = useFileLength(row.file ? assetUrl(row.file, row.version) : null);
  const [everyClip, setEveryClip] = useState<string | null>(null);
  const [openPill, setOpenPill] = useState<string | null>(null);
  const [showAll, setShowAll] = useState(false);
  const [said, setSaid] = useState<Record<string, string>>({});
  const [oneADayOn, setOneADayOn] = useState(false);
  const posting = queue.tasks.length > 0;

  const limit = tightestLimit(record, fallback);
  const tabs = [
    { value: "caption" as const, label: <TabLabel name="Caption" summary={`${textLength(caption)} characters`} /> },
    { value: "where" as const, label: <TabLabel name="Where" summary={`${to.length} ${to.length === 1 ? "place" : "places"}`} /> },
    { value: "cover" as const, label: <TabLabel name="Cover" summary={typeof record.coverS === "number" ? `${record.coverS.toFixed(1)}s in` : "Orvy's pick"} /> },
    { value: "when" as const, label: <TabLabel name="When" summary={record.when ? scheduleText(record.when) : "Now"} /> },
  ];

  const words = (key: string) => destinationText(record, key, fallback);
  const tooLong = (key: string) => textLength(words(key)) > (destination(key)?.limit ?? Infinity);

  const postOnly = postableNow(row, connections, tags, (r, k) => outcomeOf(queue, r, k));
  const sendNow = (items: { key: string; words: string }[]) =>
    row.file &&
    enqueue({
      target: row.target,
      items,
      source: props.source,
      name: row.name,
      file: row.file,
      title: row.title || row.name,
      coverS: typeof record.coverS === "number" ? record.coverS : null,
    });

  // A clip not made yet says so over every tab; its words, places and time can be chosen meanwhile.
  const notMade = row.file ? null : (
    <div className="post-empty-tab">
      <p>Not made yet, so it can't be posted.</p>
      {props.canMake && (
        <button type="button" className="button is-primary" disabled={props.making} onClick={props.onMake}>
          {props.making ? "Making…" : "Make it now"}
        </button>
      )}
    </div>
  );
  let body;
  if (tab === "caption") {
    const buttons = tagButtons(tags, row.kind);
    body = (
      <div className="post-caption">
        <WordsBox
          key={row.key}
          value={caption}
          label="Caption for this clip"
          limit={limit?.at ?? null}
          name={limit?.name ?? null}
          onCommit={(text) => change(row, (r) => setSharedText(r, text, fallback))}
        />
        {buttons.length > 0 && (
          <div className="post-tags">
            {buttons.map((tag) => (
              <button key={tag} type="button" className="pill-link" aria-pressed={hasTag(caption, tag)} onClick={() => change(row, (r) => setSharedText(r, toggleTag(caption, tag), fallback))}>
                {tag}
              </button>
            ))}
          </div>
        )}
        {props.others.length > 0 && (
          <button
            type="button"
            className="action"
            onClick={() => {
              for (const other of props.others) change(other, (r) => setSharedText(r, caption, rowCaption(other, tags)));
              setEveryClip(caption);
            }}
          >
            {everyClip === caption ? "On every clip now ✓" : "Use this caption on every clip"}
          </button>
        )}
        {to.length > 0 && (
          <div className="post-own">
            <p className="label">Different words for one platform</p>
            <div className="post-pills">
              {to.map((d) => {
                const own = hasOwnText(record, d.key, fallback);
                return (
                  <button key={d.key} type="button" className="pill-link" aria-expanded={openPill === d.key} onClick={() => setOpenPill(openPill === d.key ? null : d.key)}>
                    {own ? "● " : ""}
                    {d.short}
                    {own ? " (customised)" : ""}
                  </button>
                );
              })}
            </div>
            {openPill && to.some((d) => d.key === openPill) && (
              <div className="post-own-box">
                <WordsBox
                  key={`${row.key}:${openPill}`}
                  value={words(openPill)}
                  label={`${destination(openPill)!.short} · ${destination(openPill)!.field}`}
                  limit={destination(openPill)!.limit}
                  name={null}
                  onCommit={(text) => change(row, (r) => setOwnText(r, openPill, text, fallback))}
                />
                <p className="label">
                  {destination(openPill)!.short} · {destination(openPill)!.field}
                </p>
                {hasOwnText(record, openPill, fallback) && (
                  <button type="button" className="action" onClick={() => change(row, (r) => setOwnText(r, openPill, null, fallback))}>
                    Use the shared caption
                  </button>
                )}
              </div>
            )}
          </div>
        )}
      </div>
    );
  } else if (tab === "where") {
    const lines = to.filter((d) => {
      const o = outcomeOf(queue, row.key, d.key);
      return showAll || !connectedFor(d.key, connections) || record.posted?.[d.key] || tooLong(d.key) || o.said || o.failed || o.queued || o.progress !== null || o.sent || o.url;
    });
    body = (
      <div className="post-where">
        <div className="where-cards">
          {DESTINATIONS.map((d) => {
            const on = (record.to ?? []).includes(d.key);
            const account = connectedFor(d.key, connections);
            const platform = PLATFORM_OF[d.key];
            const subtitle = !d.available
              ? "Not yet available"
              : account
                ? `Posts from Orvy as ${account.name ?? PLATFORM_NAMES[platform ?? ""]}`
                : platform && props.open.includes(platform)
                  ? "Not connected: opens its upload page"
                  : "Opens its upload page";
            return (
              <button
                key={d.key}
                type="button"
                className="where-card"
                aria-pressed={on}
                disabled={!on && !d.available}
                onClick={() =>
                  change(row, (r) => {
                    const now = r.to ?? [];
                    const next = now.includes(d.key) ? now.filter((k) => k !== d.key) : DESTINATIONS.map((x) => x.key).filter((k) => k === d.key || now.includes(k));
                    return { ...r, to: next };
                  })
                }
              >
                <span className="where-title">{d.key === "tiktok" && account ? "TikTok drafts" : d.short}</span>
                <span className="label">{subtitle}</span>
              </button>
            );
          })}
        </div>
        <div className="where-lines">
          <p className="label">How each post went</p>
          {lines.map((d) => (
            <DestinationLine
              key={d.key}
              row={row}
              keyName={d.key}
              words={words(d.key)}
              tooLong={tooLong(d.key)}
              connected={!!connectedFor(d.key, connections)}
              said={said[d.key] ?? null}
              setSaid={(text) => setSaid((s) => ({ ...s, [d.key]: text }))}
              onSend={() => sendNow([{ key: d.key, words: words(d.key) }])}
            />
          ))}
          {to.length > lines.length || showAll ? (
            <button type="button" className="action" onClick={() => setShowAll(!showAll)}>
              {showAll ? "Hide the rest" : "Posted it yourself?"}
            </button>
          ) : null}
        </div>
        <button
          type="button"
          className="button"
          disabled={!row.file || posting || postOnly.length === 0}
          title={!row.file ? "Make the clip first" : postOnly.length === 0 ? "No connected platforms" : undefined}
          onClick={() => sendNow(postOnly)}
        >
          {posting ? "Posting…" : `Post only this one now${postOnly.length ? `, to ${postOnly.length}` : ""}`}
        </button>
      </div>
    );
  } else if (tab === "cover") {
    body = row.file ? (
      <CoverPicker
        file={row.file}
        coverS={typeof record.coverS === "number" ? record.coverS : null}
        lengthS={fileS ?? row.lengthS}
        tall={props.aspect < 1}
        titleOver={props.hookOn && !!row.title && !row.isCut}
        to={to}
        onChange={(s) => change(row, (r) => ({ ...r, coverS: s }))}
      />
    ) : (
      <p>Make this one first: its cover is a frame of the made file. Until then Orvy takes it 1 second in.</p>
    );
  } else {
    const when = typeof record.when === "string" ? record.when : null;
    body = (
      <div className="post-when">
        <div className="when-choices">
          <button type="button" className="choice" aria-pressed={!when} onClick={() => change(row, (r) => ({ ...r, when: null }))}>
            <strong>Post now</strong>
            <span className="label">It goes out as soon as you press Post.</span>
          </button>
          <button type="button" className="choice" aria-pressed={!!when} onClick={() => !when && change(row, (r) => ({ ...r, when: tomorrowAtNine() }))}>
            <strong>Plan a time</strong>
            <span className="label">Orvy shows it as due then. Posting still takes your press.</span>
          </button>
        </div>
        {when && (
          <>
            <DateTimePicker value={when} onChange={(iso) => change(row, (r) => ({ ...r, when: iso }))} />
            {props.others.length > 0 && (
              <label className="when-every">
                <Switch
                  label="One a day after that, for the others"
                  on={oneADayOn}
                  onChange={(on) => {
                    setOneADayOn(on);
                    if (on) for (const { row: other, when: at } of oneADay(when, props.others)) change(other, (r) => ({ ...r, when: at }));
                  }}
                />
                One a day after that, for the others
              </label>
            )}
          </>
        )}
      </div>
    );
  }

  return (
    <section className="post-details" aria-label="Details">
      <TabRow tabs={tabs} value={tab} onChange={props.onTab} label="Details" />
      <div className="post-tab">
        {notMade}
        {body}
      </div>
    </section>
  );
}

function TabLabel({ name, summary }: { name: string; summary: string }) {
  return (
    <span className="tab-label">
      <span>{name}</span>
      <span className="label">{summary}</span>
    </span>
  );
}

// The small mark before each destination's name: its initials on a tile of its own colour.
const DESTINATION_GLYPHS: Record<string, string> = { tiktok: "T", shorts: "S", reels: "R", facebook: "f", linkedin: "in", x: "X" };

function DestinationLine(props: {
  row: Row;
  keyName: string;
  words: string;
  tooLong: boolean;
  connected: boolean;
  said: string | null;
  setSaid: (text: string) => void;
  onSend: () => void;
}) {
  const { row, keyName: key, words } = props;
  const d = destination(key)!;
  const queue = useQueue();
  const o = outcomeOf(queue, row.key, key);
  const postedAt = row.record.posted?.[key] ?? null;
  // Being sent: a known fraction fills the bar; while the platform is getting it ready, a sheen moves along it.
  const posting = queue.tasks.find((t) => t.row === row.key && t.key === key && t.state === "posting") ?? null;
  const inProgress = o.progress !== null || posting !== null;
  let text: string;
  let tone = "";
  if (inProgress) text = o.said ?? (o.progress !== null ? `Posting… ${Math.round(o.progress * 100)}%` : "Posting…");
  else if (o.queued) text = "Waiting…";
  else if (o.failed) {
    text = o.said ?? "";
    tone = "is-alarm";
  } else if (postedAt) {
    text = `✓ Posted ${agoText(postedAt)}${o.said ? ` · ${o.said}` : ""}`;
    tone = "is-good";
  } else if (o.said) text = o.said;
  else if (props.tooLong) {
    text = `Too long: ${textLength(words)}/${d.limit}`;
    tone = "is-alarm";
  } else if (props.connected && key === "tiktok") text = "Goes to TikTok drafts.";
  else if (!props.connected) text = d.note;
  else text = "Ready";

  const openPage = async () => {
    let copied = false;
    try {
      await navigator.clipboard.writeText(words);
      copied = true;
    } catch {
      // The words are typed by hand then.
    }
    try {
      if (row.file) await api.revealNearest(row.file).catch(() => {});
      await api.openUploadPage(key, words);
      props.setSaid(copied ? "Words copied. Drag the clip in, paste and post, then mark it posted here." : "Drag the clip in, add the words and post, then mark it posted here.");
    } catch (failure) {
      props.setSaid(errorText(failure));
    }
  };
  const remove = async () => {
    try {
      await api.deletePost(o.url!);
      await markPosted(row.target, key, null);
      props.setSaid(`Deleted from ${d.name}.`);
    } catch (failure) {
      props.setSaid(errorText(failure));
    }
  };
  const again = o.failed || postedAt || o.sent;
  return (
    <div className="dest-line" data-destination={key}>
      <div className="dest-head">
        <span className="dest-icon" data-destination={key} aria-hidden="true">
          {DESTINATION_GLYPHS[key] ?? d.short.charAt(0)}
        </span>
        <span className="dest-name">{d.short}</span>
        <span className={`dest-text ${tone}`}>{text}</span>
      </div>
      {inProgress && (
        <div className={`dest-bar${o.progress === null ? " is-sheen" : ""}`} aria-hidden="true">
          {o.progress !== null && <span style={{ width: `${Math.max(3, Math.round(o.progress * 100))}%` }} />}
        </div>
      )}
      {props.said && (
        <p className="label dest-said">
          <SaidText text={props.said} />
        </p>
      )}
      {!inProgress && !o.queued && (
        <div className="dest-buttons">
          {o.url && (
            <button type="button" className="action" onClick={() => void api.openPost(o.url!).catch((f) => props.setSaid(errorText(f)))}>
              View on {d.short}
            </button>
          )}
          {o.url && postedAt && deletable(o.url, key) && (
            <button type="button" className="action" onClick={() => void remove()}>
              Delete this post
            </button>
          )}
          {!props.connected && !postedAt && (
            <button
              type="button"
              className="action"
              disabled={!row.file || props.tooLong}
              title={!row.file ? "Make the clip first" : props.tooLong ? `${d.name} takes ${d.limit} at most` : undefined}
              onClick={() => void openPage()}
            >
              Open {d.short}
            </button>
          )}
          {props.connected && again && (
            <button type="button" className="action" disabled={!row.file} onClick={props.onSend}>
              {o.failed ? "Try again" : key === "tiktok" ? "Send again" : "Post again"}
            </button>
          )}
          <button type="button" className="action" onClick={() => void markPosted(row.target, key, postedAt ? null : new Date().toISOString()).catch((f) => props.setSaid(errorText(f)))}>
            {postedAt ? "Undo" : "Mark posted"}
          </button>
        </div>
      )}
    </div>
  );
}
