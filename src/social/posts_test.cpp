/*
 * Checks deleting and page opening against loopback fakes: a server that plays the platforms and
 * records requests, and a browser that records the addresses it is given. The table tests call the
 * functions of posts.h directly, and those that delete build a new FakeDeletes for each row, so
 * requests and sign-ins don't carry over between rows. The later tests go through a TestApp's
 * command table, which also covers argument reading and the JSON answers. Two tests near the end
 * cover endpoints that put every platform at one origin.
 */
#include "social/posts.h"

#include <gtest/gtest.h>

#include "social/sign_ins.h"
#include "social/social_fakes.h"
#include "testing/harness.h"

namespace orvy::social {
namespace {

using test::FakeServer;
using test::FakeWorld;
using test::Reply;
using test::Request;

const std::string kLinkedinToken = "li-delete-token";
const std::string kFacebookToken = "fb-delete-token";

// LinkedIn's and the Graph API's delete requests on one server, answered
// with `reply`; the sign-ins of both platforms stored.
struct FakeDeletes {
  FakeDeletes() : f(server.origin()) {
    // The handler reads `reply` anew for each request, so a test can replace it after construction
    // and before its delete.
    server.set_handler([this](const Request&) {
      std::lock_guard lock(mutex);
      return reply;
    });
    // One hour (3,600,000 ms) past the fake clock keeps both tokens current, so the delete is the
    // only request the server should see.
    int64_t later = f.clock.now_epoch_ms() + 3'600'000;
    EXPECT_TRUE(write_sign_in(f.world, "linkedin", SignIn{kLinkedinToken, later, std::nullopt, "abc", "Ada"}));
    EXPECT_TRUE(write_sign_in(f.world, "facebook", SignIn{kFacebookToken, later, std::nullopt, "104", "Page"}));
  }
  std::string site() const { return server.origin(); }

  // The server has to stay ahead of `f`: members are built in this order, and `f` takes the
  // server's origin.
  FakeServer server;
  FakeWorld f;
  std::mutex mutex;
  Reply reply{204, {}, "", false};
};

TEST(DeletePost, SendsTheDeleteForAPostOrvyMade) {
  struct Case {
    std::string path;  // after the site's origin
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
  };
  const std::vector<std::pair<std::string, std::string>> linkedin_headers = {
      {"authorization", "Bearer " + kLinkedinToken},
      {"linkedin-version", "202609"},
      {"x-restli-protocol-version", "2.0.0"},
      {"x-restli-method", "DELETE"}};
  // The ugcPost row ends in two slashes and both must go, while the dash and underscore of its id
  // stay unencoded. The Reel rows list no headers because their token is expected in the target.
  const Case cases[] = {
      {"/feed/update/urn:li:share:7001/", "/rest/posts/urn%3Ali%3Ashare%3A7001", linkedin_headers},
      {"/feed/update/urn:li:ugcPost:70-01_a//", "/rest/posts/urn%3Ali%3AugcPost%3A70-01_a", linkedin_headers},
      {"/reel/1234567890", "/v25.0/1234567890?access_token=" + kFacebookToken, {}},
      {"/reel/1234567890/", "/v25.0/1234567890?access_token=" + kFacebookToken, {}},
  };
  for (const auto& c : cases) {
    FakeDeletes d;
    auto r = delete_post_at(d.f.world, d.site() + c.path);
    ASSERT_TRUE(r) << c.path << ": " << r.error();
    auto all = d.server.requests();
    // This has to stop the test on a wrong count, since all[0] is read next.
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].method, "DELETE");
    EXPECT_EQ(all[0].target, c.target);
    EXPECT_TRUE(all[0].body.empty());
    // Only the listed headers are compared, so further ones the client adds don't matter.
    for (const auto& [name, value] : c.headers) EXPECT_EQ(all[0].header(name), value) << c.path << " " << name;
  }
}

