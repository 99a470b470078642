/*
 * Watches one folder for new footage and remembers which files have been dealt with. Choosing a
 * folder records every video already in it by size and modification time, and a scan then answers
 * those whose pair is missing or different. A scan records nothing: a file is answered again until
 * watch_done stores its pair. The record is watch.json, read by a streaming parser and replaced as
 * a whole on each change. Commands that change it hold one lock, while the scan and the state
 * query read without it.
 */
#include "library/watch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <set>
#include <mutex>

#include "core/files.h"
#include "core/paths.h"
#include "core/process.h"
#include "core/text.h"
#include "core/time.h"
#include "host/app.h"
#include "places/work_dir.h"
#include "settings/output_dir.h"

namespace orvy::library {

namespace fs = std::filesystem;

namespace {

// The watch folder itself is depth 0, so a/b/c/d/x.mp4 is found and a/b/c/d/e/x.mp4 is not.
constexpr int kMaxDepth = 4;            // subfolder levels below the watch folder
// Files beyond this are not lost: they move up in later scans as watch_done records the ones
// before them.
constexpr size_t kMaxScan = 50;         // paths answered by one scan
constexpr uint64_t kHoldBackS = 10;     // a file this fresh may still be being copied
// Not a hard cap: above it only entries whose file can't be reached are dropped, so a folder with
// more videos than this keeps them all.
constexpr size_t kSeenPruneAbove = 5000;
constexpr std::array<std::string_view, 8> kVideoExtensions = {"mp4", "mov", "mkv", "avi", "m4v", "mts", "m2ts", "webm"};

constexpr const char* kCantFind = "Orvy can't find that folder.";
constexpr const char* kOverlapsOutput =
    "Pick a folder apart from where Orvy saves what it makes, or it would make highlights of its own highlights.";

// Serialises every change of watch.json inside the application.
std::mutex& watch_lock() {
  static std::mutex m;
  return m;
}

fs::path watch_path() { return places::resolve_work_dir() / "watch.json"; }

bool is_folder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// Times are kept in whole seconds. One before 1970 is refused, because as an unsigned number it
// would become a huge one and look like the far future.
std::optional<std::pair<uint64_t, uint64_t>> size_and_mtime(const fs::path& p) {
  struct stat st;
  if (::stat(p.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return std::nullopt;
  return std::pair<uint64_t, uint64_t>(static_cast<uint64_t>(st.st_size), static_cast<uint64_t>(st.st_mtim.tv_sec));
}

// The last dot counts, in any case of letters: "Trip.final.MOV" is a video, while ".mp4" is a bare
// hidden name without an extension.
bool has_video_extension(const std::string& name) {
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  std::string ext = ascii_lower(std::string_view(name).substr(dot + 1));
  return std::find(kVideoExtensions.begin(), kVideoExtensions.end(), ext) != kVideoExtensions.end();
}

// A remembered folder that is gone for now, such as one on an unplugged drive, is still named,
// with `present` false.
Json folder_state(const std::string& folder) {
  Json out = Json::object();
  out["folder"] = folder.empty() ? Json(nullptr) : Json(folder);
  out["present"] = !folder.empty() && is_folder(folder);
  return out;
}

// Reads watch.json in one pass straight into a Watch, the seen files into a
// sorted map (a file of many thousands of entries must not cost the square of
// its size). As strict as the general reader: one object, no member named
// twice at any level, each entry two unsigned integers, nothing after it.
class WatchReader final : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit WatchReader(Watch& out) : out_(out) {}

  bool null() override { return other_scalar(); }
  bool boolean(bool) override { return other_scalar(); }
  bool number_integer(number_integer_t) override { return other_scalar(); }
  bool number_float(number_float_t, const string_t&) override { return other_scalar(); }
  bool binary(binary_t&) override { return false; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

  // The parser reports whole numbers without a sign here; negative ones and fractions go to the
  // other callbacks and are refused inside an entry. The first number is the size, the second the
  // modification time.
  bool number_unsigned(number_unsigned_t v) override {
    if (state_ != State::kEntry) return other_scalar();
    if (entry_count_ >= 2) return false;
    entry_[entry_count_++] = v;
    return true;
  }

  // A null folder is refused, so "no folder" has to be stored as an empty string, as write_watch
  // does.
  bool string(string_t& v) override {
    if (state_ != State::kFolder) return other_scalar();
    out_.folder = std::move(v);
    state_ = State::kRecord;
    return true;
  }

  bool start_object(std::size_t) override {
    switch (state_) {
      case State::kTop: state_ = State::kRecord; return true;
      case State::kSeenStart: state_ = State::kSeen; return true;
      case State::kSkip: return enter_skipped();
      default: return false;
    }
  }

  bool key(string_t& k) override {
    switch (state_) {
      case State::kRecord:
        // Covers the skipped members as well, so a name the reader doesn't know may not appear
        // twice either.
        if (!record_keys_.insert(k).second) return false;
        state_ = k == "folder" ? State::kFolder : k == "seen" ? State::kSeenStart : State::kSkip;
        return true;
      case State::kSeen:
        // No check for a repeated path here: it shows when the finished pair is put into the map.
        entry_key_ = std::move(k);
        entry_count_ = 0;
        state_ = State::kEntryStart;
        return true;
      // Each open object has its own set, so the same name may occur at different levels. An array
      // pushes a set too, which stays empty, to keep the nesting depth right.
      case State::kSkip: return skipped_keys_.back().insert(k).second;
      default: return false;
    }
  }

  bool end_object() override {
    switch (state_) {
      case State::kRecord: state_ = State::kDone; return true;
      case State::kSeen: state_ = State::kRecord; return true;
      case State::kSkip: return leave_skipped();
      default: return false;
    }
  }

  bool start_array(std::size_t) override {
    switch (state_) {
      case State::kEntryStart: state_ = State::kEntry; return true;
      case State::kSkip: return enter_skipped();
      default: return false;
    }
  }

  bool end_array() override {
    switch (state_) {
      case State::kEntry: {
        if (entry_count_ != 2) return false;
        auto& seen = out_.seen;
        std::pair<uint64_t, uint64_t> value(entry_[0], entry_[1]);
        // The file is written in key order: appending is the common case.
        if (seen.empty() || seen.rbegin()->first < entry_key_) {
          seen.emplace_hint(seen.end(), std::move(entry_key_), value);
        } else if (!seen.emplace(std::move(entry_key_), value).second) {
          return false;
        }
        state_ = State::kSeen;
        return true;
      }
      case State::kSkip: return leave_skipped();
      default: return false;
    }
  }

  bool complete() const { return state_ == State::kDone; }

 private:
  // For {"folder":"/v","seen":{"a":[1,2]}} the states run kTop, kRecord, kFolder, kRecord,
  // kSeenStart, kSeen, kEntryStart, kEntry, kSeen, kRecord, kDone. An event that its state doesn't
  // expect returns false, which ends the parse.
  enum class State { kTop, kRecord, kFolder, kSeenStart, kSeen, kEntryStart, kEntry, kSkip, kDone };

  // A scalar where none of ours is due: fine only as (part of) a member we skip.
  bool other_scalar() {
    if (state_ != State::kSkip) return false;
    // With no container open, the scalar was the whole member, as in "x": 5, and the record goes
    // on. Inside "x": [5, 6] the state stays until the array closes.
    if (skipped_keys_.empty()) state_ = State::kRecord;
    return true;
  }
  bool enter_skipped() {
    skipped_keys_.emplace_back();
    return true;
  }
  bool leave_skipped() {
    skipped_keys_.pop_back();
    if (skipped_keys_.empty()) state_ = State::kRecord;
    return true;
  }

  Watch& out_;
  State state_ = State::kTop;
  std::set<std::string> record_keys_;
  std::vector<std::set<std::string>> skipped_keys_;  // one per open container of a skipped member
  std::string entry_key_;
  uint64_t entry_[2] = {0, 0};
  int entry_count_ = 0;
};

// A failure may leave `watch` half filled, so it is dropped and nothing of a damaged file is used.
std::optional<Watch> parse_watch(std::string_view text) {
  Watch watch;
  WatchReader reader(watch);
  bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &reader, nlohmann::json::input_format_t::json,
                                      /*strict=*/true);
  if (!ok || !reader.complete()) return std::nullopt;
  return watch;
}

}  // namespace

// A missing file and a malformed one both give an empty Watch, which the rest treats as no folder
// being watched.
Watch read_watch() {
  auto text = read_whole_file(watch_path());
  if (!text) return {};
  return parse_watch(*text).value_or(Watch{});
}

// Writes the shape WatchReader accepts, such as
// {"folder":"/v","seen":{"/v/a.mp4":[700,1700000000]}}. Callers that change the record hold
// watch_lock.
Result<void> write_watch(const Watch& watch) {
  fs::path work = places::resolve_work_dir();
  std::error_code ec;
  fs::create_directories(work, ec);
  if (ec) return fail(os_error_text(ec.value()));

  // Written out directly, in key order: building a JSON object of many
  // thousands of members first would cost the square of their number.
  auto quoted = [](const std::string& s) {
    // Bytes that aren't valid UTF-8 become replacement characters; the default handler would throw
    // in the middle of a save.
    return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  };
  std::string text = "{\"folder\":" + quoted(watch.folder) + ",\"seen\":{";
  bool first = true;
  for (const auto& [path, pair] : watch.seen) {
    if (!first) text += ',';
    first = false;
    text += quoted(path);
    text += fmt::format(":[{},{}]", pair.first, pair.second);
  }
  text += "}}";

  // A temporary file of our own in the same folder, renamed over watch.json:
  // a reader sees the old record or the new one, never half of one.
  std::string temp = (work / "watch.json.part-XXXXXX").string();
  // mkstemp fills in the X's in the string itself, so from here `temp` is the name to rename or
  // delete.
  int fd = ::mkstemp(temp.data());
  if (fd < 0) return fail(os_error_text(errno));
  size_t written = 0;
  while (written < text.size()) {
    // A write may take just part of the text, so the loop goes on from where it stopped; an
    // interrupted call is simply tried again.
    ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The error number is saved first, since closing and deleting can overwrite errno.
      int e = errno;
      ::close(fd);
      ::unlink(temp.c_str());
      return fail(os_error_text(e));
    }
    written += static_cast<size_t>(n);
  }
  // The contents are forced to disk before the rename; otherwise a power cut could leave the new
  // name on a file whose data never arrived.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    int e = errno;
    ::unlink(temp.c_str());
    return fail(os_error_text(e));
  }
  if (::rename(temp.c_str(), (work / "watch.json").c_str()) != 0) {
    int e = errno;
    ::unlink(temp.c_str());
    return fail(os_error_text(e));
  }
  return {};
}

