/*
 * Runs the suggestion verbs through run_worker against a loopback HTTP service and checks the exit
 * code, the last line of output and the requests the service recorded. For the clip verbs,
 * ClipWorld first lays down a video and its clip list, then its env() points the worker at the
 * fake service and sets the keys. The stock picture test needs no clip, so it builds its own
 * environment. Trouble at a service still exits 0 and is told in the JSON, while a refused
 * argument exits 2. The last test calls service_url directly and so changes this process's own
 * environment.
 */
#include "verbs/suggest.h"

#include <fstream>

#include <fmt/format.h>

#include "core/hash.h"
#include "services/web.h"
#include "test_support.h"
#include "testing/loopback_http.h"

namespace orvy::worker {
namespace {

using testing::ScratchDir;
namespace fs = std::filesystem;

// The AI and stock services stand in on 127.0.0.1; a handler answering
// HttpReply::held() keeps the connection open unanswered.
using FakeService = ::orvy::testing::LoopbackHttp;
using ::orvy::testing::HttpReply;
using ::orvy::testing::HttpRequest;

HttpReply reply(int status, const std::string& body, const std::string& type = "application/json") {
  return HttpReply::typed(status, body, type);
}

// A clip list with one clip and its words, for a generated video.
struct ClipWorld {
  // Members are initialised in the order declared: the video is written into dir, and the hash is
  // taken from the finished video, so neither may move above what it reads.
  ScratchDir dir;
  fs::path video = testing::make_video(dir.path() / "v.mp4", "testsrc2=s=160x90:r=25:d=4", "");
  fs::path work = dir.path() / "work";
  std::string hash = *fingerprint_file(video);

