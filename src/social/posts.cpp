/*
 * Turns a post's address or a destination key into one outside action: a DELETE request to
 * LinkedIn's or Facebook's API, or a page opened in the user's browser. The three commands at the
 * end read their arguments, take a World from the app and hand both to functions that need no
 * command call. Deleting goes from the address prefix to the platform, then to its stored sign-in,
 * then to the id check and the request. The commands pass an error's text on unchanged and answer
 * JSON null on success.
 */
#include "social/posts.h"

#include "core/text.h"
#include "host/app.h"
#include "host/http_client.h"
#include "host/opener.h"
#include "social/linkedin.h"
#include "social/posting.h"
#include "social/sign_ins.h"

namespace orvy::social {

namespace {

constexpr auto kDeleteTimeout = std::chrono::seconds(30);

bool ok_status(long status) { return status >= 200 && status <= 299; }

// Every address handed to the browser is one line of printable ASCII without
// blanks, so the opener gets exactly one plain argument.
bool plain_address(std::string_view url) {
  // The limits shut out the space (0x20) and DEL (0x7f) themselves. A UTF-8 byte such as 0xC3 is
  // refused either way: as a signed char it is negative and fails the first test, as an unsigned
  // one it fails the second.
  for (char c : url)
    if (c <= 0x20 || c >= 0x7f) return false;
  return !url.empty();
}

// The opener's error is worded together with the address, so the user can still open the page by
// hand.
Result<void> open_in_browser(const World& world, const std::string& address) {
  if (auto opened = world.opener->open(address); !opened) return fail(host::browser_failure(opened.error(), address));
  return {};
}

// Only the view shrinks, so the result lives no longer than the text behind it. A text of slashes
// alone ends up empty.
std::string_view without_trailing_slashes(std::string_view text) {
  while (text.ends_with('/')) text.remove_suffix(1);
  return text;
}

Result<void> delete_linkedin(const World& world, const SignIn& sign_in, std::string_view urn) {
  // Only a plain URN is put into the path, encoded whole as one segment.
  if (!plain_linkedin_urn(urn)) return fail("That isn't a LinkedIn post Orvy made.");
  host::HttpRequest request;
  request.method = "DELETE";
  // The colons are encoded too: urn:li:share:7001 becomes urn%3Ali%3Ashare%3A7001.
  request.url = fmt::format("{}/rest/posts/{}", world.endpoints.linkedin_api, percent_encode(urn));
  request.headers = {{"authorization", "Bearer " + sign_in.access_token},
                     {"linkedin-version", "202609"},
                     {"x-restli-protocol-version", "2.0.0"},
                     {"x-restli-method", "DELETE"}};
  request.timeout = kDeleteTimeout;
  auto answer = world.new_http_client()->send(request);
  // No answer means the exchange itself failed. A status outside 2xx is an answer, and its body
  // can add the platform's own reason to the text.
  if (!answer) return fail("LinkedIn couldn't be reached. Check the internet connection.");
  if (!ok_status(answer->status)) return fail(linkedin_error_text(world, *answer, "deleting the post"));
  return {};
}

Result<void> delete_facebook(const World& world, const SignIn& sign_in, std::string_view reel) {
  if (!graph_id(reel)) return fail("That isn't a Facebook Reel Orvy made.");
  host::HttpRequest request;
  request.method = "DELETE";
  // The token travels in the query here, not in a header, so this URL is as secret as the token
  // and stays out of the failure text below.
  request.url = fmt::format("{}/v25.0/{}?{}", world.endpoints.graph_api, percent_encode(reel),
                            form_encode({{"access_token", sign_in.access_token}}));
  request.timeout = kDeleteTimeout;
  auto answer = world.new_http_client()->send(request);
  if (!answer) return fail("Facebook couldn't be reached. Check the internet connection.");
  if (!ok_status(answer->status)) return fail(meta_error_text(world, *answer, "facebook", "deleting the Reel"));
  return {};
}

}  // namespace

Result<void> delete_post_at(const World& world, std::string_view url) {
  // Both prefixes are named strings because `prefix` only views one of them.
  const std::string linkedin = world.endpoints.linkedin_site + "/feed/update/";
  const std::string facebook = world.endpoints.facebook_site + "/reel/";
  std::string_view platform, prefix;
  if (url.starts_with(linkedin)) {
    platform = "linkedin";
    prefix = linkedin;
  } else if (url.starts_with(facebook)) {
    platform = "facebook";
    prefix = facebook;
  } else {
    return fail("Delete that post on the platform itself.");
  }
  // The sign-in comes before the id check, so a malformed address on a platform that isn't
  // connected reports the missing connection.
  auto sign_in = usable_access_token(world, platform);
  if (!sign_in) return fail(sign_in.error());
  // An address that stops at /reel/ leaves an empty id here, which graph_id refuses.
  std::string_view id = without_trailing_slashes(url.substr(prefix.size()));
  return platform == "linkedin" ? delete_linkedin(world, *sign_in, id) : delete_facebook(world, *sign_in, id);
}

Result<std::string> upload_page_address(const World& world, std::string_view destination, std::string_view text) {
  const Endpoints& e = world.endpoints;
  struct Page {
    std::string_view key;
    std::string page;
    std::string_view joiner;  // how the text is added; empty: it is not
  };
  // LinkedIn's page already has a query, so its text joins with & where X's needs ?.
  const Page pages[] = {
      {"x", e.x_site + "/intent/post", "?text="},
      {"linkedin", e.linkedin_site + "/feed/?shareActive=true", "&text="},
      {"facebook", e.facebook_site + "/reels/create", ""},
      {"shorts", e.youtube_site + "/upload", ""},
      {"tiktok", e.tiktok_site + "/tiktokstudio/upload", ""},
      {"reels", e.instagram_site + "/", ""},
  };
  for (const auto& p : pages) {
    if (p.key != destination) continue;
    // Trimming comes before the empty test, so a text of blanks opens the plain page, not one with
    // an empty parameter.
    std::string trimmed = trim_ws(text);
    if (p.joiner.empty() || trimmed.empty()) return p.page;
    return fmt::format("{}{}{}", p.page, p.joiner, percent_encode(trimmed));
  }
  return fail("Orvy doesn't know that platform.");
}

bool is_own_post_address(const World& world, std::string_view url) {
  const Endpoints& e = world.endpoints;
  // Each prefix ends in a slash or goes on past one, so a longer host name that merely begins like
  // a platform's doesn't match.
  const std::string prefixes[] = {e.linkedin_site + "/feed/", e.youtube_site + "/shorts/", e.instagram_site + "/",
                                  e.facebook_site + "/reel/"};
  for (const auto& prefix : prefixes)
    if (url.starts_with(prefix)) return plain_address(url);
  return false;
}

Result<Json> delete_post(host::CommandCall& call) {
  auto url = call.arg<std::string>("url");
  if (!url) return fail(url.error());
  if (auto deleted = delete_post_at(world_of(call.app()), *url); !deleted) return fail(deleted.error());
  return Json(nullptr);
}

Result<Json> open_upload_page(host::CommandCall& call) {
  auto platform = call.arg<std::string>("platform");
  if (!platform) return fail(platform.error());
  // Two layers: the outer one fails when the argument can't be read, the inner one is empty when
  // the text is null or left out.
  auto text = call.opt<std::string>("text");
  if (!text) return fail(text.error());
  World world = world_of(call.app());
  auto address = upload_page_address(world, *platform, text->value_or(""));
  if (!address) return fail(address.error());
  if (auto opened = open_in_browser(world, *address); !opened) return fail(opened.error());
  return Json(nullptr);
}

Result<Json> open_post(host::CommandCall& call) {
  auto url = call.arg<std::string>("url");
  if (!url) return fail(url.error());
  World world = world_of(call.app());
  if (!is_own_post_address(world, *url)) return fail("Orvy only opens posts it made.");
  if (auto opened = open_in_browser(world, *url); !opened) return fail(opened.error());
  return Json(nullptr);
}

}  // namespace orvy::social
