// The watch folder: new footage that arrives in one folder the user named is
// reported to the interface, which decides to make a highlight of it. The
// folder and every video already seen are kept in <work>/watch.json.
#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "host/command.h"

namespace orvy::library {

struct Watch {
  std::string folder;  // as the user gave it, trimmed; empty when none is set
  std::map<std::string, std::pair<uint64_t, uint64_t>> seen;  // path text -> {size, mtime seconds}
};

// <work>/watch.json; a missing, unreadable or malformed file reads as the
// empty record. Never fails.
Watch read_watch();
// Rewrites <work>/watch.json whole through a temporary file of its own and a
// rename. Fails with the system's text of the failing step.
Result<void> write_watch(const Watch& watch);

struct FoundVideo {
  std::filesystem::path path;
  uint64_t size = 0;
  uint64_t mtime = 0;
};
// The video files in `folder` and up to four levels of subfolders; names that
// start with "." and symbolic links are skipped. Order follows the walk.
std::vector<FoundVideo> list_videos(const std::filesystem::path& folder);

// "Orvy can't find that folder." / "Pick a folder apart from …", or nothing
// when `folder` is an acceptable watch folder beside `output_dir`.
std::optional<std::string> refusal_for_folder(const std::string& folder, const std::filesystem::path& output_dir);

// Commands. They wait on the file system: the command table runs them on the blocking pool.
Result<Json> watch_state(host::CommandCall& call);
Result<Json> set_watch_folder(host::CommandCall& call);
Result<Json> watch_folder_refusal(host::CommandCall& call);
Result<Json> watch_scan(host::CommandCall& call);
Result<Json> watch_done(host::CommandCall& call);

}  // namespace orvy::library
