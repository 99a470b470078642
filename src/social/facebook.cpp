/*
 * Publishes one clip as a Facebook Reel and blocks until the outcome is known or the watch gives
 * up. What can be refused locally (file, sign-in, bytes, Page id) is settled before the first
 * Graph request; the start answer then yields the video id that the upload, finish and status
 * requests depend on. Trouble up to the finish request comes back as error text. After it, only a
 * reported video error fails the post, and other trouble becomes a note on a successful result.
 * The command handler unpacks its arguments and takes the same path.
 */
#include "social/facebook.h"

#include "core/text.h"
#include "host/app.h"
#include "host/http_client.h"
#include "social/posting.h"
#include "social/sign_ins.h"

namespace orvy::social {

namespace {

constexpr auto kUploadTimeout = std::chrono::seconds(600);
constexpr auto kLookTimeout = std::chrono::seconds(30);
constexpr auto kWatchLimit = std::chrono::seconds(300);
constexpr auto kLookEvery = std::chrono::seconds(4);

constexpr const char* kUnreachable = "Facebook couldn't be reached. Check the internet connection.";
constexpr const char* kNotStarted = "Facebook didn't start the upload. Try again.";
constexpr const char* kNoPage =
    "The Facebook sign-in doesn't name a Page Orvy can post to. Connect it again in Settings → Accounts.";

// This text and the next are notes on a post that stands; the three above are returned as errors.
constexpr const char* kUnchecked =
    "Facebook took the Reel, but Orvy couldn't check on it. It should show on your Page once Facebook has finished "
    "with it.";
constexpr const char* kTakenThenSignedOut =
    "Facebook took the Reel, then signed Orvy out. Connect it again in Settings → Accounts before the next post.";

bool ok_status(long status) { return status >= 200 && status <= 299; }

// How a status look was refused: the token is no longer taken (status 401
// or Graph code 190), or reading the Reel is not allowed (403).
enum class LookRefusal { none, signed_out, not_allowed };

// Either sign alone means signed out: a 400 whose body carries code 190 counts, and so does a 401
// with an unreadable body. A code sent as text is ignored.
LookRefusal look_refusal(const host::HttpResponse& answer, const Json& body) {
  const Json* code = body.is_discarded() ? nullptr : json_at(body, {"error", "code"});
  if (answer.status == 401 || (code && code->is_number_integer() && code->get<int64_t>() == 190))
    return LookRefusal::signed_out;
  if (answer.status == 403) return LookRefusal::not_allowed;
  return LookRefusal::none;
}

// An unparsed body, a missing key and a value of another type all give an empty text, which
// matches none of the states the watch tests for, so the watch goes on.
std::string text_at(const Json& body, std::initializer_list<const char*> keys) {
  const Json* v = body.is_discarded() ? nullptr : json_at(body, keys);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

}  // namespace

Result<Json> post_facebook(const World& world, const FacebookPost& post) {
  auto clip = open_clip_for_posting(world, post.path);
  if (!clip) return fail(clip.error());
  // This can renew and store the token before the bytes are read, so an empty clip is reported
  // only after a renewal.
  auto sign_in = usable_access_token(world, "facebook");
  if (!sign_in) return fail(sign_in.error());
  auto bytes = read_whole_clip(*clip);
  if (!bytes) return fail(bytes.error());
  // The Page id goes into request paths: only a Graph id is used.
  if (!graph_id(sign_in->member_id)) return fail(kNoPage);

  auto client = world.new_http_client();
  // Refers into sign_in, which must stay unmoved until the last request is built.
  const std::string& token = sign_in->access_token;
  const std::string graph = world.endpoints.graph_api + "/v25.0/";
  const std::string reels = graph + percent_encode(sign_in->member_id) + "/video_reels";
  PostingProgress progress(world, "facebook");

  progress("uploading", 0.0);
  auto started = client->send(graph_form_post(reels, {{"upload_phase", "start"}, {"access_token", token}}));
  if (!started) return fail(kUnreachable);
  if (!ok_status(started->status)) return fail(meta_error_text(world, *started, "facebook", "the Reel"));
  Json start = answer_json(*started);
  const Json* id = start.is_discarded() ? nullptr : json_at(start, {"video_id"});
  if (!id || !id->is_string() || !graph_id(id->get<std::string>())) return fail(kNotStarted);
  const std::string video_id = id->get<std::string>();
  // The token goes only to Facebook's own upload host.
  host::HttpRequest upload;
  // A missing or non-text upload_url falls back to the built address, but a text that is off the
  // list ends the post instead of falling back.
  if (const Json* given = json_at(start, {"upload_url"}); given && given->is_string()) {
    upload.url = given->get<std::string>();
    if (!url_on_list(upload.url, {world.endpoints.facebook_upload}, world.endpoints.https_only))
      return fail(kNotStarted);
  } else {
    upload.url = world.endpoints.facebook_upload + "/video-upload/v25.0/" + percent_encode(video_id);
  }

  upload.method = "POST";
  upload.body = std::move(*bytes);
  // The size is read from upload.body because the bytes were moved there on the line above. Offset
  // 0 with the full size sends the clip in one request.
  upload.headers = {{"authorization", "OAuth " + token}, {"offset", "0"}, {"file_size", std::to_string(upload.body.size())}};
  upload.timeout = kUploadTimeout;
  auto uploaded = client->send(upload);
  // Lets go of the clip's bytes before a watch that can last minutes.
  upload = {};
  if (!uploaded) return fail(kUnreachable);
  if (!ok_status(uploaded->status)) return fail(meta_error_text(world, *uploaded, "facebook", "the video"));

  progress("posting", 0.9);
  auto finished = client->send(graph_form_post(reels, {{"upload_phase", "finish"},
                                                 {"video_id", video_id},
                                                 {"video_state", "PUBLISHED"},
                                                 {"description", trim_ws(post.description)},
                                                 {"access_token", token}}));
  if (!finished) return fail(kUnreachable);
  if (!ok_status(finished->status)) return fail(meta_error_text(world, *finished, "facebook", "the post"));

  progress("processing", 0.95);
  host::HttpRequest look;
  look.url = graph + percent_encode(video_id) + "?" + form_encode({{"fields", "status"}, {"access_token", token}});
  look.timeout = kLookTimeout;
  // Monotonic time, so a change to the system clock can't stretch or cut the watch.
  const auto watching_since = world.clock->monotonic();
  // The Reel is published by now: a look that gets no answer or is refused
  // ends the watch and says so in the note, and the post stands. Only
  // Facebook's own word that it could not use the video fails it.
  std::optional<std::string> note;
  // With instant answers the looks fall at 0, 4, ... 296 s, 75 in all. At 300 s the loop ends
  // without a note, as a plain success.
  while (world.clock->monotonic() - watching_since < kWatchLimit) {
    auto answer = client->send(look);
    if (!answer) {
      note = kUnchecked;
      break;
    }
    Json state = answer_json(*answer);
    // A status such as 500 is no refusal here: unless its body names a state, the loop sleeps and
    // looks again.
    if (auto refusal = look_refusal(*answer, state); refusal != LookRefusal::none) {
      // A sign-in that renews may well work again; only one that cannot is forgotten.
      const bool forgotten = refusal == LookRefusal::signed_out && forget_sign_in_unless_it_renews(world, "facebook");
      note = forgotten ? kTakenThenSignedOut : kUnchecked;
      break;
    }
    std::string video_status = text_at(state, {"status", "video_status"});
    if (video_status == "error") {
      const Json* why = state.is_discarded() ? nullptr : json_at(state, {"status", "processing_phase", "error", "message"});
      if (why && why->is_string()) return fail("Facebook couldn't use the video: " + why->get<std::string>());
      return fail("Facebook couldn't use the video.");
    }
    // Either sign is enough, since publishing can be complete while video_status still says
    // "processing".
    if (video_status == "ready" || text_at(state, {"status", "publishing_phase", "status"}) == "complete") break;
    world.clock->sleep(kLookEvery);
  }

  progress("done", 1.0);
  return post_result(fmt::format("{}/reel/{}", world.endpoints.facebook_site, video_id), note);
}

// Both arguments are required, and one that can't be read ends the call before the clip or the
// sign-in is touched.
Result<Json> post_to_facebook(host::CommandCall& call) {
  auto path = call.arg<std::string>("path");
  if (!path) return fail(path.error());
  auto description = call.arg<std::string>("description");
  if (!description) return fail(description.error());
  return post_facebook(world_of(call.app()), FacebookPost{std::move(*path), std::move(*description)});
}

}  // namespace orvy::social
