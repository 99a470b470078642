/*
 * Hands the path to GIO and turns its GError into a failed Result.
 */
#include "host/trash.h"

#include <gio/gio.h>

namespace orvy::host {

Result<void> move_to_trash(const std::filesystem::path& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  GError* error = nullptr;
  const bool moved = g_file_trash(file, nullptr, &error);
  g_object_unref(file);
  if (moved) return {};
  // Copied into a string because g_clear_error frees the message.
  std::string text = error && error->message ? error->message : "the Trash could not be reached";
  g_clear_error(&error);
  return fail(text);
}

}  // namespace orvy::host
