/*
 * Runs post_youtube against a local server that plays YouTube's side of a resumable upload, and
 * checks the requests, the progress events and the texts the user reads. FakeYoutube answers the
 * POST with an upload address on itself, stores each PUT at the offset its content-range names,
 * and answers as YouTube would unless a test's script steps in. The tests shape it through
 * `start`, `finish` and `on_piece`, which must be set before post is called. Most tests are tables
 * of cases, with a fresh fake per case so that sign-ins, requests and events don't carry over.
 */
#include "social/youtube.h"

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

// Written out rather than taken from kYoutubePiece, so a change of the piece size shows up as
// failing ranges below.
constexpr uint64_t kMiB8 = 8 * 1024 * 1024;
const std::string kToken = "yt-secret-access-token";

std::string pattern(uint64_t size) { return test::pattern(size); }

// YouTube's resumable upload: the start names an upload address; each piece
// is kept and answered 308 with the range held so far, the last one with the
// video. `on_piece` may answer a piece (numbered from 1) its own way.
struct FakeYoutube : test::PlatformFake {
  // The stored sign-in carries kToken, which is what the tests look for in the Authorization
  // headers and must not find in events.
  FakeYoutube() : PlatformFake("youtube", SignIn{kToken, 0, "r", "UC1", "Me"}) {
    // The upload address points back at this same server, so the PUTs arrive in the same request
    // list as the POST.
    start = Reply{200, {{"Location", server.origin() + "/upload/session?upload_id=u1"}}, "", false};
    serve([this](const Request& r) { return handle(r); });
  }

  // A POST gets the start answer and anything else is treated as a piece. The body's length must
  // agree with its content-range: 0-8388607 has to carry 8388608 bytes.
  Reply handle(const Request& r) {
    if (r.method == "POST") return start;
    uint64_t first = 0, last = 0, size = 0;
    EXPECT_EQ(std::sscanf(r.header("content-range").value_or("").c_str(), "bytes %lu-%lu/%lu", &first, &last, &size),
              3);
    EXPECT_EQ(r.body.size(), last - first + 1);
    // Grows the store only when needed, then overwrites in place, so a piece sent again over bytes
    // already stored leaves them right and does not add to the end.
    if (received.size() < first + r.body.size()) received.resize(first + r.body.size());
    received.replace(first, r.body.size(), r.body);
    ++pieces;
    // The bytes are stored and counted before the script is asked, so the first piece is number 1,
    // and a scripted answer may claim less than the store holds.
    if (on_piece) {
      if (auto scripted = on_piece(pieces, r)) return *scripted;
    }
    if (last + 1 == size) return finish;
    return Reply{308, {{"Range", fmt::format("bytes=0-{}", last)}}, "", false};
  }

  fs::path clip(uint64_t size, const std::string& name = "clip.mp4") { return file(name, pattern(size)); }
  // Puts the path into `p`, replacing one set there, and fills in a title when it is empty, so
  // tests name only the fields they care about.
  Result<Json> post(const fs::path& path, YoutubePost p = {}) {
    p.path = path.string();
    if (p.title.empty()) p.title = "A title";
    return post_youtube(f.world, p);
  }
  // Leaves out the start request, so the count is the number of pieces sent.
  std::vector<Request> puts() {
    std::vector<Request> out;
    for (auto& r : server.requests())
      if (r.method == "PUT") out.push_back(r);
    return out;
  }

  Reply start;
  Reply finish = Reply::json(200, {{"id", "abc123"}, {"status", {{"privacyStatus", "public"}}}});
  // When unset, or when it returns nothing, the usual answer is given: 308 with the range, or
  // `finish` once the piece reaches the file's last byte.
  std::function<std::optional<Reply>(int, const Request&)> on_piece;
  std::string received;
  int pieces = 0;
};

