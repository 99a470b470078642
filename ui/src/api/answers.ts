// The records commands answer with, as the interface reads them. Converted
// answers have their keys in camelCase; plain ones arrive as the back end
// wrote them (clip lists and people data are written in camelCase already).
// A field the back end may leave out, or an older back end never sent, is
// optional, and the views read it defensively.

import type { StripGeometry } from "../lib/strips";

// ---- health and about -----------------------------------------------------

export type HealthReport = { ffmpeg: boolean; ffmpegHint?: string; ffmpegNote?: string | null; ffmpegPath?: string };

export type AboutThisOrvy = { version?: string; os?: string; arch?: string };

// ---- settings --------------------------------------------------------------

/** The settings view: what is stored, which keys are set, and where Orvy keeps things. */
export type Settings = {
  hasKey?: boolean;
  keySource?: string;
  keyHint?: string;
  hasStockKey?: boolean;
  stockKeyHint?: string;
  useApi?: boolean;
  claudeRank?: boolean;
  showRecents?: boolean;
  hwaccel?: boolean;
  makeAhead?: boolean;
  tightenClips?: boolean;
  seenVersion?: string;
  defaultOutput?: string;
  defaultLength?: string;
  defaultStills?: number;
  defaultPreset?: string;
  defaultPace?: string;
  defaultJoins?: string;
  defaultMoments?: string;
  defaultMode?: string;
  outputDir?: string;
  /** Why the stored output folder is not the one in use (empty when it is). */
  outputDirNote?: string;
  workDir?: string;
  onboarded?: boolean;
  transcribe?: boolean;
  /** The highlight's fine settings, read over their defaults. */
  advanced?: Record<string, unknown>;
  /** The clip style, read over its defaults. */
  clipStyle?: Record<string, unknown>;
  brandKits?: Record<string, unknown>[];
  brandKitName?: string;
  projectKits?: Record<string, string>;
  projectStyles?: Record<string, Record<string, unknown>>;
};

export type McpSetup = {
  server: string | null;
  claudeDesktop: boolean;
  claudeDesktopState: string;
  claudeCodeCommand: string | null;
};

// ---- the worker's runs ---------------------------------------------------------

/** How a worker run ended: "cancelled", "yielded" or the worker's last words in detail. */
export type RunOutcome = { ok: boolean; code: number | null; detail: string | null };

/**
 * Whether a worker run's detail (or a command's failure text) says the run
 * gave way rather than failed: displaced by a later run ("yielded"), or
 * refused while another run held the worker.
 */
export function workerGaveWay(detail: unknown): boolean {
  return typeof detail === "string" && (detail.trim() === "yielded" || detail.includes("already working on something"));
}

export type WatchAnswer = { folder: string | null; present: boolean };

// ---- videos and projects -----------------------------------------------------------

export type Probe = {
  fileHash: string;
  name: string;
  path: string;
  durationS: number;
  displayWidth: number;
  displayHeight: number;
  rotation: number;
  sizeBytes: number;
};

export type MediaStatus = {
  ready: boolean;
  rotation?: number;
  durationS?: number;
  proxyPath?: string | null;
  stripPath?: string | null;
  peaks?: number[];
  peaksHz?: number;
  strip?: StripGeometry | null;
};

export type LibraryEntry = {
  fileHash: string;
  name: string;
  fileName: string;
  durationS: number;
  present: boolean;
  sourceFile: string;
  lastSeen: string | null;
  madeCut: boolean;
  cutSeconds: number | null;
  stillCount: number;
  runCount: number;
  pendingVerdicts: number;
  strip: StripGeometry | null;
  stripPath: string | null;
  /** Its last highlight run was cut short by Orvy's end. */
  stoppedRun?: boolean;
};

export type Timeline = {
  runId: number | null;
  durationS: number;
  sourceFile: string;
  segments: { selected?: boolean; [k: string]: unknown }[];
  pendingVerdicts?: number;
  [k: string]: unknown;
};

