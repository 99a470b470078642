/*
 * Drives post_instagram, and once the post_to_instagram command, against a fake server that plays
 * the Graph API and the upload host together. FakeInstagram answers a whole successful post by
 * default. A test that needs another answer sets its script before posting; requests the script
 * passes over fall through to handle. The tests then check the answer or error text, the requests
 * the server recorded, the progress events, the stored sign-in and the seconds that passed on the
 * fake clock.
 */
#include "social/instagram.h"

#include <gtest/gtest.h>

#include "social/sign_ins.h"
#include "social/social_fakes.h"
#include "testing/harness.h"

namespace orvy::social {
namespace {

namespace fs = std::filesystem;
using test::FakeServer;
using test::at;
using test::Script;
using test::Reply;
using test::Request;

const std::string kToken = "ig-secret-access-token";
// The account id goes into the sign-in and comes back as a path segment of the container and
// publish addresses, so handle can route on it.
const std::string kUser = "17841400000000001";
// Must differ from kMedia: the status look and the permalink request have the same shape of
// address, and handle tells them apart by this id alone.
const std::string kContainer = "17900000000000002";
const std::string kMedia = "17800000000000003";

// The Graph API's Reels publishing and Instagram's upload host in one
// server: the container names its upload address, the bytes are kept, the
// container is FINISHED after `ready_after` looks, the publish names the
// media and the permalink points at the Reel.
struct FakeInstagram : test::PlatformFake {
  // The third field is the refresh token. Leaving it out makes this a sign-in that cannot renew,
  // which is why the signed-out cases in Failures expect it to be forgotten.
  FakeInstagram() : PlatformFake("instagram", SignIn{kToken, 0, std::nullopt, kUser, "ada.lake"}) {
    // The handler holds this, so the fake has to stay where it was built; a copy's server would
    // still write to the first object's fields.
    serve([this](const Request& r) { return handle(r); });
  }

  Reply handle(const Request& r) {
    // Compared whole, because "/media" is also the start of "/media_publish". The uri it hands out
    // contains "/v25.0/", unlike the address the poster builds when there is no uri, so a test can
    // see which of the two was used.
    if (r.target == "/v25.0/" + kUser + "/media")
      return Reply::json(200, {{"id", kContainer}, {"uri", server.origin() + "/ig-api-upload/v25.0/" + kContainer}});
    if (r.target.starts_with("/ig-api-upload/")) {
      // Assigned, not appended: the whole file is expected in one request, and a second upload
      // would replace the first.
      received = r.body;
      return Reply::json(200, {{"success", true}});
    }
    if (r.target.starts_with("/v25.0/" + kContainer + "?")) {
      // Counted before the comparison. With ready_after 2, looks 1 and 2 answer IN_PROGRESS and
      // look 3 answers FINISHED.
      ++looks;
      return Reply::json(200, {{"status_code", looks > ready_after ? "FINISHED" : "IN_PROGRESS"}, {"id", kContainer}});
    }
    if (r.target == "/v25.0/" + kUser + "/media_publish") return Reply::json(200, {{"id", kMedia}});
    if (r.target.starts_with("/v25.0/" + kMedia + "?"))
      return Reply::json(200, {{"permalink", server.origin() + "/reel/C9xYz/"}, {"id", kMedia}});
    // A wrongly built address ends here, so it shows up as a failed post instead of being answered
    // by chance.
    return Reply{404, {}, "", false};
  }

  fs::path clip(const std::string& content = "reel bytes") { return file("clip.mp4", content); }
  Result<Json> post(const fs::path& path, std::string caption = "Lake day", std::optional<uint32_t> cover = {}) {
    return post_instagram(f.world, InstagramPost{path.string(), std::move(caption), cover});
  }

  int ready_after = 2;
  int looks = 0;
  std::string received;
};

TEST(PostToInstagram, MakesAContainerUploadsWaitsPublishesAndAsksForThePermalink) {
  FakeInstagram ig;
  // The caption has outer spaces, which must be trimmed, and an "&", which must arrive as %26 or
  // it would end the caption field of the form body.
  auto r = ig.post(ig.clip("reel bytes"), "  Hello lake & sun  ", 2500);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->dump(), fmt::format(R"({{"url":"{}/reel/C9xYz/","note":null}})", ig.server.origin()));

