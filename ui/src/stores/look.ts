// The clip-look store: the clip style, the brand kits and what each project
// chose (its kit and its own hook, b-roll and zoom fields), resolved into the
// look a clip is made with. Every change shows at once, goes to the
// application, and is taken back when the application refuses it. Also the
// editor preferences and the players' shared volume.

import { useEffect, useMemo, useState, useSyncExternalStore } from "react";
import type { MusicTrack, Settings } from "../api/answers";
import { api } from "../api/commands";
import { assetUrl } from "../api/assets";
import {
  clipStyleOver,
  currentKitId,
  effectiveLook,
  brandFingerprint,
  highlightLook,
  KIT_FIELDS,
  musicPlan,
  musicRecord,
  type MusicPlan,
  splitChange,
  type BrandKit,
  type ClipStyle,
  type LookSources,
  type ProjectStyle,
  withKitExtras,
} from "../lib/look";

import { patchProjectAnswers, projectAnswers, subscribeProjectAnswers, type RunKit } from "./project";

export { changeEditorPrefs, editorPrefs, forgetEditorPrefs, musicOrder, onEditorPrefs, toggleInList, type EditorPrefs } from "./editorPrefs";

type State = LookSources & { mainName: string; loaded: boolean };

const initial = (): State => ({
  clipStyle: clipStyleOver(null),
  kits: [],
  mainName: "",
  projectKits: {},
  projectStyles: {},
  project: null,
  override: null,
  loaded: false,
});

let state: State = initial();
let look: ClipStyle = effectiveLook(state);
const listeners = new Set<() => void>();

function set(next: Partial<State>) {
  state = { ...state, ...next };
  look = effectiveLook(state);
  for (const listener of [...listeners]) listener();
}

