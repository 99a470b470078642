// The library database orvy.db: the worker creates it from schema.sql and
// brings an older library up to date before it writes.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"
#include "store/statement.h"

namespace orvy::worker {

namespace fs = std::filesystem;

// The newest layout, the text of worker/schema.sql built into the program.
std::string_view library_schema_sql();

// An open connection to orvy.db; closes it when dropped.
using LibraryDb = Connection;

// <work>/orvy.db.
fs::path library_db_path(const fs::path& work);

// Opens <work>/orvy.db for writing: creates the folder when missing, and
// the file, whole (made elsewhere with its layout and linked in), switches
// on write-ahead logging, foreign keys and a 5 s busy timeout, and brings
// the layout up to date (upgrade_library; a file without it, left by a run
// killed before this was so, is built then). Fails with a sentence.
Result<LibraryDb> open_library_for_writing(const fs::path& work);

// Brings an open database to the newest layout in one transaction: adds every
// missing column to the tables it has (with the declaration of schema.sql),
// then creates the missing tables and indexes. Rows are kept. Fails with
// SQLite's text and changes nothing then.
Result<void> upgrade_library(sqlite3* db);

}  // namespace orvy::worker
