// One method per application command. Each method builds the named argument
// record (camelCase keys), picks how the answer comes back (as sent, or with
// its snake_case keys turned to camelCase) and names the answer's type. A
// command whose answer no view reads answers unknown.

import type {
  AboutThisOrvy,
  ArchivedClips,
  ClipList,
  ClipProject,
  Connection,
  CutMade,
  DeleteReport,
  GalleryTrack,
  HealthReport,
  KindGuess,
  LibraryEntry,
  McpSetup,
  MediaStatus,
  MusicTrack,
  PeopleScan,
  Probe,
  Reel,
  RenameAnswer,
  Results,
  RunOutcome,
  Settings,
  Target,
  TargetMatch,
  Timeline,
  WatchAnswer,
} from "./answers";
import { convertedCall, plainCall, snakeTopKeys, type Args } from "./call";

export type GrowingPiece = {
  /** The proxy file's length so far, in bytes. */
  length: number;
  /** The bytes read from the asked offset. */
  bytes: Uint8Array;
};

/** Reads a growing-preview answer: an unsigned 64-bit little-endian length, then the bytes. */
export function readGrowingPiece(answer: unknown): GrowingPiece {
  const raw =
    answer instanceof Uint8Array ? answer : answer instanceof ArrayBuffer ? new Uint8Array(answer) : null;
  if (!raw || raw.byteLength < 8) throw "Orvy got a preview piece it couldn't read.";
  const length = new DataView(raw.buffer, raw.byteOffset, 8).getBigUint64(0, true);
  return { length: Number(length), bytes: raw.subarray(8) };
}

const plain = <T = unknown>(command: string, args: Args = {}) => plainCall<T>(command, args);
const converted = <T = unknown>(command: string, args: Args = {}) => convertedCall<T>(command, args);
const orNull = <T>(value: T | null | undefined): T | null => (value === undefined ? null : value);

