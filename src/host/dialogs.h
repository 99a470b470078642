// Native dialogs: file and folder pickers, messages and confirmations.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace orvy::host {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};

struct OpenDialog {
  bool multiple = false;
  bool directory = false;
  std::string title;
  std::optional<std::string> default_path;
  std::vector<FileFilter> filters;
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // The chosen path (or list of paths when `multiple`), or null when cancelled.
  virtual Result<Json> open(const OpenDialog& request) = 0;
  virtual Result<void> message(const std::string& title, const std::string& text, const std::string& kind) = 0;
  // True for Ok.
  virtual Result<bool> confirm(const std::string& title, const std::string& text) = 0;
  // No display: every dialog fails with a plain sentence.
  static std::unique_ptr<Dialogs> make_default();
};

// For automated tests only: answers dialogs from a JSON array of answers in a
// file (one answer used per dialog, in order). Chosen by the explicit switch
// --test-dialog-answers=FILE and nothing else.
std::unique_ptr<Dialogs> make_scripted_dialogs(const std::string& answers_file);

}  // namespace orvy::host
