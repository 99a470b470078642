// The one root of the page: the start-up check, then the onboarding for a
// newcomer, then the shell with its top bar over one place. Settings and the
// dialogs lie over the shell. There is no router: the place is state here.

import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { api } from "../api/commands";
import { Mark } from "../components/Mark";
import { setMode } from "../stores/theme";
import { RunTracker } from "../stores/runTracker";
import type { HealthReport, Settings } from "../api/answers";
import { StartupCheck } from "../views/startup/StartupCheck";
import { scrollBehaviour } from "../lib/motion";
import type { Preferences } from "../views/onboarding/draft";
import { decideNews, NEWS, VERSION, type NewsEntry } from "../views/whatsnew/notes";
import { RunIndicator } from "./RunIndicator";
import { useNavigation, openErrorText } from "./navigation";
import { ProjectTitle, StepBar } from "./StepBar";
import { onOpen } from "../components/LoadOnOpen";
import { Intro } from "../views/onboarding/Intro";
import { Projects } from "../views/projects/Projects";
import { setRowToOpen } from "../stores/postQueue";
import { PostingIndicator } from "./PostingIndicator";
import { startWatchLoop } from "../stores/project";
import { useRunState } from "../stores/runTracker";
import { forgetTriedThumbnails } from "../stores/thumbnails";

// Every place but the first screen (the start-up check, then Projects under
// the greeting) loads its code when first opened.
const Onboarding = onOpen(() => import("../views/onboarding/Onboarding").then((m) => m.Onboarding), "page");
const SettingsSheet = onOpen(() => import("../views/settings/Settings").then((m) => m.Settings), "overlay", (p) => p.onClose);
const Report = onOpen(() => import("../views/report/Report").then((m) => m.Report), "overlay", (p) => p.onClose);
const WhatsNew = onOpen(() => import("../views/whatsnew/WhatsNew").then((m) => m.WhatsNew), "overlay", (p) => p.onClose);
const Library = onOpen(() => import("../views/library/Library").then((m) => m.Library));
const Arrange = onOpen(() => import("../views/arrange/Arrange").then((m) => m.Arrange));
const Workspace = onOpen(() => import("./Workspace").then((m) => m.Workspace));

export type Place = "projects" | "library" | "arrange" | "project";

export const PLACE_NAMES: Record<Place, string> = {
  projects: "Projects",
  library: "Library",
  arrange: "Arrange",
  project: "A project",
};

export { openErrorText };