// One byte more than a full piece makes two PUTs, the second with a single byte, which exercises
// the 308 step and the last answer in one run.
TEST(PostToYoutube, UploadsInPiecesAndAnswersTheShortsAddress) {
  FakeYoutube y;
  auto path = y.clip(kMiB8 + 1);
  YoutubePost p;
  // Only the bracket characters go, not whole tags, so "<b>day</b>" becomes "bday/b". Tabs,
  // doubled blanks and the wide U+3000 blank each end up as one blank.
  p.title = "  Big <b>day</b>\tat  the\u3000lake ";
  // One character over the limit; the request must carry 5000.
  p.description = std::string(5001, 'd');
  auto r = y.post(path, p);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->dump(), fmt::format(R"({{"url":"{}/shorts/abc123","note":null}})", y.server.origin()));

  auto seen = y.server.requests();
  ASSERT_EQ(seen.size(), 3u);
  const Request& start = seen[0];
  EXPECT_EQ(start.method, "POST");
  EXPECT_EQ(start.target, "/upload/youtube/v3/videos?uploadType=resumable&part=snippet,status");
  EXPECT_EQ(start.header("authorization"), "Bearer " + kToken);
  EXPECT_EQ(start.header("x-upload-content-length"), std::to_string(kMiB8 + 1));
  EXPECT_EQ(start.header("x-upload-content-type"), "video/mp4");
  EXPECT_EQ(start.header("content-type"), "application/json");
  // The body is compared as text, so the order of the keys and the compact spelling count too.
  EXPECT_EQ(start.body, fmt::format(R"({{"snippet":{{"categoryId":"22","description":"{}","title":"Big bday/b at the lake"}},)"
                                    R"("status":{{"privacyStatus":"public","selfDeclaredMadeForKids":false}}}})",
                                    std::string(5000, 'd')));

  EXPECT_EQ(seen[1].target, "/upload/session?upload_id=u1");
  EXPECT_EQ(seen[1].header("content-range"), "bytes 0-8388607/8388609");
  EXPECT_EQ(seen[2].header("content-range"), "bytes 8388608-8388608/8388609");
  EXPECT_EQ(seen[2].header("authorization"), "Bearer " + kToken);
  EXPECT_TRUE(y.received == pattern(kMiB8 + 1));

  // Three events: the opening 0.0, one after the 308, and "done". The piece that is answered with
  // the video sends no uploading event of its own.
  auto events = y.f.posted_events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].second.dump(), R"({"platform":"shorts","stage":"uploading","fraction":0.0})");
  EXPECT_DOUBLE_EQ(events[1].second["fraction"].get<double>(), 8388608.0 / 8388609.0 * 0.97);
  EXPECT_EQ(events[2].second.dump(), R"({"platform":"shorts","stage":"done","fraction":1.0})");
  for (const auto& [name, payload] : events) EXPECT_EQ(payload.dump().find(kToken), std::string::npos);
}

// The list of content-range headers shows where each piece began, and the store shows that the
// clip still came together whole where pieces overlap.
TEST(PostToYoutube, PieceBoundariesFollowWhatYoutubeKept) {
  struct Case {
    const char* what;
    uint64_t size;
    std::function<std::optional<Reply>(int, const Request&)> script;
    std::vector<std::string> ranges;
  };
  const Case cases[] = {
      {"exactly one piece", kMiB8, nullptr, {"bytes 0-8388607/8388608"}},
      {"YouTube kept only part of the first piece", kMiB8 + 1,
       [](int n, const Request&) -> std::optional<Reply> {
         // 5000000 bytes are kept of the 8388608 sent, so the second piece starts at 5000000 and
         // takes the remaining 3388609 in one go.
         if (n == 1) return Reply{308, {{"range", "bytes=0-4999999"}}, "", false};
         return std::nullopt;
       },
       {"bytes 0-8388607/8388609", "bytes 5000000-8388608/8388609"}},
      {"a 308 without range moves to the end of the piece", kMiB8 + 1,
       [](int n, const Request&) -> std::optional<Reply> {
         // With no range to go by, the upload moves on to 8388608, the byte after the piece.
         if (n == 1) return Reply{308, {}, "", false};
         return std::nullopt;
       },
       {"bytes 0-8388607/8388609", "bytes 8388608-8388608/8388609"}},
      {"a range with a plus sign", 3 * kMiB8,
       [](int n, const Request&) -> std::optional<Reply> {
         // Reads as 99, so the second piece starts at 100. All later boundaries shift by 100, and
         // three full pieces' worth of data takes four PUTs.
         if (n == 1) return Reply{308, {{"Range", "bytes=0-+99"}}, "", false};
         return std::nullopt;
       },
       {"bytes 0-8388607/25165824", "bytes 100-8388707/25165824", "bytes 8388708-16777315/25165824",
        "bytes 16777316-25165823/25165824"}},
  };
  for (const auto& c : cases) {
    FakeYoutube y;
    y.on_piece = c.script;
    auto r = y.post(y.clip(c.size));
    ASSERT_TRUE(r) << c.what << ": " << r.error();
    std::vector<std::string> ranges;
    for (const auto& put : y.puts()) ranges.push_back(put.header("content-range").value_or(""));
    EXPECT_EQ(ranges, c.ranges) << c.what;
    EXPECT_TRUE(y.received == pattern(c.size)) << c.what;
  }
}

