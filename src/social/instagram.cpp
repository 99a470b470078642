/*
 * Publishes one clip as an Instagram Reel in four steps: create a container, upload the bytes into
 * it, wait until it is processed, then publish it. The container id from the first answer ties the
 * later steps together. Publishing comes last, so trouble in an earlier step is returned as error
 * text with no publish request sent. After publishing, only the lookup of the Reel's link remains,
 * and if that fails the site's home address is returned instead. The command handler builds the
 * post from its arguments and takes the same path.
 */
#include "social/instagram.h"

#include "core/text.h"
#include "host/app.h"
#include "host/http_client.h"
#include "social/posting.h"
#include "social/sign_ins.h"

namespace orvy::social {

namespace {

constexpr auto kUploadTimeout = std::chrono::seconds(600);
constexpr auto kLookTimeout = std::chrono::seconds(30);
constexpr auto kPermalinkTimeout = std::chrono::seconds(20);
constexpr auto kLookLimit = std::chrono::seconds(300);
constexpr auto kLookEvery = std::chrono::seconds(4);

constexpr const char* kUnreachable = "Instagram couldn't be reached. Check the internet connection.";
constexpr const char* kNotStarted = "Instagram didn't start the upload. Try again.";
// An error, not a note: when the wait runs out, nothing has been published yet.
constexpr const char* kStillWorking = "Instagram is still working on the video. Try Post again in a few minutes.";
constexpr const char* kNoAccount =
    "The Instagram sign-in doesn't name an account Orvy can post to. Connect it again in Settings → Accounts.";

bool ok_status(long status) { return status >= 200 && status <= 299; }

// Keeps json_at away from a body that didn't parse. The pointer leads into body and is good only
// while body lives.
const Json* member_of(const Json& body, std::initializer_list<const char*> keys) {
  return body.is_discarded() ? nullptr : json_at(body, keys);
}

// Returns a copy, so it can be used on a temporary, as the permalink lookup does. A missing or
// non-text value gives nothing, which callers can tell from an empty text.
std::optional<std::string> text_of(const Json& body, std::initializer_list<const char*> keys) {
  const Json* v = member_of(body, keys);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

}  // namespace

Result<Json> post_instagram(const World& world, const InstagramPost& post) {
  auto clip = open_clip_for_posting(world, post.path);
  if (!clip) return fail(clip.error());
  auto sign_in = usable_access_token(world, "instagram");
  if (!sign_in) return fail(sign_in.error());
  auto client = world.new_http_client();
  // Only an absent cover time becomes 1000; a given 0 is sent as 0.
  const std::string cover = post.cover_ms ? std::to_string(*post.cover_ms) : "1000";
  auto bytes = read_whole_clip(*clip);
  if (!bytes) return fail(bytes.error());
  // The account id goes into request paths: only a Graph id is used.
  if (!graph_id(sign_in->member_id)) return fail(kNoAccount);

  const std::string& token = sign_in->access_token;
  const std::string graph = world.endpoints.graph_api + "/v25.0/";
  const std::string account = graph + percent_encode(sign_in->member_id);
  PostingProgress progress(world, "reels");

  progress("uploading", 0.0);
  // The caption and cover have to go in here, because the publish request names only the
  // container.
  auto made = client->send(graph_form_post(account + "/media", {{"media_type", "REELS"},
                                                          {"upload_type", "resumable"},
                                                          {"caption", trim_ws(post.caption)},
                                                          {"share_to_feed", "true"},
                                                          {"thumb_offset", cover},
                                                          {"access_token", token}}));
  if (!made) return fail(kUnreachable);
  if (!ok_status(made->status)) return fail(meta_error_text(world, *made, "instagram", "the Reel"));
  Json container = answer_json(*made);
  auto container_id = text_of(container, {"id"});
  if (!container_id || !graph_id(*container_id)) return fail(kNotStarted);

  host::HttpRequest upload;
  upload.method = "POST";
  // The token goes only to Instagram's own upload host.
  if (auto uri = text_of(container, {"uri"})) {
    // A uri off the list ends the post; only a missing or non-text one gets the built address.
    if (!url_on_list(*uri, {world.endpoints.instagram_upload}, world.endpoints.https_only)) return fail(kNotStarted);
    upload.url = std::move(*uri);
  } else {
    upload.url = world.endpoints.instagram_upload + "/ig-api-upload/" + percent_encode(*container_id);
  }
  // Must stay above the move of the bytes, after which bytes->size() would no longer be the clip's
  // size.
  upload.headers = {{"authorization", "OAuth " + token}, {"offset", "0"}, {"file_size", std::to_string(bytes->size())}};
  upload.body = std::move(*bytes);
  upload.timeout = kUploadTimeout;
  auto uploaded = client->send(upload);
  // Frees the clip's bytes before the wait, which can last minutes.
  upload = {};
  if (!uploaded) return fail(kUnreachable);
  if (!ok_status(uploaded->status)) return fail(meta_error_text(world, *uploaded, "instagram", "the video"));

  progress("processing", 0.9);
  host::HttpRequest look;
  look.url = graph + percent_encode(*container_id) + "?" +
             form_encode({{"fields", "status_code,status"}, {"access_token", token}});
  look.timeout = kLookTimeout;
  const auto looking_since = world.clock->monotonic();
  for (;;) {
    // The limit itself still gets a look: with instant answers they fall at 0, 4, ... 300 s, 76 in
    // all, and the check at 304 s gives up.
    if (world.clock->monotonic() - looking_since > kLookLimit) return fail(kStillWorking);
    auto answer = client->send(look);
    // A single dropped look ends the post, since the Reel can't be published without knowing that
    // it is finished.
    if (!answer) return fail(kUnreachable);
    if (auto refused = graph_look_refusal(world, *answer, "instagram")) return fail(*refused);
    Json state = answer_json(*answer);
    // An unreadable answer gives an empty code, which counts as still processing, so the loop
    // sleeps and asks again.
    std::string code = text_of(state, {"status_code"}).value_or("");
    if (code == "FINISHED") break;
    if (code == "ERROR" || code == "EXPIRED") {
      if (auto status = text_of(state, {"status"})) return fail("Instagram couldn't use the video: " + *status);
      return fail("Instagram couldn't use the video.");
    }
    world.clock->sleep(kLookEvery);
  }

  progress("posting", 0.97);
  auto published = client->send(
      graph_form_post(account + "/media_publish", {{"creation_id", *container_id}, {"access_token", token}}));
  if (!published) return fail(kUnreachable);
  if (!ok_status(published->status)) return fail(meta_error_text(world, *published, "instagram", "the post"));

  const std::string home = world.endpoints.instagram_site + "/";
  std::string url = home;
  // From here on nothing returns an error. An answer without a usable id skips the lookup and
  // keeps the home address.
  if (auto media_id = text_of(answer_json(*published), {"id"}); media_id && graph_id(*media_id)) {
    host::HttpRequest ask;
    ask.url = graph + percent_encode(*media_id) + "?" + form_encode({{"fields", "permalink"}, {"access_token", token}});
    ask.timeout = kPermalinkTimeout;
    // The Reel is posted whatever this answers; only a link on Instagram's own site is kept.
    if (auto answer = client->send(ask)) {
      auto permalink = text_of(answer_json(*answer), {"permalink"});
      // home ends in a slash, so a longer host name that merely begins like the site's doesn't
      // match. The status isn't tested: an error answer without a permalink also keeps the home
      // address.
      if (permalink && permalink->starts_with(home) && printable_ascii(*permalink) &&
          permalink->find_first_of(" \t") == std::string::npos)
        url = std::move(*permalink);
    }
  }
  progress("done", 1.0);
  return post_result(std::move(url), std::nullopt);
}

Result<Json> post_to_instagram(host::CommandCall& call) {
  auto path = call.arg<std::string>("path");
  if (!path) return fail(path.error());
  auto caption = call.arg<std::string>("caption");
  if (!caption) return fail(caption.error());
  // An absent coverMs is no error: it arrives as an empty optional, and the default is chosen
  // later, in post_instagram.
  auto cover = call.opt<uint32_t>("coverMs");
  if (!cover) return fail(cover.error());
  return post_instagram(world_of(call.app()), InstagramPost{std::move(*path), std::move(*caption), *cover});
}

}  // namespace orvy::social
