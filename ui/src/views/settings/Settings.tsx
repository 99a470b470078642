// The settings sheet: seven pages of controls over the current place; every
// change is sent at once and the answered settings replace the shown ones.

import { useEffect, useRef, useState, type ReactNode } from "react";
import { api } from "../../api/commands";
import { Switch } from "../../components/Switch";
import { PathField } from "../../components/PathField";
import { SaidText, usePageOpening } from "../../components/SaidText";
import { useShortcuts } from "../../lib/keys";
import { motionMs, scrollBehaviour } from "../../lib/motion";
import { pickFolder, pickOrSay } from "../../api/pickers";
import { useRevealWithNote } from "../../stores/reveal";
import { errorText, sizeText } from "../../lib/texts";
import { THEME_LABELS, useThemeChoice } from "../../stores/theme";
import { defaultChoices, saveDefaultChoices } from "../../stores/answers";
import type { HealthReport, Settings as SettingsView } from "../../api/answers";
import { changeClipStyle, clipStyleOf } from "../../stores/settings";
import type { ClipStyle } from "../../stores/settings";
import { onSettingsView } from "../../stores/look";
import { ADVANCED_DEFAULTS, advancedOf, changedFields, typedSeconds, type Advanced } from "./advanced";
import { AppearanceRow, ChangedDot, ClaudeRow, Pills, Row, UpdatesRow, WatchRow } from "./rows";
import { BrandPage } from "./BrandPage";
import { StylePage } from "./StylePage";
import { PostingPage, useConnections } from "./PostingPage";
import {
  capitalise,
  CLIP_COUNTS,
  CLIP_LENGTHS,
  CLIP_SHAPES,
  FOCUS_BY_KIND,
  FOCUS_LABELS,
  FRAMES,
  HIGHLIGHT_LENGTHS,
  JOINS,
  KINDS,
  kindPlural,
  LANGUAGES,
  languageName,
  PACES,
  paceLabel,
  shapeOptions,
  STILLS,
  stillsText,
  type Kind,
  type Make,
} from "../../lib/options";
import { editorPrefs, onEditorPrefs } from "../../stores/editorPrefs";
import { usable } from "../../stores/publishing";
import "./settings.css";

export type PageKey = "general" | "new" | "brand" | "media" | "posting" | "ai" | "machine";
type SectionKey = "looks" | "clips" | "highlights" | "quality";

const PAGES: { key: PageKey; name: string; short: string }[] = [
  { key: "general", name: "General", short: "General" },
  { key: "new", name: "New projects", short: "Projects" },
  { key: "brand", name: "Brand kit", short: "Brand" },
  { key: "media", name: "Style kit", short: "Style" },
  { key: "posting", name: "Posting", short: "Posting" },
  { key: "ai", name: "AI and stock footage", short: "AI" },
  { key: "machine", name: "This computer", short: "Computer" },
];

/** The size of the temporary files as a page status and row note. */
export const cacheText = (bytes: number) => (bytes > 0 ? sizeText(bytes) : "Empty");

const SECTION_OF: Record<string, SectionKey> = { make: "highlights", length: "highlights", moments: "looks", people: "looks" };

/** The page and section a requested page key opens. */
export function openingPage(page: string | undefined): { page: PageKey; section: SectionKey | null } {
  if (page && page in SECTION_OF) return { page: "new", section: SECTION_OF[page] };
  if (page === "cut" || page === "clips") return { page: "new", section: null };
  if (page === "accounts") return { page: "ai", section: null };
  if (PAGES.some((p) => p.key === page)) return { page: page as PageKey, section: null };
  return { page: "general", section: null };
}

export type SettingsProps = {
  page?: string;
  dismissSignal: number;
  running: boolean;
  onChange: (settings: SettingsView) => void;
  onClose: () => void;
};

const EXIT_MS = 320;

