/*
 * Runs post_tiktok end to end against two fake servers, one for the API and one for the upload
 * host, and checks what each received as well as the result, progress events, log lines and time
 * waited. FakeTiktok gives the answers of a successful post, and a test swaps single answers
 * through its script. The tables hold one case per row, and each case of a posting test builds a
 * new FakeTiktok, so counters, received bytes and the stored sign-in don't carry over. The chunk
 * plan and the error texts are also tested directly, and the last test goes through the command
 * table.
 */
#include "social/tiktok.h"

#include <gtest/gtest.h>

#include "social/sign_ins.h"
#include "social/social_fakes.h"
#include "testing/harness.h"

namespace orvy::social {
namespace {

namespace fs = std::filesystem;
using test::FakeServer;
using test::FakeWorld;
using test::Reply;
using test::at;
using test::Script;
using test::Request;

constexpr uint64_t kMiB = 1024 * 1024;
// Stored as the fake's sign-in and looked for in the Authorization header of the init and the
// looks.
const std::string kToken = "tt-secret-access-token";
const std::string kInit = "/v2/post/publish/inbox/video/init/";
const std::string kStatus = "/v2/post/publish/status/fetch/";

Reply status_reply(const std::string& status) { return Reply::json(200, {{"data", {{"status", status}}}, {"error", {{"code", "ok"}}}}); }

// The same size gives the same bytes, so a test can compare what was uploaded with a second call
// instead of keeping the clip in memory.
std::string pattern(uint64_t size) { return test::pattern(size, 13); }

// TikTok's open API and its upload host, the latter on a server of its own:
// the init names the upload address and a publish id, chunks are kept, and
// the status looks say PROCESSING_UPLOAD until `inbox_after` looks were made.
struct FakeTiktok : test::PlatformFake {
  FakeTiktok() : PlatformFake("tiktok", SignIn{kToken, 0, "r", "open-id-1", "ada"}) {
    serve([this](const Request& r) { return handle(r); });
    upload.set_handler([this](const Request& r) {
      std::lock_guard lock(mutex);
      // A scripted answer comes before the range check and leaves received untouched.
      if (auto scripted = script ? script(r) : std::nullopt) return *scripted;
      uint64_t first = 0, last = 0, size = 0;
      std::sscanf(r.header("content-range").value_or("").c_str(), "bytes %lu-%lu/%lu", &first, &last, &size);
      // Accepts a chunk only if it starts where the bytes so far end and its body is as long as
      // its range says. After the first 10 MiB of a 25 MiB clip, the next must start at 10485760
      // and hold 15728640 bytes. A gap, a repeat or a wrong order gets 416, which fails the post.
      if (first != received.size() || r.body.size() != last - first + 1) return Reply{416, {}, "", false};
      received += r.body;
      return Reply{201, {}, "", false};
    });
  }

  Reply handle(const Request& r) {
    // The upload address points at the other server, so a chunk sent to the API by mistake would
    // not be counted as received.
    if (r.target == kInit)
      return Reply::json(200, {{"data", {{"publish_id", "v_inbox_file~v2.123"},
                                         {"upload_url", upload.origin() + "/upload/?upload_id=67&upload_token=Xza"}}},
                               {"error", {{"code", "ok"}, {"message", ""}}}});
    if (r.target == kStatus) {
      // With inbox_after at 2, looks 1 and 2 say PROCESSING_UPLOAD and look 3 says
      // SEND_TO_USER_INBOX.
      ++looks;
      return status_reply(looks > inbox_after ? "SEND_TO_USER_INBOX" : "PROCESSING_UPLOAD");
    }
    return Reply{404, {}, "", false};
  }

  fs::path clip(uint64_t size) { return file("clip.mp4", pattern(size)); }
  Result<Json> post(const fs::path& path) { return post_tiktok(f.world, path.string()); }
  // Counts the requests the server recorded, so looks answered by a script are included; the looks
  // field advances only in handle.
  size_t looks_seen() {
    size_t n = 0;
    for (auto& r : server.requests()) n += r.target == kStatus;
    return n;
  }

