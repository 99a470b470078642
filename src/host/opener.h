// Handing things to the desktop to show: web pages, files and folders.
#pragma once
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace orvy::host {

class App;

class Opener {
 public:
  virtual ~Opener() = default;
  // Opens a web address, file or folder with the desktop's default program,
  // waiting a moment for the opener's answer. Fails with the system's text
  // when it cannot be started, and when the opener answered that it could not
  // open the target.
  virtual Result<void> open(const std::string& target) = 0;
  // Shows a file selected in the file manager; when the file manager cannot be
  // asked, opens the folder that holds it. Fails like `open`.
  virtual Result<void> show_in_folder(const std::filesystem::path& file) = 0;

  // `xdg-open` started with an argument vector (never through a shell) and the
  // application's standard streams; files are shown through the session bus's
  // org.freedesktop.FileManager1.ShowItems.
  static std::unique_ptr<Opener> make_default();
};

// Remembers every request instead of carrying it out (tests).
class RecordingOpener final : public Opener {
 public:
  struct Request {
    enum class Kind { Open, ShowInFolder };
    Kind kind;
    std::string target;
  };
  Result<void> open(const std::string& target) override;
  Result<void> show_in_folder(const std::filesystem::path& file) override;
  std::vector<Request> requests() const;
  // Makes every later request fail with `error` (nothing: succeed again).
  void fail_with(std::optional<std::string> error);

 private:
  mutable std::mutex mutex_;
  std::vector<Request> requests_;
  std::optional<std::string> error_;
};

// Opens `target` (a web address or a path) with the application's opener.
// Fails with the system's text when the opener cannot be started.
Result<void> open_with_system(App& app, const std::string& target);

// What the page shows when a web page could not be opened: why, and the
// address, last, for the user to copy into a browser by hand.
std::string browser_failure(std::string_view reason, std::string_view address);

}  // namespace orvy::host
