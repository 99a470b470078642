/*
 * Runs post_linkedin against a fake of LinkedIn's video API, and linkedin_commentary directly.
 * FakeLinkedin plans the parts, collects their bytes and counts the status looks. A test can set
 * its script to answer chosen requests first, and returning nothing there leaves the request to
 * handle. The checks compare texts, recorded requests, progress events, the stored sign-in and the
 * fake clock, so the two-minute wait is exact to the second.
 */
#include "social/linkedin.h"

#include <gtest/gtest.h>

#include "social/sign_ins.h"
#include "social/social_fakes.h"
#include "testing/harness.h"

namespace orvy::social {
namespace {

namespace fs = std::filesystem;
using test::FakeServer;
using test::Reply;
using test::Request;

const std::string kToken = "li-secret-access-token";
const std::string kVideo = "urn:li:video:C5F10AQ";

// Built from the size alone, so calling it again with the same size gives the bytes the server
// should have received.
std::string pattern(uint64_t size) { return test::pattern(size, 7, 253); }

// LinkedIn's video API: a plan of parts of at most `part` bytes, each part
// kept and answered with a quoted ETag, the video AVAILABLE after `looks`
// status looks, and the post answered with its URN.
struct FakeLinkedin : test::PlatformFake {
  // The member id mixes both letter cases with "-" and "_", and must appear unchanged in the
  // author's URN. There is no refresh token, so a signed-out answer deletes the sign-in.
  FakeLinkedin() : PlatformFake("linkedin", SignIn{kToken, 0, std::nullopt, "abc-DEF_1", "Ada"}) {
    serve([this](const Request& r) { return handle(r); });
  }

  Reply handle(const Request& r) {
    if (r.target == "/rest/videos?action=initializeUpload") {
      uint64_t size = r.json()["initializeUploadRequest"]["fileSizeBytes"];
      nlohmann::json parts = nlohmann::json::array();
      // Ranges are inclusive and the last one is cut to the file. For 100000 bytes in parts of
      // 40000 they are 0 to 39999, 40000 to 79999 and 80000 to 99999.
      for (uint64_t at = 0, n = 0; at < size; at += part, ++n)
        parts.push_back({{"uploadUrl", fmt::format("{}/upload/part{}?token=t", server.origin(), n)},
                         {"firstByte", at},
                         {"lastByte", std::min(size, at + part) - 1}});
      return Reply::json(200, {{"value", {{"video", kVideo}, {"uploadInstructions", parts}, {"uploadToken", "tok-9"}}}});
    }
    if (r.target.starts_with("/upload/part")) {
      // Appended as the requests arrive, so received equals the clip only if the parts come in
      // order and without overlap.
      received += r.body;
      // "/upload/part" is 12 characters long, so index 12 is the part's number. One digit is
      // taken, which holds for up to ten parts. The ETag is quoted, to make the poster remove the
      // quotes.
      return Reply{200, {{"ETag", fmt::format("\"etag-{}\"", r.target.substr(12, 1))}}, "", false};
    }
    if (r.target == "/rest/videos?action=finalizeUpload") return Reply{200, {}, "", false};
    // The status look is the only GET the poster sends, so the method is enough to recognise it.
    if (r.method == "GET") {
      ++status_looks;
      // status_looks was just increased: with looks at 1, the first answer is PROCESSING and the
      // second AVAILABLE.
      return Reply::json(200, {{"status", status_looks > looks ? "AVAILABLE" : "PROCESSING"}});
    }
    if (r.target == "/rest/posts") return Reply{201, {{"x-restli-id", "urn:li:share:7001"}}, "", false};
    return Reply{404, {}, "", false};
  }

  fs::path clip(uint64_t size, const std::string& name = "clip.mp4") { return file(name, pattern(size)); }
  // Sets the length without writing content, so the cases around 500 MB need no such amount of
  // data in memory.
  fs::path sparse(uint64_t size, const std::string& name) {
    fs::path path = file(name, "");
    fs::resize_file(path, size);
    return path;
  }
  Result<Json> post(const fs::path& path, std::string text = "Hello", std::optional<std::string> title = std::nullopt) {
    return post_linkedin(f.world, LinkedinPost{path.string(), std::move(text), std::move(title)});
  }

