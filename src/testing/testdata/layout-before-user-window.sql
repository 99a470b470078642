-- Cut edits with opened and reels, before the user window and before holds.
CREATE TABLE runs (id INTEGER PRIMARY KEY AUTOINCREMENT, file_hash TEXT NOT NULL, source_file TEXT NOT NULL,
  created_at TEXT NOT NULL, duration_s REAL, settings TEXT NOT NULL DEFAULT '{}', cut_path TEXT, output_dir TEXT, cut_signature TEXT);
CREATE TABLE segments (id INTEGER PRIMARY KEY AUTOINCREMENT, run_id INTEGER NOT NULL, file_hash TEXT NOT NULL,
  source_file TEXT NOT NULL, start_ms INTEGER NOT NULL, end_ms INTEGER NOT NULL, cut_start_ms INTEGER,
  cut_end_ms INTEGER, heuristic_score REAL, llm_score REAL, auto_selected INTEGER NOT NULL DEFAULT 0,
  shortlisted INTEGER NOT NULL DEFAULT 0, user_added INTEGER DEFAULT 0, user_kept INTEGER, created_at TEXT NOT NULL);
CREATE TABLE stills (id INTEGER PRIMARY KEY AUTOINCREMENT, run_id INTEGER NOT NULL, segment_id INTEGER,
  file_hash TEXT NOT NULL, frame_ms INTEGER NOT NULL, output_path TEXT, category TEXT,
  chosen INTEGER NOT NULL DEFAULT 0, user_kept INTEGER, user_added INTEGER DEFAULT 0);
CREATE TABLE labels (id INTEGER PRIMARY KEY AUTOINCREMENT, file_hash TEXT NOT NULL, source_file TEXT NOT NULL,
  start_ms INTEGER NOT NULL, end_ms INTEGER NOT NULL, note TEXT, kind TEXT DEFAULT 'positive',
  created_at TEXT NOT NULL);
CREATE TABLE proposals (file_hash TEXT NOT NULL, source_file TEXT NOT NULL, batch TEXT NOT NULL,
  ordinal INTEGER NOT NULL, start_ms INTEGER NOT NULL, end_ms INTEGER NOT NULL, score REAL, band TEXT,
  verdict TEXT, created_at TEXT NOT NULL, PRIMARY KEY (file_hash, batch, ordinal));
CREATE TABLE opened (file_hash TEXT PRIMARY KEY NOT NULL, source_file TEXT NOT NULL, duration_s REAL,
  first_opened_at TEXT NOT NULL, last_opened_at TEXT NOT NULL);
CREATE TABLE reels (file_hash TEXT PRIMARY KEY NOT NULL, name TEXT, duration_s REAL NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL);
CREATE TABLE reel_members (reel_hash TEXT NOT NULL, position INTEGER NOT NULL, file_hash TEXT NOT NULL,
  source_file TEXT NOT NULL, offset_ms INTEGER NOT NULL, duration_ms INTEGER NOT NULL,
  PRIMARY KEY (reel_hash, position));