export const api = {
  health: () => converted<HealthReport>("health"),
  settings: () => converted<Settings>("settings"),
  setApiKey: (key: string) => converted<Settings>("set_api_key", { key }),
  setStockKey: (key: string) => converted<Settings>("set_stock_key", { key }),
  setPreferences: (preferences: Args) => converted<Settings>("set_preferences", { ...preferences }),

  watchState: () => plain<WatchAnswer>("watch_state"),
  setWatchFolder: (folder?: string | null) => converted<WatchAnswer>("set_watch_folder", { folder: orNull(folder) }),
  watchFolderRefusal: (folder: string) => plain<string | null>("watch_folder_refusal", { folder }),
  watchScan: () => plain<string[]>("watch_scan"),
  watchDone: (path: string) => plain("watch_done", { path }),

  setAdvanced: (advanced: Args) => converted<Settings>("set_advanced", { advanced: snakeTopKeys(advanced) }),
  /** With `was` (the style as this page read it), only what differs from it is stored over the stored style. */
  setClipStyle: (style: Args, was?: Args) =>
    converted<Settings>("set_clip_style", { style: snakeTopKeys(style), ...(was ? { was: snakeTopKeys(was) } : {}) }),

  restoreRecents: (fileHashes: string[], setUp = false) => converted("restore_recents", { fileHashes, setUp }),
  deleteProject: (fileHash: string, trashMade: boolean) => converted<DeleteReport>("delete_project", { fileHash, trashMade }),
  renameProject: (fileHash: string, name: string) => converted<RenameAnswer>("rename_project", { fileHash, name }),

  media: (fileHash: string) => converted<MediaStatus>("media", { fileHash }),
  growingPreview: async (fileHash: string, offset: number, max: number): Promise<GrowingPiece> => {
    const answer = await plainCall<unknown>("growing_preview", { fileHash, offset, max });
    return readGrowingPiece(answer);
  },

  results: (fileHash: string, runId?: number | null) => converted<Results>("results", { fileHash, runId: orNull(runId) }),
  removeFromCut: (id: number) => plain("remove_from_cut", { id }),
  restoreToCut: (id: number) => plain("restore_to_cut", { id }),
  replaceInCut: (id: number) => plain("replace_in_cut", { id }),
  trimInCut: (id: number, startS: number, endS: number) => plain("trim_in_cut", { id, startS, endS }),
  addToCut: (runId: number, startS: number, endS: number) => plain("add_to_cut", { runId, startS, endS }),
  unmarkInCut: (id: number) => plain("unmark_in_cut", { id }),
  removeStill: (id: number) => plain("remove_still", { id }),
  restoreStill: (id: number) => plain("restore_still", { id }),
  restill: (stillId: number) => plain("restill", { stillId }),
  recut: (runId: number, look?: Args | null, kit?: string | null) =>
    plain("recut", { runId, look: orNull(look), kit: orNull(kit) }),

  findClips: (paths: string[], ask?: Args | null) => plain<RunOutcome>("find_clips", { paths, ask: orNull(ask) }),
  guessKind: (paths: string[]) => plain<KindGuess>("guess_kind", { paths }),
  premakeClips: (
    paths: string[],
    ranks: number[],
    format?: string | null,
    captions?: string | null,
    kit?: string | null,
    fileHash?: string | null,
  ) =>
    plain("premake_clips", {
      paths,
      ranks,
      format: orNull(format),
      captions: orNull(captions),
      kit: orNull(kit),
      fileHash: orNull(fileHash),
    }),

  setProjectStyle: (fileHash: string, style: Args, clear = false) =>
    converted<Settings>("set_project_style", { fileHash, style, clear }),
  /** With `was` (the kits and main name as this page read them), only what differs from it is stored over what is stored. */
  setBrandKits: (kits: Args[], mainName: string, was?: { kits: Args[]; mainName: string }) =>
    converted<Settings>("set_brand_kits", {
      kits: kits.map(snakeTopKeys),
      mainName,
      ...(was ? { was: { kits: was.kits.map(snakeTopKeys), mainName: was.mainName } } : {}),
    }),
  setProjectKit: (fileHash: string, kit: string) => converted<Settings>("set_project_kit", { fileHash, kit }),

  suggestHooks: (fileHash: string, paths: string[], startS: number, endS: number) =>
    plain("suggest_hooks", { fileHash, paths, startS, endS }),
  suggestBroll: (fileHash: string, paths: string[], startS: number, endS: number) =>
    plain("suggest_broll", { fileHash, paths, startS, endS }),
  brollLooks: (fileHash: string, shots: Args[], shape: string) => plain("broll_looks", { fileHash, shots, shape }),
  saveClips: (
    paths: string[],
    ranks: number[],
    format?: string | null,
    captions?: string | null,
    fileHash?: string | null,
    kit?: string | null,
  ) =>
    plain<RunOutcome>("save_clips", {
      paths,
      ranks,
      format: orNull(format),
      captions: orNull(captions),
      fileHash: orNull(fileHash),
      kit: orNull(kit),
    }),
  clips: (fileHash: string) => plain<ClipList | null>("clips", { fileHash }),
  editClip: (fileHash: string, startS: number, endS: number, edit: Args) =>
    plain("edit_clip", { fileHash, startS, endS, edit }),

  musicTracks: () => plain<MusicTrack[]>("music_tracks"),
  addMusic: (path: string) => plain("add_music", { path }),
  removeMusic: (id: string) => plain("remove_music", { id }),

  mcpSetup: () => plain<McpSetup>("mcp_setup"),
  connectClaudeDesktop: () => plain("connect_claude_desktop"),
  clipProjects: () => plain<ClipProject[]>("clip_projects"),
  archivedClips: () => plain<ArchivedClips[]>("archived_clips"),
  clipPreviews: (paths: string[]) => plain("clip_previews", { paths }),
  fetchLink: (url: string, update = false) => plain<RunOutcome>("fetch_link", { url, update }),
  renameCut: (fileHash: string, name: string, runId?: number | null) =>
    plain("rename_cut", { fileHash, name, runId: orNull(runId) }),
  probeVideo: (path: string) => converted<Probe>("probe_video", { path }),

  library: () => converted<LibraryEntry[]>("library"),
  cuts: () => converted<CutMade[]>("cuts_made"),
  noteOpened: (fileHash: string, sourceFile: string, durationS: number) =>
    plain("note_opened", { fileHash, sourceFile, durationS }),
  timeline: (fileHash: string) => converted<Timeline>("timeline", { fileHash }),
  reel: (fileHash: string) => converted<Reel>("reel", { fileHash }),
  reelIdentity: (hashes: string[]) => plain<string>("reel_identity", { hashes }),

  runPipeline: (run: Args, kit?: string | null) => plain<RunOutcome>("run_pipeline", { ...run, kit: orNull(kit) }),
  prepareMedia: (paths: string[], force = false) => plain<RunOutcome>("prepare_media", { paths, force }),
  /** Only the first frames of a video, for its thumbnail. */
  prepareFrames: (paths: string[]) => plain<RunOutcome>("prepare_media", { paths, force: false, framesOnly: true }),
  rateRun: (runId: number, rating: number, reasons: unknown) => plain("rate_run", { runId, rating, reasons }),
  cancelRun: () => plain("cancel_run"),

  reveal: (path: string) => plain("reveal", { path }),
  revealNearest: (path: string) => plain("reveal", { path, nearest: true }),

  openUploadPage: (platform: string, text?: string | null) =>
    plain("open_upload_page", { platform, text: orNull(text) }),
  socialConnections: () => plain<Connection[]>("social_connections"),
  openPlatforms: () => plain<string[]>("open_platforms"),
  connectPlatform: (platform: string) => plain("connect_platform", { platform }),
  cancelConnect: () => plain("cancel_connect"),
  openStockKeyPage: () => plain("open_known_page", { which: "stock-key" }),
  openYouTubeTerms: () => plain("open_known_page", { which: "youtube-terms" }),
  openGoogleAccess: () => plain("open_known_page", { which: "google-access" }),
  openChangelog: () => plain("open_known_page", { which: "changelog" }),
  aboutThisOrvy: () => plain<AboutThisOrvy>("about_this_orvy"),
  reportProblem: (report: {
    kind: string;
    message: string;
    email: string;
    place: string;
    ai: string;
    errors: string[];
  }) => plain("report_problem", { ...report }),
  disconnectPlatform: (platform: string) => plain("disconnect_platform", { platform }),

  postToLinkedIn: (path: string, text: string, title: string) => plain("post_to_linkedin", { path, text, title }),
  postToTikTok: (path: string) => plain("post_to_tiktok", { path }),
  postToInstagram: (path: string, caption: string, coverMs?: number | null) =>
    plain("post_to_instagram", { path, caption, coverMs: orNull(coverMs) }),
  postToYouTube: (path: string, title: string, description: string, fallbackTitle: string, isPrivate = false) =>
    plain("post_to_youtube", { path, title, description, fallbackTitle, private: isPrivate }),
  postToFacebook: (path: string, description: string) => plain("post_to_facebook", { path, description }),
  deletePost: (url: string) => plain("delete_post", { url }),
  openPost: (url: string) => plain("open_post", { url }),

  cacheSize: () => plain<number>("cache_size"),
  clearCache: () => plain<number>("clear_cache"),

  detectPeople: (paths: string[], fromS: number) => plain<RunOutcome>("detect_people", { paths, fromS }),
  findMatches: (targetId: number, count: number) => plain<RunOutcome>("find_matches", { targetId, count }),
  peopleScan: (fileHash: string) => converted<PeopleScan>("people_scan", { fileHash }),
  targets: (fileHash: string) => converted<Target[]>("targets", { fileHash }),
  peopleGallery: (fileHash: string, limit: number) => converted<GalleryTrack[]>("people_gallery", { fileHash, limit }),
  addTarget: (fileHash: string, tS: number, boxId: number) => plain<number>("add_target", { fileHash, tS, boxId }),
  removeTarget: (id: number) => plain("remove_target", { id }),
  targetMatches: (targetId: number) => converted<TargetMatch[]>("target_matches", { targetId }),
  setMatchVerdict: (matchId: number, verdict: string) => plain("set_match_verdict", { matchId, verdict }),

  // Part of the command surface, though no view calls them yet.
  hideRecents: (fileHashes: string[]) => plain("hide_recents", { fileHashes }),
  proposals: (fileHash: string) => plain("proposals", { fileHash }),
  pendingProposals: () => plain("pending_proposals"),
  judgeSets: () => plain("judge_sets"),
  proposeMoments: (paths: string[], count: number) => plain("propose_moments", { paths, count }),
  agreement: () => plain("agreement"),
  setVerdict: (fileHash: string, batch: number, ordinal: number, verdict: string, startS: number, endS: number) =>
    plain("set_verdict", { fileHash, batch, ordinal, verdict, startS, endS }),
  clearVerdict: (fileHash: string, batch: number, ordinal: number) =>
    plain("clear_verdict", { fileHash, batch, ordinal }),
  undoAdd: (id: number) => plain("undo_add", { id }),
  untrim: (id: number) => plain("untrim", { id }),
  undoFinish: (runId: number) => plain("undo_finish", { runId }),
  setJoins: (runId: number, style: "cut" | "fade") => plain("set_joins", { runId, style }),
  unhold: (segmentId: number) => plain("unhold", { segmentId }),
  holdClip: (segmentId: number, seeds: { tS: number; box: [number, number, number, number] }[]) =>
    plain("hold_clip", { segmentId, seeds }),
  holdTrack: (segmentId: number) => plain("hold_track", { segmentId }),
  addClip: (fileHash: string, startS: number, endS: number) => plain("add_clip", { fileHash, startS, endS }),
  removeClip: (fileHash: string, startS: number, endS: number) => plain("remove_clip", { fileHash, startS, endS }),
  peopleAt: (fileHash: string, tS: number) => plain("people_at", { fileHash, tS }),
  shareFeedback: () => plain("share_feedback"),
};

export type Api = typeof api;
