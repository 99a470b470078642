/*
 * Drives the Facebook poster end to end against a local fake server, mostly with a fake clock that
 * tells exactly how long the code waited. Each test builds a FakeFacebook, may set a script that
 * answers chosen requests ahead of the normal handler, and posts a clip. It then checks what came
 * back along with traces such as the recorded requests, the stored sign-in and the progress
 * events. Table tests build a new fake for each row, because look counts, requests and sign-ins
 * would otherwise carry over.
 */
#include "social/facebook.h"

#include <gtest/gtest.h>

#include "social/sign_ins.h"
#include "social/social_fakes.h"
#include "testing/harness.h"

namespace orvy::social {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using test::FakeServer;
using test::at;
using test::Script;
using test::Reply;
using test::Request;

const std::string kToken = "fb-secret-page-token";
const std::string kPage = "104857600";
// Above 2^53, so a trip through a double would change it; the id has to stay text from the start
// answer to the final link.
const std::string kVideo = "9007199254740993";

// The Graph API's Reels upload and Facebook's upload host in one server: the
// start names the video and its upload address, the bytes are kept, the
// finish is taken, and the status looks say "processing" until `ready_after`
// looks were made.
struct FakeFacebook : test::PlatformFake {
  // The sign-in has an expiry of 0 and no refresh token, and posts without a renewal: the first
  // test counts six requests, none of them a refresh. The handler captures this, so a fake must
  // stay where it was built.
  FakeFacebook() : PlatformFake("facebook", SignIn{kToken, 0, std::nullopt, kPage, "Lake Page"}) {
    serve([this](const Request& r) { return handle(r); });
  }

  // Start and finish share one target and are told apart by how the body begins, so upload_phase
  // must stay the first form field. Any other body on that target is taken as the finish, and an
  // unknown target gets a 404.
  Reply handle(const Request& r) {
    if (r.target == "/v25.0/" + kPage + "/video_reels") {
      if (r.body.starts_with("upload_phase=start"))
        return Reply::json(200, {{"video_id", kVideo}, {"upload_url", server.origin() + "/video-upload/v25.0/" + kVideo}});
      return Reply::json(200, {{"success", true}});
    }
    if (r.target.starts_with("/video-upload/")) {
      received = r.body;
      return Reply::json(200, {{"success", true}});
    }
    if (r.method == "GET" && r.target.starts_with("/v25.0/" + kVideo + "?")) {
      ++looks;
      // The count is raised before it is compared: with ready_after at 2, looks 1 and 2 say
      // "processing" and look 3 says "ready".
      return Reply::json(200, {{"status", {{"video_status", looks > ready_after ? "ready" : "processing"}}}});
    }
    return Reply{404, {}, "", false};
  }

  fs::path clip(const std::string& content, const std::string& name = "clip.mp4") { return file(name, content); }
  Result<Json> post(const fs::path& path, std::string description = "Lake day") {
    return post_facebook(f.world, FacebookPost{path.string(), std::move(description)});
  }

  int ready_after = 2;
  int looks = 0;
  std::string received;
};

TEST(PostToFacebook, StartsUploadsFinishesAndWatchesUntilReady) {
  FakeFacebook fb;
  // The s suffix keeps the leading NUL, where a plain C string would end. Together with the 0xff
  // byte it shows that the body travels as raw bytes and that file_size counts them all.
  const std::string bytes = "\0\1reel bytes\xff"s;
  auto r = fb.post(fb.clip(bytes), "  Big day & the lake  ");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->dump(), fmt::format(R"({{"url":"{}/reel/{}","note":null}})", fb.server.origin(), kVideo));

