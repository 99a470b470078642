// The application context: the product's identity, its one window and the
// interface's files, fixed when the program is built.
#pragma once
#include <optional>
#include <span>
#include <string>

#include "host/app.h"
#include "host/file_table.h"
#include "host/window.h"

namespace orvy::shell {

struct AppContext {
  host::Identity identity;
  host::WindowConfig main_window;
  std::span<const host::EmbeddedFile> files;
  // The updater's endpoint and key: none, as no updater is configured in
  // this build (its check then answers that the updater is not found).
  std::optional<std::string> updater_endpoint;
};

// Never fails.
AppContext build_app_context();

}  // namespace orvy::shell