export function Settings({ page: asked, dismissSignal, onChange, onClose }: SettingsProps) {
  const opening = openingPage(asked);
  const [page, setPage] = useState<PageKey>(opening.page);
  const [section, setSection] = useState<SectionKey | null>(opening.section);
  const [view, setView] = useState<SettingsView | null>(null);
  const [health, setHealth] = useState<HealthReport | null>(null);
  const [cache, setCache] = useState<number | null>(null);
  const [alert, setAlert] = useState<string | null>(null);
  const [closing, setClosing] = useState(false);
  const advancedSeq = useRef(0);
  const firstSignal = useRef(dismissSignal);
  const sheet = useRef<HTMLDivElement>(null);
  const connections = useConnections();
  const [styleCount, setStyleCount] = useState(() => editorPrefs().captionStyles.length);
  useEffect(() => onEditorPrefs((p) => setStyleCount(p.captionStyles.length)), []);
  const toBrandCaptions = () => {
    setPage("brand");
    setTimeout(() => document.getElementById("brand-captions")?.scrollIntoView({ behavior: scrollBehaviour(), block: "start" }), 320);
  };

  useEffect(() => {
    api.settings().then(setView, () => {});
    api.health().then(setHealth, () => {});
    api.cacheSize().then((n: unknown) => setCache(typeof n === "number" ? n : 0), () => setCache(0));
    sheet.current?.focus();
  }, []);

  const close = () => {
    if (closing) return;
    setClosing(true);
    setTimeout(onClose, motionMs(EXIT_MS));
  };
  useEffect(() => {
    if (dismissSignal !== firstSignal.current) close();
  });
  useEffect(() => {
    const toAi = (event: Event) => {
      if ((event as CustomEvent).detail?.page === "ai") setPage("ai");
    };
    window.addEventListener("orvy:open-settings", toAi);
    return () => window.removeEventListener("orvy:open-settings", toAi);
  }, []);
  useShortcuts("Settings", [{ key: "escape", does: "close the settings sheet", run: close, whileTyping: true }], true);

  const take = (next: SettingsView) => {
    setView(next);
    onChange(next);
  };
  // Looks changed through the look store (brand kits, the clip editor) answer settings views too.
  const takeRef = useRef(take);
  takeRef.current = take;
  useEffect(() => onSettingsView((next) => takeRef.current(next)), []);
  const sendPrefs = async (patch: Record<string, unknown>) => {
    try {
      take(await api.setPreferences(patch));
      setAlert(null);
    } catch (failure) {
      setAlert(`That didn't save. ${errorText(failure)}`);
    }
  };
  const sendAdvanced = async (change: Partial<Advanced>) => {
    const next = { ...advancedOf(view?.advanced), ...change };
    setView((v) => (v ? { ...v, advanced: next } : v));
    const seq = ++advancedSeq.current;
    try {
      const answer = await api.setAdvanced(next);
      if (seq !== advancedSeq.current) return;
      take(answer);
      setAlert(null);
    } catch (failure) {
      if (seq !== advancedSeq.current) return;
      setAlert(`That didn't save. ${errorText(failure)}`);
      api.settings().then(setView, () => {});
    }
  };

  const themeChoice = useThemeChoice();
  const advanced = advancedOf(view?.advanced);
  const changed = changedFields(advanced, Object.keys(ADVANCED_DEFAULTS) as (keyof Advanced)[]).length > 0;
  const status: Record<PageKey, string> = {
    general: THEME_LABELS[themeChoice].replace("High contrast", "Contrast"),
    new: ({ clips: "Clips", cut: "A highlight", both: "Both" } as Record<string, string>)[defaultChoices(view).make ?? ""] ?? "Auto",
    brand: clipStyleOf(view).logo ? "Logo set" : "No logo",
    media: `${styleCount} ${styleCount === 1 ? "style" : "styles"}`,
    posting: ((n) => (n > 0 ? `${n} linked` : "None"))(connections.filter((c) => usable(c)).length),
    ai: view?.useApi && view?.hasKey ? "On" : "Off",
    machine: cache === null ? "" : cacheText(cache),
  };
  const current = PAGES.find((p) => p.key === page)!;

  return (
    <div className={`veil is-sheet${closing ? " is-closing" : ""}`} onPointerDown={(e) => e.target === e.currentTarget && close()}>
      <div ref={sheet} className="sheet" role="dialog" aria-modal="true" aria-labelledby="settings-title" tabIndex={-1}>
        <header className="sheet-head">
          <div>
            <h2 id="settings-title" className="display-sm">
              Settings
            </h2>
            <p className="label">Changes apply straight away.</p>
          </div>
          <button type="button" className="pill-link" onClick={close} aria-label="Close (Esc)" title="Close (Esc)">
            Close
          </button>
        </header>
        <nav className="sheet-pages" aria-label="Settings pages">
          {PAGES.map((p) => (
            <button
              key={p.key}
              type="button"
              className="sheet-page"
              aria-current={p.key === page ? "page" : undefined}
              title={status[p.key] ? `${p.name} · ${status[p.key]}` : p.name}
              onClick={() => {
                setPage(p.key);
                setAlert(null);
              }}
            >
              <span>{p.short}</span>
              {status[p.key] && <span className="label">{status[p.key]}</span>}
              {p.key === "new" && changed && <span className="changed-dot" title="Changed from Orvy's own" />}
            </button>
          ))}
        </nav>
        <div className="sheet-body" key={page}>
          <h3 className="display-sm sheet-title">{current.name}</h3>
          {alert && page !== "new" && (
            <p className="is-alarm" role="alert">
              {alert}
            </p>
          )}
          {!view ? (
            <p className="label">Opening…</p>
          ) : page === "general" ? (
            <GeneralPage view={view} sendPrefs={sendPrefs} />
          ) : page === "new" ? (
            <NewProjectsPage view={view} alert={alert} section={section} setSection={setSection} sendPrefs={sendPrefs} sendAdvanced={sendAdvanced} take={take} toBrandCaptions={toBrandCaptions} />
          ) : page === "brand" ? (
            <BrandPage />
          ) : page === "media" ? (
            <StylePage view={view} />
          ) : page === "posting" ? (
            <PostingPage connections={connections} />
          ) : page === "ai" ? (
            <AiPage view={view} sendPrefs={sendPrefs} take={take} />
          ) : page === "machine" ? (
            <MachinePage view={view} health={health} cache={cache} setCache={setCache} sendPrefs={sendPrefs} />
          ) : null}
        </div>
      </div>
    </div>
  );
}

