// Source-range fences: the stretch of one source video's footage the user
// fenced off, kept in the library's source_ranges table.
#pragma once
#include <string_view>

#include "core/result.h"
#include "host/command.h"
#include "library/library_db.h"

namespace orvy::clips {

// `set_source_range {fileHash, startS?, endS?}`: sets or replaces the fence of
// the file (a side not given is open), or with neither side clears it;
// answers null. Synchronous.
Result<Json> set_source_range(host::CommandCall& call);

// Removes the file's fence; no fence is no error. Fails with the database's text.
Result<void> clear_source_range(const library::Db& db, std::string_view file_hash);

}  // namespace orvy::clips
