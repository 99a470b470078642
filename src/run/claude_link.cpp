/*
 * Builds the entry that tells Claude how to start the worker, then merges it into the desktop
 * configuration or renders it as a shell line. Both commands build the entry afresh from the
 * current folders, and the link counts as connected only while the stored entry equals that fresh
 * one. Connecting finishes its checks before it writes: worker, config path, folder, readable
 * JSON. Then come the one-time copy of the original, the new text in a side file, and the rename
 * over the old file.
 */
#include "run/claude_link.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "core/files.h"
#include "core/paths.h"
#include "core/process.h"
#include "core/strict_json.h"
#include "core/text.h"
#include "places/work_dir.h"
#include "run/discovery.h"
#include "settings/output_dir.h"

namespace orvy::run {

namespace fs = std::filesystem;

namespace {

// The whole file (a regular file of bounded size); nothing when there is none.
Result<std::optional<std::string>> read_bytes(const fs::path& path) { return read_file_within(path, kSmallFileLimit); }

// Writes `bytes` into a new or emptied file that has exactly `mode`.
Result<void> write_with_mode(const fs::path& path, std::string_view bytes, mode_t mode, bool exclusive) {
  // With `exclusive` an existing file makes the open fail, so a copy already kept is not
  // overwritten; without it a leftover file is emptied and reused.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (exclusive ? O_EXCL : O_TRUNC), mode);
  if (fd < 0) return fail(os_error_text(errno));
  auto fail_with = [&](int e) -> Result<void> {
    ::close(fd);
    return fail(os_error_text(e));
  };
  // open() applies the umask to `mode` and ignores it for a file that already exists, so the mode
  // is set again here, before any content is written.
  if (::fchmod(fd, mode) != 0) return fail_with(errno);
  size_t done = 0;
  while (done < bytes.size()) {
    // write() may take fewer bytes than offered, so the loop goes on from `done`; an interrupted
    // call is simply repeated.
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_with(errno);
    }
    done += static_cast<size_t>(n);
  }
  // The bytes must reach the disk before the caller renames the file into place, or a crash could
  // leave an empty file under the real name.
  if (::fsync(fd) != 0) return fail_with(errno);
  // fail_with is not used here because it would close the descriptor a second time.
  if (::close(fd) != 0) return fail(os_error_text(errno));
  return {};
}

fs::path with_suffix(const fs::path& p, const std::string& suffix) { return fs::path(p.string() + suffix); }

// The folder, not the file, is the sign that Claude desktop is installed: a fresh install may have
// no configuration yet. A lookup error counts as no folder.
bool claude_folder_exists(const std::optional<fs::path>& config) {
  if (!config || !config->has_parent_path()) return false;
  std::error_code ec;
  return fs::is_directory(config->parent_path(), ec);
}

// A value inside double quotes that a POSIX shell takes literally.
std::string shell_quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    // These four characters keep a meaning inside double quotes, so `$5` is written as `"\$5"`.
    if (c == '\\' || c == '"' || c == '$' || c == '`') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

}  // namespace

std::optional<McpServerEntry> build_mcp_server_entry(host::App& app) {
  auto worker = find_worker_executable(app);
  if (!worker) return std::nullopt;
  McpServerEntry e;
  e.command = path_text(*worker);
  e.args = {"mcp"};
  // Claude starts the worker itself, so the folders are written into the entry. When one changes
  // later, the stored entry no longer matches and mcp_setup reports "other" until the user
  // connects again.
  e.env["ORVY_WORK_DIR"] = path_text(places::resolve_work_dir());
  e.env["ORVY_OUTPUT_DIR"] = path_text(settings::resolve_output_dir());
  if (auto f = find_ffmpeg_folder(app)) e.env["ORVY_FFMPEG_DIR"] = path_text(*f);
  if (auto f = find_models_folder(app)) e.env["ORVY_MODELS_DIR"] = path_text(*f);
  if (auto f = find_fonts_folder(app)) e.env["ORVY_FONTS_DIR"] = path_text(*f);
  if (auto f = find_music_folder(app)) e.env["ORVY_MUSIC_DIR"] = path_text(*f);
  e.env["PYTHONIOENCODING"] = "utf-8";
  e.env["PYTHONUTF8"] = "1";
  return e;
}

Json mcp_server_entry_json(const McpServerEntry& entry) {
  Json env = Json::object();
  for (const auto& [k, v] : entry.env) env[k] = v;
  return Json{{"command", entry.command}, {"args", entry.args}, {"env", env}};
}

std::optional<fs::path> claude_config_path() {
  fs::path base;
  auto xdg = env_var("XDG_CONFIG_HOME");
  if (xdg && is_absolute_text(*xdg)) {
    base = *xdg;
  } else {
    auto home = env_var("HOME");
    if (!home) return std::nullopt;
    base = fs::path(*home) / ".config";
  }
  return base / "Claude" / "claude_desktop_config.json";
}

