/*
 * Vets the clip a user wants to post, reads its bytes, encodes request text and turns a platform's
 * failed answer into a sentence for the user. A path goes through open_clip_for_posting first, and
 * the canonical path it returns is the one to hand to read_whole_clip or ClipReader. The
 * error-text functions parse the body with answer_json, look inside it with lookups that tolerate
 * missing members, and fall back to the HTTP status. They can also drop the stored sign-in, so
 * calling them changes state.
 */
#include "social/posting.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "core/files.h"
#include "core/paths.h"
#include "core/text.h"
#include "host/http_client.h"
#include "social/sign_ins.h"

namespace orvy::social {

namespace {

constexpr const char* kOutsideFolders = "Orvy only posts clips it made, and this file is outside Orvy's folders.";

// Needs a dot and at least one character after it: "clip." yields just ".", and a file named
// ".mp4" has no extension at all, so both are refused. Lowercasing lets "clip.MP4" through.
bool postable_kind(const std::filesystem::path& path) {
  std::string ext = path.extension().string();
  if (ext.size() < 2 || !is_valid_utf8(ext)) return false;
  ext = ascii_lower(ext.substr(1));
  for (const char* kind : {"mp4", "mov", "m4v", "jpg", "jpeg", "png"})
    if (ext == kind) return true;
  return false;
}

// Takes integers only, so 190.0 or "190" gives nothing and matches no error code. Unsigned is
// tested first because is_number_integer is true for unsigned values too, and 2^63 would not fit
// the signed conversion.
std::optional<int64_t> json_i64(const Json& v) {
  if (v.is_number_unsigned()) {
    auto u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<int64_t>();
  return std::nullopt;
}

// The pointer borrows from `object`, so the parsed body must outlive it. Anything that is not an
// object, a discarded parse included, answers null.
const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

}  // namespace

Result<std::filesystem::path> open_clip_for_posting(const World& world, std::string_view path) {
  std::filesystem::path given{std::string(path)};
  auto canonical = canonical_or_none(given);
  if (!canonical) return fail(kClipGone);
  bool inside = false;
  for (const auto& folder : world.own_folders()) {
    // An own folder that doesn't resolve is skipped instead of failing the check. Resolving the
    // folder as well as the clip keeps the two comparable when the folder itself is reached
    // through a link.
    auto real = canonical_or_none(folder);
    if (real && is_within(*canonical, *real)) inside = true;
  }
  // The kind comes from the resolved name, so a link called x.mp4 that leads to notes.txt is
  // refused, whatever folder or scope it lies in.
  if (!postable_kind(*canonical)) return fail(kOutsideFolders);
  // Only the resolved path is judged: the text as given may climb out of a
  // granted folder with ".." or through a link.
  if (inside || world.scope_allows(*canonical)) return *canonical;
  return fail(kOutsideFolders);
}

Json post_result(std::string url, std::optional<std::string> note) {
  Json j = Json::object();
  j["url"] = std::move(url);
  j["note"] = note ? Json(*note) : Json(nullptr);
  return j;
}

void emit_posting(const World& world, std::string_view destination, std::string_view stage, double fraction) {
  Json payload = Json::object();
  payload["platform"] = destination;
  payload["stage"] = stage;
  payload["fraction"] = fraction;
  try {
    if (world.emit) world.emit(kPostingEvent, payload);
  } catch (...) {
    // A page that cannot hear the progress does not stop the post.
  }
}

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // The byte must be unsigned: a negative char would make c >> 4 index before kHex. Byte C3 splits
  // into 12 and 3 and gives "%C3".
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (const auto& [key, value] : pairs) {
    // Each pair adds at least "=", so a non-empty `out` means a pair came before, even one with
    // empty key and value.
    if (!out.empty()) out += '&';
    out += percent_encode(key) + "=" + percent_encode(value);
  }
  return out;
}

host::HttpRequest graph_form_post(std::string url, const std::vector<std::pair<std::string, std::string>>& form) {
  host::HttpRequest r;
  r.method = "POST";
  r.url = std::move(url);
  r.headers = {{"content-type", "application/x-www-form-urlencoded"}};
  r.body = form_encode(form);
  r.timeout = std::chrono::seconds(60);
  return r;
}

std::string urn_escape(std::string_view urn) {
  std::string out;
  for (char c : urn) {
    if (c == ':')
      out += "%3A";
    else
      out += c;
  }
  return out;
}

bool printable_ascii(std::string_view text) {
  for (char c : text)
    if (!(c == '\t' || (c >= 0x20 && c < 0x7f))) return false;
  return true;
}

bool plain_identifier(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
      return false;
  return true;
}

bool graph_id(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

const Json* json_at(const Json& root, std::initializer_list<const char*> keys) {
  const Json* at = &root;
  for (const char* key : keys) {
    at = member(*at, key);
    if (!at) return nullptr;
  }
  return at;
}

Json answer_json(const host::HttpResponse& answer) {
  // A body cut short is not parsed even if the part received happens to be valid JSON. Parsing
  // below runs with exceptions off, so callers have just the one discarded value to test for.
  if (!answer.body_complete) return Json(Json::value_t::discarded);
  return Json::parse(answer.body, nullptr, false);
}

std::string meta_error_text(const World& world, const host::HttpResponse& answer, std::string_view platform,
                            std::string_view what) {
  Json body = answer_json(answer);
  const Json* error = body.is_discarded() ? nullptr : member(body, "error");
  // With "error" a string or number, both codes stay empty and match none of the numbers below, so
  // the text falls back to the status.
  if (error && !error->is_object()) error = nullptr;
  std::string label = platform_label(platform).value_or(std::string(platform));
  auto int_member = [&](const char* key) -> std::optional<int64_t> {
    const Json* v = error ? member(*error, key) : nullptr;
    return v ? json_i64(*v) : std::nullopt;
  };
  auto code = int_member("code");
  auto subcode = int_member("error_subcode");
  if (code == 190) {
    forget_sign_in(world, platform);
    return fmt::format("{} signed Orvy out. Connect it again in Settings → Accounts.", label);
  }
  // Tested before the slow-down codes, so an answer with code 4 and this subcode says tomorrow,
  // not a few minutes.
  if (subcode == 2207042) return fmt::format("{}'s limit on posts from apps today is reached. Try again tomorrow.", label);
  if (code == 4 || code == 17 || code == 32 || code == 368 || code == 613)
    return fmt::format("{} asked Orvy to slow down. Try again in a few minutes.", label);
  if (code == 10 || code == 200)
    return fmt::format("{} didn't let Orvy post as you. Connect it again in Settings → Accounts and allow posting.",
                       label);
  std::string detail = fmt::format(" ({}).", answer.status);
  // The first of the two that is a string wins. With neither, `detail` keeps the status, as in
  // "Instagram refused the Reel (400)."
  for (const char* key : {"error_user_msg", "message"}) {
    const Json* v = error ? member(*error, key) : nullptr;
    if (v && v->is_string()) {
      detail = ": " + v->get<std::string>();
      break;
    }
  }
  return fmt::format("{} refused {}{}", label, what, detail);
}

std::optional<std::string> graph_look_refusal(const World& world, const host::HttpResponse& answer,
                                              std::string_view platform) {
  Json body = answer_json(answer);
  const Json* code = body.is_discarded() ? nullptr : json_at(body, {"error", "code"});
  std::string label = platform_label(platform).value_or(std::string(platform));
  // Either sign is enough: a 401 whose body is unreadable, or code 190 under another status such
  // as 400.
  if (answer.status == 401 || (code && json_i64(*code) == 190)) {
    // A sign-in that renews may well work again: only one that cannot is
    // forgotten, and nothing was posted either way.
    if (forget_sign_in_unless_it_renews(world, platform))
      return fmt::format("{} signed Orvy out. Connect it again in Settings → Accounts.", label);
    return fmt::format("{} wouldn't say whether the video was ready, so nothing was posted. Try Post again.", label);
  }
  if (answer.status == 403)
    return fmt::format("{} didn't let Orvy post as you. Connect it again in Settings → Accounts and allow posting.",
                       label);
  return std::nullopt;
}

std::string linkedin_error_text(const World& world, const host::HttpResponse& answer, std::string_view what) {
  // The status decides first, so the message in a 401, 403 or 429 body is not read.
  switch (answer.status) {
    case 401:
      forget_sign_in(world, "linkedin");
      return "LinkedIn signed Orvy out. Connect it again in Settings → Accounts.";
    case 403: return "LinkedIn didn't let Orvy post as you. Connect it again in Settings → Accounts and allow posting.";
    case 429: return "LinkedIn's limit for today is reached. Try again tomorrow.";
    default: break;
  }
  Json body = answer_json(answer);
  const Json* message = body.is_discarded() ? nullptr : member(body, "message");
  if (message && message->is_string()) return fmt::format("LinkedIn refused {}: {}", what, message->get<std::string>());
  return fmt::format("LinkedIn refused {} ({}).", what, answer.status);
}

Result<std::string> read_whole_clip(const std::filesystem::path& path) {
  std::error_code ec;
  // The size is taken before the file is opened: a clip that shrinks in between fails in read, and
  // one that grows is read only up to `size`. Open and read failures are reported here as a
  // missing clip, not an unreadable one.
  uint64_t size = std::filesystem::file_size(path, ec);
  if (ec) return fail(kClipGone);
  auto reader = ClipReader::open(path);
  if (!reader) return fail(kClipGone);
  std::string bytes;
  if (!reader->read(0, size, bytes)) return fail(kClipGone);
  if (bytes.empty()) return fail(kClipEmpty);
  return bytes;
}

Result<ClipReader> ClipReader::open(const std::filesystem::path& path) {
  int fd = open_regular_file(path);  // a FIFO in a clip's place is never waited on
  if (fd < 0) return fail(kClipUnreadable);
  return ClipReader(fd);
}

// Leaves -1 in the source, so its destructor doesn't close the descriptor that now belongs here.
ClipReader::ClipReader(ClipReader&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

ClipReader::~ClipReader() {
  if (fd_ >= 0) ::close(fd_);
}

Result<void> ClipReader::read(uint64_t offset, uint64_t length, std::string& into) {
  // Above max_size, resize would throw std::length_error, which the bad_alloc handler below
  // doesn't catch.
  if (length > into.max_size() || offset > static_cast<uint64_t>(std::numeric_limits<off_t>::max()))
    return fail(kClipUnreadable);
  try {
    into.resize(static_cast<size_t>(length));
  } catch (const std::bad_alloc&) {
    return fail(kClipUnreadable);
  }
  // pread may deliver less than asked, so the loop goes on from `done`. It takes its position as
  // an argument and leaves the descriptor's own offset alone, so ranges can be read in any order.
  size_t done = 0;
  while (done < into.size()) {
    ssize_t n = ::pread(fd_, into.data() + done, into.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    // Zero means the file ended early. `into` already has its full length by then, so its content
    // is not to be used after a failure.
    if (n <= 0) return fail(kClipUnreadable);
    done += static_cast<size_t>(n);
  }
  return {};
}

}  // namespace orvy::social