type PrefsSender = (patch: Record<string, unknown>) => Promise<void>;

function GeneralPage({ view, sendPrefs }: { view: SettingsView; sendPrefs: PrefsSender }) {
  const { note, reveal } = useRevealWithNote();
  // The chooser's refusal, where none can be shown: the path is typed instead.
  const [noChooser, setNoChooser] = useState<string | null>(null);
  const change = async () => {
    const folder = await pickOrSay(() => pickFolder(view.outputDir), setNoChooser);
    if (!folder) return;
    setNoChooser(null);
    await sendPrefs({ outputDir: folder });
  };
  return (
    <>
      <AppearanceRow />
      <Row
        heading="Where things go, and what you see"
        title="Where things are saved"
        alarm={!!note}
        note={
          <>
            {note || <span data-selectable>{view.outputDir}</span>}
            {!note && view.outputDirNote && <span className="is-alarm">{view.outputDirNote}</span>}
            {noChooser && (
              <PathField
                refusal={noChooser}
                what="folder"
                label="Path of the folder to save in"
                example="/home/you/Videos/Orvy"
                onPath={async (folder) => {
                  await sendPrefs({ outputDir: folder });
                  setNoChooser(null);
                }}
              />
            )}
          </>
        }
      >
        <button type="button" className="pill-link" onClick={() => void reveal(view.outputDir ?? "", "output")}>
          Open
        </button>
        <button type="button" className="action" onClick={() => void change()}>
          Change
        </button>
      </Row>
      <WatchRow />
      <Row title="Show recent videos on Projects">
        <Switch label="Show recent videos on Projects" on={view.showRecents !== false} onChange={(on) => void sendPrefs({ showRecents: on })} />
      </Row>
      <ClaudeRow />
      <UpdatesRow />
    </>
  );
}