  // The words go into the clip list unescaped, so they must already be a JSON array, such as
  // kWords or "[]". The one clip spans 1 to 3 seconds, which the tests repeat as --start and
  // --end.
  ClipWorld(const std::string& words) {
    fs::create_directories(work / "clips");
    // The list is named by the video's fingerprint and repeats it in file_hash. The stream is a
    // temporary, so the file is flushed and closed at the end of this statement, before a worker
    // can read it.
    std::ofstream(work / "clips" / (hash + ".json"))
        << R"({"file_hash":")" << hash << R"(","clips":[{"start_s":1,"end_s":3,"words":)" << words << "}]}";
  }
  // An empty key stands for having no AI service. The two second timeout keeps the case with a
  // held connection short.
  std::vector<std::string> env(const std::string& service, const std::string& key = "") const {
    std::vector<std::string> e = {"ORVY_WORK_DIR=" + work.string(), "ORVY_PROGRESS=json",
                                  "ORVY_TEST_SERVICES_URL=" + service, "ORVY_TEST_SERVICE_TIMEOUT_S=2",
                                  "ANTHROPIC_API_KEY=" + key, "PEXELS_API_KEY=", "PIXABAY_API_KEY="};
    return e;
  }
};

// For "a\nb\n", end is 2 and start is 1, so the text from index 2 is parsed. The count may run
// past the line, but just newlines lie there and the parser skips them. Empty output gives a
// discarded value instead of an exception.
nlohmann::json last_line(const std::string& out) {
  size_t end = out.find_last_not_of('\n');
  size_t start = out.rfind('\n', end);
  return nlohmann::json::parse(out.substr(start == std::string::npos ? 0 : start + 1, end + 1), nullptr, false);
}

constexpr const char* kWords =
    R"([[1.1,1.4,"boats"],[1.5,1.8,"in"],[1.9,2.2,"the"],[2.3,2.7,"harbour"],[2.71,2.9,"today"]])";

// The extra braces make "content" an array with one text block,
// {"content":[{"type":"text","text":...}]}, the shape in which the worker looks for the model's
// words.
HttpReply ai_text(const std::string& text) {
  return reply(200, nlohmann::json{{"content", {{{"type", "text"}, {"text", text}}}}}.dump());
}

TEST(HookLines, AskTheAiWithTheClipsWordsAndTheKey) {
  ClipWorld w(kWords);
  FakeService ai([](const HttpRequest&) {
    // The object sits between stray prose, so the worker has to find it there. Its strings carry a
    // JSON-escaped bell and newline: the bell is dropped and the newline becomes a space, giving
    // "Harbour news".
    return ai_text("Here you go: {\"lines\": [\"Boats!\", \"\\u0007Harbour\\nnews\"]} done");
  });
  auto run = testing::run_worker({"hook-lines", w.video.string(), "--start", "1", "--end", "3"},
                                 w.env(ai.origin(), "sk-test-key"));
  ASSERT_EQ(run.status.code, 0) << run.err;
  auto answer = last_line(run.out);
  EXPECT_EQ(answer, nlohmann::json::parse(R"({"lines":["Boats!","Harbour news"]})")) << run.out;
  auto requests = ai.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/v1/messages");
  EXPECT_NE(requests[0].head.find("x-api-key: sk-test-key"), std::string::npos);
  // The timed words are joined with single spaces before they are sent.
  EXPECT_NE(requests[0].body.find("boats in the harbour today"), std::string::npos);
  // Nothing of the key or the request reaches the output.
  EXPECT_EQ((run.out + run.err).find("sk-test-key"), std::string::npos);
  EXPECT_EQ((run.out + run.err).find("harbour today"), std::string::npos);
}

// A failing service must not fail the verb: each case expects exit code 0, an empty "lines" array
// and a "detail" sentence.
TEST(HookLines, ServiceTroubleIsADetailInPlainWords) {
  struct Case {
    std::string what;
    FakeService::Handler handler;
    std::string detail;
  };
  const Case cases[] = {
      {"an error answer",
       [](const auto&) {
         // The service's own message is preferred over the status, with its newline turned into a
         // space and its tags left as plain text. The 502 case has no such message, so there the
         // status number is shown.
         return reply(529,
                      R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded\n<b>now</b>"}})");
       },
       "the AI service said: Overloaded <b>now</b>"},
      {"an answer that is no JSON", [](const auto&) { return reply(502, "<html>bad gateway</html>", "text/html"); },
       "the AI service said: HTTP 502"},
      {"words but no object", [](const auto&) { return ai_text("I can't help with that."); },
       "the AI service answered in a way Orvy could not read"},
      {"no answer at all", [](const auto&) { return HttpReply::held(); },
       "the AI service could not be reached (no answer in time)"},
  };
  for (const auto& c : cases) {
    ClipWorld w(kWords);
    FakeService ai(c.handler);
    auto run =
        testing::run_worker({"hook-lines", w.video.string(), "--start", "1", "--end", "3"}, w.env(ai.origin(), "k"));
    ASSERT_EQ(run.status.code, 0) << c.what << run.err;
    auto answer = last_line(run.out);
    EXPECT_EQ(answer["lines"], nlohmann::json::array()) << c.what;
    EXPECT_EQ(answer["detail"], c.detail) << c.what;
  }
}

TEST(HookLines, WithoutAKeyOrWords) {
  // Answers 500 if it is ever asked; the check at the end of the test shows that none of the three
  // runs sent a request.
  FakeService unused([](const auto&) { return reply(500, "{}"); });
  {
    ClipWorld w(kWords);
    auto run =
        testing::run_worker({"hook-lines", w.video.string(), "--start", "1", "--end", "3"}, w.env(unused.origin()));
    ASSERT_EQ(run.status.code, 0) << run.err;
    auto lines = last_line(run.out)["lines"];
    ASSERT_FALSE(lines.empty()) << run.out;
    // Quoted from what is said, never made up.
    EXPECT_EQ(lines[0], "boats in the harbour today");
    run = testing::run_worker({"broll-ideas", w.video.string(), "--start", "1", "--end", "3"}, w.env(unused.origin()));
    auto shots = last_line(run.out)["shots"];
    ASSERT_FALSE(shots.empty()) << run.out;
    // Shots made without the AI must also lie inside the clip's 1 to 3 seconds.
    EXPECT_GE(shots[0]["at_s"].get<double>(), 1.0);
    EXPECT_LE(shots[0]["end_s"].get<double>(), 3.0);
  }
  {
    // A key is given here, so it is the lack of words, not of a key, that keeps the service from
    // being asked.
    ClipWorld w("[]");  // a silent video: nothing to hear either
    auto run = testing::run_worker({"hook-lines", w.video.string(), "--start", "1", "--end", "3"},
                                   w.env(unused.origin(), "k"));
    EXPECT_EQ(last_line(run.out), nlohmann::json::parse(R"({"lines":[],"detail":"no words in this clip"})")) << run.out << run.err;
  }
  EXPECT_TRUE(unused.requests().empty());
}

// The first shot starts at 0.2, before the clip, and is moved up to 1.0. The second has no times
// and is dropped, which leaves one.
TEST(BrollIdeas, ShotsFromTheAiAreHeldToTheClip) {
  ClipWorld w(kWords);
  FakeService ai([](const auto&) {
    return ai_text(R"({"shots":[{"at_s":0.2,"end_s":2.5,"what":"harbour boats","words":"boats in the harbour"},{"what":"no times"}]})");
  });
  auto run =
      testing::run_worker({"broll-ideas", w.video.string(), "--start", "1", "--end", "3"}, w.env(ai.origin(), "k"));
  ASSERT_EQ(run.status.code, 0) << run.err;
  auto answer = last_line(run.out);
  ASSERT_EQ(answer["shots"].size(), 1u) << run.out;
  EXPECT_EQ(answer["shots"][0]["at_s"], 1.0);
  EXPECT_EQ(answer["shots"][0]["what"], "harbour boats");
}

TEST(BrollLooks, PicturesFromTheStockService) {
  ScratchDir dir;
  // Captured by reference because the origin is known only once the service is up; it is filled in
  // before the worker sends its first request.
  std::string base;
  FakeService stock([&](const HttpRequest& r) -> HttpReply {
    if (r.target.starts_with("/videos/search")) {
      if (r.target.find("query=nothing") != std::string::npos) return reply(200, R"({"videos":[]})");
      if (r.target.find("query=refused") != std::string::npos) return reply(429, R"({"error":"Too many requests"})");
      return reply(200, R"({"videos":[{"image":")" + base + R"(/pic.jpg","user":{"name":"Ana"}}]})");
    }
    if (r.target == "/pic.jpg") return reply(200, "JPEGDATA", "image/jpeg");
    return reply(404, "");
  });
  base = stock.origin();
  const std::vector<std::string> env = {"ORVY_WORK_DIR=" + (dir.path() / "work").string(), "ORVY_TEST_SERVICES_URL=" + base,
                                        "PEXELS_API_KEY=pexels-secret", "PIXABAY_API_KEY=", "ORVY_PROGRESS=json"};
  auto run = testing::run_worker({"broll-looks", "--hash=abcdabcdabcdabcdabcdabcdabcdabcd", "--shape=9:16", "--shot=1::2.00::city skyline",
                                  "--shot=0::1.00::nothing", "--shot=1::3.00::refused"},
                                 env);
  ASSERT_EQ(run.status.code, 0) << run.err;
  // One look comes back for each shot, in the order asked, so a shot that fails keeps its place
  // with an "error" and does not stop the others.
  auto looks = last_line(run.out)["looks"];
  ASSERT_EQ(looks.size(), 3u) << run.out;
  ASSERT_TRUE(looks[0]["image"].is_string()) << looks.dump();
  std::ifstream picture(looks[0]["image"].get<std::string>());
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(picture), {}), "JPEGDATA");
  EXPECT_TRUE(looks[0]["image"].get<std::string>().starts_with((dir.path() / "work/media/abcdabcdabcdabcdabcdabcdabcdabcd/broll/").string()));
  EXPECT_EQ(looks[0]["credit"], "Ana on Pexels");
  EXPECT_EQ(looks[1]["error"], "nothing found");
  EXPECT_EQ(looks[2]["error"], "the stock service said: Too many requests");
  auto requests = stock.requests();
  // At least the first shot's search and its picture download. The checks below rely on that
  // search being the first request: 9:16 becomes portrait, and the space in the query is sent as
  // %20.
  ASSERT_GE(requests.size(), 2u);
  EXPECT_NE(requests[0].target.find("orientation=portrait"), std::string::npos);
  EXPECT_NE(requests[0].target.find("query=city%20skyline"), std::string::npos);
  EXPECT_NE(requests[0].head.find("Authorization: pexels-secret"), std::string::npos);
  EXPECT_EQ((run.out + run.err).find("pexels-secret"), std::string::npos);