  FakeServer upload;
  int inbox_after = 2;
  int looks = 0;
  // The chunk bodies joined in order of arrival; its length is also the offset the next chunk has
  // to start at.
  std::string received;
};

const std::string kInboxNote =
    "Sent to your TikTok inbox. Open TikTok, tap the notification, paste the caption and post.";
const std::string kStillNote =
    "TikTok is still processing it. It should reach your TikTok inbox in a few minutes; if it doesn't, send it again.";

TEST(PostToTiktok, ChunkPlan) {
  struct Case {
    uint64_t size, chunk, count;
  };
  // The sizes sit on both sides of each limit. 5 MiB - 1 and 5 MiB both give one chunk, but by
  // different branches. 20 MiB - 1 divided by 10 MiB rounds down to 1, so that one chunk carries
  // nearly twice chunk_size.
  const Case cases[] = {
      {1, 1, 1},
      {4 * kMiB, 4 * kMiB, 1},
      {5 * kMiB - 1, 5 * kMiB - 1, 1},
      {5 * kMiB, 5 * kMiB, 1},
      {8 * kMiB, 8 * kMiB, 1},
      {10 * kMiB, 10 * kMiB, 1},
      {20 * kMiB - 1, 10 * kMiB, 1},
      {25 * kMiB, 10 * kMiB, 2},
      {30 * kMiB, 10 * kMiB, 3},
  };
  for (const auto& c : cases) {
    auto plan = tiktok_chunk_plan(c.size);
    EXPECT_EQ(plan.chunk_size, c.chunk) << c.size;
    EXPECT_EQ(plan.count, c.count) << c.size;
  }
}

TEST(PostToTiktok, InitsSendsTheChunksAndLooksUntilTheInboxHasIt) {
  struct Case {
    uint64_t size;
    std::vector<std::string> ranges;
    std::vector<std::string> stages;
  };
  // The two smaller clips go up as one chunk and so report 0 and then 0.95. At 25 MiB the second
  // chunk takes the 5 MiB remainder as well, and the first ends at 10 ÷ 25 × 0.95 = 0.38.
  const Case cases[] = {
      {4 * kMiB, {"bytes 0-4194303/4194304"}, {"uploading 0.0000", "uploading 0.9500"}},
      {8 * kMiB, {"bytes 0-8388607/8388608"}, {"uploading 0.0000", "uploading 0.9500"}},
      {25 * kMiB,
       {"bytes 0-10485759/26214400", "bytes 10485760-26214399/26214400"},
       {"uploading 0.0000", "uploading 0.3800", "uploading 0.9500"}},
  };
  for (const auto& c : cases) {
    FakeTiktok tt;
    auto r = tt.post(tt.clip(c.size));
    ASSERT_TRUE(r) << r.error();
    // Compared as text, so the order of the keys, url before note, is checked too.
    EXPECT_EQ(r->dump(), fmt::format(R"({{"url":"","note":"{}"}})", kInboxNote));

    // The init has to be the first request to the API; the looks follow it on the same server.
    auto init = tt.server.requests().at(0);
    EXPECT_EQ(init.target, kInit);
    EXPECT_EQ(init.header("authorization"), "Bearer " + kToken);
    EXPECT_EQ(init.header("content-type"), "application/json");
    auto plan = tiktok_chunk_plan(c.size);
    // An exact text match works because nlohmann::json writes the keys of an object in sorted
    // order.
    EXPECT_EQ(init.body, fmt::format(R"({{"source_info":{{"chunk_size":{},"source":"FILE_UPLOAD",)"
                                     R"("total_chunk_count":{},"video_size":{}}}}})",
                                     plan.chunk_size, plan.count, c.size));
    std::vector<std::string> ranges;
    for (const auto& chunk : tt.upload.requests()) {
      EXPECT_EQ(chunk.method, "PUT");
      // The query has to arrive unchanged, as the upload address is used just as the init gave it.
      EXPECT_EQ(chunk.target, "/upload/?upload_id=67&upload_token=Xza");
      EXPECT_EQ(chunk.header("content-type"), "video/mp4");
      EXPECT_FALSE(chunk.header("authorization")) << "the upload host gets no token";
      ranges.push_back(chunk.header("content-range").value_or(""));
    }
    EXPECT_EQ(ranges, c.ranges);
    // EXPECT_TRUE rather than EXPECT_EQ, so that a mismatch doesn't print megabytes of clip data.
    EXPECT_TRUE(tt.received == pattern(c.size));
    for (const auto& look : tt.server.requests()) {
      if (look.target != kStatus) continue;
      EXPECT_EQ(look.header("authorization"), "Bearer " + kToken);
      EXPECT_EQ(look.body, R"({"publish_id":"v_inbox_file~v2.123"})");
    }
    EXPECT_EQ(tt.looks_seen(), 3u);
    // Three looks have two waits of 3 seconds between them.
    EXPECT_EQ(tt.f.clock.elapsed_s(), 6);

    std::vector<std::string> stages;
    for (const auto& [name, payload] : tt.f.posted_events()) {
      EXPECT_EQ(payload["platform"], "tiktok");
      // Four decimals hide floating point rounding, so fractions can be compared as text.
      stages.push_back(fmt::format("{} {:.4f}", payload["stage"].get<std::string>(), payload["fraction"].get<double>()));
    }
    auto want = c.stages;
    // These two stages end every successful post, whatever the number of chunks.
    want.insert(want.end(), {"processing 0.9600", "done 1.0000"});
    EXPECT_EQ(stages, want) << c.size;
  }
}

TEST(PostToTiktok, StatusLooks) {
  struct Case {
    const char* what;
    // Gets the number of the look, starting at 1, so that a case can change its answer from one
    // look to the next.
    std::function<Reply(int look)> answer;
    std::string text;  // "" when it succeeds
    std::string note;
    size_t looks;
    double seconds;
    std::string line;  // the last line written to standard error
  };
  // The seconds follow from the looks: one look waits 0, two wait 3, and 40 wait 39 × 3 = 117.
  // Cases that run out of looks still succeed, with the "still processing" note, even if each
  // answer was a 429. In the dropped case nothing is logged after the failure, so the last line is
  // the one written before the first look.
  const Case cases[] = {
      {"already posted", [](int) { return status_reply("PUBLISH_COMPLETE"); }, "",
       "TikTok says it's already been posted from your inbox.", 1, 0,
       "orvy: TikTok publish_id v_inbox_file~v2.123 is already posted"},
      {"still processing after 40 looks", [](int) { return status_reply("PROCESSING_DOWNLOAD"); }, "", kStillNote, 40,
       117, "orvy: TikTok publish_id v_inbox_file~v2.123 still PROCESSING_DOWNLOAD after 40 looks"},
      {"503, then in the inbox",
       [](int look) { return look == 1 ? Reply{503, {}, "", false} : status_reply("SEND_TO_USER_INBOX"); }, "",
       kInboxNote, 2, 3, "orvy: TikTok publish_id v_inbox_file~v2.123 is in the inbox"},
      {"only 429s", [](int) { return Reply{429, {}, "", false}; }, "", kStillNote, 40, 117,
       "orvy: TikTok publish_id v_inbox_file~v2.123 still HTTP 429 after 40 looks"},
      {"failed with a reason",
       [](int) { return Reply::json(200, {{"data", {{"status", "FAILED"}, {"fail_reason", "duration_check_failed"}}}}); },
       "TikTok won't take a video this long or this short.", "", 1, 0,
       R"(orvy: TikTok publish_id v_inbox_file~v2.123 failed: Some("duration_check_failed"))"},
      {"failed without a reason", [](int) { return Reply::json(200, {{"data", {{"status", "FAILED"}}}}); },
       "TikTok couldn't use the video.", "", 1, 0, "orvy: TikTok publish_id v_inbox_file~v2.123 failed: None"},
      {"refused by code",
       [](int) { return Reply::json(200, {{"error", {{"code", "invalid_publish_id"}, {"message", "No such upload"}}}}); },
       "TikTok refused the upload: No such upload", "", 1, 0,
       R"(orvy: TikTok publish_id v_inbox_file~v2.123 status check refused: {"code":"invalid_publish_id","message":"No such upload"})"},
      {"refused without a body", [](int) { return Reply{404, {}, "", false}; }, "TikTok refused the upload (404).", "",
       1, 0, "orvy: TikTok publish_id v_inbox_file~v2.123 status check refused: null"},
      {"dropped", [](int) { return Reply::dropped(); }, "TikTok couldn't be reached. Check the internet connection.",
       "", 1, 0, "orvy: TikTok inbox upload sent, publish_id v_inbox_file~v2.123; waiting for TikTok"},
  };
  for (const auto& c : cases) {
    FakeTiktok tt;
    // The counter lives in the lambda, which is why it is mutable, and starts again with each
    // case. For requests other than looks nullopt lets the fake answer as usual, so the init and
    // the upload succeed.
    tt.script = [&, n = 0](const Request& r) mutable -> std::optional<Reply> {
      if (r.target != kStatus) return std::nullopt;
      return c.answer(++n);
    };
    ::testing::internal::CaptureStderr();
    auto r = tt.post(tt.clip(1000));
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(test::error_of(r), c.text) << c.what;
    if (r) {
      EXPECT_EQ((*r)["note"], c.note) << c.what;
    }
    EXPECT_EQ(tt.looks_seen(), c.looks) << c.what;
    EXPECT_EQ(tt.f.clock.elapsed_s(), c.seconds) << c.what;
    while (err.ends_with('\n')) err.pop_back();
    // The trailing newlines are gone by now, so the last newline left comes just before the last
    // line. With a single line rfind gives npos, and npos + 1 wraps to 0, which keeps the whole
    // text.
    EXPECT_EQ(err.substr(err.rfind('\n') + 1), c.line) << c.what;
  }
}

TEST(PostToTiktok, WithoutAPublishIdThereIsNothingToLookAt) {
  FakeTiktok tt;
  // Has an upload address but no publish_id, so the clip is still sent and the post succeeds
  // without a single look.
  tt.script = at(kInit, Reply::json(200, {{"data", {{"upload_url", tt.upload.origin() + "/upload/"}}}}));
  auto r = tt.post(tt.clip(1000));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["note"], kStillNote);
  EXPECT_EQ(tt.looks_seen(), 0u);
}

TEST(PostToTiktok, Failures) {
  const std::string kUnreachable = "TikTok couldn't be reached. Check the internet connection.";
  const std::string kSignedOut = "TikTok signed Orvy out. Connect it again in Settings → Accounts.";
  const std::string kNotStarted = "TikTok didn't start the upload. Try again.";
  struct Case {
    const char* what;
    // A null script leaves the fake's usual answers in place, as the https case needs: there the
    // fake's own upload address is what gets refused.
    Script script;
    std::string text;
    bool signed_in_after = true;
    bool https_only = false;
  };
  // The rows follow the order of a post: init, upload address, chunk, look. A refusal's text comes
  // from its code if there is one and from the status if not, so a 401 with an empty body reads
  // "(401)" and keeps the sign-in.
  const Case cases[] = {
      {"init dropped", at(kInit, Reply::dropped()), kUnreachable},
      {"init signed out", at(kInit, Reply::json(401, {{"error", {{"code", "access_token_invalid"}}}})), kSignedOut,
       false},
      {"init refused without a body", at(kInit, Reply{400, {}, "", false}), "TikTok refused the upload (400)."},
      {"init refused with a code only", at(kInit, Reply::json(400, {{"error", {{"code", "invalid_params"}}}})),
       "TikTok refused the upload (invalid_params)."},
      {"init without upload_url", at(kInit, Reply::json(200, {{"data", {{"publish_id", "p"}}}})), kNotStarted},
      {"upload_url not https where https is required", nullptr, kNotStarted, true, true},
      {"upload_url not an address", at(kInit, Reply::json(200, {{"data", {{"upload_url", "/relative"}}}})),
       kNotStarted},
      {"chunk refused", at("/upload/", Reply::json(403, {{"error", {{"code", "scope_not_authorized"}}}})),
       "TikTok didn't let Orvy upload. Connect it again in Settings → Accounts and allow uploading."},
      {"chunk dropped", at("/upload/", Reply::dropped()), kUnreachable},
      // Only the "access_token_invalid" code says the sign-in is gone.
      {"look 401 without a code", at(kStatus, Reply{401, {}, "", false}), "TikTok refused the upload (401)."},
      {"look 401 with another code", at(kStatus, Reply::json(401, {{"error", {{"code", "token_expired"}}}})),
       "TikTok refused the upload (token_expired)."},
      {"look signed out", at(kStatus, Reply::json(401, {{"error", {{"code", "access_token_invalid"}}}})), kSignedOut,
       false},
  };
  for (const auto& c : cases) {
    FakeTiktok tt;
    tt.f.world.endpoints.https_only = c.https_only;
    tt.script = c.script;
    EXPECT_EQ(test::error_of(tt.post(tt.clip(1000))), c.text) << c.what;
    // Reads the stored sign-in back, which shows whether the refusal made tiktok_error_text forget
    // it.
    EXPECT_EQ(parse_sign_in(tt.f.world, "tiktok").has_value(), c.signed_in_after) << c.what;
    // An unusable upload address has to be turned down before any of the clip is sent.
    if (c.text == kNotStarted) {
      EXPECT_TRUE(tt.upload.requests().empty()) << c.what;
    }
    auto events = tt.f.posted_events();
    // Progress starts at 0 before the init is sent, so even a post that fails there has an event,
    // but none may end with "done".
    ASSERT_FALSE(events.empty()) << c.what;
    EXPECT_NE(events.back().second["stage"], "done") << c.what;
  }
}

TEST(PostToTiktok, ErrorTexts) {
  // The texts are made without any request, so the world needs no server behind it.
  FakeWorld f(test::closed_origin());
  struct Case {
    long status;
    nlohmann::json body;
    std::string text;
  };
  // The code decides whatever the status, as the row with 200 shows. An empty message falls back
  // to the code, and a code and message that are numbers count as missing, which leaves the
  // status.
  const Case cases[] = {
      {429, {{"error", {{"code", "rate_limit_exceeded"}}}}, "TikTok asked Orvy to slow down. Try again in a minute."},
      {200, {{"error", {{"code", "spam_risk_too_many_pending_share"}}}},
       "TikTok holds five drafts from apps a day. Post or delete some in TikTok, then try again."},
      {403, {{"error", {{"code", "spam_risk_user_banned_from_posting"}}}},
       "TikTok isn't letting this account post right now."},
      {400, {{"error", {{"code", "x"}, {"message", ""}}}}, "TikTok refused the video (x)."},
      {400, {{"error", {{"code", 5}, {"message", 7}}}}, "TikTok refused the video (400)."},
      {500, nlohmann::json(), "TikTok refused the video (500)."},
  };
  for (const auto& c : cases) EXPECT_EQ(tiktok_error_text(f.world, c.status, c.body, "the video"), c.text);

  // No reason and an empty one read the same, and a reason without a text of its own is shown in
  // brackets.
  const std::pair<std::optional<std::string>, std::string> reasons[] = {
      {std::nullopt, "TikTok couldn't use the video."},
      {"", "TikTok couldn't use the video."},
      {"internal", "TikTok had a problem on its side. Send it again."},
      {"spam_risk_text", "TikTok flagged the upload and won't take it."},
      {"spam_risk_too_many_posts",
       "TikTok says this account has posted through apps too often today. Post from the TikTok app instead."},
      {"auth_removed",
       "Orvy's access to TikTok was removed during the upload. Connect it again in Settings → Accounts."},
      {"frame_rate_check_failed", "TikTok won't take the video's frame rate (it needs 23 to 60 a second)."},
      {"file_format_check_failed", "TikTok couldn't read the video's format."},
      {"picture_size_check_failed", "TikTok won't take the video's picture size."},
      {"video_pull_failed", "TikTok couldn't use the video (video_pull_failed)."},
  };
  for (const auto& [reason, text] : reasons) EXPECT_EQ(tiktok_fail_reason_text(reason), text);
}

TEST(PostToTiktok, ThroughTheCommandTableWithAGeneratedClip) {
  FakeTiktok tt;
  test::PostingApp app(tt.f.world.endpoints, "clip 1.mp4");
  auto& t = app.t;
  const fs::path& clip = app.clip;
  // The command uses the app's own world, not the fake's, so the sign-in has to be stored there as
  // well.
  ASSERT_TRUE(write_sign_in(app.world, "tiktok", SignIn{kToken, 4'000'000'000'000, "r", "open-id-1", "ada"}));

  auto posted = t.call("post_to_tiktok", {{"path", clip.string()}});
  ASSERT_TRUE(posted.ok()) << posted.error_text();
  EXPECT_EQ(posted.value->dump(), fmt::format(R"({{"url":"","note":"{}"}})", kInboxNote));
  EXPECT_TRUE(tt.received == testing::read_file(clip));
  // "uploading" comes twice for a clip of one chunk: once at the start and once after the chunk
  // has been accepted.
  EXPECT_EQ(app.stages(), (std::vector<std::string>{"uploading", "uploading", "processing", "done"}));
}

}  // namespace
}  // namespace orvy::social