  auto all = fb.server.requests();
  ASSERT_EQ(all.size(), 6u);  // start, upload, finish, three looks
  EXPECT_EQ(all[0].method, "POST");
  EXPECT_EQ(all[0].header("content-type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(all[0].body, "upload_phase=start&access_token=" + kToken);
  EXPECT_EQ(all[1].target, "/video-upload/v25.0/" + kVideo);
  EXPECT_EQ(all[1].header("authorization"), "OAuth " + kToken);
  EXPECT_EQ(all[1].header("offset"), "0");
  EXPECT_EQ(all[1].header("file_size"), std::to_string(bytes.size()));
  // Compared inside EXPECT_TRUE, so a mismatch doesn't print the binary content.
  EXPECT_TRUE(fb.received == bytes);
  EXPECT_EQ(all[2].header("content-type"), "application/x-www-form-urlencoded");
  // The outer spaces are trimmed, the inner ones become %20 rather than a plus sign, and the
  // ampersand becomes %26 so that it can't start a new form field.
  EXPECT_EQ(all[2].body, "upload_phase=finish&video_id=" + kVideo +
                             "&video_state=PUBLISHED&description=Big%20day%20%26%20the%20lake&access_token=" + kToken);
  for (int i = 3; i < 6; ++i) {
    EXPECT_EQ(all[i].method, "GET");
    EXPECT_EQ(all[i].target, "/v25.0/" + kVideo + "?fields=status&access_token=" + kToken);
  }
  EXPECT_EQ(fb.f.clock.elapsed_s(), 8);  // the first look at once, then every 4 s

  std::vector<std::string> stages;
  for (const auto& [name, payload] : fb.f.posted_events()) {
    EXPECT_EQ(name, "orvy://posting");
    EXPECT_EQ(payload["platform"], "facebook");
    // Two decimals turn each fraction into fixed text, so no doubles are compared directly.
    stages.push_back(fmt::format("{} {:.2f}", payload["stage"].get<std::string>(), payload["fraction"].get<double>()));
  }
  // The three looks add no events of their own: "processing" is reported once, before the watch
  // begins.
  EXPECT_EQ(stages, (std::vector<std::string>{"uploading 0.00", "posting 0.90", "processing 0.95", "done 1.00"}));
}

// The upload request carries the token, so this table pins down where it may go. An accepted or
// absent address leads to a second request; a refused one stops the post after the start.
TEST(PostToFacebook, UploadAddress) {
  // A running server, so a request sent there by mistake would be recorded and caught by the last
  // check of the test.
  FakeServer elsewhere;
  struct Case {
    const char* what;
    nlohmann::json start;  // the start answer beside video_id
    bool https_only;
    std::string text;      // "" when the post goes through
    std::string upload_target;
  };
  // Stands for the fake server's origin, which isn't known while the table is built because each
  // row starts its own server.
  const std::string own = "{own}";
  const Case cases[] = {
      {"no upload_url: the upload host's own path", nlohmann::json::object(), false, "",
       "/video-upload/v25.0/" + kVideo},
      {"upload_url on the upload host", {{"upload_url", own + "/video-upload/abc?x=1"}}, false, "", "/video-upload/abc?x=1"},
      {"upload_url not a text", {{"upload_url", 7}}, false, "", "/video-upload/v25.0/" + kVideo},
      {"upload_url on another host", {{"upload_url", elsewhere.origin() + "/steal"}}, false,
       "Facebook didn't start the upload. Try again.", ""},
      {"upload_url with a user part", {{"upload_url", "http://x@127.0.0.1/steal"}}, false,
       "Facebook didn't start the upload. Try again.", ""},
      {"upload_url not https where https is required", {{"upload_url", own + "/video-upload/abc"}}, true,
       "Facebook didn't start the upload. Try again.", ""},
  };
  for (const auto& c : cases) {
    FakeFacebook fb;
    // The fake's origin is plain http, so an address on the right host is still refused once https
    // is required.
    fb.f.world.endpoints.https_only = c.https_only;
    nlohmann::json start = c.start;
    // Only addresses that begin with the marker are rewritten. The number 7 and the addresses on
    // other hosts reach the poster as written.
    if (start.contains("upload_url") && start["upload_url"].is_string()) {
      std::string url = start["upload_url"];
      if (url.starts_with(own)) start["upload_url"] = fb.server.origin() + url.substr(own.size());
    }
    // Each row gets a good video id, so a refusal can only come from the upload address.
    start["video_id"] = kVideo;
    // This answers the finish request as well, since it has the same target. That does no harm:
    // the poster needs only a 2xx status from the finish and doesn't read its body.
    fb.script = at("/v25.0/" + kPage + "/video_reels", Reply::json(200, start));
    auto r = fb.post(fb.clip("bytes"));
    EXPECT_EQ(test::error_of(r), c.text) << c.what;
    if (c.text.empty()) {
      auto all = fb.server.requests();
      // Stops the test here if the upload was never sent, because the next line reads the second
      // request.
      ASSERT_GE(all.size(), 2u) << c.what;
      EXPECT_EQ(all[1].target, c.upload_target) << c.what;
    } else {
      // The one request is the start, so neither the bytes nor the token went to the refused
      // address.
      EXPECT_EQ(fb.server.requests().size(), 1u) << c.what;
    }
  }
  EXPECT_TRUE(elsewhere.requests().empty()) << "the token went to a host off the list";
}

TEST(PostToFacebook, StatusWatch) {
  struct Case {
    const char* what;
    nlohmann::json status;  // every look's answer
    std::string text;       // "" when posted
    int looks;
    double seconds;
  };
  // The first row's 75 looks are 300 s divided by the 4 s gap. The sleep after the last look still
  // runs, so the clock ends on 300 and not on 296.
  const Case cases[] = {
      {"processing for good: posted once 300 s have passed", {{"video_status", "processing"}}, "", 75, 300},
      {"processing but published", {{"video_status", "processing"}, {"publishing_phase", {{"status", "complete"}}}},
       "", 1, 0},
      {"error with a message",
       {{"video_status", "error"}, {"processing_phase", {{"error", {{"message", "The video is too short."}}}}}},
       "Facebook couldn't use the video: The video is too short.", 1, 0},
      {"error without a message", {{"video_status", "error"}, {"processing_phase", {{"status", "error"}}}},
       "Facebook couldn't use the video.", 1, 0},
  };
  for (const auto& c : cases) {
    FakeFacebook fb;
    fb.script = [&](const Request& r) -> std::optional<Reply> {
      // Start, upload and finish aren't GET requests, so they fall through to the fake's handler.
      // Every look gets the row's status, whatever ready_after says.
      if (r.method != "GET") return std::nullopt;
      return Reply::json(200, {{"status", c.status}});
    };
    auto r = fb.post(fb.clip("bytes"));
    EXPECT_EQ(test::error_of(r), c.text) << c.what;
    EXPECT_EQ(fb.seen("/v25.0/" + kVideo + "?").size(), static_cast<size_t>(c.looks)) << c.what;
    // Rows with a single look expect 0 s: the state is judged before the sleep, so a settled Reel
    // costs no wait.
    EXPECT_EQ(fb.f.clock.elapsed_s(), c.seconds) << c.what;
    if (r) {
      EXPECT_EQ((*r)["url"], fb.server.origin() + "/reel/" + kVideo);
    }
  }
}

// Covers failures up to and including the finish request, where the post must come back as an
// error. Only the answer with code 190 costs the user the stored sign-in; a dropped, malformed or
// otherwise refused answer leaves it in place.
TEST(PostToFacebook, Failures) {
  // The user texts are written out again because the poster's constants are private to its source
  // file. A change of wording there has to be made here too.
  const std::string kUnreachable = "Facebook couldn't be reached. Check the internet connection.";
  const std::string kSignedOut = "Facebook signed Orvy out. Connect it again in Settings → Accounts.";
  const std::string reels = "/v25.0/" + kPage + "/video_reels";
  struct Case {
    const char* what;
    Script script;
    std::string text;
    bool signed_in_after = true;
  };
  // The row with "1001/../me" shows why the id is checked at all: joined into a path as it stands,
  // it would name something other than the video.
  const Case cases[] = {
      {"start dropped", at(reels, Reply::dropped()), kUnreachable},
      {"start signed out", at(reels, Reply::json(400, {{"error", {{"code", 190}, {"message", "expired"}}}})), kSignedOut,
       false},
      {"start refused", at(reels, Reply::json(400, {{"error", {{"code", 100}, {"message", "Bad page"}}}})),
       "Facebook refused the Reel: Bad page"},
      {"video_id a number", at(reels, Reply::json(200, {{"video_id", 1001}})),
       "Facebook didn't start the upload. Try again."},
      {"video_id not a Graph id", at(reels, Reply::json(200, {{"video_id", "1001/../me"}})),
       "Facebook didn't start the upload. Try again."},
      {"start not JSON", at(reels, Reply{200, {}, "<html>", false}), "Facebook didn't start the upload. Try again."},
      {"upload dropped", at("/video-upload/", Reply::dropped()), kUnreachable},
      {"upload refused", at("/video-upload/", Reply{500, {}, "oops", false}), "Facebook refused the video (500)."},
      {"finish refused",
       [&](const Request& r) -> std::optional<Reply> {
         // Matches on the body, since a match on the target would answer the start too and the
         // post would never get this far. The answer has no message, so code 4 alone must select
         // the text.
         if (r.body.starts_with("upload_phase=finish")) return Reply::json(400, {{"error", {{"code", 4}}}});
         return std::nullopt;
       },
       "Facebook asked Orvy to slow down. Try again in a few minutes."},
  };
  for (const auto& c : cases) {
    FakeFacebook fb;
    fb.script = c.script;
    auto r = fb.post(fb.clip("bytes"));
    EXPECT_EQ(test::error_of(r), c.text) << c.what;
    EXPECT_EQ(parse_sign_in(fb.f.world, "facebook").has_value(), c.signed_in_after) << c.what;
    auto events = fb.f.posted_events();
    // "uploading" is reported before the start request, so even a dropped start leaves one event,
    // and back() below needs at least one.
    ASSERT_FALSE(events.empty()) << c.what;
    EXPECT_NE(events.back().second["stage"], "done") << c.what;
  }
}

// Once the Reel is published, a look that is dropped or refused ends the
// watch: the post stands, the note says what happened, and the sign-in is
// forgotten only when Facebook signed Orvy out and it cannot renew.
TEST(PostToFacebook, AfterPublishingALookOnlyDecidesTheNote) {
  const std::string kUnchecked =
      "Facebook took the Reel, but Orvy couldn't check on it. It should show on your Page once Facebook has finished "
      "with it.";
  const std::string kSignedOutNote =
      "Facebook took the Reel, then signed Orvy out. Connect it again in Settings → Accounts before the next post.";
  // The question mark keeps the looks apart from the upload, whose target ends in the same id but
  // has no query.
  const std::string look = "/v25.0/" + kVideo + "?";
  struct Case {
    const char* what;
    Reply reply;
    std::optional<std::string> refresh;  // a refresh token: the sign-in renews
    int64_t lasts_ms;                    // how long the sign-in's token lasts from now
    std::string note;
    bool signed_in_after;
  };
  // In milliseconds. 4000 days come to 345,600,000,000, about eleven years and too large for 32
  // bits, so the LL makes the product 64-bit.
  const int64_t hour = 3'600'000, years = 4000LL * 86'400'000;
  // The same refusal ends differently depending on the stored sign-in: code 190 drops one with an
  // hour left but keeps one that lasts for years, and a 401 spares one with a refresh token. A 403
  // leaves the sign-in alone even though it can't renew.
  const Case cases[] = {
      {"dropped", Reply::dropped(), std::nullopt, hour, kUnchecked, true},
      {"401, no renewal", Reply{401, {}, "", false}, std::nullopt, hour, kSignedOutNote, false},
      {"401, a refresh token", Reply{401, {}, "", false}, "refresh", hour, kUnchecked, true},
      {"code 190, no renewal", Reply::json(400, {{"error", {{"code", 190}}}}), std::nullopt, hour, kSignedOutNote, false},
      {"code 190, a token for years", Reply::json(400, {{"error", {{"code", 190}}}}), std::nullopt, years, kUnchecked,
       true},
      {"403", Reply::json(403, {{"error", {{"code", 100}}}}), std::nullopt, hour, kUnchecked, true},
  };
  for (const auto& c : cases) {
    FakeFacebook fb;
    // Takes the place of the sign-in the fake was built with. The expiry is an absolute time, so
    // the row's duration is added to the fake clock's now.
    ASSERT_TRUE(write_sign_in(fb.f.world, "facebook",
                              SignIn{kToken, fb.f.clock.now_epoch_ms() + c.lasts_ms, c.refresh, kPage, "Lake Page"}));
    fb.script = at(look, c.reply);
    auto r = fb.post(fb.clip("bytes"));
    ASSERT_TRUE(r) << c.what << ": " << r.error();
    // The note is dumped as JSON so that it is quoted and escaped just as it is in the result.
    EXPECT_EQ(r->dump(), fmt::format(R"({{"url":"{}/reel/{}","note":{}}})", fb.server.origin(), kVideo,
                                     nlohmann::json(c.note).dump()))
        << c.what;
    // One look exactly: the first dropped or refused answer ends the watch and isn't tried again.
    EXPECT_EQ(fb.seen(look).size(), 1u) << c.what;
    EXPECT_EQ(parse_sign_in(fb.f.world, "facebook").has_value(), c.signed_in_after) << c.what;
    auto events = fb.f.posted_events();
    ASSERT_FALSE(events.empty()) << c.what;
    EXPECT_EQ(events.back().second["stage"], "done") << c.what;
  }
}

TEST(PostToFacebook, NothingIsSentForAClipOrSignInThatCannotBePosted) {
  struct Case {
    const char* what;
    std::string member_id;
    std::optional<std::string> content;  // nothing: no file
    std::string text;
  };
  // Each row has a single fault: the clip rows use a good Page id, and the bad Page id comes with
  // a clip that has content.
  const Case cases[] = {
      {"empty clip", kPage, "", "The clip's file is empty."},
      {"missing clip", kPage, std::nullopt, "The clip's file isn't there any more."},
      {"Page id not a Graph id", "104/../me", "bytes",
       "The Facebook sign-in doesn't name a Page Orvy can post to. Connect it again in Settings → Accounts."},
  };
  for (const auto& c : cases) {
    FakeFacebook fb;
    // An hour is left and there is no refresh token, so no renewal request can blur the check
    // below that nothing was sent.
    ASSERT_TRUE(write_sign_in(fb.f.world, "facebook",
                              SignIn{kToken, fb.f.clock.now_epoch_ms() + 3'600'000, std::nullopt, c.member_id, "P"}));
    // The place where fb.clip writes, spelled out so the missing-clip row can name a file that was
    // never made.
    fs::path path = fb.dir.path() / "out" / "clip.mp4";
    if (c.content) fb.clip(*c.content);
    EXPECT_EQ(test::error_of(fb.post(path)), c.text) << c.what;
    EXPECT_TRUE(fb.server.requests().empty()) << c.what;
  }
  // The file exists and has content, and the sign-in is good, so its location is the only ground
  // for refusal.
  FakeFacebook outside;
  testing::write_file(outside.dir.path() / "elsewhere.mp4", "bytes");
  EXPECT_EQ(test::error_of(outside.post(outside.dir.path() / "elsewhere.mp4")),
            "Orvy only posts clips it made, and this file is outside Orvy's folders.");
}

TEST(PostToFacebook, AnEmptyClipFailsAfterTheSignInWasRenewed) {
  FakeFacebook fb;
  // One minute left is close enough to expiry for the token to be renewed before it is used.
  ASSERT_TRUE(write_sign_in(fb.f.world, "facebook",
                            SignIn{kToken, fb.f.clock.now_epoch_ms() + 60'000, "refresh-me", kPage, "P"}));
  fb.script = at("/app/0.3.8/connect/facebook/refresh",
                 Reply::json(200, {{"accessToken", "renewed"}, {"expiresAt", fb.f.clock.now_epoch_ms() + 7'200'000}}));
  EXPECT_EQ(test::error_of(fb.post(fb.clip(""))), "The clip's file is empty.");
  // The single request is the refresh, so Facebook itself was never asked to start an upload.
  ASSERT_EQ(fb.server.requests().size(), 1u);
  // The renewed token stays stored although the post failed, so the next attempt can use it.
  EXPECT_EQ(parse_sign_in(fb.f.world, "facebook")->access_token, "renewed");
}

TEST(PostToFacebook, ThroughTheCommandTableWithAGeneratedClip) {
  FakeFacebook fb;
  // The app has its own world and sign-in store but uses the fake's endpoints. The sign-in must
  // therefore be written to app.world, while the requests are still recorded by fb.server.
  test::PostingApp app(fb.f.world.endpoints, "reel 1.mp4");
  auto& t = app.t;
  const fs::path& clip = app.clip;
  // An absolute expiry in milliseconds that falls in the year 2096, so the token needs no renewal.
  ASSERT_TRUE(write_sign_in(app.world, "facebook", SignIn{kToken, 4'000'000'000'000, std::nullopt, kPage, "Lake Page"}));

  auto missing = t.call("post_to_facebook", {{"path", clip.string()}});
  EXPECT_EQ(missing.error_text(),
            "invalid args `description` for command `post_to_facebook`: command post_to_facebook missing required key "
            "description");
  auto posted = t.call("post_to_facebook", {{"path", clip.string()}, {"description", "Lake day"}});
  ASSERT_TRUE(posted.ok()) << posted.error_text();
  EXPECT_EQ(posted.value->dump(), fmt::format(R"({{"url":"{}/reel/{}","note":null}})", fb.server.origin(), kVideo));
  EXPECT_TRUE(fb.received == testing::read_file(clip));
  // The stages appear once each, so the earlier call without a description failed before it
  // reported any progress.
  EXPECT_EQ(app.stages(), (std::vector<std::string>{"uploading", "posting", "processing", "done"}));
}

}  // namespace
}  // namespace orvy::social
