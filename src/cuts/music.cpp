#include "cuts/music.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "core/files.h"
#include "core/folder_name.h"
#include "core/paths.h"
#include "core/process.h"
#include "core/strict_json.h"
#include "core/text.h"
#include "cuts/stills.h"
#include "library/naming.h"
#include "media/probe.h"
#include "places/asset_grants.h"
#include "places/work_dir.h"
#include "run/discovery.h"

namespace orvy::cuts {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 7> kExtensions = {"mp3", "m4a", "aac", "wav", "flac", "ogg", "opus"};

constexpr const char* kWrongKind = "Orvy can use MP3, M4A, AAC, WAV, FLAC, OGG or Opus files as music.";
constexpr const char* kNotSound =
    "That file doesn't hold sound Orvy can use as music. Choose an MP3, M4A, AAC, WAV, FLAC, OGG or Opus file.";
constexpr const char* kNotMine = "Only music you added can be removed.";

fs::path user_music_folder() { return places::resolve_work_dir() / "music"; }

bool is_regular(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The optional text member `key`: absent or null is none; another type fails.
bool read_optional_text(const Json& o, const char* key, std::optional<std::string>& out) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// The catalogue's entries; nothing when any part of it is malformed.
std::optional<std::vector<MusicTrack>> read_catalogue(const fs::path& folder) {
  auto text = read_whole_file(folder / "tracks.json");
  if (!text) return std::nullopt;
  auto doc = parse_json_strict(*text);
  if (!doc || !doc->is_object()) return std::nullopt;
  std::vector<MusicTrack> out;
  auto tracks = doc->find("tracks");
  if (tracks == doc->end()) return out;
  if (!tracks->is_array()) return std::nullopt;
  for (const auto& t : *tracks) {
    if (!t.is_object()) return std::nullopt;
    auto file = t.find("file");
    auto title = t.find("title");
    if (file == t.end() || !file->is_string() || title == t.end() || !title->is_string()) return std::nullopt;
    MusicTrack track;
    track.id = file->get<std::string>();  // the bare file name for now
    track.title = title->get<std::string>();
    if (!read_optional_text(t, "artist", track.artist) || !read_optional_text(t, "mood", track.mood) ||
        !read_optional_text(t, "licence", track.licence))
      return std::nullopt;
    out.push_back(std::move(track));
  }
  return out;
}

// "{stem} {n}.{ext}" for n = 2, 3, … until a name is free.
fs::path free_music_name(const fs::path& folder, const fs::path& name) {
  const fs::path first = folder / name;
  struct stat st;
  if (::lstat(first.c_str(), &st) != 0) return first;
  const std::string stem = name.stem().string(), ext = name.extension().string();
  const std::string stem_text = is_valid_utf8(stem) ? stem : "track";
  const std::string ext_text = ext.size() > 1 && is_valid_utf8(ext) ? ext.substr(1) : "mp3";
  for (int n = 2;; ++n) {
    fs::path candidate = folder / fmt::format("{} {}.{}", stem_text, n, ext_text);
    if (::lstat(candidate.c_str(), &st) != 0) return candidate;
  }
}

// Copies the open file `from` into `part` (made afresh, never through a
// link). Fails with the system's text, and leaves no part behind.
Result<void> copy_into_part(int from, const fs::path& part) {
  int out = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (out < 0) return fail(os_error_text(errno));
  int e = 0;
  std::vector<char> buffer(1 << 20);
  for (off_t at = 0; e == 0;) {
    ssize_t n = ::pread(from, buffer.data(), buffer.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      e = n < 0 ? errno : 0;
      break;
    }
    at += n;
    for (ssize_t done = 0; done < n && e == 0;) {
      ssize_t w = ::write(out, buffer.data() + done, static_cast<size_t>(n - done));
      if (w < 0 && errno != EINTR) e = errno;
      if (w > 0) done += w;
    }
  }
  if (::close(out) != 0 && e == 0) e = errno;
  if (e != 0) {
    std::error_code ec;
    fs::remove(part, ec);
    return fail(os_error_text(e));
  }
  return {};
}

// True when the first bytes of a file are those of a sound file Orvy takes
// as music: MP3 (an ID3 tag or an MPEG audio frame), AAC (an ADTS frame),
// M4A (an MPEG-4 file), WAV, FLAC, or OGG (Vorbis and Opus alike).
bool is_audio_header(std::string_view b) {
  auto at = [&](size_t i) { return i < b.size() ? static_cast<unsigned char>(b[i]) : 0u; };
  if (b.starts_with("ID3") || b.starts_with("fLaC") || b.starts_with("OggS")) return true;
  if (b.starts_with("RIFF") && b.size() >= 12 && b.substr(8, 4) == "WAVE") return true;
  if (b.size() >= 8 && b.substr(4, 4) == "ftyp") return true;
  if (at(0) == 0xFF && (at(1) & 0xF0) == 0xF0 && (at(1) & 0x06) == 0) return true;  // ADTS, layer 0
  // An MPEG audio frame: sync, a known version and layer, and a bit rate and
  // sample rate that are not the reserved ones.
  return at(0) == 0xFF && (at(1) & 0xE0) == 0xE0 && (at(1) & 0x18) != 0x08 && (at(1) & 0x06) != 0 &&
         (at(2) >> 4) != 0x0F && (at(2) & 0x0C) != 0x0C;
}

}  // namespace

Json music_track_json(const MusicTrack& t) {
  auto opt = [](const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); };
  Json o = Json::object();
  o["id"] = t.id;
  o["title"] = t.title;
  o["artist"] = opt(t.artist);
  o["mood"] = opt(t.mood);
  o["licence"] = opt(t.licence);
  o["path"] = t.path;
  o["mine"] = t.mine;
  return o;
}

