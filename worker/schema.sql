-- orvy.db: the library database, newest layout.
--
-- The analysis worker creates this file from this script and brings an older
-- library up to date with it: every statement is idempotent (IF NOT EXISTS),
-- and a table that lacks a column gets it added with the declaration below.
-- A column that may be missing from an older library must therefore be
-- nullable or carry a constant default.
--
-- The application never creates or alters anything here. It probes which
-- tables and columns exist and picks its SQL accordingly, and it relies on:
--   * runs.id growing with every run, and labels.id likewise: the settings'
--     forgotten thresholds (runs_through, labels_through) compare with them,
--     so ids are AUTOINCREMENT and a deleted id is never handed out again.
--     The same holds for segments (cut_signature names segment ids), holds
--     (a later hold of a moment has a higher id), targets and target_matches.
--   * opened.file_hash and source_ranges.file_hash being unique: the
--     application upserts them with ON CONFLICT(file_hash).
--   * proposals being named by (file_hash, batch, ordinal).
--
-- Units: times inside a video are integer milliseconds (start_ms, offset_ms);
-- lengths of whole videos and reels are real seconds (duration_s); time
-- stamps are text "YYYY-MM-DDTHH:MM:SS+00:00"; flags are integers 0 and 1,
-- and a nullable flag (user_kept) means "as the worker decided" when NULL.
--
-- Layout history (the application's probes tell these apart; fixtures that
-- build each older layout live in src/testing/testdata/):
--   1. base: runs, segments, stills, labels, proposals.
--   2. cut edits: segments.user_added, runs.cut_signature, stills.user_added;
--      the tables opened, reels and reel_members.
--   3. user window: segments.user_start_ms, segments.user_end_ms.
--   4. holds: the holds table and runs.joins, rendered_joins, rendered_holds;
--      ratings (runs.user_rating, user_reasons); people features (targets,
--      target_matches, boxes, tracklets, segments.target_presence and
--      target_facing); source_ranges.

PRAGMA user_version = 4;

-- One analysis of a video or a reel (file_hash is then the reel hash).
CREATE TABLE IF NOT EXISTS runs (
  id              INTEGER PRIMARY KEY AUTOINCREMENT,
  file_hash       TEXT NOT NULL,
  source_file     TEXT NOT NULL,           -- the video (a reel: its first member)
  created_at      TEXT NOT NULL,
  duration_s      REAL,                    -- length of the video or reel
  -- JSON of the run's settings; members read back: target_s, manual_times,
  -- stills_asked, pace, targets {mode, picked [{class, …}], on_screen_s,
  -- mark (the arrow over them was asked for; a recut draws it again)}.
  settings        TEXT NOT NULL DEFAULT '{}',
  cut_path        TEXT,                    -- the rendered cut; NULL when no video was made
  output_dir      TEXT,                    -- the run's project folder
  cut_signature   TEXT,                    -- ids of the moments rendered, ascending, joined by ","
  joins           TEXT,                    -- chosen join style: 'cut' or 'fade'; NULL reads 'cut'
  rendered_joins  TEXT,                    -- join style of the last render; NULL reads 'cut'
  rendered_holds  TEXT,                    -- ids of the holds used in the last render, joined by ","
  user_rating     INTEGER,                 -- 1 to 5
  user_reasons    TEXT                     -- rating reasons joined by ","
);
CREATE INDEX IF NOT EXISTS runs_by_file ON runs (file_hash, id);

