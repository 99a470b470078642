// Letting made files named in orvy.db into the web view. The database is a
// file anything on the computer may write, so a path read from it is let in
// only when it is a video or picture inside a folder Orvy makes files in.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "library/real_paths.h"

namespace orvy::host {
class App;
}
namespace orvy::settings {
class OutputFolderRule;
}

namespace orvy::library {

// Where made files may lie: the output folder and the work folder, and for
// one run the folder it recorded (only where an output folder may be, so a
// row naming the home folder or the root lets nothing in), each by its real
// path.
class MadeFileFolders {
 public:
  // The output and work folders as they are now. Never fails.
  MadeFileFolders();

  // These folders and the output folder a run recorded, if any. Never fails.
  MadeFileFolders for_run(const std::optional<std::string>& run_output_dir) const;

  // Whether `path` is a video or picture inside one of the folders, by its
  // real path. Never fails.
  bool holds(const std::filesystem::path& path) const;

  // Grants `path` to the web view when holds() it. Never fails.
  void grant(host::App& app, const std::filesystem::path& path) const;

  // for_run and holds for a listing of many runs, with nothing copied per
  // run: run_folder is the folder for_run would add (its real form), looked
  // up in `paths` (each folder once) and checked by `rule`; holds answers
  // for these folders and that one, `on_disk` being what `paths` found of
  // `path`. Never fail.
  std::optional<std::string> run_folder(const std::optional<std::string>& run_output_dir, RealPaths& paths,
                                        const settings::OutputFolderRule& rule) const;
  bool holds(const std::string& path, const PathOnDisk& on_disk, const std::optional<std::string>& run_folder) const;

 private:
  std::vector<std::filesystem::path> folders_;
};

}  // namespace orvy::library