Result<nlohmann::json> read_claude_config(const fs::path& path) {
  auto text = read_bytes(path);
  if (!text) return fail(fmt::format("Orvy couldn't open Claude's settings. ({})", text.error()));
  // The lossy conversion serves only the test for blank text; the parser below gets the original
  // bytes.
  if (!*text || trim_ws(lossy_utf8(**text)).empty()) return nlohmann::json::object();
  auto doc = parse_json_bounded<nlohmann::json>(**text);
  if (doc.is_discarded() || !doc.is_object())
    return fail("Claude's settings file isn't one Orvy can read, so it was left alone.");
  return doc;
}

std::string claude_code_command(const McpServerEntry& entry) {
  std::string out = "claude mcp add --scope user orvy";
  for (const auto& [k, v] : entry.env) out += " -e " + shell_quoted(k + "=" + v);
  // The `--` ends the options of `claude mcp add`, so what follows is taken as the command to run.
  out += " -- " + shell_quoted(entry.command);
  for (const auto& a : entry.args) out += " " + a;
  return out;
}

Result<Json> connect_claude_desktop(host::CommandCall& call) {
  auto entry = build_mcp_server_entry(call.app());
  if (!entry) return fail("Orvy couldn't find its own pipeline to offer Claude.");
  auto config = claude_config_path();
  if (!config || !config->has_parent_path()) return fail("Orvy couldn't find where Claude keeps its settings.");
  if (!claude_folder_exists(config))
    return fail("Claude desktop isn't on this computer. Install it, open it once, then try again.");
  auto doc = read_claude_config(*config);
  if (!doc) return fail(doc.error());

  // The file holds other servers' keys: every file made here keeps its mode.
  mode_t mode = 0600;
  struct stat st {};
  bool regular = ::stat(config->c_str(), &st) == 0 && S_ISREG(st.st_mode);
  // The mask drops the file type and keeps the permission bits: 0100640 becomes 0640.
  if (regular) mode = st.st_mode & 07777;
  const fs::path before = with_suffix(*config, ".before-orvy");
  std::error_code ec;
  // The copy is made once, so later connects keep the earliest state. symlink_status looks at the
  // name itself, so even a dangling link there counts as taken.
  if (regular && !fs::exists(fs::symlink_status(before, ec))) {
    auto original = read_bytes(*config);
    // The file can vanish between the stat above and this read; that case is reported as a missing
    // file.
    if (!original || !*original)
      return fail(fmt::format("Orvy couldn't keep a copy of Claude's settings. ({})",
                              original ? os_error_text(ENOENT) : original.error()));
    if (auto w = write_with_mode(before, **original, mode, true); !w)
      return fail(fmt::format("Orvy couldn't keep a copy of Claude's settings. ({})", w.error()));
  }
  // Indexing creates a null member when the key is missing, and the next line turns null or any
  // other non-object into an empty object. Other servers in an existing object stay.
  auto& servers = (*doc)["mcpServers"];
  if (!servers.is_object()) servers = nlohmann::json::object();
  // Json keeps insertion order and is a different type from nlohmann::json, so the entry crosses
  // over as text.
  servers["orvy"] = nlohmann::json::parse(mcp_server_entry_json(*entry).dump());
  // The side file lies in the same folder, which keeps the rename within one file system; a reader
  // then finds either the old file or the new one whole.
  const fs::path partial = with_suffix(*config, ".orvy-partial");
  if (auto w = write_with_mode(partial, doc->dump(2), mode, false); !w)
    return fail(fmt::format("Orvy couldn't write Claude's settings. ({})", w.error()));
  if (::rename(partial.c_str(), config->c_str()) != 0)
    return fail(fmt::format("Orvy couldn't write Claude's settings. ({})", os_error_text(errno)));
  return Json(nullptr);
}

Result<Json> mcp_setup(host::CommandCall& call) {
  auto entry = build_mcp_server_entry(call.app());
  auto config = claude_config_path();
  bool desktop = claude_folder_exists(config);
  // "absent" also covers a file that cannot be read and one without an "orvy" entry. "other" means
  // an entry is there but differs, or no worker was found to compare it with.
  std::string state = "absent";
  if (desktop) {
    auto doc = read_claude_config(*config);
    if (doc) {
      auto servers = doc->find("mcpServers");
      if (servers != doc->end() && servers->is_object() && servers->contains("orvy")) {
        const auto& mine = (*servers)["orvy"];
        // Both sides are parsed objects, so the order of keys in the file does not matter.
        if (entry && mine == nlohmann::json::parse(mcp_server_entry_json(*entry).dump())) state = "connected";
        else state = "other";
      }
    }
  }
  Json out = Json::object();
  out["server"] = entry ? mcp_server_entry_json(*entry) : Json(nullptr);
  out["claudeDesktop"] = desktop;
  out["claudeDesktopState"] = state;
  out["claudeCodeCommand"] = entry ? Json(claude_code_command(*entry)) : Json(nullptr);
  return out;
}

}  // namespace orvy::run
