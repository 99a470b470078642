// Where the worker keeps and writes things: the work folder, the output
// folder and the per-video media folder. The rules match the application's,
// so both sides always name the same folders.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace orvy::worker {

namespace fs = std::filesystem;

// The work folder: ORVY_WORK_DIR when it is set and absolute; only when that
// variable is unset, the trimmed text of ~/.orvy/work-dir when it is absolute;
// else ~/.orvy. Never fails.
fs::path resolve_work_dir();

// The output folder: ORVY_OUTPUT_DIR when its trimmed text is not empty; else
// the settings' output_dir when not blank and it passes the output folder
// rule (core/output_folder_rule.h); else ~/Videos/Orvy when that is a
// folder, otherwise ~/Movies/Orvy; with no home folder <work>/out. Never fails.
fs::path resolve_output_dir();

// Where a project named `name` keeps its results in `output`: <output>/<name>,
// else "<name> (2)", "<name> (3)", …, the first at which nothing is yet or a
// folder holds nothing but the folders Orvy makes there ("Highlight cut",
// "Clips", "Stills", none of them a link). A folder of that name holding
// anything else (the user's own, say) is never taken over. Never fails.
fs::path project_folder_in(const fs::path& output, const std::string& name);

// <work>/media/<file_hash>. REQUIRES: `file_hash` is a fingerprint text.
fs::path media_folder_for(const fs::path& work, std::string_view file_hash);

}  // namespace orvy::worker
