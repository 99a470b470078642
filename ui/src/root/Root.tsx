// The one root of the page: the start-up check, then the onboarding for a
// newcomer, then the shell with its top bar over one place. Settings and the
// dialogs lie over the shell. There is no router: the place is state here.

import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { api } from "../api/commands";
import { Mark } from "../components/Mark";
import { setMode } from "../stores/theme";
import { RunTracker } from "../stores/runTracker";
import { StartupCheck, type HealthReport } from "../views/startup/StartupCheck";
import { errorText } from "../lib/texts";
import { scrollBehaviour } from "../lib/motion";
import { Onboarding } from "../views/onboarding/Onboarding";
import { Intro } from "../views/onboarding/Intro";
import type { Preferences } from "../views/onboarding/draft";
import type { Settings } from "../stores/settings";
import { Settings as SettingsSheet } from "../views/settings/Settings";
import { Report } from "../views/report/Report";
import { WhatsNew } from "../views/whatsnew/WhatsNew";
import { decideNews, NEWS, VERSION, type NewsEntry } from "../views/whatsnew/notes";
import { RunIndicator } from "./RunIndicator";
import { useArrange } from "./arrange";
import { Arrange } from "../views/arrange/Arrange";

export type Place = "projects" | "library" | "arrange" | "project";

export const PLACE_NAMES: Record<Place, string> = {
  projects: "Projects",
  library: "Library",
  arrange: "Arrange",
  project: "A project",
};

/** What a failure to open or list videos shows on the projects list. */
export function openErrorText(failure: unknown): string {
  const text = errorText(failure);
  if (text.startsWith("That file could not be read.")) {
    console.error(text);
    return "Orvy couldn't open that video. It may be damaged, or still copying — try it again once it's whole.";
  }
  return `Orvy couldn't open that. ${text}`;
}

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
  const [, setLibrary] = useState<unknown[]>([]);
  const [, setLibraryLoading] = useState(true);
  const [listError, setListError] = useState<string | null>(null);
  const [libraryOpen, setLibraryOpen] = useState(false);
  const [project, setProject] = useState<{ fileHash: string } | null>(null);
  const mainRef = useRef<HTMLElement>(null);

  const loadLibrary = useCallback(async () => {
    setLibraryLoading(true);
    try {
      const list = await api.library();
      setLibrary(Array.isArray(list) ? list : []);
      setListError(null);
    } catch (failure) {
      setListError(openErrorText(failure));
    } finally {
      setLibraryLoading(false);
    }
  }, []);

  const arrange = useArrange({
    tracker,
    openProject: (fileHash) => openProject(fileHash),
    goHome: () => goHome(),
    reloadLibrary: loadLibrary,
    setListError,
    openError: (failure) => showOpenError(failure),
  });
  // Opening two or more videos at once gathers them here: arrange.gather(paths).
  const { arranging, setArranging, members } = arrange;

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
    window.addEventListener("orvy:whats-new", showNews);
    window.addEventListener("orvy:open-settings", openSettings);
    window.addEventListener("orvy:report", openReport);
    return () => {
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

  const goHome = useCallback(() => {
    setProject(null);
    setLibraryOpen(false);
    arrange.leave();
    void loadLibrary();
  }, [loadLibrary, arrange.leave]);

  const brand = () => {
    if (place === "projects") mainRef.current?.scrollTo({ top: 0, behavior: scrollBehaviour() });
    else goHome();
  };

  const openLibrary = () => {
    if (place === "library") return;
    goHome();
    setLibraryOpen(true);
  };

  const openProject = useCallback((fileHash: string) => {
    void api.restoreRecents([fileHash]).catch(() => {});
    setLibraryOpen(false);
    setProject({ fileHash });
  }, []);
  const showOpenError = useCallback((failure: unknown) => setListError(openErrorText(failure)), []);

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
        <div className="topbar-middle">
          <RunIndicator tracker={tracker} openFileHash={project?.fileHash ?? null} />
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
        {listError && place === "projects" && (
          <p className="place-error" role="alert">
            {listError}
          </p>
        )}
        {place === "arrange" && (
          <Arrange
            list={members ?? []}
            onChange={arrange.setMembers}
            onAdd={() => void arrange.add()}
            onOpen={() => void arrange.open()}
            onSeparate={() => void arrange.separate()}
            onBack={() => (dismiss(), goHome())}
            busy={arrange.reading}
            refused={arrange.refused}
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
