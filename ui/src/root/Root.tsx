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
import { RunIndicator } from "./RunIndicator";

export const VERSION = "0.3.8";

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
  const [, setLibrary] = useState<unknown[]>([]);
  const [, setLibraryLoading] = useState(true);
  const [listError, setListError] = useState<string | null>(null);
  const [libraryOpen, setLibraryOpen] = useState(false);
  const [arranging, setArranging] = useState(false);
  const [members, setMembers] = useState<unknown[] | null>(null);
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

  const place: Place = arranging ? "arrange" : project ? "project" : libraryOpen ? "library" : "projects";

  const goHome = useCallback(() => {
    setProject(null);
    setLibraryOpen(false);
    setArranging(false);
    setMembers(null);
    void loadLibrary();
  }, [loadLibrary]);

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
    <div className="shell" data-place={place} inert={settingsOpen || undefined}>
      <header className="topbar">
        <button type="button" className="brand" onClick={brand} aria-label="Orvy: go to Projects">
          <Mark size={26} />
          <span className="brand-word">Orvy</span>
        </button>
        <div className="topbar-middle">
          <RunIndicator tracker={tracker} openFileHash={project?.fileHash ?? null} />
        </div>
        <nav className="nav" aria-label="Places">
          <NavItem label="Projects" current={place === "projects"} onClick={goHome} />
          <NavItem label="Library" current={place === "library"} onClick={openLibrary} />
          {canArrange && <NavItem label="Arrange" current={place === "arrange"} onClick={() => setArranging(true)} />}
          <NavItem label="Settings" current={settingsOpen} onClick={() => setSettingsOpen(!settingsOpen)} />
        </nav>
      </header>
      <main ref={mainRef} className="place" aria-label={PLACE_NAMES[place]} tabIndex={-1}>
        {listError && place === "projects" && (
          <p className="place-error" role="alert">
            {listError}
          </p>
        )}
      </main>
      {greeting && settings?.onboarded && !project && !settingsOpen && (
        <Intro replay onDone={() => setGreeting(false)} />
      )}
    </div>
  );
}

function NavItem({ label, current, onClick }: { label: string; current: boolean; onClick: () => void }) {
  return (
    <button type="button" className="nav-item" aria-current={current ? "page" : undefined} onClick={onClick}>
      {label}
    </button>
  );
}
