// The library view's project list: one entry per video or reel that any run,
// label, proposal, reel or opened-file record names, newest activity first.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "host/command.h"
#include "library/library_db.h"
#include "media/strip.h"

namespace orvy::library {

struct LibraryEntry {
  std::string file_hash;    // a video's file hash or a reel hash
  std::string source_file;  // the greatest source_file text among the project's rows
  std::string name;         // the name the user gave the project, else file_name
  std::string file_name;    // the reel's name, else the source file's name
  bool present = false;     // the source file (every member of a reel) is on disk
  double duration_s = 0;
  int64_t run_count = 0;      // runs not forgotten
  int64_t segment_count = 0;  // of the newest run not forgotten
  int64_t clip_count = 0;     // its moments the worker put in the cut
  bool made_cut = false;      // that run rendered a video
  double cut_seconds = 0;     // kept moments of the newest such run that made a cut
  int64_t still_count = 0;    // pictures the newest run wrote that the user has not dropped
  int64_t label_count = 0;    // the user's marks, forgotten or not
  int64_t pending_verdicts = 0;
  int64_t verdicts_yes = 0;
  int64_t verdicts_no = 0;
  std::optional<std::string> last_seen;
  int64_t clips = 0;  // reel members; 0 for a plain video
  std::optional<media::MediaStrip> strip;
  bool stopped_run = false;  // its last highlight run was cut short by Orvy's end
};

// Every project not hidden from recents, with the user's project names
// applied. No library yet: an empty list. Fails with "cannot open {}: {}" or
// the database's text.
Result<std::vector<LibraryEntry>> list_library();

// The one query list_library runs on `db` (its form chosen by probing the
// layout); it takes the parameter :forgotten. Never fails.
std::string library_listing_sql(const Db& db);

// Appends the entry as the interface reads it, as compact JSON text (keys in
// the order of LibraryEntry, strip_path after strip; the text
// append_json_text would write of the same value).
void append_library_entry_text(std::string& out, const LibraryEntry& entry);

// Command `library`: the list as a JSON array (written as text), or an error text.
Result<host::JsonText> library(host::CommandCall& call);

}  // namespace orvy::library
