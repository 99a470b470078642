-- orvy.db with every newer column of segments and stills and the people
-- tables, but without holds (the holds table and runs.joins, rendered_joins,
-- rendered_holds) and without reels (reels, reel_members).
CREATE TABLE runs (
 id INTEGER PRIMARY KEY AUTOINCREMENT,
 file_hash TEXT NOT NULL,
 source_file TEXT NOT NULL,
 created_at TEXT NOT NULL,
 duration_s REAL,
 settings TEXT NOT NULL DEFAULT '{}',
 cut_path TEXT,
 output_dir TEXT,
 cut_signature TEXT,
 user_rating INTEGER,
 user_reasons TEXT
);
CREATE INDEX runs_by_file ON runs (file_hash, id);
CREATE TABLE segments (
 id INTEGER PRIMARY KEY AUTOINCREMENT,
 run_id INTEGER NOT NULL REFERENCES runs (id),
 file_hash TEXT NOT NULL,
 source_file TEXT NOT NULL,
 start_ms INTEGER NOT NULL,
 end_ms INTEGER NOT NULL,
 cut_start_ms INTEGER,
 cut_end_ms INTEGER,
 user_start_ms INTEGER,
 user_end_ms INTEGER,
 heuristic_score REAL,
 llm_score REAL,
 auto_selected INTEGER NOT NULL DEFAULT 0,
 shortlisted INTEGER NOT NULL DEFAULT 0,
 user_added INTEGER DEFAULT 0,
 user_kept INTEGER,
 residual_motion REAL,
 global_motion REAL,
 speech_density REAL,
 transcript TEXT,
 target_presence REAL,
 target_facing REAL,
 created_at TEXT NOT NULL
);
CREATE INDEX segments_by_run ON segments (run_id, file_hash);
CREATE INDEX segments_by_file ON segments (file_hash);
CREATE TABLE stills (
 id INTEGER PRIMARY KEY AUTOINCREMENT,
 run_id INTEGER NOT NULL REFERENCES runs (id),
 segment_id INTEGER REFERENCES segments (id),
 file_hash TEXT NOT NULL,
 frame_ms INTEGER NOT NULL,
 output_path TEXT,
 category TEXT,
 chosen INTEGER NOT NULL DEFAULT 0,
 user_kept INTEGER,
 user_added INTEGER DEFAULT 0
);
CREATE INDEX stills_by_run ON stills (run_id, frame_ms);
CREATE INDEX stills_by_segment ON stills (segment_id);
CREATE TABLE labels (
 id INTEGER PRIMARY KEY AUTOINCREMENT,
 file_hash TEXT NOT NULL,
 source_file TEXT NOT NULL,
 start_ms INTEGER NOT NULL,
 end_ms INTEGER NOT NULL,
 note TEXT,
 kind TEXT DEFAULT 'positive',
 created_at TEXT NOT NULL
);
CREATE INDEX labels_by_file ON labels (file_hash, start_ms);
CREATE TABLE proposals (
 file_hash TEXT NOT NULL,
 source_file TEXT NOT NULL,
 batch TEXT NOT NULL,
 ordinal INTEGER NOT NULL,
 start_ms INTEGER NOT NULL,
 end_ms INTEGER NOT NULL,
 score REAL,
 band TEXT,
 verdict TEXT,
 created_at TEXT NOT NULL,
 PRIMARY KEY (file_hash, batch, ordinal)
);
CREATE TABLE opened (
 file_hash TEXT PRIMARY KEY NOT NULL,
 source_file TEXT NOT NULL,
 duration_s REAL,
 first_opened_at TEXT NOT NULL,
 last_opened_at TEXT NOT NULL
);
CREATE TABLE source_ranges (
 file_hash TEXT NOT NULL UNIQUE,
 start_ms INTEGER,
 end_ms INTEGER,
 created_at TEXT NOT NULL
);
CREATE TABLE targets (
 id INTEGER PRIMARY KEY AUTOINCREMENT,
 file_hash TEXT NOT NULL,
 member_hash TEXT NOT NULL,
 t_ms INTEGER NOT NULL,
 box TEXT NOT NULL,
 class TEXT NOT NULL,
 box_id INTEGER,
 current INTEGER NOT NULL DEFAULT 1,
 created_at TEXT NOT NULL
);
CREATE INDEX targets_by_file ON targets (file_hash, current);
CREATE TABLE target_matches (
 id INTEGER PRIMARY KEY AUTOINCREMENT,
 target_id INTEGER NOT NULL REFERENCES targets (id),
 member_hash TEXT NOT NULL,
 tracklet INTEGER NOT NULL,
 box_id INTEGER,
 t_ms INTEGER NOT NULL,
 box TEXT NOT NULL,
 round INTEGER NOT NULL,
 rank INTEGER NOT NULL,
 score REAL,
 verdict TEXT NOT NULL,
 created_at TEXT NOT NULL
);
CREATE INDEX target_matches_by_target ON target_matches (target_id, round, rank);
CREATE TABLE boxes (
 file_hash TEXT NOT NULL,
 id INTEGER NOT NULL,
 t_ms INTEGER NOT NULL,
 x0 REAL NOT NULL,
 y0 REAL NOT NULL,
 x1 REAL NOT NULL,
 y1 REAL NOT NULL,
 class TEXT NOT NULL,
 score REAL,
 self INTEGER NOT NULL DEFAULT 0,
 tracklet INTEGER,
 PRIMARY KEY (file_hash, id)
);
CREATE INDEX boxes_by_frame ON boxes (file_hash, t_ms);
CREATE TABLE tracklets (
 file_hash TEXT NOT NULL,
 id INTEGER NOT NULL,
 class TEXT,
 start_ms INTEGER NOT NULL,
 end_ms INTEGER NOT NULL,
 PRIMARY KEY (file_hash, id)
);