  uint64_t part = 40'000;
  int looks = 1;
  int status_looks = 0;
  std::string received;
};

TEST(PostToLinkedin, RegistersUploadsFinalisesWaitsAndPosts) {
  FakeLinkedin l;
  auto path = l.clip(100'000);
  auto r = l.post(path, "Big #day (at the lake) @home", "  The lake  ");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->dump(), fmt::format(R"({{"url":"{}/feed/update/urn:li:share:7001/","note":null}})", l.server.origin()));

  auto all = l.server.requests();
  ASSERT_EQ(all.size(), 8u);  // register, 3 parts, finalise, 2 looks, post
  for (const auto& req : all) {
    bool api = req.target.starts_with("/rest/");
    // Works in both directions: API requests must carry the token, and the part uploads must not.
    EXPECT_EQ(req.header("authorization").has_value(), api) << req.target;
    if (!api) continue;
    EXPECT_EQ(req.header("authorization"), "Bearer " + kToken);
    EXPECT_EQ(req.header("linkedin-version"), "202609");
    EXPECT_EQ(req.header("x-restli-protocol-version"), "2.0.0");
  }
  EXPECT_EQ(all[0].body,
            R"({"initializeUploadRequest":{"fileSizeBytes":100000,"owner":"urn:li:person:abc-DEF_1",)"
            R"("uploadCaptions":false,"uploadThumbnail":false}})");
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(all[i].method, "PUT");
    EXPECT_EQ(all[i].header("content-type"), "application/octet-stream");
  }
  EXPECT_TRUE(l.received == pattern(100'000));
  EXPECT_EQ(all[4].body, R"({"finalizeUploadRequest":{"uploadToken":"tok-9","uploadedPartIds":["etag-0","etag-1",)"
                         R"("etag-2"],"video":"urn:li:video:C5F10AQ"}})");
  EXPECT_EQ(all[5].method, "GET");
  // The colons of the video's URN are escaped in the path, while the JSON bodies carry it as it
  // is.
  EXPECT_EQ(all[5].target, "/rest/videos/urn%3Ali%3Avideo%3AC5F10AQ");
  EXPECT_EQ(all[7].target, "/rest/posts");
  EXPECT_EQ(all[7].body,
            R"({"author":"urn:li:person:abc-DEF_1","commentary":"Big #day \\(at the lake\\) \\@home",)"
            R"("content":{"media":{"id":"urn:li:video:C5F10AQ","title":"The lake"}},)"
            R"("distribution":{"feedDistribution":"MAIN_FEED","targetEntities":[],"thirdPartyDistributionChannels":[]},)"
            R"("isReshareDisabledByAuthor":false,"lifecycleState":"PUBLISHED","visibility":"PUBLIC"})");
  // Two looks with one wait of 3 seconds between them.
  EXPECT_EQ(l.f.clock.elapsed_s(), 3);

  std::vector<std::string> stages;
  for (const auto& [name, payload] : l.f.posted_events()) {
    EXPECT_EQ(name, "orvy://posting");
    EXPECT_EQ(payload["platform"], "linkedin");
    stages.push_back(fmt::format("{} {:.4f}", payload["stage"].get<std::string>(), payload["fraction"].get<double>()));
    // These events go out to listeners, so the access token must not be found in any of their
    // payloads.
    EXPECT_EQ(payload.dump().find(kToken), std::string::npos);
  }
  // The upload fractions are the share sent times 0.9: 40000, 80000 and 100000 of 100000 bytes
  // give 0.36, 0.72 and 0.9.
  EXPECT_EQ(stages, (std::vector<std::string>{"uploading 0.0000", "uploading 0.3600", "uploading 0.7200",
                                              "uploading 0.9000", "processing 0.9200", "posting 0.9700",
                                              "done 1.0000"}));
}

TEST(PostToLinkedin, FileKindAndSizeAreCheckedBeforeAnyRequest) {
  struct Case {
    uint64_t size;
    std::string name;
    std::string text;
  };
  const std::string kSize = "LinkedIn takes videos from 75 KB to 500 MB.";
  const std::string kPassed = "LinkedIn refused the upload (500).";  // the fake refuses every register
  // Each bound is tried on its own value and one byte outside it, which shows that both are
  // inclusive. The .mov is also too small, yet gets the MP4 text, because the kind is checked
  // first; "e.MP4" shows that the extension's case doesn't matter.
  const Case cases[] = {
      {76'799, "a.mp4", kSize},
      {76'800, "b.mp4", kPassed},
      {524'288'000, "c.mp4", kPassed},
      {524'288'001, "d.mp4", kSize},
      {76'800, "e.MP4", kPassed},
      {10, "f.mov", "LinkedIn takes MP4 videos only."},
  };
  FakeLinkedin l;
  l.script = [](const Request&) { return std::optional(Reply{500, {}, "", false}); };
  for (const auto& c : cases) EXPECT_EQ(test::error_of(l.post(l.sparse(c.size, c.name))), c.text) << c.name;
  // Three registers, one for each case that expects kPassed. The other three are refused before a
  // request goes out.
  EXPECT_EQ(l.seen("/rest/videos?action=initializeUpload").size(), 3u);
  EXPECT_TRUE(l.seen("/upload").empty());
}

TEST(PostToLinkedin, CommentaryEscaping) {
  struct Case {
    std::string in, out;
  };
  // A "#" stays bare only when a letter or digit follows it directly. "#_x" is no tag, so both of
  // its first characters are escaped, while "!" isn't reserved and passes unchanged. Spaces at the
  // ends are kept.
  const Case cases[] = {
      {"#launch (today) @team", "#launch \\(today\\) \\@team"},
      {"# not a tag, #", "\\# not a tag, \\#"},
      {"#Über2026! #日本 #_x", "#Über2026! #日本 \\#\\_x"},
      {"#a#b", "#a#b"},
      {"*<>[]\\_{|}~", "\\*\\<\\>\\[\\]\\\\\\_\\{\\|\\}\\~"},
      {"  plain text, not trimmed  ", "  plain text, not trimmed  "},
  };
  for (const auto& c : cases) EXPECT_EQ(linkedin_commentary(c.in), c.out) << c.in;
}

TEST(PostToLinkedin, MediaTitle) {
  struct Case {
    std::optional<std::string> title;
    nlohmann::json media_title;  // null: left out
  };
  // 250 characters are cut to 200. A title of spaces is treated like no title: the key is left
  // out, not sent empty.
  const Case cases[] = {
      {std::string(250, 't'), std::string(200, 't')},
      {"   ", nullptr},
      {std::nullopt, nullptr},
  };
  for (const auto& c : cases) {
    FakeLinkedin l;
    // 80000 bytes is just above the smallest size of 76800, so the upload takes two parts.
    ASSERT_TRUE(l.post(l.clip(80'000), "x", c.title));
    auto media = l.seen("/rest/posts").at(0).json()["content"]["media"];
    EXPECT_EQ(media.contains("title"), !c.media_title.is_null());
    if (!c.media_title.is_null()) {
      EXPECT_EQ(media["title"], c.media_title);
    }
  }
}

TEST(PostToLinkedin, AVideoThatNeverBecomesAvailableIsPostedAfterTwoMinutes) {
  FakeLinkedin l;
  // Far more looks than two minutes allow, so the fake never answers AVAILABLE.
  l.looks = 1'000'000;
  // n lives in the script itself, hence mutable, and counts the GETs: the even ones are refused
  // with 503, the odd ones go on to handle and answer PROCESSING.
  l.script = [n = 0](const Request& r) mutable -> std::optional<Reply> {
    // Every other look is refused; refused looks are looked at again.
    if (r.method == "GET" && ++n % 2 == 0) return Reply{503, {}, "", false};
    return std::nullopt;
  };
  auto r = l.post(l.clip(80'000));
  ASSERT_TRUE(r) << r.error();
  // 120 seconds at 3 seconds a look make 40, so refused looks use up time just as the answered
  // ones do.
  EXPECT_EQ(l.seen("/rest/videos/").size(), 40u);
  EXPECT_EQ(l.f.clock.elapsed_s(), 120);
  EXPECT_EQ(l.seen("/rest/posts").size(), 1u);
}

// Looks that are refused, even as signed out or not allowed, go on for the
// two minutes; then the post is sent, and LinkedIn's answer to it decides.
TEST(PostToLinkedin, RefusedLooksGoOnAndThePostDecides) {
  struct Case {
    const char* what;
    int look_status;
    std::optional<Reply> post;  // nothing: LinkedIn takes the post
    std::string text;           // "" when posted
    bool signed_in_after;
  } cases[] = {
      {"looks signed out, post taken", 401, std::nullopt, "", true},
      {"looks not allowed, post taken", 403, std::nullopt, "", true},
      {"looks signed out, post signed out", 401, Reply{401, {}, "", false},
       "LinkedIn signed Orvy out. Connect it again in Settings → Accounts.", false},
  };
  for (const auto& c : cases) {
    FakeLinkedin l;
    // Captures c by reference, which holds because the fake and its script end with the loop's
    // turn.
    l.script = [&](const Request& r) -> std::optional<Reply> {
      if (r.method == "GET" && r.target.starts_with("/rest/videos/")) return Reply{c.look_status, {}, "", false};
      if (r.target.starts_with("/rest/posts") && c.post) return *c.post;
      return std::nullopt;
    };
    auto r = l.post(l.clip(80'000));
    EXPECT_EQ(test::error_of(r), c.text) << c.what;
    EXPECT_EQ(l.seen("/rest/videos/").size(), 40u) << c.what;
    EXPECT_EQ(l.f.clock.elapsed_s(), 120) << c.what;
    EXPECT_EQ(l.seen("/rest/posts").size(), 1u) << c.what;
    // A 401 to a look leaves the sign-in in place, because refused looks are skipped without
    // reading their error. The sign-in is forgotten when the post itself is answered 401.
    EXPECT_EQ(parse_sign_in(l.f.world, "linkedin").has_value(), c.signed_in_after) << c.what;
  }
}

TEST(PostToLinkedin, Failures) {
  // Matches by prefix, so "action=init" is enough to mean initializeUpload and "action=final"
  // finalizeUpload.
  auto at = [](std::string prefix, Reply reply) {
    return [prefix, reply](const Request& r) -> std::optional<Reply> {
      if (r.target.starts_with(prefix)) return reply;
      return std::nullopt;
    };
  };
  auto plan = [](nlohmann::json parts, std::string video = kVideo) {
    return Reply::json(200, {{"value", {{"video", video}, {"uploadInstructions", parts}, {"uploadToken", "t"}}}});
  };
  auto part = [](std::string url, uint64_t first, uint64_t last) {
    return nlohmann::json{{"uploadUrl", url}, {"firstByte", first}, {"lastByte", last}};
  };
  // The plans need an upload address before each case's fake exists, so they use this server's. It
  // also records anything sent to it by mistake.
  FakeServer dummy;
  const std::string here = dummy.origin();
  const std::string kNotUnderstood = "LinkedIn's answer wasn't one this version understands.";
  struct Case {
    const char* what;
    std::function<std::optional<Reply>(const Request&)> script;
    std::string text;
    bool signed_in_after = true;
  };
  // The clip has 80000 bytes, so its last valid byte is 79999 and a range ending at 80000 is one
  // too far. The plan for another host has a correct range on purpose: it must get through
  // read_plan and be stopped by the list of upload hosts, which gives a different text.
  const Case cases[] = {
      {"register not JSON", at("/rest/videos?action=init", Reply{200, {}, "<html>", false}), kNotUnderstood},
      {"plan without token", at("/rest/videos?action=init", Reply::json(200, {{"value", {{"video", kVideo}}}})),
       kNotUnderstood},
      {"range past the file", at("/rest/videos?action=init", plan({part(here + "/upload/p", 0, 80'000)})),
       kNotUnderstood},
      {"range upside down", at("/rest/videos?action=init", plan({part(here + "/upload/p", 10, 9)})), kNotUnderstood},
      {"negative byte", at("/rest/videos?action=init", plan({{{"uploadUrl", here}, {"firstByte", -1}, {"lastByte", 5}}})),
       kNotUnderstood},
      {"video URN that is not plain", at("/rest/videos?action=init", plan({}, "urn:li:video:../../me")),
       kNotUnderstood},
      {"upload address elsewhere",
       at("/rest/videos?action=init", plan({part("https://evil.example/upload", 0, 79'999)})),
       "LinkedIn didn't start the upload. Try again."},
      {"register signed out", at("/rest/videos?action=init", Reply::json(401, {{"message", "x"}})),
       "LinkedIn signed Orvy out. Connect it again in Settings → Accounts.", false},
      {"part refused", at("/upload/part", Reply{403, {}, "", false}),
       "LinkedIn didn't let Orvy post as you. Connect it again in Settings → Accounts and allow posting."},
      {"part without ETag", at("/upload/part", Reply{200, {}, "", false}),
       "LinkedIn didn't confirm part of the video. Try again."},
      {"part dropped", at("/upload/part", Reply::dropped()),
       "LinkedIn couldn't be reached. Check the internet connection."},
      {"finalise refused", at("/rest/videos?action=final", Reply{429, {}, "", false}),
       "LinkedIn's limit for today is reached. Try again tomorrow."},
      {"look dropped", at("/rest/videos/", Reply::dropped()),
       "LinkedIn couldn't be reached. Check the internet connection."},
      {"processing failed with a reason",
       at("/rest/videos/", Reply::json(200, {{"status", "PROCESSING_FAILED"}, {"processingFailureReason", "Too short"}})),
       "LinkedIn couldn't use the video: Too short"},
      {"processing failed", at("/rest/videos/", Reply::json(200, {{"status", "PROCESSING_FAILED"}})),
       "LinkedIn couldn't use the video."},
      {"post refused", at("/rest/posts", Reply::json(422, {{"message", "Commentary too long"}})),
       "LinkedIn refused the post: Commentary too long"},
  };
  for (const auto& c : cases) {
    FakeLinkedin l;
    l.script = c.script;
    auto r = l.post(l.clip(80'000));
    EXPECT_EQ(test::error_of(r), c.text) << c.what;
    EXPECT_EQ(parse_sign_in(l.f.world, "linkedin").has_value(), c.signed_in_after) << c.what;
    auto events = l.f.posted_events();
    // back() below needs at least one event. There is one, because "uploading" is sent before the
    // register request.
    ASSERT_FALSE(events.empty()) << c.what;
    EXPECT_NE(events.back().second["stage"], "done") << c.what;
  }
  EXPECT_TRUE(dummy.requests().empty()) << "nothing is sent to a plan that is refused";
}

TEST(PostToLinkedin, ThePostsAddress) {
  struct Case {
    std::optional<std::string> urn;
    std::string path;
  };
  // The post is already made in all four cases, so none may fail. A URN of another kind is
  // accepted, while a missing, empty or malformed one gives the plain feed address.
  const Case cases[] = {
      {"urn:li:ugcPost:123", "/feed/update/urn:li:ugcPost:123/"},
      {std::nullopt, "/feed/"},
      {"", "/feed/"},
      {"urn:li:share:1/../../x", "/feed/"},
  };
  for (const auto& c : cases) {
    FakeLinkedin l;
    l.script = [&](const Request& r) -> std::optional<Reply> {
      if (r.target != "/rest/posts") return std::nullopt;
      // Starts without headers, so the case with no URN really leaves x-restli-id out, which is a
      // different case from sending it empty.
      Reply reply{201, {}, "", false};
      if (c.urn) reply.headers.emplace_back("x-restli-id", *c.urn);
      return reply;
    };
    auto r = l.post(l.clip(80'000));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["url"], l.server.origin() + c.path);
  }
}

}  // namespace
}  // namespace orvy::social