bool is_music_extension(const fs::path& path) {
  const std::string ext = path.extension().string();
  if (ext.size() < 2 || !is_valid_utf8(ext)) return false;
  const std::string lower = ascii_lower(ext.substr(1));
  return std::find(kExtensions.begin(), kExtensions.end(), lower) != kExtensions.end();
}

std::optional<MusicTrack> user_track(const fs::path& path) {
  const std::string name = path.filename().string();
  if (name.empty() || name == "." || name == ".." || !is_valid_utf8(name)) return std::nullopt;
  MusicTrack t;
  t.id = "mine/" + name;
  const std::string stem = path.stem().string();
  const std::string source = is_valid_utf8(stem) ? stem : "Track";
  std::string title;
  std::string word;
  auto end_word = [&] {
    if (word.empty()) return;
    if (!title.empty()) title += ' ';
    title += word;
    word.clear();
  };
  for (size_t i = 0; i < source.size();) {
    const size_t at = i;
    char32_t c = next_scalar(source, i);
    if (is_white_space(c) || c == U'-' || c == U'_') {
      end_word();
      continue;
    }
    word.append(source, at, i - at);
  }
  end_word();
  t.title = title.empty() ? source : title;
  t.path = path_text(path);
  t.mine = true;
  return t;
}

std::vector<MusicTrack> shipped_tracks(const fs::path& folder) {
  std::vector<MusicTrack> out;
  auto listed = read_catalogue(folder);
  if (!listed) return out;
  for (auto& t : *listed) {
    const fs::path file(t.id);
    // Only a bare file name inside the folder counts.
    if (t.id.empty() || file.filename().string() != t.id || t.id == "." || t.id == "..") continue;
    const fs::path full = folder / file;
    if (!is_regular(full) || !is_music_extension(file)) continue;
    t.id = "orvy/" + t.id;
    t.path = path_text(fs::absolute(full));
    t.mine = false;
    out.push_back(std::move(t));
  }
  return out;
}

std::vector<MusicTrack> user_tracks(const fs::path& folder) {
  struct Entry {
    std::string key;
    MusicTrack track;
  };
  std::vector<Entry> entries;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return {};
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::path& p = it->path();
    if (!is_music_extension(p) || !is_regular(p)) continue;
    auto track = user_track(p);
    if (!track) continue;
    std::string key = library::unicode_lower(track->title);
    entries.push_back({std::move(key), std::move(*track)});
  }
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
  std::vector<MusicTrack> out;
  for (auto& e : entries) out.push_back(std::move(e.track));
  return out;
}