TEST(DeletePost, RefusesAddressesItDidNotMake) {
  struct Case {
    std::string url;  // "{site}" stands for the platforms' site origin
    std::string text;
    bool linkedin_connected = true;
  };
  // The rows follow the order of the checks: prefix, sign-in, id. /reel/12/../34 has the Reel
  // prefix and fails at the id, as only trailing slashes are cut. The last row has both a bad URN
  // and no sign-in and expects the connection text, which pins that the sign-in is looked up
  // first.
  const Case cases[] = {
      {"{site}/shorts/abc", "Delete that post on the platform itself."},
      {"{site}/p/C9xYz/", "Delete that post on the platform itself."},
      {"https://evil.example/reel/123", "Delete that post on the platform itself."},
      {"{site}/reel/123?x=1", "That isn't a Facebook Reel Orvy made."},
      {"{site}/reel/", "That isn't a Facebook Reel Orvy made."},
      {"{site}/reel/12/../34", "That isn't a Facebook Reel Orvy made."},
      {"{site}/feed/update/7001", "That isn't a LinkedIn post Orvy made."},
      {"{site}/feed/update/urn:li:share:7001/../../me", "That isn't a LinkedIn post Orvy made."},
      {"{site}/feed/update/urn:li:share:70%2F01", "That isn't a LinkedIn post Orvy made."},
      {"{site}/feed/update/urn:li::7001", "That isn't a LinkedIn post Orvy made."},
      {"{site}/feed/update/urn:li:share:7001?x", "That isn't a LinkedIn post Orvy made."},
      {"{site}/feed/update/not-a-urn", "LinkedIn isn't connected. Connect it in Settings → Accounts.", false},
  };
  for (const auto& c : cases) {
    FakeDeletes d;
    if (!c.linkedin_connected) forget_sign_in(d.f.world, "linkedin");
    std::string url = c.url;
    // "{site}" is six characters long, so substr(6) keeps the path from its slash on. The row with
    // a foreign host has no placeholder and is used as it stands.
    if (url.starts_with("{site}")) url = d.site() + url.substr(6);
    EXPECT_EQ(test::error_of(delete_post_at(d.f.world, url)), c.text) << url;
    // The right text alone wouldn't show that the refusal came before any request went out.
    EXPECT_TRUE(d.server.requests().empty()) << url;
  }
}

// Besides the text, this pins what an answer does to the stored sign-ins: being signed out forgets
// that platform's sign-in only, while another refusal or a dropped connection keeps both.
TEST(DeletePost, PlatformAnswers) {
  struct Case {
    std::string path;
    Reply reply;
    std::string text;
    std::string forgotten;  // the platform whose sign-in is gone after
  };
  // LinkedIn's sign-out is known by status 401, Facebook's by code 190 inside a 400. The two
  // Facebook rows with status 400 therefore differ in the body alone, and only the first may
  // forget the sign-in.
  const Case cases[] = {
      {"/feed/update/urn:li:share:1", Reply{401, {}, "", false},
       "LinkedIn signed Orvy out. Connect it again in Settings → Accounts.", "linkedin"},
      {"/feed/update/urn:li:share:1", Reply::json(404, {{"message", "Not found"}}),
       "LinkedIn refused deleting the post: Not found", ""},
      {"/feed/update/urn:li:share:1", Reply::dropped(), "LinkedIn couldn't be reached. Check the internet connection.",
       ""},
      {"/reel/77", Reply::json(400, {{"error", {{"code", 190}}}}),
       "Facebook signed Orvy out. Connect it again in Settings → Accounts.", "facebook"},
      {"/reel/77", Reply::json(400, {{"error", {{"code", 100}, {"message", "Unsupported delete request."}}}}),
       "Facebook refused deleting the Reel: Unsupported delete request.", ""},
      {"/reel/77", Reply::dropped(), "Facebook couldn't be reached. Check the internet connection.", ""},
  };
  for (const auto& c : cases) {
    FakeDeletes d;
    d.reply = c.reply;
    EXPECT_EQ(test::error_of(delete_post_at(d.f.world, d.site() + c.path)), c.text) << c.path;
    // Both sides are true for a platform that should still be stored. With "facebook" forgotten,
    // linkedin must have a value and facebook none; with an empty name both must have one.
    for (const char* p : {"linkedin", "facebook"})
      EXPECT_EQ(parse_sign_in(d.f.world, p).has_value(), c.forgotten != p) << c.path << " " << p;
  }
}