export type ReelMember = { fileHash: string; sourceFile?: string; path?: string; durationS?: number; durationMs?: number };
export type Reel = { clips: ReelMember[] };

export type RenameAnswer = { name?: string; moved?: boolean; note?: string | null };

export type DeleteReport = { movedFiles?: number; movedBytes?: number; trashNote?: string | null; leftFiles?: number; copiesKept?: boolean };

/** A video's guessed kind, in the worker's words; null when it could not tell. */
export type KindGuess = { guess: string | null };

// ---- clips -----------------------------------------------------------------

export type PostRecord = { to?: string[]; when?: string | null; posted?: Record<string, string>; skip?: boolean; [k: string]: unknown };

export type Clip = {
  startS?: number;
  endS?: number;
  /** The kind of moment (story, advice, …). */
  kind?: string | null;
  title?: string | null;
  said?: string | null;
  kept?: boolean;
  /** The clip file once made. */
  saved?: { path?: string; at?: string | null; present?: boolean; notes?: { brollSkipped?: number } } | null;
  /** Stretches cut out of the clip, [start, end] in video seconds. */
  cutWords?: unknown;
  editedAt?: string | null;
  /** The poster frame; older lists name only its path. */
  poster?: { path?: string; cx?: number | null } | string | null;
  post?: PostRecord | null;
};

/** A project's clip list; asked is what the last search asked for. */
export type ClipList = { clips?: Clip[]; sources?: string[]; asked?: { kind?: string | null } };

export type ClipProject = {
  fileHash: string;
  hidden?: boolean;
  durationS?: number;
  sources?: string[];
  madeAt?: string | null;
  found?: number;
  kept?: number;
  saved?: number;
  posted?: number;
  poster?: { path?: string; cx?: number } | null;
};

/** The clips of a forgotten project, kept for the library. */
export type ArchivedClips = { fileHash: string; sources?: string[]; clips?: Clip[] };

// ---- highlights and stills -------------------------------------------------------

export type CutMade = {
  runId: number;
  fileHash: string;
  sourceFile: string;
  name: string | null;
  sourceName: string | null;
  madeAt: string | null;
  cutPath: string | null;
  cutWrittenMs: number | null;
  outputDir: string | null;
  present: boolean;
  cutSeconds: number | null;
  clips?: number;
  stillCount: number;
  posterPath: string | null;
  strip?: unknown;
  stripPath?: string | null;
  forgotten?: boolean;
};

export type Still = { id: number; timeS: number; path: string | null; kept?: boolean; added?: boolean };

/** What a run made and what it was asked for. */
export type Results = {
  runId: number;
  cutPath: string | null;
  needsRecut?: boolean;
  askedSeconds?: number | null;
  choseSeconds?: number | null;
  stillsAsked?: number | null;
  outputDir?: string | null;
  userRating?: number | null;
  userReasons?: string[] | null;
  stills?: Still[];
};

export type MusicTrack = { id: string; title: string; artist?: string; mood?: string; licence?: string; path: string; mine?: boolean };

// ---- posting and people ------------------------------------------------------------

export type Connection = { platform: string; name?: string | null; expiresAt?: number | null; renews?: boolean };

/** A featured target (converted keys; `class` stays as sent). */
export type Target = {
  id: number;
  class: string;
  tS: number;
  box: number[];
  thumb: string | null;
  ready: boolean;
  shown: number;
  matched: number;
  onScreenS: number;
  spans: [number, number][];
};

/** How far looking for people has come: state none, detecting, tracking, embedding or done. */
export type PeopleScan = { state: string; scanned: number };

/** One person or animal the scan followed through the video. */
export type GalleryTrack = {
  tracklet: number;
  memberHash: string;
  class: string;
  boxId: number;
  tS: number;
  seconds: number;
  heightPx: number;
  thumb: string | null;
  picked: number | null;
};

/** One appearance found for a featured target. */
export type TargetMatch = {
  id: number;
  round: number;
  rank: number;
  tS: number;
  startS: number;
  endS: number;
  box: number[];
  thumb: string | null;
  verdict: string;
};