type NewProps = {
  view: SettingsView;
  alert: string | null;
  section: SectionKey | null;
  setSection: (s: SectionKey | null) => void;
  sendPrefs: PrefsSender;
  sendAdvanced: (change: Partial<Advanced>) => Promise<void>;
  take: (view: SettingsView) => void;
  toBrandCaptions: () => void;
};

function NewProjectsPage({ view, alert, section, setSection, sendPrefs, sendAdvanced, take, toBrandCaptions }: NewProps) {
  const [choices, setChoices] = useState(() => defaultChoices(view));
  const style = clipStyleOf(view);
  const advanced = advancedOf(view.advanced);
  const sectionRef = useRef<HTMLDivElement>(null);
  // A clip-style change the application refused: its sentence shows on the row it was made on.
  const [refused, setRefused] = useState<{ row: string; text: string } | null>(null);
  const sendStyle = (row: string, change: Partial<ClipStyle>) => {
    setRefused(null);
    void changeClipStyle(view, change).then(take, (failure) => setRefused({ row, text: `That didn't save. ${errorText(failure)}` }));
  };
  const refusal = (row: string) => (refused?.row === row ? { alarm: true, note: refused.text } : {});
  useEffect(() => {
    if (!section) return;
    const timer = setTimeout(() => sectionRef.current?.scrollIntoView({ behavior: scrollBehaviour(), block: "start" }), 320);
    return () => clearTimeout(timer);
    // Only when the page opens at a section.
  }, []); // eslint-disable-line
  const saveChoices = (patch: Parameters<typeof saveDefaultChoices>[1]) => setChoices(saveDefaultChoices(view, patch));
  const aiOn = view.useApi === true && view.hasKey === true;
  const focuses = FOCUS_BY_KIND[choices.kind] ?? FOCUS_BY_KIND.vlog;
  const focus = focuses.includes(choices.focus) ? choices.focus : "";
  const crops = style.format === "9:16" || style.format === "1:1";
  const languages = LANGUAGES.filter((l) => aiOn || l.value === "" || l.value === style.language);
  const languageNote = aiOn ? (style.language ? "Translated by Orvy AI, about 1¢ a clip." : undefined) : "Translating needs Orvy AI.";
  const stills = view.defaultOutput === "video" ? 0 : Number(view.defaultStills ?? 12);
  const sections: { key: SectionKey; title: string; summary: string[]; fields: (keyof Advanced)[]; body: ReactNode }[] = [
    {
      key: "looks",
      title: "What Orvy looks for",
      summary: [
        FOCUS_LABELS[focus].replace(/^the /, ""),
        advanced.picky,
        advanced.vary ? "new moments each time" : "the same moments each time",
        ...(advanced.featuring !== "only" ? ["mostly them"] : []),
      ],
      fields: ["picky", "vary", "featuring"],
      body: (
        <>
          <Row title="Usually film" note="Pick all that apply.">
            <div className="choice-row" role="group" aria-label="Usually film">
              {KINDS.map((k) => (
                <button
                  key={k.value}
                  type="button"
                  className="choice is-small"
                  aria-pressed={choices.kinds.includes(k.value)}
                  onClick={() => {
                    const has = choices.kinds.includes(k.value);
                    const kinds: Kind[] = has ? choices.kinds.filter((x) => x !== k.value) : [...choices.kinds, k.value];
                    if (kinds.length > 0) saveChoices({ kinds });
                  }}
                >
                  {kindPlural(k.value)}
                </button>
              ))}
            </div>
          </Row>
          <Row title="Pick">
            <Pills label="Pick" options={focuses.map((f) => ({ value: f, label: capitalise(FOCUS_LABELS[f]) }))} value={focus} onChange={(f) => saveChoices({ focus: f })} />
          </Row>
          <Row title="How picky" note="Picky may run short.">
            <Pills label="How picky" options={[{ value: "picky", label: "Picky" }, { value: "balanced", label: "Balanced" }, { value: "relaxed", label: "Relaxed" }]} value={advanced.picky} onChange={(picky) => void sendAdvanced({ picky })} />
          </Row>
          <Row title="New moments each time" changed={!advanced.vary}>
            <Switch label="New moments each time" on={advanced.vary} onChange={(vary) => void sendAdvanced({ vary })} />
          </Row>
          <Row title="When you pick someone" note={advanced.featuring === "mostly" ? "Favours them, fills with the rest." : undefined}>
            <Pills label="When you pick someone" options={[{ value: "only", label: "Only them" }, { value: "mostly", label: "Mostly them" }]} value={advanced.featuring} onChange={(featuring) => void sendAdvanced({ featuring })} />
          </Row>
        </>
      ),
    },
    {
      key: "clips",
      title: "Clips",
      summary: [choices.count >= 30 ? "Orvy picks how many" : `${choices.count} clips`, style.format, style.language ? languageName(style.language) : "words as spoken", ...(style.hook ? ["line over the opening"] : [])],
      fields: [],
      body: (
        <>
          <Row title="How many clips">
            <Pills label="How many clips" options={CLIP_COUNTS} value={choices.count} onChange={(count) => saveChoices({ count })} />
          </Row>
          <Row title="Shape" {...refusal("format")}>
            <Pills label="Clip shape" options={shapeOptions(CLIP_SHAPES, "short")} value={style.format} onChange={(format) => sendStyle("format", { format })} />
          </Row>
          {crops && (
            <Row title="What the frame follows" {...refusal("frame")}>
              <Pills label="What the frame follows" options={FRAMES} value={style.frame} onChange={(frame) => sendStyle("frame", { frame })} />
            </Row>
          )}
          <Row title="Caption language" note={languageNote} {...refusal("language")}>
            <Pills label="Caption language" options={languages} value={style.language} onChange={(language) => sendStyle("language", { language })} />
          </Row>
          <Row title="Line over the opening" {...refusal("hook")}>
            <Switch label="Line over the opening" on={style.hook} onChange={(hook) => sendStyle("hook", { hook })} />
          </Row>
        </>
      ),
    },
    {
      key: "highlights",
      title: "Highlights",
      summary: [paceLabel(view.defaultPace ?? "auto"), advanced.format === "source" ? "as filmed" : advanced.format, ...(advanced.size !== "source" ? [`${advanced.size}p`] : []), ...(advanced.captions ? ["captions"] : [])],
      fields: ["format", "size", "captions", "leadIn", "leadOut", "fadeLength"],
      body: (
        <>
          <Row title="Moment pace" note="How long each moment in a highlight runs">
            <Pills label="Moment pace" options={PACES} value={view.defaultPace ?? "auto"} onChange={(defaultPace) => void sendPrefs({ defaultPace })} />
          </Row>
          <Row title="Shape" note="Never cropped; blurred fill.">
            <Pills label="Highlight shape" options={shapeOptions(["source", "16:9", "9:16", "1:1"], "named")} value={advanced.format} onChange={(format) => void sendAdvanced({ format })} />
          </Row>
          <Row title="Size">
            <Pills label="Highlight size" options={[{ value: "source", label: "As filmed" }, { value: "1080", label: "1080p" }, { value: "720", label: "720p" }]} value={advanced.size} onChange={(size) => void sendAdvanced({ size })} />
          </Row>
          <Row title="Captions in the picture" note="Turns on transcription.">
            <Switch label="Captions in the picture" on={advanced.captions} onChange={(captions) => void sendAdvanced({ captions })} />
            <button type="button" className="pill-link" onClick={toBrandCaptions}>
              Change the look in Brand
            </button>
          </Row>
          <TimeRow title="Extra time before" value={advanced.leadIn} choices={[0.25, 0.5, 1]} onChange={(leadIn) => void sendAdvanced({ leadIn })} />
          <TimeRow title="Extra time after" value={advanced.leadOut} choices={[0.25, 0.5, 1]} onChange={(leadOut) => void sendAdvanced({ leadOut })} />
          <TimeRow title="Fade length" note="Only when joined with fades." value={advanced.fadeLength} choices={[0.2, 0.4, 0.8]} onChange={(fadeLength) => void sendAdvanced({ fadeLength })} />
        </>
      ),
    },
    {
      key: "quality",
      title: "Quality and sound",
      summary: [`${{ smaller: "smaller file", high: "high", best: "best" }[advanced.quality] ?? advanced.quality} quality`, { keep: "as recorded", even: "evened out", mute: "no sound" }[advanced.sound] ?? advanced.sound, "for clips and highlights"],
      fields: ["quality", "sound"],
      body: (
        <>
          <Row title="Quality">
            <Pills label="Quality" options={[{ value: "smaller", label: "Smaller file" }, { value: "high", label: "High" }, { value: "best", label: "Best" }]} value={advanced.quality} onChange={(quality) => void sendAdvanced({ quality })} />
          </Row>
          <Row title="Sound">
            <Pills label="Sound" options={[{ value: "keep", label: "As recorded" }, { value: "even", label: "Even out" }, { value: "mute", label: "No sound" }]} value={advanced.sound} onChange={(sound) => void sendAdvanced({ sound })} />
          </Row>
        </>
      ),
    },
  ];
  return (
    <>
      <Row title="Usually make">
        <Pills
          label="Usually make"
          options={[{ value: "auto", label: "Let Orvy decide" }, { value: "clips", label: "Clips" }, { value: "cut", label: "A highlight" }, { value: "both", label: "Both" }]}
          value={choices.make ?? "auto"}
          onChange={(make) => saveChoices({ make: make === "auto" ? null : (make as Make) })}
        />
      </Row>
      <Row title="Clip length" {...refusal("length")}>
        <Pills label="Clip length" options={CLIP_LENGTHS} value={style.length} onChange={(length) => sendStyle("length", { length })} />
      </Row>
      <Row title="Highlight length">
        <Pills label="Highlight length" options={HIGHLIGHT_LENGTHS} value={view.defaultLength ?? "auto"} onChange={(defaultLength) => void sendPrefs({ defaultLength })} />
      </Row>
      <Row title="Between moments">
        <Pills label="Between moments" options={JOINS} value={view.defaultJoins === "cut" ? "cut" : "fade"} onChange={(defaultJoins) => void sendPrefs({ defaultJoins })} />
      </Row>
      <Row title="Stills" alarm={!!alert} note={alert ?? undefined}>
        <Pills
          label="Stills"
          options={STILLS.map((n) => ({ value: n, label: stillsText(n) }))}
          value={stills}
          onChange={(n) => void sendPrefs(n === 0 ? { defaultOutput: "video" } : { defaultOutput: "both", defaultStills: n })}
        />
      </Row>
      <Row heading="Listening" title="Transcribe speech" note="For highlights. Clips always need the words, so they listen either way.">
        <Switch label="Transcribe speech" on={view.transcribe === true} onChange={(transcribe) => void sendPrefs({ transcribe })} />
      </Row>
      <Row title="Cut ums and long pauses" note={view.tightenClips ? "From each clip Orvy finds. Any of them can be put back in the clip's words." : "Clips are found as they were said"}>
        <Switch label="Cut ums and long pauses" on={view.tightenClips === true} onChange={(tightenClips) => void sendPrefs({ tightenClips })} />
      </Row>
      {sections.map((s) => {
        const count = changedFields(advanced, s.fields).length;
        const open = section === s.key;
        return (
          <div key={s.key} className="section" ref={open ? sectionRef : undefined}>
            <div className="section-head">
              <button type="button" className="section-toggle" aria-expanded={open} onClick={() => setSection(open ? null : s.key)}>
                <span className="row-title">
                  {s.title}
                  {count > 0 && <ChangedDot />}
                </span>
                <span className="label">{capitalise(s.summary.filter(Boolean).join(" · "))}</span>
              </button>
              {count > 0 && <span className="label">{count} changed</span>}
              {count > 0 && (
                <button type="button" className="pill-link" onClick={() => void sendAdvanced(Object.fromEntries(s.fields.map((f) => [f, ADVANCED_DEFAULTS[f]])))}>
                  Reset
                </button>
              )}
            </div>
            {open && <div className="section-body">{s.body}</div>}
          </div>
        );
      })}
    </>
  );
}