  // A hash that is no hash, nor a twin of one, never becomes a folder.
  auto bad = testing::run_worker({"broll-looks", "--hash=ab/..", "--shot=1::1::x"}, env);
  // Joined into the media path, "ab/.." would collapse to media/broll, outside any hash's folder,
  // which is why both that folder and "ab" are looked for below.
  EXPECT_EQ(bad.status.code, 2);
  auto twin = testing::run_worker({"broll-looks", "--hash=ABCDABCDABCDABCDABCDABCDABCDABCD", "--shot=1::1::x"}, env);
  EXPECT_EQ(twin.status.code, 2);
  EXPECT_FALSE(fs::exists(dir.path() / "work/media/ABCDABCDABCDABCDABCDABCDABCDABCD"));
  EXPECT_FALSE(fs::exists(dir.path() / "work/media/broll"));
  EXPECT_FALSE(fs::exists(dir.path() / "work/media/ab"));
}

// An accepted override replaces the scheme and host and keeps the built-in path. It must be plain
// http, the numeric loopback address and a port from 1 to 65535 with nothing after it: a trailing
// slash, port 0, port 70000 or a host name falls back to the built-in URL. In the "@" case the
// loopback part is mere user info and the real host follows it.
TEST(ServiceUrl, OnlyALoopbackAddressTakesThePlaceOfTheBuiltInOne) {
  const char* builtin = "https://api.example.com/v1/messages";
  struct Case {
    const char* override_url;
    std::string want;
  };
  const Case cases[] = {
      {nullptr, builtin},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080/v1/messages"},
      {"http://127.0.0.1:8080/", builtin},
      {"http://localhost:8080", builtin},
      {"https://127.0.0.1:8080", builtin},
      {"http://127.0.0.1:0", builtin},
      {"http://127.0.0.1:70000", builtin},
      {"http://127.0.0.1:80@evil.example", builtin},
      {"http://10.0.0.1:80", builtin},
  };
  for (const auto& c : cases) {
    // A null override means the variable is unset, so the value left by an earlier case has to be
    // cleared. It is cleared again after the loop to keep it from later tests in this process.
    if (c.override_url) ::setenv("ORVY_TEST_SERVICES_URL", c.override_url, 1);
    else ::unsetenv("ORVY_TEST_SERVICES_URL");
    EXPECT_EQ(service_url(builtin), c.want) << (c.override_url ? c.override_url : "unset");
  }
  ::unsetenv("ORVY_TEST_SERVICES_URL");
}

}  // namespace
}  // namespace orvy::worker
