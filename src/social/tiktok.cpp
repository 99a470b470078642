/*
 * Puts a clip into the user's TikTok inbox in three stages that share one HTTP client and one
 * access token: an init request to the API, PUTs of the file's ranges to the address it answers,
 * then repeated status requests by publish id. post_tiktok runs them in that order, after the clip
 * and the sign-in have been checked. Refused answers from each stage become user text in
 * tiktok_error_text, which may also drop the stored sign-in, while a publish reported as failed
 * goes through tiktok_fail_reason_text. Running out of status looks is not a failure: the user
 * gets a note that TikTok is still working.
 */
#include "social/tiktok.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "host/app.h"
#include "host/http_client.h"
#include "social/posting.h"
#include "social/sign_ins.h"

namespace orvy::social {

namespace {

// The comparison is strict: a file of exactly 5 MiB takes the other branch of the plan, where
// min(size, 10 MiB) still makes it one chunk.
constexpr uint64_t kOneChunkBelow = 5 * 1024 * 1024;
constexpr uint64_t kChunk = 10 * 1024 * 1024;
constexpr auto kInitTimeout = std::chrono::seconds(60);
constexpr auto kChunkTimeout = std::chrono::seconds(300);
constexpr auto kLookTimeout = std::chrono::seconds(30);
constexpr auto kLookEvery = std::chrono::seconds(3);
// There is no wait before the first look, so 40 looks wait 39 × 3 = 117 seconds in all, plus the
// time of the requests themselves.
constexpr int kLooks = 40;

constexpr const char* kUnreachable = "TikTok couldn't be reached. Check the internet connection.";
constexpr const char* kNotStarted = "TikTok didn't start the upload. Try again.";
constexpr const char* kSignedOut = "TikTok signed Orvy out. Connect it again in Settings → Accounts.";

bool ok_status(long status) { return status >= 200 && status <= 299; }

// A body that didn't parse, a missing key and a value that isn't a string all give nullopt, so
// callers can read a refusal's body without checking it first. A numeric code such as 5 counts as
// absent.
std::optional<std::string> text_of(const Json& body, std::initializer_list<const char*> keys) {
  const Json* v = body.is_discarded() ? nullptr : json_at(body, keys);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// One line on standard error for whoever reads the application's log.
void log_line(const std::string& line) { std::fprintf(stderr, "orvy: %s\n", line.c_str()); }

// A text as a debug form shows it: quoted, with quotes, backslashes and
// control characters escaped.
std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  // Unsigned, so that bytes of 0x80 and up, as in UTF-8 text, don't turn negative and fall under
  // the control character test below.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f)
          out += fmt::format("\\u{{{:x}}}", c);
        else
          out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

host::HttpRequest api_post(const World& world, const std::string& token, std::string path, const nlohmann::json& body,
                           std::chrono::milliseconds timeout) {
  host::HttpRequest r;
  r.method = "POST";
  r.url = world.endpoints.tiktok_api + path;
  r.headers = {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}};
  // By default dump throws on text that isn't valid UTF-8; the replace handler writes a substitute
  // character instead.
  r.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  r.timeout = timeout;
  return r;
}

}  // namespace

TiktokChunks tiktok_chunk_plan(uint64_t size) {
  if (size < kOneChunkBelow) return {size, 1};
  uint64_t chunk = std::min(size, kChunk);
  // The division rounds down and the remainder joins the last chunk: 25 MiB gives 2 chunks, of 10
  // and 15 MiB. Just under 20 MiB gives one chunk holding the whole file, though chunk_size says
  // 10 MiB.
  return {chunk, std::max<uint64_t>(1, size / chunk)};
}

std::string tiktok_error_text(const World& world, long status, const Json& body, std::string_view what) {
  // A code known here decides the text. Otherwise TikTok's own message is preferred, then the bare
  // code, and the HTTP status is the last resort.
  std::string code = text_of(body, {"error", "code"}).value_or("");
  if (code == "rate_limit_exceeded") return "TikTok asked Orvy to slow down. Try again in a minute.";
  if (code == "access_token_invalid") {
    // Changes stored state, so call this only for an answer that really came from TikTok about the
    // current sign-in.
    forget_sign_in(world, "tiktok");
    return kSignedOut;
  }
  if (code == "scope_not_authorized")
    return "TikTok didn't let Orvy upload. Connect it again in Settings → Accounts and allow uploading.";
  if (code == "spam_risk_too_many_pending_share")
    return "TikTok holds five drafts from apps a day. Post or delete some in TikTok, then try again.";
  if (code == "spam_risk_user_banned_from_posting") return "TikTok isn't letting this account post right now.";
  std::string message = text_of(body, {"error", "message"}).value_or("");
  if (!message.empty()) return fmt::format("TikTok refused {}: {}", what, message);
  if (!code.empty()) return fmt::format("TikTok refused {} ({}).", what, code);
  return fmt::format("TikTok refused {} ({}).", what, status);
}

std::string tiktok_fail_reason_text(const std::optional<std::string>& fail_reason) {
  if (!fail_reason || fail_reason->empty()) return "TikTok couldn't use the video.";
  const std::string& r = *fail_reason;
  if (r == "internal") return "TikTok had a problem on its side. Send it again.";
  if (r == "spam_risk" || r == "spam_risk_text") return "TikTok flagged the upload and won't take it.";
  if (r == "spam_risk_user_banned_from_posting") return "TikTok isn't letting this account post right now.";
  if (r == "spam_risk_too_many_posts")
    return "TikTok says this account has posted through apps too often today. Post from the TikTok app instead.";
  if (r == "auth_removed")
    return "Orvy's access to TikTok was removed during the upload. Connect it again in Settings → Accounts.";
  if (r == "duration_check_failed") return "TikTok won't take a video this long or this short.";
  if (r == "frame_rate_check_failed") return "TikTok won't take the video's frame rate (it needs 23 to 60 a second).";
  if (r == "file_format_check_failed") return "TikTok couldn't read the video's format.";
  if (r == "picture_size_check_failed") return "TikTok won't take the video's picture size.";
  // A reason not listed above is shown as TikTok spelled it.
  return fmt::format("TikTok couldn't use the video ({}).", r);
}

Result<Json> post_tiktok(const World& world, std::string_view path) {
  auto clip = open_clip_for_posting(world, path);
  if (!clip) return fail(clip.error());
  auto sign_in = usable_access_token(world, "tiktok");
  if (!sign_in) return fail(sign_in.error());
  auto client = world.new_http_client();
  std::error_code ec;
  // The error_code overload reports a vanished file as a result instead of throwing.
  uint64_t size = std::filesystem::file_size(*clip, ec);
  if (ec) return fail(kClipGone);
  // An empty file has to stop here: the chunk plan requires a positive size, and size - 1 in the
  // range below would wrap around.
  if (size == 0) return fail(kClipEmpty);

  const TiktokChunks plan = tiktok_chunk_plan(size);
  // Refers into sign_in, which must stay alive until the last look. The token is fetched once and
  // not renewed between requests.
  const std::string& token = sign_in->access_token;
  PostingProgress progress(world, "tiktok");
  progress("uploading", 0.0);

  nlohmann::json init_body = {{"source_info",
                               {{"chunk_size", plan.chunk_size},
                                {"source", "FILE_UPLOAD"},
                                {"total_chunk_count", plan.count},
                                {"video_size", size}}}};
  auto init = client->send(api_post(world, token, "/v2/post/publish/inbox/video/init/", init_body, kInitTimeout));
  if (!init) return fail(kUnreachable);
  // Parsed before the status is checked, because a refusal carries its code in the body.
  Json started = answer_json(*init);
  if (!ok_status(init->status)) return fail(tiktok_error_text(world, init->status, started, "the upload"));
  auto upload_url = text_of(started, {"data", "upload_url"});
  // The clip's bytes go only over https to an address spelled plainly.
  if (!upload_url || !url_is_plain(*upload_url, world.endpoints.https_only)) return fail(kNotStarted);
  // A missing id doesn't stop the upload; it only skips the looks, and the user gets the "still
  // processing" note.
  const std::string publish_id = text_of(started, {"data", "publish_id"}).value_or("");

  auto reader = ClipReader::open(*clip);
  if (!reader) return fail(reader.error());
  {
    // Reused for each chunk, with body and headers set anew. It carries no Authorization header,
    // so the token isn't sent to the upload address.
    host::HttpRequest chunk;
    chunk.method = "PUT";
    chunk.url = *upload_url;
    chunk.timeout = kChunkTimeout;
    for (uint64_t i = 0; i < plan.count; ++i) {
      uint64_t first = i * plan.chunk_size;
      // Both ends are inclusive, hence the + 1 in the length read below. For 25 MiB the ranges are
      // 0-10485759 and 10485760-26214399.
      uint64_t last = i + 1 == plan.count ? size - 1 : (i + 1) * plan.chunk_size - 1;
      if (auto read = reader->read(first, last + 1 - first, chunk.body); !read) return fail(read.error());
      chunk.headers = {{"content-type", "video/mp4"}, {"content-range", fmt::format("bytes {}-{}/{}", first, last, size)}};
      auto answer = client->send(chunk);
      if (!answer) return fail(kUnreachable);
      if (!ok_status(answer->status))
        return fail(tiktok_error_text(world, answer->status, answer_json(*answer), "the video"));
      // Sending fills the bar only to 0.95, leaving room for the later stages. After 10 of 25 MiB
      // it stands at 0.4 × 0.95 = 0.38.
      progress("uploading", static_cast<double>(last + 1) / static_cast<double>(size) * 0.95);
    }
  }

  progress("processing", 0.96);
  log_line(fmt::format("TikTok inbox upload sent, publish_id {}; waiting for TikTok", publish_id));
  std::optional<std::string> note;
  std::string last_status;
  int looks = 0;
  while (!publish_id.empty() && looks < kLooks) {
    if (looks > 0) world.clock->sleep(kLookEvery);
    ++looks;
    auto answer =
        client->send(api_post(world, token, "/v2/post/publish/status/fetch/", {{"publish_id", publish_id}}, kLookTimeout));
    if (!answer) return fail(kUnreachable);
    // Throttling and server errors are passing troubles: they use up one look and the loop goes
    // on. No answer at all, above, ends the post at once.
    if (answer->status == 429 || answer->status >= 500) {
      last_status = fmt::format("HTTP {}", answer->status);
      continue;
    }
    Json state = answer_json(*answer);
    std::string code = text_of(state, {"error", "code"}).value_or("");
    // Status and code must both be good, since a 200 can carry an error code. A missing code
    // counts as "ok".
    if (answer->status <= 399 && (code.empty() || code == "ok")) {
      std::string status = text_of(state, {"data", "status"}).value_or("");
      if (status == "SEND_TO_USER_INBOX") {
        log_line(fmt::format("TikTok publish_id {} is in the inbox", publish_id));
        note = "Sent to your TikTok inbox. Open TikTok, tap the notification, paste the caption and post.";
        break;
      }
      if (status == "PUBLISH_COMPLETE") {
        log_line(fmt::format("TikTok publish_id {} is already posted", publish_id));
        note = "TikTok says it's already been posted from your inbox.";
        break;
      }
      if (status == "FAILED") {
        auto reason = text_of(state, {"data", "fail_reason"});
        log_line(fmt::format("TikTok publish_id {} failed: {}", publish_id,
                             reason ? fmt::format("Some({})", debug_quoted(*reason)) : std::string("None")));
        return fail(tiktok_fail_reason_text(reason));
      }
      // Any other status, an empty one included, means waiting on; it is kept for the log line
      // after the loop.
      last_status = status;
      continue;
    }
    const Json* error = state.is_discarded() ? nullptr : json_at(state, {"error"});
    log_line(fmt::format("TikTok publish_id {} status check refused: {}", publish_id,
                         error ? error->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) : "null"));
    // Only TikTok's "access_token_invalid" says the sign-in is gone; any other
    // refusal, a bare 401 included, leaves it.
    return fail(tiktok_error_text(world, answer->status, state, "the upload"));
  }
  // Reached without a note when the looks ran out or there was no publish id to look with.
  if (!note) {
    log_line(fmt::format("TikTok publish_id {} still {} after {} looks", publish_id, last_status, looks));
    note = "TikTok is still processing it. It should reach your TikTok inbox in a few minutes; if it doesn't, send it "
           "again.";
  }
  progress("done", 1.0);
  return post_result("", note);
}

Result<Json> post_to_tiktok(host::CommandCall& call) {
  auto path = call.arg<std::string>("path");
  if (!path) return fail(path.error());
  return post_tiktok(world_of(call.app()), *path);
}

}  // namespace orvy::social