export function Root({ tracker: given }: { tracker?: RunTracker }) {
  const tracker = useMemo(() => given ?? new RunTracker(), [given]);
  const [checking, setChecking] = useState(true);
  const [health, setHealth] = useState<HealthReport | null>(null);
  const [settings, setSettings] = useState<Settings | null>(null);
  const [greeting, setGreeting] = useState(true);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [settingsPage, setSettingsPage] = useState<string | undefined>(undefined);
  const [dismissSignal, setDismissSignal] = useState(0);
  const [whatsNew, setWhatsNew] = useState<NewsEntry | null>(null);
  const [report, setReport] = useState<{ where: string | null } | null>(null);
  const newsDecided = useRef(false);
  const nav = useNavigation(tracker);
  const { loadLibrary, listError, libraryOpen, setLibraryOpen, arranging, setArranging, members, project, goHome } = nav;
  const run = useRunState(tracker);
  const mainRef = useRef<HTMLElement>(null);
  const settingsRef = useRef(settings);
  settingsRef.current = settings;
  const libraryRef = useRef(nav.library);
  libraryRef.current = nav.library;
  const seenJob = useRef<number | null>(null);
  const loadLibraryRef = useRef(loadLibrary);
  loadLibraryRef.current = loadLibrary;

  // A run that finished for a job not seen before: the library changed.
  useEffect(() => {
    if (!run.result || !run.job || run.job.id === seenJob.current) return;
    seenJob.current = run.job.id;
    if (run.job.fileHash === project?.fileHash) nav.setChosenRun(null);
    void loadLibrary();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [run.result, run.job]);

  // The watched folder turns new videos into highlights without asking.
  useEffect(
    () =>
      startWatchLoop({
        tracker,
        settings: () => settingsRef.current,
        knownHashes: () => new Set(libraryRef.current.map((e) => e.fileHash)),
        onMade: () => void loadLibrary(),
      }),
    [tracker, loadLibrary],
  );

  const { refreshCounts } = nav;
  useEffect(() => {
    const changed = (event: Event) => {
      const hash = (event as CustomEvent).detail?.fileHash;
      if (typeof hash === "string") void refreshCounts(hash);
    };
    window.addEventListener("orvy:clips-changed", changed);
    return () => window.removeEventListener("orvy:clips-changed", changed);
  }, [refreshCounts]);

  // A still kept or dropped changes the project's count of stills.
  useEffect(() => {
    const changed = () => void loadLibraryRef.current();
    window.addEventListener("orvy:stills-changed", changed);
    return () => window.removeEventListener("orvy:stills-changed", changed);
  }, []);

  const askHealth = useCallback(async () => {
    try {
      setHealth(await api.health());
    } catch {
      setHealth(null);
    }
  }, []);

  useEffect(() => {
    setMode("creator");
    void askHealth();
    api.settings().then(setSettings, () => setSettings(null));
    void loadLibrary();
  }, [askHealth, loadLibrary]);

  useEffect(() => () => {
    if (!given) tracker.dispose();
  }, [given, tracker]);

  // Once per page, when the check is over: what changed since the version last seen.
  useEffect(() => {
    if (checking || newsDecided.current || !settings) return;
    newsDecided.current = true;
    const decision = decideNews(VERSION, settings);
    if (decision === "mark") api.setPreferences({ seenVersion: VERSION }).then(setSettings, () => {});
    else if (decision) {
      setWhatsNew(decision.show);
      setGreeting(false);
    }
  }, [checking, settings]);

  useEffect(() => {
    const showNews = () => NEWS[VERSION] && setWhatsNew(NEWS[VERSION]);
    const openSettings = (event: Event) => {
      setSettingsPage((event as CustomEvent).detail?.page);
      setSettingsOpen(true);
    };
    const openReport = (event: Event) => {
      const where = (event as CustomEvent).detail?.where;
      setReport({ where: typeof where === "string" && where ? where : null });
    };
    // Cleared temporary files took the thumbnails along: read the list again, and ask for them anew.
    const cacheCleared = () => {
      forgetTriedThumbnails();
      void loadLibraryRef.current();
    };
    window.addEventListener("orvy:cache-cleared", cacheCleared);
    window.addEventListener("orvy:whats-new", showNews);
    window.addEventListener("orvy:open-settings", openSettings);
    window.addEventListener("orvy:report", openReport);
    return () => {
      window.removeEventListener("orvy:cache-cleared", cacheCleared);
      window.removeEventListener("orvy:whats-new", showNews);
      window.removeEventListener("orvy:open-settings", openSettings);
      window.removeEventListener("orvy:report", openReport);
    };
  }, []);

  const closeNews = () => {
    setWhatsNew(null);
    api.setPreferences({ seenVersion: VERSION }).then(setSettings, () => {});
  };

  const place: Place = arranging ? "arrange" : project ? "project" : libraryOpen ? "library" : "projects";

  const dismiss = () => settingsOpen && setDismissSignal((n) => n + 1);

  const brand = () => {
    if (place === "projects") mainRef.current?.scrollTo({ top: 0, behavior: scrollBehaviour() });
    else goHome();
  };

  const openLibrary = () => {
    if (place === "library") return;
    goHome();
    setLibraryOpen(true);
  };

  const finishCheck = useCallback(() => setChecking(false), []);

  const finishOnboarding = async (choices: Preferences, key: string | null) => {
    setGreeting(false);
    if (key) await api.setApiKey(key).catch(() => {});
    try {
      setSettings(await api.setPreferences({ ...choices, seenVersion: VERSION }));
    } catch {
      setSettings(await api.settings().catch(() => null));
    }
  };

  if (!checking && settings && settings.onboarded === false) {
    return <Onboarding settings={settings} onFinish={finishOnboarding} />;
  }
  if (checking) return <StartupCheck health={health} onDone={finishCheck} onRecheck={askHealth} />;

  const canArrange = !project && (members?.length ?? 0) > 1;

  return (
    <>
    <div className="shell" data-place={place} inert={settingsOpen || whatsNew !== null || report !== null || undefined}>
      <header className="topbar">
        <button type="button" className="brand" onClick={() => (dismiss(), brand())} aria-label="Orvy: go to Projects">
          <Mark size={26} />
          <span className="brand-word">Orvy</span>
        </button>
        {project && place === "project" && (
          <div className="topbar-project">
            <ProjectTitle nav={nav} onDismiss={dismiss} />
            <StepBar nav={nav} tracker={tracker} onDismiss={dismiss} />
          </div>
        )}
        <div className="topbar-middle">
          <RunIndicator tracker={tracker} openFileHash={project?.fileHash ?? null} onOpen={(hash, path) => void nav.openProject(hash, path)} />
          <PostingIndicator
            onOpen={(hash, path) => {
              if (project?.fileHash === hash && place === "project") nav.setFace("publish");
              else void nav.openProject(hash, path, null, "publish");
            }}
          />
        </div>
        <nav className="nav" aria-label="Places">
          <NavItem label="Projects" current={place === "projects"} onClick={() => (dismiss(), goHome())} />
          <NavItem label="Library" current={place === "library"} onClick={() => (dismiss(), openLibrary())} />
          {canArrange && (
            <NavItem label="Arrange" current={place === "arrange"} onClick={() => (dismiss(), setArranging(true))} />
          )}
          <NavItem
            label="Settings"
            current={settingsOpen}
            onClick={() => {
              if (settingsOpen) dismiss();
              else {
                setSettingsPage(undefined);
                setSettingsOpen(true);
              }
            }}
          />
        </nav>
      </header>
      <main ref={mainRef} className="place" aria-label={PLACE_NAMES[place]} tabIndex={-1}>
        {place === "projects" && (
          <Projects
            library={settings?.showRecents === false ? [] : nav.library}
            loading={nav.libraryLoading}
            listError={listError}
            tracker={tracker}
            waitingPrepare={nav.waitingPrepare}
            onOpen={(hash, path, members) => void nav.openProject(hash, path, members)}
            onPick={nav.pickFiles}
            onOpenPaths={(paths) => void nav.openFiles(paths)}
            onOpenMade={(hash, path) => void nav.openMade(hash, path, null)}
            onDeleted={() => {
              nav.setRenamed({});
              void loadLibrary();
            }}
            onRenamed={() => void loadLibrary()}
            onThumbnailMade={() => void loadLibrary()}
          />
        )}
        {place === "library" && (
          <Library
            library={nav.library}
            outputDir={typeof settings?.outputDir === "string" ? settings.outputDir : null}
            onOpenCut={(item) => void nav.openMade(item.fileHash, item.cut?.sourceFile ?? null, item.cut?.runId ?? null)}
            onOpenVideo={(item) => void nav.openProject(item.fileHash, item.sourceFile, null, "results")}
            onPost={(item) =>
              // The library's own helpers came with its code: this import is already loaded.
              void import("../views/library/items").then(({ postRowOf }) => {
                const row = postRowOf(item);
                if (row) setRowToOpen(item.fileHash, row);
                void nav.openProject(item.fileHash, item.sourceFile ?? item.cut?.sourceFile ?? null, null, "publish");
              })
            }
          />
        )}
        {place === "arrange" && (
          <Arrange
            list={members ?? []}
            busy={nav.readingVideos}
            refused={nav.refused}
            addError={nav.addError}
            onChange={nav.setMembers}
            onAdd={() => void nav.addToArrange()}
            onOpen={() => void nav.openReel(members ?? [])}
            onSeparate={() => void nav.keepSeparate(members ?? [])}
            onBack={() => (dismiss(), goHome())}
            onCancel={() => (dismiss(), goHome())}
          />
        )}
        {place === "project" && project && (
          <Workspace
            key={`${project.fileHash}:${nav.remount}`}
            nav={nav}
            tracker={tracker}
            settings={settings}
            onSettingsChange={setSettings}
          />
        )}
      </main>
      {greeting && settings?.onboarded && !whatsNew && !project && !settingsOpen && (
        <Intro replay onDone={() => setGreeting(false)} />
      )}
    </div>
    {settingsOpen && (
      <SettingsSheet
        page={settingsPage}
        dismissSignal={dismissSignal}
        running={tracker.snapshot.running}
        onChange={setSettings}
        onClose={() => setSettingsOpen(false)}
      />
    )}
    {whatsNew && <WhatsNew entry={whatsNew} onClose={closeNews} />}
    {report && (
      <Report
        where={report.where ?? PLACE_NAMES[place]}
        ai={settings?.useApi && settings?.hasKey ? "own key" : "off"}
        onClose={() => setReport(null)}
      />
    )}
    </>
  );
}

function NavItem({ label, current, onClick }: { label: string; current: boolean; onClick: () => void }) {
  return (
    <button type="button" className="nav-item" aria-current={current ? "page" : undefined} onClick={onClick}>
      {label}
    </button>
  );
}