function TimeRow({ title, note, value, choices, onChange }: { title: string; note?: string; value: number | null; choices: number[]; onChange: (v: number | null) => void }) {
  const [typed, setTyped] = useState("");
  const options = [{ value: "auto", label: "Auto" }, ...choices.map((c) => ({ value: String(c), label: `${c}s` }))];
  if (value !== null && !choices.includes(value)) options.push({ value: String(value), label: `${value}s` });
  const commit = () => {
    const seconds = typedSeconds(typed);
    if (seconds !== null) {
      onChange(seconds);
      setTyped("");
    }
  };
  return (
    <Row title={title} note={note} changed={value !== null}>
      <Pills label={title} options={options} value={value === null ? "auto" : String(value)} onChange={(v) => onChange(v === "auto" ? null : Number(v))} />
      <input
        className="field is-small"
        placeholder="e.g. 0.7s"
        aria-label={`${title}, another length`}
        value={typed}
        onChange={(e) => setTyped(e.target.value)}
        onKeyDown={(e) => e.key === "Enter" && commit()}
        onBlur={() => typed.trim() && commit()}
      />
    </Row>
  );
}

function KeyRow({ heading, title, placeholder, hint, note, send }: { heading?: string; title: string; placeholder: string; hint: string | null; note?: ReactNode; send: (key: string) => Promise<void> }) {
  const [text, setText] = useState("");
  const [outcome, setOutcome] = useState<{ text: string; alarm: boolean } | null>(null);
  const save = async (key: string) => {
    try {
      await send(key);
      setText("");
      setOutcome({ text: "Saved", alarm: false });
      setTimeout(() => setOutcome((o) => (o?.text === "Saved" ? null : o)), 2400);
    } catch (failure) {
      setOutcome({ text: errorText(failure), alarm: true });
    }
  };
  return (
    <Row heading={heading} title={title} alarm={outcome?.alarm} note={outcome?.text ?? note}>
      <input
        className="field"
        type="password"
        aria-label={title}
        placeholder={hint ? `stored ${hint}` : placeholder}
        value={text}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={(e) => e.key === "Enter" && text && void save(text)}
      />
      {text ? (
        <button type="button" className="action" onClick={() => void save(text)}>
          Save
        </button>
      ) : hint ? (
        <button type="button" className="pill-link" onClick={() => void save("")}>
          Clear
        </button>
      ) : null}
    </Row>
  );
}

