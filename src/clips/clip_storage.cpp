#include "clips/clip_storage.h"

#include <cerrno>

#include "core/files.h"
#include "core/process.h"
#include "core/text.h"
#include "library/clip_list_lock.h"

namespace orvy::clips {

namespace fs = std::filesystem;

namespace {

std::string open_error(std::string_view cause) {
  return fmt::format("Orvy couldn't open its list of clips. ({})", cause);
}

std::string save_error(int e) { return fmt::format("Orvy couldn't save that change. ({})", os_error_text(e)); }

}  // namespace

Result<std::optional<std::string>> read_clips_text(const fs::path& path) {
  auto text = read_file_within(path, kSmallFileLimit);
  if (!text) return fail(open_error(text.error()));
  if (*text && !is_valid_utf8(**text)) return fail(open_error("stream did not contain valid UTF-8"));
  return text;
}

Result<ClipsTree> load_clips_value(const fs::path& path) {
  auto text = read_clips_text(path);
  if (!text) return fail(text.error());
  // No list: the video's clips were never found (or were set aside).
  if (!*text) return fail("Orvy has no clips for this video yet. Find its clips first, then try again.");
  // A list this version cannot read is answered as unreadable and left alone:
  // writing it back could only drop what a later version put there.
  if (auto typed = library::parse_clips_file(**text); !typed) return fail(typed.error());
  try {
    return ClipsTree::parse(**text);
  } catch (const nlohmann::json::exception& e) {
    return fail(library::unreadable_clips_text(e.what()));
  }
}

Result<library::ClipsFile> save_clips_file(const fs::path& path, const ClipsTree& tree) {
  std::string text;
  try {
    text = tree.dump(2, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::exception& e) {
    return fail(fmt::format("Orvy couldn't save that change. ({})", e.what()));
  }
  auto list = library::parse_clips_file(text);
  if (!list) return fail(list.error());

  if (int e = library::replace_clips_text(path, text); e != 0) return fail(save_error(e));
  return list;
}


}  // namespace orvy::clips
