#include "clips/clip_storage.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/process.h"
#include "core/text.h"

namespace orvy::clips {

namespace fs = std::filesystem;

namespace {

std::string open_error(std::string_view cause) {
  return fmt::format("Orvy couldn't open its list of clips. ({})", cause);
}

std::string save_error(int e) { return fmt::format("Orvy couldn't save that change. ({})", os_error_text(e)); }

// Writes all of `text` to `fd`; the errno of the first failure, or 0.
int write_all(int fd, std::string_view text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<size_t>(n);
  }
  return 0;
}

// Makes a finished rename last across a power cut; a folder that cannot be
// synced leaves the rename done all the same.
void sync_folder(const fs::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

fs::path clips_temp_path(const fs::path& path) {
  fs::path temp = path;
  temp.replace_extension(fmt::format("json.editing-{}", ::getpid()));
  return temp;
}

Result<std::optional<std::string>> read_clips_text(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    int e = errno;
    if (e == ENOENT) return std::optional<std::string>();
    return fail(open_error(os_error_text(e)));
  }
  std::string text;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return fail(open_error(os_error_text(e)));
    }
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  if (!is_valid_utf8(text)) return fail(open_error("stream did not contain valid UTF-8"));
  return std::optional<std::string>(std::move(text));
}

Result<ClipsTree> load_clips_value(const fs::path& path) {
  auto text = read_clips_text(path);
  if (!text) return fail(text.error());
  if (!*text) return fail(open_error(os_error_text(ENOENT)));
  // A list this version cannot read is answered as unreadable and left alone:
  // writing it back could only drop what a later version put there.
  if (auto typed = parse_clips_file(**text); !typed) return fail(typed.error());
  try {
    return ClipsTree::parse(**text);
  } catch (const nlohmann::json::exception& e) {
    return fail(unreadable_clips_text(e.what()));
  }
}

Result<ClipsFile> save_clips_file(const fs::path& path, const ClipsTree& tree) {
  std::string text;
  try {
    text = tree.dump(2, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::exception& e) {
    return fail(fmt::format("Orvy couldn't save that change. ({})", e.what()));
  }
  auto list = parse_clips_file(text);
  if (!list) return fail(list.error());

  if (int e = replace_clips_text(path, text); e != 0) return fail(save_error(e));
  return list;
}

int replace_clips_text(const fs::path& path, std::string_view text) {
  const fs::path temp = clips_temp_path(path);
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return errno;
  int e = write_all(fd, text);
  if (e == 0 && ::fsync(fd) != 0) e = errno;
  if (::close(fd) != 0 && e == 0) e = errno;
  if (e == 0 && ::rename(temp.c_str(), path.c_str()) != 0) e = errno;
  if (e != 0) {
    ::unlink(temp.c_str());
    return e;
  }
  sync_folder(path.parent_path());
  return 0;
}

}  // namespace orvy::clips