// A 308 that brings the upload no further must end it with an error, never with "done" and never
// in an endless loop.
TEST(PostToYoutube, AnUploadThatStopsMovingEnds) {
  auto reply_308 = [](std::optional<std::string> range) {
    Reply r{308, {}, "", false};
    if (range) r.headers.emplace_back("Range", *range);
    return r;
  };
  struct Case {
    const char* what;
    uint64_t size;
    std::vector<std::optional<std::string>> ranges;  // the 308 answers, in order
    size_t pieces;
  };
  // The first two cases move the offset to 100, the file's size, so the loop ends with no video
  // named. The next two point past the file. In the last two the offset stands at 5000000 after
  // the first piece, and the second answer leads to 4999999 or to 5000000 again, neither of which
  // is an advance.
  const Case cases[] = {
      {"308 after the last piece, no range", 100, {std::nullopt}, 1},
      {"308 whose range ends at the file's last byte", 100, {"bytes=0-99"}, 1},
      {"a range past the file", 100, {"bytes=0-100"}, 1},
      {"a range at the largest number", 100, {"bytes=0-18446744073709551615"}, 1},
      {"a range that goes back", kMiB8 + 10, {"bytes=0-4999999", "bytes=0-4999998"}, 2},
      {"a range that stands still", kMiB8 + 10, {"bytes=0-4999999", "bytes=0-4999999"}, 2},
  };
  for (const auto& c : cases) {
    FakeYoutube y;
    // Hands out the listed answers by piece number. A piece beyond the list would get the usual
    // answer, and the upload could then succeed, so the check on the number of pieces matters as
    // well.
    y.on_piece = [&](int n, const Request&) -> std::optional<Reply> {
      return n <= static_cast<int>(c.ranges.size()) ? std::optional(reply_308(c.ranges[n - 1])) : std::nullopt;
    };
    auto r = y.post(y.clip(c.size));
    EXPECT_EQ(test::error_of(r), "YouTube's upload went wrong part way. Try again.") << c.what;
    EXPECT_EQ(y.puts().size(), c.pieces) << c.what;
    EXPECT_NE(y.f.posted_events().back().second["stage"], "done") << c.what;
  }
}

TEST(PostToYoutube, TitlesFollowTheRule) {
  struct Case {
    std::string title, fallback, sent;
  };
  // The last two cases show that the limit counts characters, not bytes: "é" takes two bytes in
  // UTF-8, so 100 characters make 101 bytes. With "é" as the hundredth character, a cut at 100
  // bytes would split it.
  const Case cases[] = {
      {"<> \t <>", "  My\n  <clip> ", "My clip"},
      {"<>", " ", "Clip"},
      {std::string(150, 'x'), "", std::string(100, 'x')},
      {"é" + std::string(149, 'x'), "", "é" + std::string(99, 'x')},
      {std::string(150, 'x').replace(99, 1, "é"), "", std::string(99, 'x') + "é"},
  };
  for (const auto& c : cases) EXPECT_EQ(youtube_title(c.title, c.fallback), c.sent) << c.title;
}

TEST(PostToYoutube, RefusedAnswers) {
  // Builds the shape that youtube_error_text reads: `errors` as a list holding one object with the
  // reason, and a message only when one is given.
  auto body = [](const std::string& reason, const std::string& message = "") {
    nlohmann::json e = {{"errors", {{{"reason", reason}}}}};
    if (!message.empty()) e["message"] = message;
    return nlohmann::json{{"error", e}}.dump();
  };
  struct Case {
    bool at_start;  // else at the first piece
    Reply reply;
    std::string text;
  };
  // The quotaExceeded case carries a message as well, to show that a known reason wins over it. An
  // unknown reason falls back to the message, and a body with neither gives the status. The
  // wording also tells the stages apart: "the upload" at the start, "the video" for a piece.
  const Case cases[] = {
      {true, Reply{403, {}, body("youtubeSignupRequired"), false},
       "That Google account has no YouTube channel yet. Make one on YouTube, then post."},
      {true, Reply{400, {}, body("uploadLimitExceeded"), false},
       "Your channel has reached YouTube's upload limit for today."},
      {true, Reply{403, {}, body("quotaExceeded", "Quota"), false},
       "Orvy's YouTube uploads for today are used up. Try again tomorrow."},
      {true, Reply{400, {}, body("invalidTitle", "The title is bad."), false}, "YouTube refused the upload: The title is bad."},
      {true, Reply{403, {}, "", false}, "YouTube refused the upload (403)."},
      {false, Reply{500, {}, "<html>", false}, "YouTube refused the video (500)."},
      {true, Reply{200, {}, "", false}, "YouTube didn't start the upload. Try again."},
      {true, Reply{200, {{"Location", "https://evil.example/upload?upload_id=u1"}}, "", false},
       "YouTube didn't start the upload. Try again."},
      {true, Reply::dropped(), "YouTube couldn't be reached. Check the internet connection."},
      {false, Reply::dropped(), "YouTube couldn't be reached. Check the internet connection."},
  };
  for (const auto& c : cases) {
    FakeYoutube y;
    if (c.at_start)
      y.start = c.reply;
    else
      y.on_piece = [&](int, const Request&) { return std::optional(c.reply); };
    auto r = y.post(y.clip(1000));
    EXPECT_EQ(test::error_of(r), c.text) << c.reply.status << " " << c.reply.body;
    // None of these answers is a 401, so the sign-in must still be stored afterwards.
    EXPECT_TRUE(parse_sign_in(y.f.world, "youtube"));
    // When the start fails, or names a host that isn't on the upload list, no PUT may follow, as
    // it would carry the token and the clip.
    if (c.at_start) {
      EXPECT_TRUE(y.puts().empty()) << c.text;
    }
  }

  // Kept out of the table because the 401 has to remove the sign-in. Its message "Invalid
  // Credentials" must not show, since the status is looked at first.
  FakeYoutube signed_out;
  signed_out.start = Reply{401, {}, body("authError", "Invalid Credentials"), false};
  EXPECT_EQ(test::error_of(signed_out.post(signed_out.clip(1000))),
            "YouTube signed Orvy out. Connect it again in Settings → Accounts.");
  EXPECT_FALSE(parse_sign_in(signed_out.f.world, "youtube"));
}

