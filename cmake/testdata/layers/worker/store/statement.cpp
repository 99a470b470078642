/*
 * Reads SQLite's per-connection change count, which a SELECT leaves as it was and which omits rows
 * changed by triggers.
 */
#include <sqlite3.h>

int changed(sqlite3* db) { return sqlite3_changes(db); }