// Walks with its own stack and gives no particular order. Paths begin with `folder` exactly as
// passed, unresolved, and the keys in `seen` depend on that.
std::vector<FoundVideo> list_videos(const fs::path& folder) {
  std::vector<FoundVideo> found;
  std::vector<std::pair<fs::path, int>> stack = {{folder, 0}};
  while (!stack.empty()) {
    // Moved out into new variables before the pop, because pushing subfolders changes the stack
    // while `dir` is still in use.
    auto [dir, depth] = std::move(stack.back());
    stack.pop_back();
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    // A folder that can't be opened is passed over, so one locked subfolder doesn't spoil the
    // whole walk.
    if (ec) continue;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      std::string name = it->path().filename().string();
      if (name.starts_with(".")) continue;
      fs::path path = dir / name;
      std::error_code type_ec;
      // Links are not followed: neither linked files nor linked folders are taken, which also
      // keeps the walk from going in circles.
      fs::file_status status = it->symlink_status(type_ec);
      if (type_ec) continue;
      if (fs::is_directory(status)) {
        if (depth < kMaxDepth) stack.emplace_back(path, depth + 1);
      } else if (fs::is_regular_file(status) && has_video_extension(name)) {
        if (auto meta = size_and_mtime(path)) found.push_back({path, meta->first, meta->second});
      }
    }
  }
  return found;
}