function AiPage({ view, sendPrefs, take }: { view: SettingsView; sendPrefs: PrefsSender; take: (v: SettingsView) => void }) {
  const on = view.useApi === true && view.hasKey === true;
  const stockPage = usePageOpening();
  return (
    <>
      <Row title="Use AI" note={on ? "About 20¢ for an hour of talk" : undefined}>
        <Switch label="Use AI" on={on} onChange={(useApi) => void sendPrefs({ useApi })} />
      </Row>
      <KeyRow
        title="Your own AI key"
        placeholder="Paste your AI key"
        hint={view.hasKey ? view.keyHint ?? null : null}
        note={view.useApi && !view.hasKey ? "Add a key to use AI." : undefined}
        send={async (key) => take(await api.setApiKey(key))}
      />
      <KeyRow
        heading="Stock footage"
        title="Stock footage"
        placeholder="Paste your Pixabay or Pexels key"
        hint={view.hasStockKey ? view.stockKeyHint ?? null : null}
        note={view.hasStockKey ? "For B-roll: stock shots laid over a clip." : undefined}
        send={async (key) => take(await api.setStockKey(key))}
      />
      {!view.hasStockKey && (
        <ol className="steps-list">
          <li>
            <button type="button" className="link" onClick={() => stockPage.open(api.openStockKeyPage)}>
              Open Pixabay's key page
            </button>{" "}
            and sign up or log in. It's free.
            {stockPage.failure && <SaidText className="is-alarm" text={stockPage.failure} />}
          </li>
          <li>Your key is on that page, in the green box beside "key".</li>
          <li>Copy it, paste it above and press Save.</li>
        </ol>
      )}
      <p className="label">Sends the transcript and a few stills to the AI provider. Never your audio or video.</p>
    </>
  );
}

