#include "settings/settings.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <set>

#include "core/files.h"
#include "core/file_stamp.h"
#include "core/process.h"
#include "core/text.h"
#include "places/work_dir.h"
#include "settings/json_reader.h"

namespace orvy::settings {

namespace {

std::recursive_mutex& settings_mutex() {
  static std::recursive_mutex m;
  return m;
}

template <class T, class Read>
void once(JsonReader& in, std::set<std::string>& seen, const std::string& key, T& field, Read read) {
  if (!seen.insert(key).second) in.duplicate_field(key);
  field = read();
}

// A map with text keys; a key given twice keeps the value given last.
template <class T, class Read>
std::map<std::string, T> read_map(JsonReader& in, Read read) {
  std::map<std::string, T> out;
  in.begin_object("a map");
  while (auto key = in.next_key()) out.insert_or_assign(*key, read());
  return out;
}

std::vector<std::string> read_texts(JsonReader& in) {
  std::vector<std::string> out;
  in.begin_array("a sequence");
  while (in.next_element()) out.push_back(in.text());
  return out;
}

ProjectName read_project_name(JsonReader& in) {
  ProjectName p;
  std::set<std::string> seen;
  in.begin_object("struct ProjectName");
  while (auto key = in.next_key()) {
    if (*key == "name") once(in, seen, *key, p.name, [&] { return in.text(); });
    else if (*key == "folder") once(in, seen, *key, p.folder, [&] { return in.text(); });
    else in.skip();
  }
  return p;
}

Forgotten read_forgotten(JsonReader& in) {
  Forgotten f;
  std::set<std::string> seen;
  in.begin_object("struct Forgotten");
  while (auto key = in.next_key()) {
    const std::string& k = *key;
    if (k == "runs_through") once(in, seen, k, f.runs_through, [&] { return in.i64(); });
    else if (k == "labels_through") once(in, seen, k, f.labels_through, [&] { return in.i64(); });
    else if (k == "at") once(in, seen, k, f.at, [&] { return in.text(); });
    else if (k == "set_up_again") once(in, seen, k, f.set_up_again, [&] { return in.boolean(); });
    else in.skip();
  }
  return f;
}

Settings read_settings_record(JsonReader& in) {
  // Start from the values of keys missing from an existing file.
  Settings s = default_settings();
  s.pace_auto_offered = false;
  s.default_joins = default_joins_if_missing();
  s.default_moments = default_moments_if_missing();
  s.default_mode = default_mode_if_missing();
  s.onboarded = true;

  std::set<std::string> seen;
  in.begin_object("struct Settings");
  auto text = [&] { return in.text(); };
  auto flag = [&] { return in.boolean(); };
  while (auto key = in.next_key()) {
    const std::string& k = *key;
    if (k == "anthropic_api_key") once(in, seen, k, s.anthropic_api_key, text);
    else if (k == "use_api") once(in, seen, k, s.use_api, flag);
    else if (k == "claude_rank") once(in, seen, k, s.claude_rank, flag);
    else if (k == "show_recents") once(in, seen, k, s.show_recents, flag);
    else if (k == "hidden_recents") once(in, seen, k, s.hidden_recents, [&] { return read_texts(in); });
    else if (k == "forgotten")
      once(in, seen, k, s.forgotten, [&] { return read_map<Forgotten>(in, [&] { return read_forgotten(in); }); });
    else if (k == "project_names")
      once(in, seen, k, s.project_names,
           [&] { return read_map<ProjectName>(in, [&] { return read_project_name(in); }); });
    else if (k == "hwaccel") once(in, seen, k, s.hwaccel, flag);
    else if (k == "make_ahead") once(in, seen, k, s.make_ahead, flag);
    else if (k == "tighten_clips") once(in, seen, k, s.tighten_clips, flag);
    else if (k == "seen_version") once(in, seen, k, s.seen_version, text);
    else if (k == "output_dir") once(in, seen, k, s.output_dir, text);
    else if (k == "advanced") once(in, seen, k, s.advanced, [&] { return read_advanced(in); });
    else if (k == "default_output") once(in, seen, k, s.default_output, text);
    else if (k == "default_length") once(in, seen, k, s.default_length, text);
    else if (k == "default_stills") once(in, seen, k, s.default_stills, [&] { return in.u32(); });
    else if (k == "default_preset") once(in, seen, k, s.default_preset, text);
    else if (k == "default_pace") once(in, seen, k, s.default_pace, text);
    else if (k == "pace_auto_offered") once(in, seen, k, s.pace_auto_offered, flag);
    else if (k == "default_joins") once(in, seen, k, s.default_joins, text);
    else if (k == "default_moments") once(in, seen, k, s.default_moments, text);
    else if (k == "default_mode") once(in, seen, k, s.default_mode, text);
    else if (k == "onboarded") once(in, seen, k, s.onboarded, flag);
    else if (k == "transcribe") once(in, seen, k, s.transcribe, flag);
    else if (k == "clip_style") once(in, seen, k, s.clip_style, [&] { return read_clip_style(in); });
    else if (k == "brand_kits")
      once(in, seen, k, s.brand_kits, [&] {
        std::vector<BrandKit> kits;
        in.begin_array("a sequence");
        while (in.next_element()) kits.push_back(read_brand_kit(in));
        return kits;
      });
    else if (k == "brand_kit_name") once(in, seen, k, s.brand_kit_name, text);
    else if (k == "project_kits")
      once(in, seen, k, s.project_kits, [&] { return read_map<std::string>(in, [&] { return in.text(); }); });
    else if (k == "project_styles")
      once(in, seen, k, s.project_styles,
           [&] { return read_map<ProjectStyle>(in, [&] { return read_project_style(in); }); });
    else in.skip();
  }
  return s;
}

// The whole file as text, or the system's error text ("" for a missing file
// is told apart by `missing`), with the stamp of the file that was read.
struct FileText {
  std::string text;
  bool missing = false;
  std::optional<FileStamp> stamp = {};
};

std::optional<FileStamp> stamp_of_open(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return stamp_of(st);
}

// The stamp taken before and after the reading, when it did not change:
// only then is the text known to be what the file held at that stamp.
Result<FileText> read_settings_file(const std::string& path) {
  auto before = file_stamp(path.c_str());
  auto text = read_file_within(path, kSmallFileLimit);
  if (!text) return fail(text.error());
  if (!*text) return FileText{.text = {}, .missing = true};
  if (!is_valid_utf8(**text)) return fail("stream did not contain valid UTF-8");
  auto after = file_stamp(path.c_str());
  return FileText{.text = std::move(**text), .missing = false, .stamp = before == after ? before : std::nullopt};
}

void apply_migrations(Settings& s) {
  migrate_clip_style(s.clip_style);
  migrate_default_pace(s);
}

// What a reading of settings.json gave: no file, a failure to read it (the
// system's text), a failure to parse it (the reader's text), or the record
// with migrations applied.
struct Reading {
  enum class State { kMissing, kUnreadable, kBroken, kRead } state = State::kMissing;
  std::string error;
  Settings record;
};

Reading parsed_reading(std::string_view text) {
  auto parsed = parse_settings(text);
  if (!parsed) return Reading{.state = Reading::State::kBroken, .error = parsed.error(), .record = {}};
  apply_migrations(*parsed);
  return Reading{.state = Reading::State::kRead, .error = {}, .record = std::move(*parsed)};
}

// The last reading of the file (or the record last written to it) with the
// stamp of the file it came from: while the file keeps that stamp, readers
// are answered from here rather than by reading and parsing it again.
struct KeptReading {
  std::string path;
  FileStamp stamp;
  std::shared_ptr<const Reading> reading;
};

std::mutex& kept_mutex() {
  static std::mutex m;
  return m;
}
std::optional<KeptReading>& kept_reading() {
  static std::optional<KeptReading> kept;
  return kept;
}

// A reading is kept only when the file had settled: one read just as another
// process was changing the file in place might otherwise be kept with a stamp
// that the change does not alter. What this process wrote itself is known
// whole, and kept at once.
void keep_reading(const std::string& path, const std::optional<FileStamp>& stamp,
                  std::shared_ptr<const Reading> reading, bool written_here) {
  std::lock_guard lock(kept_mutex());
  if (stamp && (written_here || stamp_is_settled(*stamp)))
    kept_reading() = KeptReading{path, *stamp, std::move(reading)};
  else kept_reading().reset();
}

// settings.json as it is now: one stat(2) when the kept reading still holds,
// else one reading of the whole file.
// The reading of no file: shared by every reader, as a kept reading is.
std::shared_ptr<const Reading> missing_reading() {
  static const std::shared_ptr<const Reading> missing = std::make_shared<const Reading>();
  return missing;
}

std::shared_ptr<const Reading> read_settings_now() {
  const std::string path = settings_path().string();
  int error = 0;
  auto stamp = file_stamp(path.c_str(), &error);
  if (!stamp && error == ENOENT) return missing_reading();
  if (stamp) {
    std::lock_guard lock(kept_mutex());
    const auto& kept = kept_reading();
    if (kept && kept->stamp == *stamp && kept->path == path) return kept->reading;
  }
  auto file = read_settings_file(path);
  if (!file)
    return std::make_shared<const Reading>(
        Reading{.state = Reading::State::kUnreadable, .error = file.error(), .record = {}});
  if (file->missing) return missing_reading();
  auto reading = std::make_shared<const Reading>(parsed_reading(file->text));
  keep_reading(path, file->stamp, reading, false);
  return reading;
}

Json forgotten_json(const Forgotten& f) {
  Json j = Json::object();
  j["runs_through"] = f.runs_through;
  j["labels_through"] = f.labels_through;
  j["at"] = f.at;
  j["set_up_again"] = f.set_up_again;
  return j;
}

Json project_name_json(const ProjectName& p) {
  Json j = Json::object();
  j["name"] = p.name;
  j["folder"] = p.folder;
  return j;
}

template <class T, class Write>
Json map_json(const std::map<std::string, T>& m, Write write) {
  Json j = Json::object();
  for (const auto& [k, v] : m) j[k] = write(v);
  return j;
}

std::string errno_text(const std::error_code& ec) { return os_error_text(ec.value()); }

Result<void> write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace

std::filesystem::path settings_path() { return places::resolve_work_dir() / "settings.json"; }

Settings default_settings() { return Settings{}; }

std::string default_joins_if_missing() { return "cut"; }
std::string default_moments_if_missing() { return "auto"; }
std::string default_mode_if_missing() { return "highlights"; }

Result<Settings> parse_settings(std::string_view text) {
  try {
    JsonReader in(text);
    Settings s = read_settings_record(in);
    in.finish();
    return s;
  } catch (const JsonFault& e) {
    return fail(e.what());
  }
}

Settings load_settings() { return *load_settings_shared(); }

namespace {

// The record a reading gives its readers: its own, or the defaults (one
// shared object) for no file or a file that does not read.
std::shared_ptr<const Settings> record_of(const std::shared_ptr<const Reading>& reading) {
  if (reading->state == Reading::State::kRead) return std::shared_ptr<const Settings>(reading, &reading->record);
  static const std::shared_ptr<const Settings> defaults = [] {
    Settings s = default_settings();
    apply_migrations(s);
    return std::make_shared<const Settings>(std::move(s));
  }();
  return defaults;
}

}  // namespace

std::shared_ptr<const Settings> load_settings_shared() { return record_of(read_settings_now()); }

Result<Settings> read_settings_for_update() {
  auto reading = read_settings_now();
  switch (reading->state) {
    case Reading::State::kMissing: return default_settings();
    case Reading::State::kUnreadable:
      return fail(fmt::format("Your settings could not be read. ({})", reading->error));
    case Reading::State::kBroken:
      return fail(fmt::format("Your settings file could not be read ({}), so it was left alone.", reading->error));
    case Reading::State::kRead: break;
  }
  return reading->record;
}

std::string settings_json_text(const Settings& s) {
  Json j = Json::object();
  j["anthropic_api_key"] = s.anthropic_api_key;
  j["use_api"] = s.use_api;
  j["claude_rank"] = s.claude_rank;
  j["show_recents"] = s.show_recents;
  j["hidden_recents"] = s.hidden_recents;
  j["forgotten"] = map_json(s.forgotten, forgotten_json);
  j["project_names"] = map_json(s.project_names, project_name_json);
  j["hwaccel"] = s.hwaccel;
  j["make_ahead"] = s.make_ahead;
  j["tighten_clips"] = s.tighten_clips;
  j["seen_version"] = s.seen_version;
  j["output_dir"] = s.output_dir;
  j["advanced"] = advanced_json(s.advanced);
  j["default_output"] = s.default_output;
  j["default_length"] = s.default_length;
  j["default_stills"] = s.default_stills;
  j["default_preset"] = s.default_preset;
  j["default_pace"] = s.default_pace;
  j["pace_auto_offered"] = s.pace_auto_offered;
  j["default_joins"] = s.default_joins;
  j["default_moments"] = s.default_moments;
  j["default_mode"] = s.default_mode;
  j["onboarded"] = s.onboarded;
  j["transcribe"] = s.transcribe;
  j["clip_style"] = clip_style_json(s.clip_style);
  Json kits = Json::array();
  for (const auto& k : s.brand_kits) kits.push_back(brand_kit_json(k));
  j["brand_kits"] = std::move(kits);
  j["brand_kit_name"] = s.brand_kit_name;
  j["project_kits"] = map_json(s.project_kits, [](const std::string& v) { return Json(v); });
  j["project_styles"] = map_json(s.project_styles, project_style_json);
  return j.dump(2, ' ', false, Json::error_handler_t::replace);
}

namespace {

constexpr std::string_view kTempMarker = ".writing-";

// The file a write of `path` must replace: `path` itself, or, when it is a
// symbolic link (a settings file kept among the user's dotfiles, say), the
// file at the end of its links, so that the link stays a link.
Result<std::filesystem::path> write_target(std::filesystem::path path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) return path;
      return fail(os_error_text(errno));
    }
    if (!S_ISLNK(st.st_mode)) return path;
    std::error_code ec;
    std::filesystem::path next = std::filesystem::read_symlink(path, ec);
    if (ec) return fail(errno_text(ec));
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
  return fail(os_error_text(ELOOP));
}

// Removes `<name>.writing-<pid>` files in `folder` whose writer is gone.
void remove_stale_temps(const std::filesystem::path& folder, const std::string& name) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  std::string prefix = name + std::string(kTempMarker);
  while (dirent* entry = ::readdir(dir)) {
    std::string_view file = entry->d_name;
    if (!file.starts_with(prefix)) continue;
    std::string_view digits = file.substr(prefix.size());
    if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string_view::npos) continue;
    pid_t pid = static_cast<pid_t>(std::stol(std::string(digits)));
    if (pid == ::getpid() || pid <= 0 || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
    ::unlinkat(::dirfd(dir), entry->d_name, 0);
  }
  ::closedir(dir);
}

}  // namespace