// Both paths are resolved first, so a link or ".." can't hide an overlap. It is tested both ways:
// output /v/out under watch /v is refused, and so is watch /v/out under output /v.
std::optional<std::string> refusal_for_folder(const std::string& folder, const fs::path& output_dir) {
  if (folder.empty() || !is_absolute_text(folder) || !is_folder(folder)) return kCantFind;
  fs::path watch = canonical_or_self(folder);
  fs::path output = canonical_or_self(output_dir);
  if (is_within(watch, output) || is_within(output, watch)) return kOverlapsOutput;
  return std::nullopt;
}

Result<Json> watch_state(host::CommandCall&) { return folder_state(read_watch().folder); }

Result<Json> set_watch_folder(host::CommandCall& call) {
  auto folder = call.opt<std::string>("folder");
  if (!folder) return fail(folder.error());
  std::string trimmed = trim_ws(lossy_utf8(folder->value_or("")));
  Watch watch;
  if (!trimmed.empty()) {
    if (auto refusal = refusal_for_folder(trimmed, settings::resolve_output_dir())) return fail(*refusal);
    watch.folder = path_text(trimmed);
    // What is there already counts as seen, so choosing a folder doesn't bring in its old videos.
    // A file still being copied at this moment gets a different pair later and is then answered as
    // new.
    for (const auto& video : list_videos(trimmed)) watch.seen[path_text(video.path)] = {video.size, video.mtime};
  }
  // Taken after the walk, which may be slow. Nothing is read from the old record, so replacing it
  // whole needs no earlier lock; a blank folder thereby stops the watching and clears `seen`.
  std::lock_guard lock(watch_lock());
  if (auto written = write_watch(watch); !written) return fail(written.error());
  return folder_state(watch.folder);
}