function subscribe(listener: () => void) {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** The stored kits of a settings view; a kit without an id is no kit. */
function kitsOf(view: Settings): BrandKit[] {
  const kits = Array.isArray(view.brandKits) ? view.brandKits : [];
  return kits
    .filter((k): k is Record<string, unknown> => !!k && typeof k === "object" && typeof k.id === "string" && k.id !== "")
    .map((k) => ({ ...k, id: String(k.id), name: typeof k.name === "string" ? k.name : "" }));
}

// Clip-style sends not yet answered: a send's answer only takes over when no
// later send went out meanwhile.
let styleSends = 0;
let styleUnanswered = 0;

const viewListeners = new Set<(view: Settings) => void>();

/** Tells the listener of every settings view the store takes, so a page showing settings stays current. */
export function onSettingsView(listener: (view: Settings) => void): () => void {
  viewListeners.add(listener);
  return () => viewListeners.delete(listener);
}

/** Takes what a settings view says of kits, project kits and styles (and the clip style, unless a send of it is out). */
export function takeSettings(view: Settings, withClipStyle = true): void {
  for (const listener of [...viewListeners]) listener(view);
  set({
    kits: kitsOf(view),
    mainName: typeof view.brandKitName === "string" ? view.brandKitName : "",
    projectKits: view.projectKits && typeof view.projectKits === "object" ? { ...view.projectKits } : {},
    projectStyles: view.projectStyles && typeof view.projectStyles === "object" ? { ...view.projectStyles } : {},
    ...(withClipStyle && styleUnanswered === 0 ? { clipStyle: clipStyleOver(view.clipStyle) } : {}),
    loaded: true,
  });
}

let loading: Promise<void> | null = null;

/** Reads the settings once; when that fails the store keeps what it has. */
export function loadClipLook(): Promise<void> {
  // A clip style sent meanwhile is newer than what this read finds.
  loading ??= api.settings().then(
    (view) => takeSettings(view, styleSends === 0),
    () => set({ loaded: true }),
  );
  return loading;
}

/** The effective look, drawn again on every change. Loads the store on first use. */
export function useClipLook(): ClipStyle {
  if (!loading) void loadClipLook();
  return useSyncExternalStore(subscribe, () => look);
}

/** Whether the store holds what the settings say (or gave up reading them). */
export const isClipLookLoaded = (): boolean => state.loaded;

/** The look right now. */
export const readClipLook = (): ClipStyle => look;

/** The store's whole state, followed (kits, project kits, override, …). */
export function useLookState(): Readonly<State> {
  if (!loading) void loadClipLook();
  return useSyncExternalStore(subscribe, () => state);
}

export function setCurrentProject(fileHash: string | null): void {
  if (state.project !== fileHash) set({ project: fileHash });
}

/** A kit picked in an editor, or the kit being edited on the Brand page ("" the main kit); null for none. */
export function setKitOverride(kitId: string | null): void {
  if (state.override !== kitId) set({ override: kitId });
}

/** The kit sent with recut, premake_clips, save_clips and run_pipeline: the current project's kit, null for the main kit. */
export function currentKitForCommands(): string | null {
  const id = currentKitId({ ...state, override: null });
  return id || null;
}

/** The kit a project's work is made with: its own kit's id, or null for the main kit (or a kit since deleted). */
export function kitOfProject(fileHash: string): string | null {
  return currentKitId({ ...state, project: fileHash, override: null }) || null;
}

/**
 * The brand a project's runs carry: its kit and, for a kit of its own, the
 * look its highlight is first made with: the look Keep starts from, with the
 * kit's logo, progress bar and end card on.
 */
export async function projectRunKit(fileHash: string, settings: Settings | null): Promise<RunKit> {
  await loadClipLook();
  const id = kitOfProject(fileHash);
  const kit = id ? state.kits.find((k) => k.id === id) : undefined;
  const own = effectiveLook({ ...state, project: fileHash, override: null });
  const brand = brandFingerprint(own);
  if (!id || !kit) return { id: null, look: null, brand };
  const base = highlightLook({ stored: null, cutShape: null, captionsOn: settings?.advanced?.captions === true, styleCaptions: own.captions });
  return { id, look: withKitExtras(base, kit), brand };
}

/** Sends the clip style with a change, showing it at once; answers the new settings view. */
export async function sendClipStyle(change: Record<string, unknown>): Promise<Settings> {
  const before = state.clipStyle;
  const style = clipStyleOver({ ...state.clipStyle, ...change });
  const newLogo = typeof style.logo === "string" && style.logo !== before.logo ? style.logo : "";
  if (newLogo) holdLogo(newLogo, 1);
  set({ clipStyle: style });
  const mine = ++styleSends;
  styleUnanswered++;
  try {
    // What this page read goes along: another window's changes since then stay.
    const view = await api.setClipStyle(style, before);
    styleUnanswered--;
    if (newLogo) holdLogo(newLogo, -1);
    if (mine === styleSends) takeSettings(view);
    else takeSettings(view, false);
    return view;
  } catch (failure) {
    styleUnanswered--;
    if (newLogo) holdLogo(newLogo, -1);
    if (mine === styleSends) set({ clipStyle: before });
    throw failure;
  }
}

// Logos sent to the back end and not yet answered. The page may read a
// picture only once the back end has taken the look that names it, so a logo
// just chosen is drawn after the answer: asked for sooner, the picture is
// refused and never loads, though its address does not change.
const heldLogos = new Map<string, number>();
const heldListeners = new Set<() => void>();

function holdLogo(path: string, by: 1 | -1) {
  const n = (heldLogos.get(path) ?? 0) + by;
  if (n > 0) heldLogos.set(path, n);
  else heldLogos.delete(path);
  for (const listener of [...heldListeners]) listener();
}

/** Whether `path` is a logo just sent whose look the back end has not answered yet. */
export function useLogoHeld(path: string | null | undefined): boolean {
  return useSyncExternalStore(subscribeHeld, () => !!path && heldLogos.has(path));
}

function subscribeHeld(listener: () => void) {
  heldListeners.add(listener);
  return () => {
    heldListeners.delete(listener);
  };
}

/** Shows kits at once and saves them; a refusal puts the kits, main name and project kits back. */
export async function saveKits(kits: BrandKit[], mainName: string): Promise<void> {
  const before = { kits: state.kits, mainName: state.mainName, projectKits: state.projectKits };
  const known = new Set(before.kits.map((k) => k.logo));
  const newLogos = [...new Set(kits.map((k) => k.logo))].filter((l): l is string => typeof l === "string" && l !== "" && !known.has(l));
  for (const logo of newLogos) holdLogo(logo, 1);
  set({ kits, mainName });
  try {
    const view = await api.setBrandKits(kits, mainName, { kits: before.kits, mainName: before.mainName });
    for (const logo of newLogos) holdLogo(logo, -1);
    takeSettings(view, false);
  } catch (failure) {
    for (const logo of newLogos) holdLogo(logo, -1);
    set(before);
    throw failure;
  }
}

/**
 * Changes the look where each field belongs: a project's own fields to that
 * project (with no kit override), a kit's fields to the current kit when it
 * is not the main one, the rest to the clip style. Rejects with the
 * application's words once the change is taken back.
 */
export async function changeClipLook(change: Record<string, unknown>): Promise<void> {
  const { project, kit, rest } = splitChange(change);
  const sends: Promise<unknown>[] = [];
  const toStyle: Record<string, unknown> = { ...rest };

  const hash = state.project;
  if (state.override === null && hash) {
    if (Object.keys(project).length) {
      const before = state.projectStyles;
      set({ projectStyles: { ...before, [hash]: { ...(before[hash] ?? {}), ...project } } });
      sends.push(
        api.setProjectStyle(hash, project).then(
          (view) => takeSettings(view, false),
          (failure) => {
            set({ projectStyles: before });
            throw failure;
          },
        ),
      );
    }
  } else Object.assign(toStyle, project);

  const kitId = currentKitId(state);
  if (kitId && Object.keys(kit).length) {
    const kits = state.kits.map((k) => (k.id === kitId ? { ...k, ...kit } : k));
    sends.push(saveKits(kits, state.mainName));
  } else Object.assign(toStyle, kit);

  if (Object.keys(toStyle).length) sends.push(sendClipStyle(toStyle));
  const results = await Promise.allSettled(sends);
  const failed = results.find((r): r is PromiseRejectedResult => r.status === "rejected");
  if (failed) throw failed.reason;
}

// ---- a project's own shape and captions -------------------------------------------

/** The project's set-up shape (as format), captions and length over a look, when the project has answers. */
export function projectClipStyle(style: ClipStyle, fileHash: string | null): ClipStyle {
  const answers = fileHash ? projectAnswers(fileHash, null) : null;
  if (!answers) return style;
  return { ...style, format: answers.shape, captions: answers.captions, length: answers.length };
}

/**
 * Changes the look from inside a project: shape and captions go into the
 * project's set-up answers when it has them, the rest (all of it without
 * answers) through changeClipLook.
 */
export async function changeProjectClipStyle(fileHash: string | null, change: Record<string, unknown>): Promise<void> {
  const rest = { ...change };
  if (fileHash && projectAnswers(fileHash, null)) {
    const patch: { shape?: string; captions?: string } = {};
    if (typeof rest.format === "string") patch.shape = rest.format;
    if (typeof rest.captions === "string") patch.captions = rest.captions;
    delete rest.format;
    delete rest.captions;
    if (Object.keys(patch).length) patchProjectAnswers(fileHash, patch);
  }
  if (Object.keys(rest).length) await changeClipLook(rest);
}

/**
 * The look of clips made in a project: the effective look with the project's
 * own shape and captions, followed. Showing it makes the project the store's
 * current one (its kit and own fields apply).
 */
export function useProjectLook(fileHash: string | null): ClipStyle {
  useEffect(() => {
    if (fileHash) setCurrentProject(fileHash);
  }, [fileHash]);
  const look = useClipLook();
  const [version, setVersion] = useState(0);
  useEffect(() => subscribeProjectAnswers((hash) => hash === fileHash && setVersion((n) => n + 1)), [fileHash]);
  // The answers live in local storage: a change of them is told by version.
  return useMemo(() => projectClipStyle(look, fileHash), [look, fileHash, version]); // eslint-disable-line react-hooks/exhaustive-deps
}

// ---- brand kits -------------------------------------------------------------------

export type KitsSummary = {
  kits: { id: string; name: string }[];
  used: Record<string, number>;
  kitOf: (fileHash: string) => string;
};

/** The kits as listed: the main kit first ("Main" unless named), then each kit ("Untitled" unless named); with their use. */
export function kitsSummary(s: Pick<State, "kits" | "mainName" | "projectKits"> = state): KitsSummary {
  const used: Record<string, number> = {};
  for (const id of Object.values(s.projectKits)) used[id] = (used[id] ?? 0) + 1;
  return {
    kits: [{ id: "", name: s.mainName.trim() || "Main" }, ...s.kits.map((k) => ({ id: k.id, name: k.name.trim() || "Untitled" }))],
    used,
    kitOf: (fileHash) => {
      const id = s.projectKits[fileHash] ?? "";
      return s.kits.some((k) => k.id === id) ? id : "";
    },
  };
}

/** A fresh kit id: "k", the time in milliseconds and a number below 1296, both in base 36. */
export function newKitId(now = Date.now(), random = Math.random()): string {
  return `k${now.toString(36)}${Math.floor(random * 1296).toString(36)}`;
}

/** Makes a kit with the current kit's look and saves it; answers its id. */
export async function newKit(name: string): Promise<string> {
  const id = newKitId();
  const current = look;
  const kit: BrandKit = { id, name };
  for (const f of KIT_FIELDS) kit[f] = current[f];
  await saveKits([...state.kits, kit], state.mainName);
  return id;
}

export async function renameKit(id: string, name: string): Promise<void> {
  if (id === "") return saveKits(state.kits, name);
  return saveKits(
    state.kits.map((k) => (k.id === id ? { ...k, name } : k)),
    state.mainName,
  );
}

export async function deleteKit(id: string): Promise<void> {
  if (id === "") return;
  return saveKits(
    state.kits.filter((k) => k.id !== id),
    state.mainName,
  );
}

/** Gives a project a kit ("" the main kit), showing it at once. */
export async function setProjectKit(fileHash: string, kitId: string): Promise<void> {
  const before = state.projectKits;
  const next = { ...before };
  if (kitId) next[fileHash] = kitId;
  else delete next[fileHash];
  set({ projectKits: next });
  try {
    takeSettings(await api.setProjectKit(fileHash, kitId), false);
  } catch (failure) {
    set({ projectKits: before });
    throw failure;
  }
}

/** Back to an unloaded store; for tests. */
export function forgetClipLook(): void {
  loading = null;
  styleSends = 0;
  styleUnanswered = 0;
  state = initial();
  look = effectiveLook(state);
}

// ---- the music list ----------------------------------------------------------------

// One list for every music picker: read on first use, read again after an
// add or a remove; each picker hears of a new list.
let musicList: MusicTrack[] | null = null;
let musicReading: Promise<MusicTrack[]> | null = null;
const musicListeners = new Set<() => void>();

function readMusicList(): Promise<MusicTrack[]> {
  const reading = api.musicTracks().then((list) => {
    musicList = Array.isArray(list) ? list : [];
    for (const l of [...musicListeners]) l();
    return musicList;
  });
  musicReading = reading;
  reading.catch(() => {
    if (musicReading === reading) musicReading = null;
  });
  return reading;
}

/** The music list, read once. */
export function loadMusicList(): Promise<MusicTrack[]> {
  return musicReading ?? readMusicList();
}

/** Reads the music list again (after an add or a remove). */
export function reloadMusicList(): Promise<MusicTrack[]> {
  return readMusicList();
}

/** The music list as last read (null until it is), followed. */
export function useMusicList(): MusicTrack[] | null {
  if (!musicReading) void loadMusicList().catch(() => {});
  return useSyncExternalStore(
    (l) => {
      musicListeners.add(l);
      return () => musicListeners.delete(l);
    },
    () => musicList,
  );
}

/** How a clip's (or a highlight's) music plays in the styled preview over its made length; null for none. */
export function useMusicPlan(music: unknown, madeLen: number): MusicPlan | null {
  const tracks = useMusicList();
  return useMemo(() => {
    if (music === null || music === undefined) return null;
    const urlOf = (id: string) => {
      const track = tracks?.find((t) => t.id === id);
      return track ? (assetUrl(track.path) ?? null) : null;
    };
    return musicPlan(musicRecord(music), madeLen, urlOf);
  }, [music, madeLen, tracks]);
}

/** Forgets the music list; for tests. */
export function forgetMusicList(): void {
  musicList = null;
  musicReading = null;
}

// ---- the shared volume -----------------------------------------------------------

export type Volume = { volume: number; muted: boolean };

/** The stored volume: "orvy.volume" a number 0..1 (anything else 1) and "orvy.muted" "1". */
export function readVolume(storage: Pick<Storage, "getItem"> | null = globalThis.localStorage ?? null): Volume {
  try {
    const stored = storage?.getItem("orvy.volume") ?? null;
    const v = Number(stored);
    return {
      volume: stored !== null && stored.trim() !== "" && Number.isFinite(v) && v >= 0 && v <= 1 ? v : 1,
      muted: storage?.getItem("orvy.muted") === "1",
    };
  } catch {
    return { volume: 1, muted: false };
  }
}

let shared = readVolume();
const volumeListeners = new Set<() => void>();

/** The volume a player plays at: 0 when muted. */
export const effectiveVolume = (v: Volume = shared): number => (v.muted ? 0 : v.volume);

/** Sets the shared volume and stores both values; a volume of 0 mutes. */
export function setSharedVolume(change: Partial<Volume>): void {
  const next = { ...shared, ...change };
  if (change.volume !== undefined) next.muted = change.volume <= 0;
  shared = next;
  try {
    localStorage.setItem("orvy.volume", String(next.volume));
    localStorage.setItem("orvy.muted", next.muted ? "1" : "0");
  } catch {
    // Kept for this page only.
  }
  for (const l of [...volumeListeners]) l();
}

export function useSharedVolume(): Volume {
  return useSyncExternalStore(
    (l) => {
      volumeListeners.add(l);
      return () => volumeListeners.delete(l);
    },
    () => shared,
  );
}

export const readSharedVolume = (): Volume => shared;

export type { BrandKit, ClipStyle, ProjectStyle };