TEST(PostToYoutube, TheFinalAnswerNamesTheVideoAndItsPrivacy) {
  struct Case {
    bool is_private;
    Reply finish;
    std::optional<std::string> error;
    Json note;
  };
  // The note depends on the privacy in the answer, not just the one asked for: a private post
  // whose answer names none gets no note. An id that is empty, a number or has path characters
  // fails, and so does a body that isn't JSON.
  const Case cases[] = {
      {true, Reply::json(200, {{"id", "v1"}, {"status", {{"privacyStatus", "private"}}}}), std::nullopt,
       "Uploaded as private: only you can see it."},
      {false, Reply::json(201, {{"id", "v1"}, {"status", {{"privacyStatus", "private"}}}}), std::nullopt,
       "YouTube made it private: Orvy isn't verified by Google yet. Change it in YouTube Studio."},
      {true, Reply::json(200, {{"id", "v1"}}), std::nullopt, nullptr},
      {false, Reply::json(200, {{"id", "v1"}, {"status", {{"privacyStatus", "public"}}}}), std::nullopt, nullptr},
      {false, Reply::json(200, {{"id", ""}}), "YouTube took the video but didn't say where it is. Check YouTube Studio.",
       nullptr},
      {false, Reply::json(200, {{"id", 5}}), "YouTube took the video but didn't say where it is. Check YouTube Studio.",
       nullptr},
      {false, Reply::json(200, {{"id", "../watch?v=x"}}),
       "YouTube took the video but didn't say where it is. Check YouTube Studio.", nullptr},
      {false, Reply{200, {}, "not json", false},
       "YouTube took the video but didn't say where it is. Check YouTube Studio.", nullptr},
  };
  for (const auto& c : cases) {
    FakeYoutube y;
    y.finish = c.finish;
    YoutubePost p;
    p.is_private = c.is_private;
    auto r = y.post(y.clip(10), p);
    if (c.error) {
      EXPECT_EQ(test::error_of(r), *c.error) << c.finish.body;
      continue;
    }
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["note"], c.note) << c.finish.body;
    // Checks the privacy asked for in the first request, the POST, apart from the one the scripted
    // answer reports.
    EXPECT_EQ(y.server.requests()[0].json()["status"]["privacyStatus"], c.is_private ? "private" : "public");
  }
}

// The sign-in is removed last because post_youtube looks at it before the size: without it the
// empty file would get the "isn't connected" text. The outside file is refused earlier still, by
// the check on the clip's folder.
TEST(PostToYoutube, ChecksComeBeforeAnyRequest) {
  FakeYoutube y;
  testing::write_file(y.dir.path() / "out" / "empty.mp4", "");
  EXPECT_EQ(test::error_of(y.post(y.dir.path() / "out" / "empty.mp4")), "The clip's file is empty.");
  testing::write_file(y.dir.path() / "outside.mp4", "x");
  EXPECT_EQ(test::error_of(y.post(y.dir.path() / "outside.mp4")),
            "Orvy only posts clips it made, and this file is outside Orvy's folders.");
  (void)y.f.keychain.remove("youtube-sign-in");
  EXPECT_EQ(test::error_of(y.post(y.clip(10))), "YouTube isn't connected. Connect it in Settings → Accounts.");
  // Looks back over all three posts: none may have reached the server or announced any progress.
  EXPECT_TRUE(y.server.requests().empty());
  EXPECT_TRUE(y.f.posted_events().empty());
}

}  // namespace
}  // namespace orvy::social