// The same check as set_watch_folder with nothing saved; null means the folder would be accepted.
Result<Json> watch_folder_refusal(host::CommandCall& call) {
  auto folder = call.arg<std::string>("folder");
  if (!folder) return fail(folder.error());
  auto refusal = refusal_for_folder(trim_ws(lossy_utf8(*folder)), settings::resolve_output_dir());
  return refusal ? Json(*refusal) : Json(nullptr);
}

Result<Json> watch_scan(host::CommandCall&) {
  Watch watch = read_watch();
  fs::path output = settings::resolve_output_dir();
  uint64_t now = static_cast<uint64_t>(unix_now());
  if (watch.folder.empty()) return Json::array();

  // An output folder inside the watch folder is left out of the walk's
  // findings, or the highlights would be found as new footage.
  std::optional<fs::path> left_out;
  if (auto watch_canonical = canonical_or_none(watch.folder)) {
    fs::path output_canonical = canonical_or_self(output);
    if (is_within(output_canonical, *watch_canonical)) {
      fs::path rest = output_canonical.lexically_relative(*watch_canonical);
      // The relative part is put back onto the folder as stored, since the walk's paths start with
      // that text. If /link leads to /data/v and the output is /data/v/out, the part left out is
      // /link/out. If both are the same folder, everything is left out.
      left_out = (rest.empty() || rest == ".") ? fs::path(watch.folder) : fs::path(watch.folder) / rest;
    }
  }

  std::vector<std::pair<uint64_t, std::string>> fresh;
  for (const auto& video : list_videos(watch.folder)) {
    if (left_out && is_within(video.path, *left_out)) continue;
    std::string key = path_text(video.path);
    auto seen = watch.seen.find(key);
    if (seen != watch.seen.end() && seen->second == std::pair(video.size, video.mtime)) continue;
    // A time in the future gives age 0 instead of wrapping round, so such a file waits. At now =
    // 1000 a file of 995 is 5 seconds old and held back; one of 990 is 10 and passes.
    uint64_t age = now > video.mtime ? now - video.mtime : 0;
    if (age < kHoldBackS) continue;
    fresh.emplace_back(video.mtime, std::move(key));
  }
  // Sorts by time and then by path, so the oldest files go out first and the cut at kMaxScan
  // doesn't starve them.
  std::sort(fresh.begin(), fresh.end());
  Json out = Json::array();
  for (size_t i = 0; i < fresh.size() && i < kMaxScan; ++i) out.push_back(fresh[i].second);
  return out;
}

Result<Json> watch_done(host::CommandCall& call) {
  auto arg = call.arg<std::string>("path");
  if (!arg) return fail(arg.error());
  fs::path path(*arg);
  // Held from the read to the write, so two calls finishing together can't drop each other's
  // entry.
  std::lock_guard lock(watch_lock());
  Watch watch = read_watch();
  // Normalised, so that "<folder>/../elsewhere" does not pass as inside.
  if (watch.folder.empty() || !is_absolute_text(path.native()) ||
      !is_within(path.lexically_normal(), fs::path(watch.folder).lexically_normal()))
    return Json(nullptr);
  // Stores the size and time as they are now. The path must be spelled as the scan answered it,
  // because that text is the key. A file that has gone adds nothing.
  if (auto meta = size_and_mtime(path)) watch.seen[path_text(path)] = *meta;
  if (watch.seen.size() > kSeenPruneAbove) {
    // With 5,003 entries the budget is 3, so at most three unreachable files are forgotten, and
    // the loop stops looking once it has them.
    size_t budget = watch.seen.size() - kSeenPruneAbove;
    std::vector<std::string> gone;
    for (const auto& [key, pair] : watch.seen) {
      if (gone.size() >= budget) break;
      struct stat st;
      // Collected first and erased afterwards, since erasing the current entry would break the
      // loop over the map.
      if (::stat(key.c_str(), &st) != 0) gone.push_back(key);
    }
    for (const auto& key : gone) watch.seen.erase(key);
  }
  if (auto written = write_watch(watch); !written) return fail(written.error());
  return Json(nullptr);
}

}  // namespace orvy::library