void remove_stale_settings_temps() {
  auto lock = lock_settings();
  std::filesystem::path path = settings_path();
  remove_stale_temps(path.parent_path(), path.filename().string());
  if (auto target = write_target(path); target && *target != path)
    remove_stale_temps(target->parent_path(), target->filename().string());
}

Result<void> write_settings(const Settings& s) {
  auto lock = lock_settings();
  auto target = write_target(settings_path());
  if (!target) return fail(target.error());
  std::filesystem::path path = *target;
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return fail(errno_text(ec));
  std::string text = settings_json_text(s);

  // Written beside the file and renamed over it, so that a reader or a crash
  // never meets half a file.
  std::filesystem::path temp = path;
  temp += fmt::format("{}{}", kTempMarker, ::getpid());
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return fail(os_error_text(errno));
  auto written = write_all(fd, text);
  if (written && ::fsync(fd) != 0) written = fail(os_error_text(errno));
  // A second handle on the new file, to take its stamp once it is in place.
  int kept_fd = written ? ::dup(fd) : -1;
  if (::close(fd) != 0 && written) written = fail(os_error_text(errno));
  if (written && ::rename(temp.c_str(), path.c_str()) != 0) written = fail(os_error_text(errno));
  if (!written) ::unlink(temp.c_str());
  // What was written is what the next reader gets: kept as a reading of the
  // file, so that the settings read next need not read it again.
  std::optional<FileStamp> stamp = written && kept_fd >= 0 ? stamp_of_open(kept_fd) : std::nullopt;
  if (kept_fd >= 0) ::close(kept_fd);
  if (written) keep_reading(settings_path().string(), stamp, std::make_shared<const Reading>(parsed_reading(text)), true);
  return written;
}

std::unique_lock<std::recursive_mutex> lock_settings() { return std::unique_lock(settings_mutex()); }

Result<void> update_settings(const std::function<Result<void>(Settings&)>& change) {
  auto lock = lock_settings();
  auto s = read_settings_for_update();
  if (!s) return fail(s.error());
  if (auto r = change(*s); !r) return r;
  return write_settings(*s);
}

void migrate_clip_style(ClipStyle& style) {
  if (style.length == "short") style.length = "60s";
  else if (style.length == "medium" || style.length == "long" || style.length == "any") style.length = "90s";
  if (style.format == "source") style.format = "16:9";
  if (style.captions == "subtitle") style.captions = "plain";
  if (style.caption_place == "top") style.caption_place = "middle";
  else if (style.caption_place == "bottom") style.caption_place = "lower";
  if (style.language == "pt") style.language = "";
}

void migrate_default_pace(Settings& s) {
  if (s.pace_auto_offered) return;
  if (s.default_pace == "standard") s.default_pace = "auto";
  s.pace_auto_offered = true;
}

}  // namespace orvy::settings
