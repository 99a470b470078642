/*
 * Describes a media file by running ffprobe on it and turning the JSON report into the fields the
 * application uses. A request passes through path checks, one ffprobe run, the choice of the first
 * video stream and the refusal of unstitched 360 footage; after that come size, rotation, rate and
 * length, and last the fingerprint. The sound-only check shares the same run but judges just the
 * kinds of streams. The small readers at the top treat a missing or oddly typed member as absent,
 * so each caller decides on a default or a refusal.
 */
#include "media/probe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <filesystem>
#include <limits>

#include "core/failure_text.h"
#include "core/files.h"
#include "core/hash.h"
#include "core/paths.h"
#include "core/process.h"
#include "core/text.h"
#include "media/ffprobe_location.h"

namespace orvy::media {

namespace fs = std::filesystem;

namespace {

// Serves both as the limit given to the run and as the measure for telling a timeout from another
// kind of stop. The message prints its count, so the unit has to stay seconds.
constexpr auto kProbeTimeLimit = std::chrono::seconds(60);
// The install line for this system (health gives the same hint).
constexpr std::string_view kInstallHint = "sudo apt install ffmpeg";
constexpr std::string_view kRaw360 =
    "This is 360 footage straight from the camera: each lens as its own picture, not yet stitched into one. "
    "Orvy can't stitch it yet. Export a flat or 360 MP4 from the Insta360 app or Studio and open that instead.";
// The last 32 bytes of the dual-lens camera's own files.
constexpr std::string_view kRaw360Trailer = "8db42d694ccc418790edff439fe026bf";

// --- reading members of the ffprobe report; another JSON type counts as absent.
const Json* member(const Json& object, const char* key) {
  // The pointer answered leads into `object` itself, so it is good only while that value lives
  // unchanged.
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> text_member(const Json& object, const char* key) {
  const Json* v = member(object, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// A non-negative integer member.
std::optional<uint64_t> count_member(const Json& object, const char* key) {
  const Json* v = member(object, key);
  if (!v) return std::nullopt;
  // The JSON parser stores non-negative integers as unsigned, and the signed test below is true
  // for those too, so unsigned is asked first. A number such as 3.0 is a float and counts as
  // absent.
  if (v->is_number_unsigned()) return v->get<uint64_t>();
  if (v->is_number_integer() && v->get<int64_t>() >= 0) return static_cast<uint64_t>(v->get<int64_t>());
  return std::nullopt;
}

std::optional<uint32_t> u32_member(const Json& object, const char* key) {
  auto n = count_member(object, key);
  // A larger value is absent rather than cut down: 4294967296 would otherwise turn into 0.
  if (!n || *n > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  return static_cast<uint32_t>(*n);
}

// A decimal number as a float parser reads it: optional sign, digits with an
// optional point and exponent, or inf / infinity / nan; nothing else around it.
std::optional<double> parse_decimal(std::string_view s) {
  // from_chars takes a minus sign but no plus, so the plus is removed here. Without the second
  // test "+-5" would then pass as -5.
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (!s.empty() && s.front() == '-') return std::nullopt;
  }
  if (s.empty()) return std::nullopt;
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) {
    // from_chars reports out-of-range values instead of saturating them.
    if (ec == std::errc::result_out_of_range && end == s.data() + s.size()) {
      // The whole text was a number, only too large or too small for a double. strtod gives the
      // nearest outcome: "1e999" becomes infinity and "1e-999" becomes zero or next to it.
      std::string copy(s);
      return std::strtod(copy.c_str(), nullptr);
    }
    return std::nullopt;
  }
  return v;
}

// Reads a rate written as a fraction or a plain number: "30000/1001" gives about 29.97 and "25" is
// 25/1. Missing text, text that does not parse and a zero denominator, as in "0/0", all give 0,
// which the caller takes as unknown.
double frame_rate(const std::optional<std::string>& text) {
  if (!text) return 0;
  std::string_view s = *text;
  std::string_view num = s, den = "1";
  if (auto slash = s.find('/'); slash != std::string_view::npos) {
    num = s.substr(0, slash);
    den = s.substr(slash + 1);
  }
  auto n = parse_decimal(num), d = parse_decimal(den);
  if (!n || !d || *d == 0) return 0;
  return *n / *d;
}

// Rounds to the nearest integer and holds the result within the type's range. The bounds are
// tested before the cast because converting an out-of-range double is undefined behaviour; NaN
// fails every comparison, so it is handled first.
int32_t saturate_i32(double v) {
  if (std::isnan(v)) return 0;
  v = std::round(v);
  if (v <= std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  if (v >= std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(v);
}

uint32_t saturate_u32(double v) {
  if (std::isnan(v) || v <= 0) return 0;
  v = std::round(v);
  if (v >= std::numeric_limits<uint32_t>::max()) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(v);
}

// The first numeric rotation in the side data wins, even when it is 0. Only without one is the
// "rotate" tag read, which is text: "90" gives 90 and unparsable text gives 0. The sign is kept,
// so -90 stays -90.
int32_t stream_rotation(const Json& stream) {
  if (const Json* list = member(stream, "side_data_list"); list && list->is_array()) {
    for (const auto& item : *list) {
      const Json* r = member(item, "rotation");
      if (!r || !r->is_number()) continue;
      if (r->is_number_unsigned()) return saturate_i32(static_cast<double>(r->get<uint64_t>()));
      if (r->is_number_integer()) {
        int64_t x = r->get<int64_t>();
        return static_cast<int32_t>(std::clamp<int64_t>(x, std::numeric_limits<int32_t>::min(),
                                                        std::numeric_limits<int32_t>::max()));
      }
      return saturate_i32(r->get<double>());
    }
  }
  if (const Json* tags = member(stream, "tags"))
    if (auto rotate = text_member(*tags, "rotate")) return saturate_i32(parse_decimal(*rotate).value_or(0));
  return 0;
}

// Answers how wide a pixel is relative to its height: "4:3" gives about 1.33. Anything without two
// positive numbers around a colon, "0:1" for example, counts as square pixels, so the width is
// never scaled to nothing.
double pixel_aspect(const Json& stream) {
  std::string sar = text_member(stream, "sample_aspect_ratio").value_or("1:1");
  auto colon = sar.find(':');
  if (colon == std::string::npos) return 1.0;
  auto l = parse_decimal(std::string_view(sar).substr(0, colon));
  auto r = parse_decimal(std::string_view(sar).substr(colon + 1));
  if (!l || !r || !(*l > 0) || !(*r > 0)) return 1.0;
  return *l / *r;
}

bool has_raw_360_trailer(const std::string& path) {
  int fd = open_regular_file(path);  // a FIFO is never waited on
  if (fd < 0) return false;
  char buf[32];
  bool mark = false;
  off_t end = ::lseek(fd, 0, SEEK_END);
  // A file shorter than the mark cannot hold it, and seeking to a negative offset would fail.
  if (end >= 32 && ::lseek(fd, end - 32, SEEK_SET) >= 0) {
    size_t got = 0;
    // One read may deliver fewer bytes than asked for, so reading goes on until the buffer is
    // full, the file ends or an error stops it. A partly filled buffer never counts as the mark.
    while (got < sizeof buf) {
      ssize_t r = ::read(fd, buf + got, sizeof buf - got);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      got += static_cast<size_t>(r);
    }
    mark = got == sizeof buf && std::string_view(buf, sizeof buf) == kRaw360Trailer;
  }
  ::close(fd);
  return mark;
}

bool is_video(const Json& stream) {
  return stream.is_object() && text_member(stream, "codec_type") == "video";
}

bool is_cover_picture(const Json& stream) {
  const Json* disposition = member(stream, "disposition");
  if (!disposition) return false;
  auto attached = count_member(*disposition, "attached_pic");
  return attached && *attached != 0;
}

bool is_square(const Json& stream) {
  auto w = count_member(stream, "width");
  // A missing height becomes 0, which cannot equal a width above 0, so a picture with either side
  // unknown is not square.
  return w && *w > 0 && *w == count_member(stream, "height").value_or(0);
}

bool has_spherical_side_data(const Json& stream) {
  // The type is compared in lower case and by part of its text, so "Spherical Mapping" matches.
  const Json* list = member(stream, "side_data_list");
  if (!list || !list->is_array()) return false;
  for (const auto& item : *list)
    if (auto type = text_member(item, "side_data_type"); type && ascii_lower(*type).find("spherical") != std::string::npos)
      return true;
  return false;
}

// Raw dual-lens footage: each lens as its own square picture, or one
// double-wide picture in a file that ends with the camera's trailer.
bool is_raw_360(const Json& streams, const std::string& path) {
  std::vector<const Json*> pictures;
  for (const auto& s : streams)
    if (is_video(s) && !is_cover_picture(s)) pictures.push_back(&s);
  if (pictures.empty()) return false;
  // Several pictures must all be square and equally wide; one that differs makes the file
  // ordinary. The trailer is not consulted here. Cover pictures were left out above, so artwork
  // does not count as a lens.
  if (pictures.size() >= 2) {
    auto width = count_member(*pictures.front(), "width");
    for (const Json* p : pictures)
      if (!is_square(*p) || count_member(*p, "width") != width) return false;
    return true;
  }
  // One picture alone proves little, since ordinary videos can be square or 2:1 as well, so the
  // file's ending is required first.
  if (!has_raw_360_trailer(path)) return false;
  const Json& only = *pictures.front();
  if (is_square(only)) return true;
  auto w = count_member(only, "width"), h = count_member(only, "height");
  // Twice as wide as high, such as 5760 by 2880, fits two lenses side by side, but also a finished
  // 360 picture. Spherical side data marks the latter, which is let through.
  return !has_spherical_side_data(only) && h && *h > 0 && w && *w == 2 * *h;
}

}  // namespace

namespace {

// ffprobe's report of streams and format for the file at `path`: the
// report, or why there is none. A tool that cannot be found or run, or that
// ends without an exit status, fails; a file it cannot read answers its
// words in `unreadable` and an empty report.
struct ProbeReport {
  // Stays null when `unreadable` is set, so callers look at `unreadable` first.
  Json report;
  std::optional<std::string> unreadable;
};

Result<ProbeReport> run_ffprobe(const std::string& path) {
  auto tool = locate_ffprobe();
  if (!tool)
    return fail(fmt::format("ffmpeg, the video engine Orvy uses, was not found. Install it with: {}", kInstallHint));

  ProcessOptions options;
  // With "-v error" the tool's standard error is limited to real errors, and that text is later
  // shown to the user as the reason.
  options.argv = {*tool, "-v", "error", "-print_format", "json", "-show_format", "-show_streams", path};
  auto started = std::chrono::steady_clock::now();
  auto ran = run_captured(options, kProbeTimeLimit);
  if (!ran) return fail(fmt::format("ffprobe could not be run ({}).", ran.error()));
  // Without an exit code the process was stopped. The clock started before the launch, so reaching
  // the limit means the file took too long; a shorter time means the tool itself came to grief,
  // and its path is named.
  if (!ran->status.code) {
    if (std::chrono::steady_clock::now() - started >= kProbeTimeLimit)
      return fail(fmt::format("That file could not be read. (ffprobe took longer than {} seconds)",
                              kProbeTimeLimit.count()));
    return fail(fmt::format("ffprobe at {} {}", *tool, exit_failure_text(ran->status, ran->err)));
  }
  // A non-zero exit is taken as a verdict on the file, not as a failed run, which lets the two
  // callers answer it differently.
  if (*ran->status.code != 0) return ProbeReport{Json(), trim_ws(lossy_utf8(ran->err))};
  try {
    return ProbeReport{Json::parse(ran->out), std::nullopt};
  } catch (const Json::exception& e) {
    return fail(fmt::format("unreadable ffprobe output: {}", e.what()));
  }
}

}  // namespace

// True when there is at least one audio stream and everything else is cover art, as in a song with
// an album picture. An unreadable file or an empty stream list answers false; failure is kept for
// ffprobe itself not working.
Result<bool> holds_only_sound(const std::string& path) {
  auto probed = run_ffprobe(path);
  if (!probed) return fail(probed.error());
  if (probed->unreadable) return false;
  const Json* streams = member(probed->report, "streams");
  if (!streams || !streams->is_array()) return false;
  bool sound = false;
  for (const auto& s : *streams) {
    const auto type = text_member(s, "codec_type");
    if (type == "audio") sound = true;
    else if (!(type == "video" && is_cover_picture(s))) return false;  // pictures that move, subtitles, data
  }
  return sound;
}

Result<Json> probe_video_path(const std::string& path) {
  // A relative path would be read from wherever the program was started.
  if (!is_absolute_text(path)) return fail(not_a_file_text(path));
  std::error_code ec;
  // Folders and paths that cannot be examined get this answer too, since the error code only keeps
  // the call from throwing.
  if (!fs::is_regular_file(path, ec)) return fail(fmt::format("No such file: {}", path));

  auto probed = run_ffprobe(path);
  if (!probed) return fail(probed.error());
  if (probed->unreadable) return fail(fmt::format("That file could not be read. ({})", *probed->unreadable));
  const Json& report = probed->report;

  const Json* streams = member(report, "streams");
  const Json* chosen = nullptr;
  if (streams && streams->is_array())
    for (const auto& s : *streams)
      if (is_video(s)) {
        chosen = &s;
        break;
      }
  if (!chosen) return fail(fmt::format("{} has no video in it.", path));
  // Dereferencing `streams` is sound here, because a chosen stream exists only if the list was an
  // array.
  if (is_raw_360(*streams, path)) return fail(std::string(kRaw360));

  bool has_audio = false;
  for (const auto& s : *streams)
    if (s.is_object() && text_member(s, "codec_type") == "audio") has_audio = true;

  auto width = u32_member(*chosen, "width"), height = u32_member(*chosen, "height");
  if (!width || !height || *width == 0 || *height == 0) return fail("Orvy could not read that file's picture size.");

  // Only the width is stretched by the pixel shape: 1440 pixels at "4:3" are shown 1920 wide.
  uint32_t scaled_width = saturate_u32(*width * pixel_aspect(*chosen));
  int32_t rotation = stream_rotation(*chosen);
  // True for 90, 270 and their negatives, which swap the sides: 1920 by 1080 at -90 is shown as
  // 1080 by 1920. The value is widened first because the absolute value of the smallest int32_t
  // does not fit in that type.
  bool quarter_turn = std::abs(static_cast<int64_t>(rotation)) % 180 == 90;
  uint32_t display_width = quarter_turn ? *height : scaled_width;
  uint32_t display_height = quarter_turn ? scaled_width : *height;

  double fps = frame_rate(text_member(*chosen, "avg_frame_rate"));
  // Written as a negation so that NaN also leads to the second rate. If that is unknown too, the
  // video is still accepted with its rate as 0.
  if (!(fps > 0)) fps = frame_rate(text_member(*chosen, "r_frame_rate"));

  double duration = 0;
  if (const Json* format = member(report, "format"))
    if (auto d = text_member(*format, "duration")) duration = parse_decimal(*d).value_or(0);
  // Unlike the frame rate, the length is required: a missing, unparsable, zero or NaN duration
  // ends here.
  if (!(duration > 0)) return fail("Orvy could not read that file's length.");

  struct stat st {};
  // A failed stat reports size 0 instead of failing the whole probe.
  uint64_t size = ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;

  // The fingerprint reads from the file, so it waits until the cheaper refusals are past.
  auto hash = fingerprint_file(path);
  if (!hash) return fail(hash.error());

  Json out = Json::object();
  // File names can hold bytes that are not UTF-8, which a JSON string cannot carry, so the texts
  // answered may differ from the bytes on disk. The work above used the path as given.
  out["path"] = lossy_utf8(path);
  out["name"] = lossy_utf8(fs::path(path).filename().native());
  out["file_hash"] = *hash;
  out["size_bytes"] = size;
  out["duration_s"] = duration;
  out["width"] = *width;
  out["height"] = *height;
  out["display_width"] = display_width;
  out["display_height"] = display_height;
  out["fps"] = fps;
  out["rotation"] = rotation;
  out["video_codec"] = text_member(*chosen, "codec_name").value_or("unknown");
  out["has_audio"] = has_audio;
  return out;
}

Result<Json> probe_video(host::CommandCall& call) {
  auto path = call.arg<std::string>("path");
  if (!path) return fail(path.error());
  return probe_video_path(*path);
}

}  // namespace orvy::media