TEST(OpenUploadPage, Pages) {
  FakeWorld f("https://site.test");
  struct Case {
    std::string key, text, address;
  };
  const Case cases[] = {
      {"x", "Lake day", "https://site.test/intent/post?text=Lake%20day"},
      {"x", "  ", "https://site.test/intent/post"},
      {"x", "\u3000#lake & sun\u2003", "https://site.test/intent/post?text=%23lake%20%26%20sun"},
      {"linkedin", "Big day", "https://site.test/feed/?shareActive=true&text=Big%20day"},
      {"linkedin", "", "https://site.test/feed/?shareActive=true"},
      {"facebook", "Lake day", "https://site.test/reels/create"},
      {"shorts", "Lake day", "https://site.test/upload"},
      {"tiktok", "", "https://site.test/tiktokstudio/upload"},
      {"reels", "Lake day", "https://site.test/"},
  };
  // A failure becomes "?", which no row expects, so it shows up as an ordinary mismatch next to
  // its key.
  for (const auto& c : cases) EXPECT_EQ(upload_page_address(f.world, c.key, c.text).value_or("?"), c.address) << c.key;
  // Keys are matched exactly: the destinations are called shorts and reels, not youtube and
  // instagram, and a capital X is unknown.
  for (const char* key : {"youtube", "instagram", "X", ""})
    EXPECT_EQ(test::error_of(upload_page_address(f.world, key, "t")), "Orvy doesn't know that platform.") << key;
}

TEST(OpenPost, OnlyPostsOnThePlatformsOwnPages) {
  FakeWorld f("https://site.test");
  // Instagram's prefix is its bare site root. At the shared origin it would accept every path
  // there, and the /watch row could no longer be refused.
  f.world.endpoints.instagram_site = "https://www.instagram.test";
  struct Case {
    std::string url;
    bool own;
  };
  // The slash after the host decides two rows: the Instagram site without it is refused, and so is
  // a longer host that begins the same. The rows with a blank and a newline do match a prefix and
  // are refused for those characters.
  const Case cases[] = {
      {"https://site.test/feed/update/urn:li:share:1/", true},
      {"https://site.test/shorts/abc123", true},
      {"https://site.test/reel/123", true},
      {"https://www.instagram.test/reel/C9xYz/", true},
      {"https://www.instagram.test/", true},
      {"http://site.test/reel/123", false},
      {"https://site.test/watch?v=abc", false},
      {"https://www.instagram.test.evil.example/", false},
      {"https://www.instagram.test", false},
      {"https://site.test/reel/1 --help", false},
      {"https://site.test/reel/1\n", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_own_post_address(f.world, c.url), c.own) << c.url;
}

TEST(PostPages, CommandsOpenThroughTheOpener) {
  testing::TestApp t;
  // This server only lends its origin to the addresses; the last check of the test makes sure that
  // nothing was sent to it.
  FakeServer unused;
  auto browser = std::make_shared<test::FakeBrowser>();
  auto endpoints = test::endpoints_at(unused.origin());
  endpoints.x_site = "https://x.test";
  test::install(t.app(), endpoints, std::make_shared<test::TestClock>(), std::make_shared<host::MemoryKeychain>(),
                browser);

  auto page = t.call("open_upload_page", {{"platform", "x"}, {"text", "Two words"}});
  ASSERT_TRUE(page.ok()) << page.error_text();
  EXPECT_TRUE(page.value->is_null());
  // The text is null here and left out in calls further down; both must count as no text.
  EXPECT_TRUE(t.call("open_upload_page", {{"platform", "tiktok"}, {"text", nullptr}}).ok());
  EXPECT_EQ(t.call("open_upload_page", {{"platform", "youtube"}}).error_text(), "Orvy doesn't know that platform.");
  auto post = t.call("open_post", {{"url", unused.origin() + "/shorts/abc"}});
  ASSERT_TRUE(post.ok()) << post.error_text();
  EXPECT_EQ(t.call("open_post", {{"url", "https://elsewhere.example/shorts/abc"}}).error_text(),
            "Orvy only opens posts it made.");
  // Five calls were made but two were refused, so three addresses are expected, in call order.
  EXPECT_EQ(browser->opened(), (std::vector<std::string>{"https://x.test/intent/post?text=Two%20words",
                                                         unused.origin() + "/tiktokstudio/upload",
                                                         unused.origin() + "/shorts/abc"}));

  // From here on the opener fails. Both commands must then answer a text that holds the reason and
  // the full address to copy.
  browser->set_hook([](const std::string&) { return Result<void>(fail("xdg-open is not installed")); });
  EXPECT_EQ(t.call("open_post", {{"url", unused.origin() + "/reel/1"}}).error_text(),
            "Orvy couldn't open your browser. (xdg-open is not installed). Copy this address into your browser: " +
                unused.origin() + "/reel/1");
  EXPECT_EQ(t.call("open_upload_page", {{"platform", "tiktok"}}).error_text(),
            "Orvy couldn't open your browser. (xdg-open is not installed). Copy this address into your browser: " +
                unused.origin() + "/tiktokstudio/upload");

  // open_post accepted this same Shorts address above, but deleting it is refused.
  auto deleted = t.call("delete_post", {{"url", unused.origin() + "/shorts/abc"}});
  EXPECT_EQ(deleted.error_text(), "Delete that post on the platform itself.");
  EXPECT_TRUE(unused.requests().empty());
}

TEST(PostPages, DeletePostThroughTheCommandTable) {
  FakeServer server([](const Request&) { return Reply{204, {}, "", false}; });
  testing::TestApp t;
  test::install(t.app(), test::endpoints_at(server.origin()), std::make_shared<test::TestClock>(),
                std::make_shared<host::MemoryKeychain>());
  // The World has to be taken after the install, so that the sign-in written through it is found
  // by the command.
  World world = world_of(t.app());
  // The expiry is in epoch milliseconds and falls in the year 2096, far enough ahead for the token
  // to count as current.
  ASSERT_TRUE(write_sign_in(world, "facebook", SignIn{kFacebookToken, 4'000'000'000'000, std::nullopt, "104", "P"}));
  auto deleted = t.call("delete_post", {{"url", server.origin() + "/reel/42"}});
  ASSERT_TRUE(deleted.ok()) << deleted.error_text();
  EXPECT_TRUE(deleted.value->is_null());
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].target, "/v25.0/42?access_token=" + kFacebookToken);
}

