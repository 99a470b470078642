/*
 * Asks SQLite directly how many rows the connection's latest completed INSERT, UPDATE or DELETE
 * changed.
 */
#include <sqlite3.h>

int rows(sqlite3* db) { return sqlite3_changes(db); }