Result<Json> music_tracks(host::CommandCall& call) {
  Json out = Json::array();
  if (auto folder = run::find_music_folder(call.app())) {
    places::grant_asset_folder_files(call.app(), *folder);
    for (const auto& t : shipped_tracks(*folder)) out.push_back(music_track_json(t));
  }
  const fs::path mine = user_music_folder();
  std::error_code ec;
  if (fs::is_directory(mine, ec)) places::grant_asset_folder_files(call.app(), mine);
  for (const auto& t : user_tracks(mine)) out.push_back(music_track_json(t));
  return out;
}

Result<Json> add_music(host::CommandCall& call) {
  auto path_arg = call.arg<std::string>("path");
  if (!path_arg) return fail(path_arg.error());
  const fs::path source(trim_ws(*path_arg));
  if (!is_music_extension(source)) return fail(kWrongKind);

  // What the file is decides, wherever a link leads: the file itself is
  // opened once (a FIFO is not waited on), looked at, and copied.
  int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return fail(fmt::format("Orvy couldn't open that file. ({})", std::strerror(errno)));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st;
  if (::fstat(fd, &st) != 0) return fail(fmt::format("Orvy couldn't open that file. ({})", std::strerror(errno)));
  if (!S_ISREG(st.st_mode)) return fail(kNotSound);
  if (static_cast<uintmax_t>(st.st_size) > kMusicSizeLimit) return fail("That file is too big to use as music.");
  char head[16];
  ssize_t got = ::pread(fd, head, sizeof head, 0);
  if (got < 0) return fail(fmt::format("Orvy couldn't read that file. ({})", std::strerror(errno)));
  if (!is_audio_header(std::string_view(head, static_cast<size_t>(got)))) return fail(kNotSound);

  const fs::path folder = user_music_folder();
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(fmt::format("Orvy couldn't make its music folder. ({})", os_error_text(ec.value())));

  const fs::path name = source.filename();
  if (name.empty() || !is_valid_utf8(name.string())) return fail("That file has no name Orvy can read.");
  // The copy's name leaves room for the number a taken name gets and the
  // part file's ending.
  const fs::path fitted = fit_file_name(name.string(), kNameBytes);
  fs::path destination = free_music_name(folder, fitted);
  // The copy is made under a part name, so a copy cut short never shows up
  // as a track, and it is the copy that is judged: what is served is exactly
  // what ffprobe found to be a song, whatever happens to the original since.
  const fs::path part = folder / (destination.filename().string() + ".orvy-part");
  if (auto copied = copy_into_part(fd, part); !copied)
    return fail(fmt::format("Orvy couldn't copy that file. ({})", copied.error()));
  struct PartRemover {
    const fs::path& part;
    ~PartRemover() {
      std::error_code ignored;
      fs::remove(part, ignored);
    }
  } remover{part};
  auto song = media::holds_only_sound(part.string());
  if (!song) return fail(song.error());
  if (!*song) return fail(kNotSound);
  auto moved = move_without_replacing(part, destination);
  // Another copy may have taken the name between the look and the move.
  for (int tries = 0; !moved && moved.error() == std::strerror(EEXIST) && tries < 100; ++tries) {
    destination = free_music_name(folder, fitted);
    moved = move_without_replacing(part, destination);
  }
  if (!moved) return fail(fmt::format("Orvy couldn't copy that file. ({})", moved.error()));

  places::grant_asset_folder_files(call.app(), folder);
  auto track = user_track(destination);
  if (!track) return fail("Orvy couldn't read the copied file's name.");
  return music_track_json(*track);
}

Result<Json> remove_music(host::CommandCall& call) {
  auto id = call.arg<std::string>("id");
  if (!id) return fail(id.error());
  constexpr std::string_view kMine = "mine/";
  if (!id->starts_with(kMine)) return fail(kNotMine);
  const std::string name = id->substr(kMine.size());
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return fail(kNotMine);
  const fs::path file = user_music_folder() / name;
  if (::unlink(file.c_str()) != 0 && errno != ENOENT)
    return fail(fmt::format("Orvy couldn't remove that track. ({})", std::strerror(errno)));
  return Json(nullptr);
}

}  // namespace orvy::cuts
