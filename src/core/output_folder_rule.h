// Which folders may hold Orvy's videos: the rule a folder chosen as the
// output folder must pass, and a stored one before it is used. The output
// folder is granted to the web view as a whole tree and written into by the
// worker, so neither a whole drive nor the home folder, its hidden folders
// or the system's may be one.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvy {

// What the rule compares a folder with: the home folder and the work
// folder, with their canonical forms, looked up when it is made.
struct OutputFolderGround {
  std::string home;
  std::filesystem::path home_text;
  std::optional<std::filesystem::path> canonical_home;
  std::filesystem::path work;
  std::optional<std::filesystem::path> canonical_work;

  // The ground for the home folder `home` (the text of HOME; empty for none)
  // and the work folder `work`. Never fails.
  static OutputFolderGround of(const std::string& home, const std::filesystem::path& work);
};

// False for the root, a folder directly under it, a relative or empty path,
// the home folder, a hidden folder of the home (or anything below one), a
// system folder outside the home (/etc, /usr, /var, /proc, /sys, /dev, /boot,
// /run except /run/media, /root, /bin, /sbin, /lib…) and any folder that
// contains the home folder or the work folder. Both the path with ".."
// settled and its real form (links followed as far as it exists) must pass.
// Never fails.
bool output_folder_allowed(std::string_view path, const OutputFolderGround& ground);

// output_folder_allowed(path, ground), given the path's real form (links
// followed as far as it exists, the rest as written) and whether it exists.
// REQUIRES: `path` is "/" or absolute with no empty, "." or ".." part.
// Never fails.
bool output_folder_allows(const OutputFolderGround& ground, std::string_view path, const std::filesystem::path& real,
                          bool exists);

}  // namespace orvy