type MachineProps = { view: SettingsView; health: HealthReport | null; cache: number | null; setCache: (n: number) => void; sendPrefs: PrefsSender };

function MachinePage({ view, health, cache, setCache, sendPrefs }: MachineProps) {
  const { note, reveal } = useRevealWithNote();
  const [cleared, setCleared] = useState<string | null>(null);
  const [clearing, setClearing] = useState(false);
  const clear = async () => {
    setClearing(true);
    try {
      const freed = await api.clearCache();
      setCleared(Number(freed) > 0 ? `Freed ${sizeText(Number(freed))}.` : "Nothing to free.");
      // The thumbnails were among what went: the lists read again, and ask for new ones.
      window.dispatchEvent(new CustomEvent("orvy:cache-cleared"));
    } catch (failure) {
      setCleared(errorText(failure));
    }
    setCache(await api.cacheSize().then((n: unknown) => (typeof n === "number" ? n : 0), () => 0));
    setClearing(false);
  };
  const hint = health?.ffmpegHint ?? "sudo apt install ffmpeg";
  return (
    <>
      <Row title="Use the graphics card">
        <Switch label="Use the graphics card" on={view.hwaccel !== false} onChange={(hwaccel) => void sendPrefs({ hwaccel })} />
      </Row>
      <Row title="Make ahead while I look" note={view.makeAhead !== false ? "Makes in the background while you choose" : "Easier on battery"}>
        <Switch label="Make ahead while I look" on={view.makeAhead !== false} onChange={(makeAhead) => void sendPrefs({ makeAhead })} />
      </Row>
      <Row title="Report a problem" note="A few words to Orvy about what went wrong. Never your video.">
        <button type="button" className="action" onClick={() => window.dispatchEvent(new CustomEvent("orvy:report", { detail: { where: "Settings" } }))}>
          Write to Orvy
        </button>
      </Row>
      {health && health.ffmpeg === false && (
        <Row
          title="ffmpeg"
          alarm
          note={
            <>
              {health.ffmpegNote ? `${health.ffmpegNote} Install one built for this computer with: ${hint}` : `Not found. Install it with: ${hint}`}
              {typeof health.ffmpegPath === "string" && health.ffmpegPath.includes("/") && <span data-selectable> {health.ffmpegPath}</span>}
            </>
          }
        >
          <span className="label is-alarm">{health.ffmpegNote ? "Cannot run" : "Missing"}</span>
        </Row>
      )}
      <Row title="Temporary files" note={note ?? cleared ?? (cache === null ? "Measuring…" : cacheText(cache))}>
        <button type="button" className="pill-link" onClick={() => void reveal(view.workDir ?? "", "work")}>
          Open
        </button>
        <button type="button" className="action" disabled={clearing || cache === 0} onClick={() => void clear()}>
          {clearing ? "Clearing…" : "Clear"}
        </button>
      </Row>
    </>
  );
}
