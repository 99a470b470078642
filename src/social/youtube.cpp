/*
 * Uploads a clip to YouTube in pieces over a resumable session and turns the outcome into a Shorts
 * address or a text for the user. post_to_youtube unpacks the command's arguments for
 * post_youtube, which checks the clip and the sign-in, opens the session with a POST of the
 * metadata, then sends PUTs to the address it was given until YouTube answers with the video.
 * After each piece the next offset comes from what YouTube says it holds, and it must grow every
 * round. Refusals at both stages go through youtube_error_text, which also drops the stored
 * sign-in on a 401.
 */
#include "social/youtube.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <limits>

#include "core/text.h"
#include "host/app.h"
#include "host/http_client.h"
#include "social/posting.h"
#include "social/sign_ins.h"

namespace orvy::social {

namespace {

constexpr auto kStartTimeout = std::chrono::seconds(60);
constexpr auto kPieceTimeout = std::chrono::seconds(300);
constexpr size_t kTitleLimit = 100;
constexpr size_t kDescriptionLimit = 5000;

constexpr const char* kUnreachable = "YouTube couldn't be reached. Check the internet connection.";
constexpr const char* kNotStarted = "YouTube didn't start the upload. Try again.";
constexpr const char* kWentWrong = "YouTube's upload went wrong part way. Try again.";
constexpr const char* kNoId = "YouTube took the video but didn't say where it is. Check YouTube Studio.";

// The brackets go first and the blanks are joined after, so "a <> b" becomes "a b" and a title of
// nothing but brackets and blanks comes out empty.
std::string clean_title(std::string_view text) {
  std::string kept;
  for (char c : text)
    if (c != '<' && c != '>') kept += c;
  return collapse_ws(kept);
}

// The last byte YouTube says it holds, from a `range` header such as
// "bytes=0-4999999"; nothing when the header does not say.
std::optional<uint64_t> kept_through(const std::optional<std::string>& range) {
  if (!range || !printable_ascii(*range)) return std::nullopt;
  size_t dash = range->rfind('-');
  if (dash == std::string::npos) return std::nullopt;
  std::string_view digits = std::string_view(*range).substr(dash + 1);
  // from_chars does not take a leading plus sign, so one is dropped here: "bytes=0-+99" reads as
  // 99.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  uint64_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return n;
}

// Walks nested objects key by key and gives null as soon as a level is not an object or lacks the
// key. The pointer aims into `root`, which must outlive it.
const Json* find_path(const Json& root, std::initializer_list<const char*> keys) {
  const Json* at = &root;
  for (const char* key : keys) {
    if (!at->is_object()) return nullptr;
    auto it = at->find(key);
    if (it == at->end()) return nullptr;
    at = &*it;
  }
  return at;
}

}  // namespace

// Each candidate is tested for emptiness after cleaning, so a title of "<>" still falls through to
// the fallback. The cut comes last and counts what is really sent.
std::string youtube_title(std::string_view title, std::string_view fallback) {
  std::string chosen = clean_title(title);
  if (chosen.empty()) chosen = clean_title(fallback);
  if (chosen.empty()) chosen = "Clip";
  return cut_scalars(chosen, kTitleLimit);
}

std::string youtube_error_text(const World& world, const host::HttpResponse& answer, std::string_view what) {
  Json body = answer_json(answer);
  // A body that isn't JSON becomes null, in which find_path finds nothing, so the answer ends up
  // as the text with the bare status number.
  if (body.is_discarded()) body = Json();
  std::string reason;
  if (const Json* errors = find_path(body, {"error", "errors"});
      errors && errors->is_array() && !errors->empty() && (*errors)[0].is_object()) {
    auto it = (*errors)[0].find("reason");
    if (it != (*errors)[0].end() && it->is_string()) reason = it->get<std::string>();
  }
  // Comes before the reasons: a 401 means the token no longer works whatever the body says, and
  // the stored sign-in has to go so that the user is asked to connect again.
  if (answer.status == 401) {
    forget_sign_in(world, "youtube");
    return "YouTube signed Orvy out. Connect it again in Settings → Accounts.";
  }
  if (reason == "youtubeSignupRequired") return "That Google account has no YouTube channel yet. Make one on YouTube, then post.";
  if (reason == "uploadLimitExceeded") return "Your channel has reached YouTube's upload limit for today.";
  if (reason == "quotaExceeded") return "Orvy's YouTube uploads for today are used up. Try again tomorrow.";
  const Json* message = find_path(body, {"error", "message"});
  if (message && message->is_string()) return fmt::format("YouTube refused {}: {}", what, message->get<std::string>());
  return fmt::format("YouTube refused {} ({}).", what, answer.status);
}

Result<Json> post_youtube(const World& world, const YoutubePost& post) {
  auto clip = open_clip_for_posting(world, post.path);
  if (!clip) return fail(clip.error());
  auto sign_in = usable_access_token(world, "youtube");
  if (!sign_in) return fail(sign_in.error());
  auto client = world.new_http_client();
  std::error_code ec;
  // The size is taken once and used for the start header, the ranges and the loop's end, so these
  // agree with each other.
  uint64_t size = std::filesystem::file_size(*clip, ec);
  if (ec) return fail(kClipGone);
  // An empty file has no last byte to name in a range, and the piece loop would not run at all,
  // leaving an opened session and no video.
  if (size == 0) return fail("The clip's file is empty.");

  // Made only after the checks above, so a post refused by them sends no progress events.
  PostingProgress progress(world, "shorts");
  progress("uploading", 0.0);

  const std::string privacy = post.is_private ? "private" : "public";
  const std::string bearer = "Bearer " + sign_in->access_token;
  nlohmann::json metadata = {
      {"snippet",
       {{"categoryId", "22"},
        {"description", cut_scalars(post.description, kDescriptionLimit)},
        {"title", youtube_title(post.title, post.fallback_title)}}},
      {"status", {{"privacyStatus", privacy}, {"selfDeclaredMadeForKids", false}}},
  };
  host::HttpRequest start;
  start.method = "POST";
  start.url = fmt::format("{}/upload/youtube/v3/videos?uploadType=resumable&part=snippet,status",
                          world.endpoints.youtube_upload);
  start.headers = {{"Authorization", bearer},
                   {"x-upload-content-length", std::to_string(size)},
                   {"x-upload-content-type", "video/mp4"},
                   {"Content-Type", "application/json"}};
  // The replace handler swaps bytes that aren't valid UTF-8 for a replacement character; the
  // default handler would throw on them.
  start.body = metadata.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  start.timeout = kStartTimeout;
  auto started = client->send(start);
  if (!started) return fail(kUnreachable);
  if (started->status < 200 || started->status > 299) return fail(youtube_error_text(world, *started, "the upload"));
  // The token goes only where the list of YouTube's upload hosts allows.
  auto location = started->header("location");
  if (!location || !printable_ascii(*location) ||
      !url_on_list(*location, world.endpoints.youtube_upload_origins, world.endpoints.https_only))
    return fail(kNotStarted);

  // Opened before the first PUT, so a clip that can't be read ends the post with no piece sent.
  auto reader = ClipReader::open(*clip);
  if (!reader) return fail(reader.error());

  // One request serves all pieces: address and timeout stay, while the body and headers are set
  // again each round.
  host::HttpRequest piece;
  piece.method = "PUT";
  piece.url = *location;
  piece.timeout = kPieceTimeout;
  uint64_t offset = 0;
  std::optional<host::HttpResponse> finished;
  while (offset < size) {
    // Comparing the remainder avoids adding past the end. With 8388609 bytes the first piece is
    // 0-8388607 and the second is the single byte 8388608; with exactly 8388608 bytes there is one
    // piece.
    uint64_t end = size - offset > kYoutubePiece ? offset + kYoutubePiece : size;
    uint64_t last = end - 1;
    if (auto read = reader->read(offset, end - offset, piece.body); !read) return fail(read.error());
    piece.headers = {{"Authorization", bearer}, {"content-range", fmt::format("bytes {}-{}/{}", offset, last, size)}};
    auto answer = client->send(piece);
    if (!answer) return fail(kUnreachable);
    // 308 means the session wants more. Without a readable range the whole piece is taken as kept.
    // With a shorter one the next piece starts right after the kept bytes: 0-4999999 continues at
    // 5000000, and the rest is sent again.
    if (answer->status == 308) {
      auto through = kept_through(answer->header("range"));
      uint64_t next = last + 1;
      // Adding one to the largest number would wrap to 0. Left as it is, it is past any file's
      // size and is refused below.
      if (through) next = *through == std::numeric_limits<uint64_t>::max() ? *through : *through + 1;
      // Each round must move on, and never past the file, so the loop ends.
      if (next <= offset || next > size) return fail(kWentWrong);
      offset = next;
      // Scaled to 0.97 so the bar does not read full while YouTube's final answer is still
      // awaited; 1.0 comes only with "done".
      progress("uploading", static_cast<double>(offset) / static_cast<double>(size) * 0.97);
      continue;
    }
    if (answer->status == 200 || answer->status == 201) {
      finished = std::move(*answer);
      break;
    }
    return fail(youtube_error_text(world, *answer, "the video"));
  }
  // Gives back the piece buffer, up to 8 MiB, which is not needed for reading the answer.
  piece.body.clear();
  piece.body.shrink_to_fit();
  // Reached without an answer when a 308 claims every byte is held: the offset then equals the
  // size and the loop ends, but no video was named.
  if (!finished) return fail(kWentWrong);

  Json video = answer_json(*finished);
  const Json* id = video.is_discarded() ? nullptr : find_path(video, {"id"});
  // The id becomes part of the address handed to the user, so it has to be a plain identifier;
  // "../watch?v=x" is refused.
  if (!id || !id->is_string() || !plain_identifier(id->get<std::string>())) return fail(kNoId);

  // Stays empty when YouTube doesn't name a privacy, or when a public post came out public. A
  // mismatch is reported ahead of the private note, as the user then has something to change.
  std::optional<std::string> note;
  const Json* given = find_path(video, {"status", "privacyStatus"});
  if (given && given->is_string()) {
    std::string made = given->get<std::string>();
    if (made != privacy)
      note = fmt::format("YouTube made it {}: Orvy isn't verified by Google yet. Change it in YouTube Studio.", made);
    else if (post.is_private)
      note = "Uploaded as private: only you can see it.";
  }
  progress("done", 1.0);
  return post_result(fmt::format("{}/shorts/{}", world.endpoints.youtube_site, id->get<std::string>()), note);
}

// path and title must be there. The others fail only when their reading fails; when left out they
// become empty texts and false, so a call without "private" posts publicly.
Result<Json> post_to_youtube(host::CommandCall& call) {
  YoutubePost post;
  auto path = call.arg<std::string>("path");
  if (!path) return fail(path.error());
  auto title = call.arg<std::string>("title");
  if (!title) return fail(title.error());
  auto description = call.opt<std::string>("description");
  if (!description) return fail(description.error());
  auto fallback = call.opt<std::string>("fallbackTitle");
  if (!fallback) return fail(fallback.error());
  auto is_private = call.opt<bool>("private");
  if (!is_private) return fail(is_private.error());
  post.path = std::move(*path);
  post.title = std::move(*title);
  post.description = description->value_or("");
  post.fallback_title = fallback->value_or("");
  post.is_private = is_private->value_or(false);
  return post_youtube(world_of(call.app()), post);
}

}  // namespace orvy::social
