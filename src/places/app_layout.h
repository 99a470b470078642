// Where the running program lives and where the files shipped with it are.
#pragma once
#include <filesystem>
#include <memory>
#include <optional>

namespace orvy::host {
class App;
}

namespace orvy::places {

// The program's own path and its resource folder, either may be unknown.
// Our install layout keeps the shipped parts in <exe dir>/../lib/orvy (an
// installed /usr/bin/orvy-app reads /usr/lib/orvy); a build tree keeps them
// beside the program (<build>/orvy-app, <build>/pipeline/orvy), which the
// executable-folder candidates cover.
struct AppLayout {
  std::optional<std::filesystem::path> executable;  // as the system reports it (/proc/self/exe)
  std::optional<std::filesystem::path> resources;   // <exe dir>/../lib/orvy, lexically normal
  // The executable's folder, when the executable is known and has one.
  std::optional<std::filesystem::path> exe_dir() const;
};

// The layout for a given program path (resources derived as above). Never fails.
AppLayout layout_for_executable(const std::optional<std::filesystem::path>& executable);

// The layout of this process. Never fails.
AppLayout process_layout();

// The layout an application uses; tests install their own before the first use.
class AppLocation {
 public:
  virtual ~AppLocation() = default;
  virtual AppLayout layout() const = 0;
  static std::unique_ptr<AppLocation> make_default();
};

// The application's layout through its AppLocation service. Never fails.
AppLayout app_layout(host::App& app);

}  // namespace orvy::places
