// Featured targets: the people and animals the user picked in a paused frame
// so that the highlight features them, as rows of the library's `targets`.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "core/result.h"
#include "host/command.h"
#include "library/library_db.h"
#include "people/gallery.h"

namespace orvy::people {

// True when `targets` and `target_matches` exist with every column the people
// commands use. Prepares two statements and runs nothing. Never fails.
bool targets_tables_present(const library::Db& db);

// One `targets` row as the people commands read it.
struct TargetRow {
  int64_t id = 0;
  std::string member_hash;
  int64_t t_ms = 0;
  std::string box;
  std::string cls;
  std::optional<int64_t> box_id;
};

// The current targets of `file_hash` by id. Fails with the database's text,
// also for a row that cannot be read with these types.
Result<std::vector<TargetRow>> current_targets(const library::Db& db, const std::string& file_hash);

// The stored form of a box: "[x0,y0,x1,y1]", each rounded half away from
// zero to 4 decimals and written in the shortest form (0.0 keeps its ".0").
std::string box_text(const BoxCorners& box);

// Command `add_target` {fileHash, tS, boxId}: the target id.
Result<Json> add_target(host::CommandCall& call);
// Command `remove_target` {id}: null.
Result<Json> remove_target(host::CommandCall& call);
// Command `restore_target` {id}: null.
Result<Json> restore_target(host::CommandCall& call);

}  // namespace orvy::people