  auto all = ig.server.requests();
  ASSERT_EQ(all.size(), 7u);  // container, upload, three looks, publish, permalink
  EXPECT_EQ(all[0].header("content-type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(all[0].body, "media_type=REELS&upload_type=resumable&caption=Hello%20lake%20%26%20sun&share_to_feed=true"
                         "&thumb_offset=2500&access_token=" + kToken);
  EXPECT_EQ(all[1].target, "/ig-api-upload/v25.0/" + kContainer);
  EXPECT_EQ(all[1].header("authorization"), "OAuth " + kToken);
  EXPECT_EQ(all[1].header("offset"), "0");
  // "reel bytes" is 10 bytes long, and offset 0 with file_size 10 says that this one request
  // carries all of them.
  EXPECT_EQ(all[1].header("file_size"), "10");
  EXPECT_EQ(ig.received, "reel bytes");
  // Requests 2 to 4 are the three looks. The comma between the two field names must be sent as
  // %2C.
  for (int i = 2; i < 5; ++i)
    EXPECT_EQ(all[i].target, "/v25.0/" + kContainer + "?fields=status_code%2Cstatus&access_token=" + kToken);
  EXPECT_EQ(all[5].body, "creation_id=" + kContainer + "&access_token=" + kToken);
  EXPECT_EQ(all[6].method, "GET");
  EXPECT_EQ(all[6].target, "/v25.0/" + kMedia + "?fields=permalink&access_token=" + kToken);
  // The first look comes without a wait and each unfinished one is followed by 4 seconds: looks at
  // 0, 4 and 8 s, so two waits make 8.
  EXPECT_EQ(ig.f.clock.elapsed_s(), 8);

  std::vector<std::string> stages;
  for (const auto& [name, payload] : ig.f.posted_events()) {
    EXPECT_EQ(payload["platform"], "reels");
    stages.push_back(fmt::format("{} {:.2f}", payload["stage"].get<std::string>(), payload["fraction"].get<double>()));
  }
  // Three looks still give a single "processing" event, because progress marks the change of stage
  // and not the looks.
  EXPECT_EQ(stages, (std::vector<std::string>{"uploading 0.00", "processing 0.90", "posting 0.97", "done 1.00"}));
}

TEST(PostToInstagram, CoverOffset) {
  // No cover means 1000 ms, while an explicit 0 must stay 0 and not be taken for a missing value.
  // 4294967295 is the largest uint32_t and would turn negative if it passed through a signed
  // 32-bit type.
  const std::pair<std::optional<uint32_t>, std::string> cases[] = {
      {std::nullopt, "1000"}, {0u, "0"}, {2500u, "2500"}, {4294967295u, "4294967295"}};
  for (const auto& [cover, sent] : cases) {
    FakeInstagram ig;
    ASSERT_TRUE(ig.post(ig.clip(), "x", cover));
    // The form body is written like a query string, so a "?" in front lets query_value read it.
    // Entry 0 is the container request, which comes before the publish request whose address
    // starts the same way.
    EXPECT_EQ(test::query_value("?" + ig.seen("/v25.0/" + kUser + "/media").at(0).body, "thumb_offset"), sent);
  }
}

TEST(PostToInstagram, UploadAddressAndPermalink) {
  // A running server, not just a made-up name: if the poster did follow a uri to another host, the
  // request would be recorded here and fail the last check.
  FakeServer elsewhere;
  struct Case {
    const char* what;
    Script script;
    std::string text;    // "" when posted
    std::string url;     // the answer's address after the site's origin
    std::string upload;  // where the bytes went ("" when nowhere)
  };
  // Scripts the container's answer, with a null uri leaving the key out. It compares the whole
  // target, unlike test::at, which also takes longer ones: the case without a uri goes on to
  // media_publish, and that request must still reach handle.
  auto container = [&](nlohmann::json uri) {
    nlohmann::json body = {{"id", kContainer}};
    if (!uri.is_null()) body["uri"] = uri;
    // Target and reply are captured by value, since the returned script outlives this call and its
    // local body.
    return [target = "/v25.0/" + kUser + "/media", reply = Reply::json(200, body)](const Request& r) {
      return r.target == target ? std::optional(reply) : std::nullopt;
    };
  };
  const std::string given = "/ig-api-upload/v25.0/" + kContainer;
  const std::string kNotStarted = "Instagram didn't start the upload. Try again.";
  // The cases fall on two sides of the publish request. A bad container id or upload address
  // before it ends the post with kNotStarted and no upload. A missing media id or permalink after
  // it cannot undo a Reel that is already published, so the post succeeds and the answer is the
  // home page "/".
  const Case cases[] = {
      {"no uri: the upload host's own path", container(nullptr), "", "/reel/C9xYz/", "/ig-api-upload/" + kContainer},
      {"uri on another host", container(elsewhere.origin() + "/ig-api-upload/x"), kNotStarted, "", ""},
      {"container id not a Graph id", at("/v25.0/" + kUser + "/media", Reply::json(200, {{"id", "1/../../me"}})),
       kNotStarted, "", ""},
      {"container id a number", at("/v25.0/" + kUser + "/media", Reply::json(200, {{"id", 5}})), kNotStarted, "", ""},
      {"publish without id", at("/v25.0/" + kUser + "/media_publish", Reply::json(200, {{"ok", true}})), "", "/",
       given},
      {"media id not a Graph id", at("/v25.0/" + kUser + "/media_publish", Reply::json(200, {{"id", "../x"}})), "",
       "/", given},
      {"permalink elsewhere",
       at("/v25.0/" + kMedia, Reply::json(200, {{"permalink", "https://evil.example/reel/C9xYz/"}})), "", "/", given},
      {"permalink refused", at("/v25.0/" + kMedia, Reply::json(500, {{"error", {{"code", 1}}}})), "", "/", given},
      {"permalink dropped", at("/v25.0/" + kMedia, Reply::dropped()), "", "/", given},
  };
  for (const auto& c : cases) {
    FakeInstagram ig;
    ig.script = c.script;
    auto r = ig.post(ig.clip());
    // error_of gives "" for a success, so this one line checks both outcomes.
    EXPECT_EQ(test::error_of(r), c.text) << c.what;
    if (r) {
      EXPECT_EQ((*r)["url"], ig.server.origin() + c.url) << c.what;
    }
    auto uploads = ig.seen("/ig-api-upload/");
    EXPECT_EQ(uploads.empty() ? "" : uploads[0].target, c.upload) << c.what;
  }
  EXPECT_TRUE(elsewhere.requests().empty()) << "the token went to a host off the list";
}

TEST(PostToInstagram, ContainerStatus) {
  struct Case {
    const char* what;
    nlohmann::json answer;
    std::string text;
    int looks;
    double seconds;
  };
  // An ERROR or EXPIRED container ends the post at the first look, after 0 seconds. One that never
  // finishes is looked at every 4 seconds from 0 to 300, which makes 76 looks, and the wait after
  // the last one brings the clock to 304.
  const Case cases[] = {
      {"error with a status", {{"status_code", "ERROR"}, {"status", "Error: 2207026"}},
       "Instagram couldn't use the video: Error: 2207026", 1, 0},
      {"expired without a status", {{"status_code", "EXPIRED"}}, "Instagram couldn't use the video.", 1, 0},
      {"never finished",
       {{"status_code", "IN_PROGRESS"}},
       "Instagram is still working on the video. Try Post again in a few minutes.", 76, 304},
      {"a Graph error in the answer counts as not ready", {{"error", {{"code", 2}, {"message", "later"}}}},
       "Instagram is still working on the video. Try Post again in a few minutes.", 76, 304},
  };
  for (const auto& c : cases) {
    FakeInstagram ig;
    // The script takes over the looks completely, so the fake's own counter stays at 0 and the
    // number of looks is read from the recorded requests.
    ig.script = at("/v25.0/" + kContainer, Reply::json(200, c.answer));
    EXPECT_EQ(test::error_of(ig.post(ig.clip())), c.text) << c.what;
    EXPECT_EQ(ig.seen("/v25.0/" + kContainer).size(), static_cast<size_t>(c.looks)) << c.what;
    EXPECT_EQ(ig.f.clock.elapsed_s(), c.seconds) << c.what;
    EXPECT_TRUE(ig.seen("/v25.0/" + kUser + "/media_publish").empty()) << c.what;
  }
}

TEST(PostToInstagram, Failures) {
  const std::string kUnreachable = "Instagram couldn't be reached. Check the internet connection.";
  const std::string kSignedOut = "Instagram signed Orvy out. Connect it again in Settings → Accounts.";
  struct Case {
    const char* what;
    Script script;
    std::string text;
    bool signed_in_after = true;
  };
  // The Graph error's code decides before the HTTP status does: 400 with code 190 means signed
  // out, and 400 with subcode 2207042 means the daily limit. In a refusal, error_user_msg is
  // preferred to message. A dropped connection gives the unreachable text at every step here,
  // while a dropped permalink request, after publishing, still counts as posted.
  const Case cases[] = {
      {"container dropped", at("/v25.0/" + kUser + "/media", Reply::dropped()), kUnreachable},
      {"container signed out", at("/v25.0/" + kUser + "/media", Reply::json(400, {{"error", {{"code", 190}}}})),
       kSignedOut, false},
      {"daily limit",
       at("/v25.0/" + kUser + "/media", Reply::json(400, {{"error", {{"code", 100}, {"error_subcode", 2207042}}}})),
       "Instagram's limit on posts from apps today is reached. Try again tomorrow."},
      {"upload refused", at("/ig-api-upload/", Reply::json(400, {{"error", {{"message", "Bad file"}}}})),
       "Instagram refused the video: Bad file"},
      {"upload dropped", at("/ig-api-upload/", Reply::dropped()), kUnreachable},
      {"look dropped", at("/v25.0/" + kContainer, Reply::dropped()), kUnreachable},
      {"look signed out", at("/v25.0/" + kContainer, Reply{401, {}, "", false}), kSignedOut, false},
      {"look not allowed", at("/v25.0/" + kContainer, Reply{403, {}, "", false}),
       "Instagram didn't let Orvy post as you. Connect it again in Settings → Accounts and allow posting."},
      {"publish refused",
       at("/v25.0/" + kUser + "/media_publish",
          Reply::json(400, {{"error", {{"code", 9}, {"error_user_msg", "Try later"}, {"message", "m"}}}})),
       "Instagram refused the post: Try later"},
      {"publish dropped", at("/v25.0/" + kUser + "/media_publish", Reply::dropped()), kUnreachable},
  };
  for (const auto& c : cases) {
    // A new fake for each case, because the signed-out ones delete the stored sign-in and would
    // spoil the cases after them.
    FakeInstagram ig;
    ig.script = c.script;
    EXPECT_EQ(test::error_of(ig.post(ig.clip())), c.text) << c.what;
    EXPECT_EQ(parse_sign_in(ig.f.world, "instagram").has_value(), c.signed_in_after) << c.what;
    auto events = ig.f.posted_events();
    // Stops the test before back() is called, which is undefined on an empty vector. Even the
    // earliest failure here comes after the first "uploading" event.
    ASSERT_FALSE(events.empty()) << c.what;
    EXPECT_NE(events.back().second["stage"], "done") << c.what;
  }
}

// A look refused before publishing ends the post; the sign-in is forgotten
// only when Instagram signed Orvy out and it cannot renew.
TEST(PostToInstagram, ARefusedLookForgetsOnlyASignInThatCannotRenew) {
  const std::string kSignedOut = "Instagram signed Orvy out. Connect it again in Settings → Accounts.";
  const std::string kNotSaid = "Instagram wouldn't say whether the video was ready, so nothing was posted. Try Post again.";
  // Both in milliseconds: one hour, and 4000 days or nearly eleven years. The product is far
  // beyond 32 bits, so LL makes the multiplication 64-bit.
  const int64_t hour = 3'600'000, years = 4000LL * 86'400'000;
  struct Case {
    const char* what;
    Reply reply;
    std::optional<std::string> refresh;  // a refresh token: the sign-in renews
    int64_t lasts_ms;                    // how long its token lasts from now
    std::string text;
    bool signed_in_after;
  };
  // Two things count as able to renew: a refresh token, or a token that lasts for years. For these
  // the sign-in stays and the text asks for another try; with neither, the same answers 401 and
  // code 190 sign the user out. A 403 is about permission and leaves the sign-in alone.
  const Case cases[] = {
      {"401, no renewal", Reply{401, {}, "", false}, std::nullopt, hour, kSignedOut, false},
      {"401, a refresh token", Reply{401, {}, "", false}, "refresh", hour, kNotSaid, true},
      {"code 190, no renewal", Reply::json(400, {{"error", {{"code", 190}}}}), std::nullopt, hour, kSignedOut, false},
      {"code 190, a token for years", Reply::json(400, {{"error", {{"code", 190}}}}), std::nullopt, years, kNotSaid,
       true},
      {"403", Reply{403, {}, "", false}, "refresh", hour,
       "Instagram didn't let Orvy post as you. Connect it again in Settings → Accounts and allow posting.", true},
  };
  for (const auto& c : cases) {
    FakeInstagram ig;
    // Replaces the sign-in the fake was built with. The expiry is counted from the fake clock, the
    // clock the poster is run with.
    ASSERT_TRUE(write_sign_in(ig.f.world, "instagram",
                              SignIn{kToken, ig.f.clock.now_epoch_ms() + c.lasts_ms, c.refresh, kUser, "ada.lake"}));
    ig.script = at("/v25.0/" + kContainer, c.reply);
    EXPECT_EQ(test::error_of(ig.post(ig.clip())), c.text) << c.what;
    EXPECT_EQ(parse_sign_in(ig.f.world, "instagram").has_value(), c.signed_in_after) << c.what;
    EXPECT_TRUE(ig.seen("/v25.0/" + kUser + "/media_publish").empty()) << c.what;
  }
}

TEST(PostToInstagram, NothingIsSentForAnEmptyClipOrAnAccountIdThatIsNotAGraphId) {
  FakeInstagram empty;
  EXPECT_EQ(test::error_of(empty.post(empty.clip(""))), "The clip's file is empty.");
  FakeInstagram odd;
  // The token is good for an hour, so the account id is the only thing left to refuse. Put into a
  // path, "me/../x" would lead to a different address.
  ASSERT_TRUE(write_sign_in(odd.f.world, "instagram",
                            SignIn{kToken, odd.f.clock.now_epoch_ms() + 3'600'000, std::nullopt, "me/../x", "a"}));
  EXPECT_EQ(test::error_of(odd.post(odd.clip())),
            "The Instagram sign-in doesn't name an account Orvy can post to. Connect it again in Settings → Accounts.");
  EXPECT_TRUE(empty.server.requests().empty());
  EXPECT_TRUE(odd.server.requests().empty());
}

TEST(PostToInstagram, ThroughTheCommandTableWithAGeneratedClip) {
  FakeInstagram ig;
  // The app gets the fake's endpoints, so what the command sends arrives at ig.
  test::PostingApp app(ig.f.world.endpoints, "reel 1.mp4");
  auto& t = app.t;
  const fs::path& clip = app.clip;
  // Written to the app's world, the one the command posts from. The expiry, in milliseconds since
  // 1970, falls in the year 2096.
  ASSERT_TRUE(write_sign_in(app.world, "instagram", SignIn{kToken, 4'000'000'000'000, std::nullopt, kUser, "ada.lake"}));

  // The argument is refused while it is being read as a u32, before any posting starts. The null
  // in the next call is a valid way to give no cover.
  auto wrong = t.call("post_to_instagram", {{"path", clip.string()}, {"caption", "x"}, {"coverMs", -1}});
  EXPECT_EQ(wrong.error_text(),
            "invalid args `coverMs` for command `post_to_instagram`: invalid value: integer `-1`, expected u32");
  auto posted = t.call("post_to_instagram", {{"path", clip.string()}, {"caption", "Lake day"}, {"coverMs", nullptr}});
  ASSERT_TRUE(posted.ok()) << posted.error_text();
  EXPECT_EQ(posted.value->dump(), fmt::format(R"({{"url":"{}/reel/C9xYz/","note":null}})", ig.server.origin()));
  // EXPECT_TRUE on the comparison, because EXPECT_EQ would print both clips' bytes when they
  // differ.
  EXPECT_TRUE(ig.received == testing::read_file(clip));
  EXPECT_EQ(app.stages(), (std::vector<std::string>{"uploading", "processing", "posting", "done"}));
}

}  // namespace
}  // namespace orvy::social