-- Candidate moments of a run, in the member video's own time.
CREATE TABLE IF NOT EXISTS segments (
  id               INTEGER PRIMARY KEY AUTOINCREMENT,
  run_id           INTEGER NOT NULL REFERENCES runs (id),
  file_hash        TEXT NOT NULL,          -- the member video (also for a run on a reel)
  source_file      TEXT NOT NULL,
  start_ms         INTEGER NOT NULL,       -- the moment as found
  end_ms           INTEGER NOT NULL,
  cut_start_ms     INTEGER,                -- the span the worker cut; NULL for none
  cut_end_ms       INTEGER,
  user_start_ms    INTEGER,                -- the user's trim; NULL for none
  user_end_ms      INTEGER,
  heuristic_score  REAL,                   -- NULL for a moment the user marked
  llm_score        REAL,
  auto_selected    INTEGER NOT NULL DEFAULT 0,  -- 1: the worker put it in the cut
  shortlisted      INTEGER NOT NULL DEFAULT 0,
  user_added       INTEGER DEFAULT 0,      -- 1: added by the user
  user_kept        INTEGER,                -- NULL: as decided; 0: removed by the user
  residual_motion  REAL,
  global_motion    REAL,
  speech_density   REAL,
  transcript       TEXT,
  target_presence  REAL,                   -- 0..1: share of the moment the picked people are in
  target_facing    REAL,                   -- 0..1: how much they face the camera
  created_at       TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS segments_by_run ON segments (run_id, file_hash);
CREATE INDEX IF NOT EXISTS segments_by_file ON segments (file_hash);

-- Frames considered as stills; output_path is set for the pictures written.
CREATE TABLE IF NOT EXISTS stills (
  id           INTEGER PRIMARY KEY AUTOINCREMENT,
  run_id       INTEGER NOT NULL REFERENCES runs (id),
  segment_id   INTEGER REFERENCES segments (id),
  file_hash    TEXT NOT NULL,              -- the member video
  frame_ms     INTEGER NOT NULL,
  output_path  TEXT,
  category     TEXT,
  chosen       INTEGER NOT NULL DEFAULT 0, -- 1: picked by the worker
  user_kept    INTEGER,                    -- NULL: as decided; 0: dropped by the user
  user_added   INTEGER DEFAULT 0
);
CREATE INDEX IF NOT EXISTS stills_by_run ON stills (run_id, frame_ms);
CREATE INDEX IF NOT EXISTS stills_by_segment ON stills (segment_id);

-- The user's marks and the labels that mirror verdicts.
CREATE TABLE IF NOT EXISTS labels (
  id           INTEGER PRIMARY KEY AUTOINCREMENT,
  file_hash    TEXT NOT NULL,
  source_file  TEXT NOT NULL,
  start_ms     INTEGER NOT NULL,
  end_ms       INTEGER NOT NULL,
  note         TEXT,
  kind         TEXT DEFAULT 'positive',    -- 'positive' or 'negative'; NULL reads 'positive'
  created_at   TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS labels_by_file ON labels (file_hash, start_ms);

-- Moments the worker proposes for a verdict, numbered within batches.
CREATE TABLE IF NOT EXISTS proposals (
  file_hash    TEXT NOT NULL,              -- a member video, never a reel
  source_file  TEXT NOT NULL,
  batch        TEXT NOT NULL,
  ordinal      INTEGER NOT NULL,
  start_ms     INTEGER NOT NULL,
  end_ms       INTEGER NOT NULL,
  score        REAL,
  band         TEXT,                       -- 'high', 'mid', 'low' or another word
  verdict      TEXT,                       -- 'yes', 'no', or NULL while unanswered
  created_at   TEXT NOT NULL,
  PRIMARY KEY (file_hash, batch, ordinal)
);

-- Files the user opened (written by the application).
CREATE TABLE IF NOT EXISTS opened (
  file_hash        TEXT PRIMARY KEY NOT NULL,
  source_file      TEXT NOT NULL,
  duration_s       REAL,
  first_opened_at  TEXT NOT NULL,
  last_opened_at   TEXT NOT NULL
);

-- Cuts made over several videos laid end to end.
CREATE TABLE IF NOT EXISTS reels (
  file_hash   TEXT PRIMARY KEY NOT NULL,   -- the reel hash
  name        TEXT,
  duration_s  REAL NOT NULL DEFAULT 0,
  created_at  TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS reel_members (
  reel_hash    TEXT NOT NULL REFERENCES reels (file_hash),
  position     INTEGER NOT NULL,
  file_hash    TEXT NOT NULL,              -- the member video
  source_file  TEXT NOT NULL,
  offset_ms    INTEGER NOT NULL,           -- where the member starts in reel time
  duration_ms  INTEGER NOT NULL,
  PRIMARY KEY (reel_hash, position)
);
CREATE INDEX IF NOT EXISTS reel_members_by_file ON reel_members (file_hash);

-- Subject holds of a moment: the worker tracks a subject the user boxed.
CREATE TABLE IF NOT EXISTS holds (
  id          INTEGER PRIMARY KEY AUTOINCREMENT,
  segment_id  INTEGER NOT NULL REFERENCES segments (id),
  run_id      INTEGER NOT NULL REFERENCES runs (id),
  file_hash   TEXT NOT NULL,               -- the member video of the moment
  seeds       TEXT NOT NULL DEFAULT '[]',  -- JSON [{t_s, box: [x0, y0, x1, y1]}]
  t0_ms       INTEGER,                     -- start of the track, member time
  fps         REAL NOT NULL DEFAULT 0,     -- sampling rate of the track
  track       TEXT,                        -- JSON
  framing     TEXT,                        -- JSON
  status      TEXT NOT NULL DEFAULT 'tracking',  -- 'tracking', 'ready' or 'failed'
  quality     TEXT,                        -- 'held', 'partly', …
  detail      TEXT,                        -- words on a failure, such as 'interrupted'
  current     INTEGER NOT NULL DEFAULT 0   -- 1: switched on for its moment
);
CREATE INDEX IF NOT EXISTS holds_by_segment ON holds (segment_id, id);
CREATE INDEX IF NOT EXISTS holds_by_run ON holds (run_id);

-- A fence per video or reel: the part of the source the user wants used.
CREATE TABLE IF NOT EXISTS source_ranges (
  file_hash   TEXT NOT NULL UNIQUE,
  start_ms    INTEGER,
  end_ms      INTEGER,
  created_at  TEXT NOT NULL
);

-- People and animals the user picked to feature (written by the application).
CREATE TABLE IF NOT EXISTS targets (
  id           INTEGER PRIMARY KEY AUTOINCREMENT,
  file_hash    TEXT NOT NULL,              -- the video or reel picked in
  member_hash  TEXT NOT NULL,              -- the member video whose frame holds the box
  t_ms         INTEGER NOT NULL,           -- member time of the frame
  box          TEXT NOT NULL,              -- JSON [x0, y0, x1, y1], fractions of the frame
  class        TEXT NOT NULL,              -- 'person' or 'dog'
  box_id       INTEGER,                    -- the box in the member's people cache
  current      INTEGER NOT NULL DEFAULT 1,
  created_at   TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS targets_by_file ON targets (file_hash, current);

-- Other appearances of a target, found by the worker and judged by the user.
CREATE TABLE IF NOT EXISTS target_matches (
  id           INTEGER PRIMARY KEY AUTOINCREMENT,
  target_id    INTEGER NOT NULL REFERENCES targets (id),
  member_hash  TEXT NOT NULL,
  tracklet     INTEGER NOT NULL,           -- tracklet id in the member's people cache
  box_id       INTEGER,
  t_ms         INTEGER NOT NULL,
  box          TEXT NOT NULL,              -- JSON [x0, y0, x1, y1]
  round        INTEGER NOT NULL,
  rank         INTEGER NOT NULL,
  score        REAL,
  verdict      TEXT NOT NULL,              -- 'yes' or 'no': the worker's first answer, then the user's
  created_at   TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS target_matches_by_target ON target_matches (target_id, round, rank);

-- Library-wide record of the detections that targets and matches point at
-- (box_id, tracklet), keyed by member video: the per-video people caches
-- under cache/people/ hold the same rows with their pictures.
CREATE TABLE IF NOT EXISTS boxes (
  file_hash  TEXT NOT NULL,
  id         INTEGER NOT NULL,
  t_ms       INTEGER NOT NULL,
  x0         REAL NOT NULL,
  y0         REAL NOT NULL,
  x1         REAL NOT NULL,
  y1         REAL NOT NULL,
  class      TEXT NOT NULL,
  score      REAL,
  self       INTEGER NOT NULL DEFAULT 0,   -- 1: the person carrying the camera
  tracklet   INTEGER,
  PRIMARY KEY (file_hash, id)
);
CREATE INDEX IF NOT EXISTS boxes_by_frame ON boxes (file_hash, t_ms);

CREATE TABLE IF NOT EXISTS tracklets (
  file_hash  TEXT NOT NULL,
  id         INTEGER NOT NULL,
  class      TEXT,
  start_ms   INTEGER NOT NULL,
  end_ms     INTEGER NOT NULL,
  PRIMARY KEY (file_hash, id)
);
