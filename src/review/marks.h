// Marks: spans of a video the user declares worth keeping, stored as `labels`
// rows against one member video in its own milliseconds.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "host/command.h"
#include "library/library_db.h"
#include "library/reel_members.h"

namespace orvy::review {

// One label as a view shows it, on the clock of the asked video or reel.
struct MarkView {
  double start_s = 0;
  double end_s = 0;
  std::string kind;
  std::optional<std::string> note;
};

// The labels of the members of `members` with an id above `labels_through`
// (only kind 'positive' when `positive_only`), sorted by start; a row of no
// member is dropped. Fails with the database's text.
Result<std::vector<MarkView>> read_marks(const library::Db& db, const library::ReelMembers& members, bool positive_only,
                                         int64_t labels_through);

// [{start_s, end_s, kind, note}, …] in that key order. Never fails.
Json marks_json(const std::vector<MarkView>& marks);

// Command `add_mark`: {fileHash, sourceFile, startS, endS} → null.
Result<Json> add_mark(host::CommandCall& call);
// Command `move_mark`: {fileHash, oldStartS, oldEndS, startS, endS} → null.
Result<Json> move_mark(host::CommandCall& call);
// Command `remove_mark`: {fileHash, startS, endS} → the number of rows removed.
Result<Json> remove_mark(host::CommandCall& call);
// Command `marks`: {fileHash} → the user's marks on that clock.
Result<Json> marks(host::CommandCall& call);

}  // namespace orvy::review