// What the test-only platform switch installs: the product's own addresses
// as compiled in, every platform's at the one loopback origin, plain http.
TEST(PostPages, PlatformsAtOneOriginKeepTheProductsOwnAddresses) {
  const std::string origin = "http://127.0.0.1:4123";
  auto e = Endpoints::make_platforms_at(origin);
  auto product = Endpoints::make_default();
  EXPECT_EQ(e->service, product->service);
  EXPECT_EQ(e->site, product->site);
  // Pointers let one loop compare all these fields. A new platform address is covered only once it
  // is added to this list.
  for (const std::string* address :
       {&e->youtube_upload, &e->youtube_site, &e->linkedin_api, &e->linkedin_site, &e->graph_api, &e->facebook_upload,
        &e->facebook_site, &e->instagram_upload, &e->instagram_site, &e->tiktok_api, &e->tiktok_site, &e->x_site})
    EXPECT_EQ(*address, origin);
  EXPECT_EQ(e->youtube_upload_origins, std::vector<std::string>{origin});
  EXPECT_EQ(e->linkedin_upload_origins, std::vector<std::string>{origin});
  // The shared origin is plain http, so the https rule must be off there and stay on in the
  // product's own endpoints.
  EXPECT_FALSE(e->https_only);
  EXPECT_TRUE(product->https_only);
}

// Unlike the test before last, this one installs make_platforms_at itself, so it shows that a
// delete really goes to the origin given there.
TEST(PostPages, DeleteReachesPlatformsInstalledAtOneOrigin) {
  FakeServer server([](const Request&) { return Reply{204, {}, "", false}; });
  testing::TestApp t;
  test::install(t.app(), *Endpoints::make_platforms_at(server.origin()), std::make_shared<test::TestClock>(),
                std::make_shared<host::MemoryKeychain>());
  World world = world_of(t.app());
  ASSERT_TRUE(write_sign_in(world, "linkedin", SignIn{kLinkedinToken, 4'000'000'000'000, std::nullopt, "abc", "A"}));
  auto deleted = t.call("delete_post", {{"url", server.origin() + "/feed/update/urn:li:share:9/"}});
  ASSERT_TRUE(deleted.ok()) << deleted.error_text();
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].target, "/rest/posts/urn%3Ali%3Ashare%3A9");
}

}  // namespace
}  // namespace orvy::social
