// fetch against a loopback HTTP server started by the test.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <map>

#include <fmt/format.h>

#include "files.h"
#include "test_support.h"
#include "testing/loopback_http.h"

namespace orvy::worker {
namespace {

using testing::make_video;
using testing::run_worker;
using testing::ScratchDir;

void write_text(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

std::string respond(int status, const std::string& headers, const std::string& body, bool with_length = true) {
  std::string r = fmt::format("HTTP/1.1 {} X\r\nConnection: close\r\n{}", status, headers);
  if (with_length) r += fmt::format("Content-Length: {}\r\n", body.size());
  return r + "\r\n" + body;
}

class Fetch : public ::testing::Test {
 protected:
  void SetUp() override {
    video_ = *read_whole_file(make_video(dir_.path() / "source.mp4", "testsrc2=size=160x120:rate=25:duration=2",
                                         "sine=frequency=500:duration=2"));
  }
  std::string route(const std::string& target) {
    // Asked as a proxy (the whole address): what a site out there would answer.
    if (target.starts_with("http://192.0.2.")) return far_route(target);
    if (target == "/video.mp4") return respond(200, "Content-Type: video/mp4\r\n", video_);
    if (target == "/huge.mp4")  // says 30 GB; sends a little and stops
      return "HTTP/1.1 200 X\r\nConnection: close\r\nContent-Type: video/mp4\r\nContent-Length: 30000000000\r\n\r\n" +
             video_.substr(0, 1000);
    if (target == "/held.mp4") {  // answers only once the test lets it
      asked_.set_value();
      release_.get_future().wait();
      return respond(200, "Content-Type: video/mp4\r\n", video_);
    }
    if (target == "/stream") return respond(200, "Content-Type: video/mp4\r\n", video_, false);
    if (target == "/dl?id=7")
      return respond(200, "Content-Type: video/mp4\r\nContent-Disposition: attachment; filename=\"Trip to Rome.mp4\"\r\n",
                     video_);
    if (target == "/long") {
      std::string name;
      for (int i = 0; i < 100; ++i) name += "%E6%BC%A2";  // 100 CJK characters, 300 bytes
      return respond(200, "Content-Type: video/mp4\r\nContent-Disposition: attachment; filename*=UTF-8''" + name + ".mp4\r\n",
                     video_);
    }
    if (target == "/hop") return respond(302, "Location: /video.mp4\r\n", "");
    if (target == "/to-ftp") return respond(302, "Location: ftp://127.0.0.1/x.mp4\r\n", "");
    if (target == "/page") return respond(200, "Content-Type: text/html\r\n", "<html><body>a page</body></html>");
    if (target == "/fake.mp4") return respond(200, "Content-Type: video/mp4\r\n", "hello, not a video");
    if (target.starts_with("/private")) return respond(403, "", "");
    return respond(404, "", "");
  }
  std::string far_route(const std::string& target) {
    const std::string here = server_.url("");
    const std::map<std::string, std::string> onward = {
        {"/to-loopback", here + "/video.mp4"},
        {"/to-localhost", fmt::format("http://localhost:{}/video.mp4", here.substr(here.rfind(':') + 1))},
        {"/to-private", "http://10.1.2.3/video.mp4"},
        {"/to-link-local", "http://169.254.169.254/latest/video.mp4"},
        {"/to-v6-loopback", "http://[::1]/video.mp4"},
        {"/to-mapped", "http://[::ffff:192.168.1.1]/video.mp4"},
        {"/to-far", "http://192.0.2.20/far.mp4"},
    };
    const std::string path = target.substr(target.find('/', 7));
    if (auto it = onward.find(path); it != onward.end()) return respond(302, "Location: " + it->second + "\r\n", "");
    if (path == "/far.mp4") return respond(200, "Content-Type: video/mp4\r\n", video_);
    return respond(404, "", "");
  }
  // Through the test's server as a proxy: the links name sites out there.
  std::vector<std::string> env_via_proxy() const {
    return {"ORVY_OUTPUT_DIR=" + (dir_.path() / "out").string(), "ORVY_WORK_DIR=" + (dir_.path() / "work").string(),
            "ORVY_PROGRESS=json", "http_proxy=" + server_.url(""), "no_proxy=", "NO_PROXY="};
  }
  std::vector<std::string> env() const {
    return {"ORVY_OUTPUT_DIR=" + (dir_.path() / "out").string(), "ORVY_WORK_DIR=" + (dir_.path() / "work").string(),
            "ORVY_PROGRESS=json", "no_proxy=*", "NO_PROXY=*"};
  }
  fs::path links() const { return dir_.path() / "out" / "From links"; }
  std::vector<std::string> files_in_links() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(links(), ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  ScratchDir dir_;
  std::string video_;
  std::promise<void> asked_, release_;
  orvy::testing::LoopbackHttp server_{[this](const std::string&, const std::string& t) { return route(t); }};
};

TEST_F(Fetch, DownloadsIntoFromLinksWithProgress) {
  auto run = run_worker({"fetch", server_.url("/video.mp4")}, env());
  ASSERT_TRUE(run.status.success()) << run.err;
  auto events = run.events();
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front()["stage"], "tool");
  const auto& done = events.back();
  EXPECT_EQ(done["stage"], "done");
  ASSERT_TRUE(done["path"].is_string());
  fs::path path = done["path"].get<std::string>();
  EXPECT_EQ(path, links() / "video.mp4");
  EXPECT_EQ(read_whole_file(path), video_);
  bool fraction_seen = false;
  for (const auto& e : events)
    if (e["stage"] == "fetch") {
      EXPECT_EQ(e["message"], "video");  // the title, shown by the interface
      fraction_seen = fraction_seen || e.contains("fraction");
    }
  EXPECT_TRUE(fraction_seen);

  // The same link again keeps both files.
  auto again = run_worker({"fetch", server_.url("/hop")}, env());
  ASSERT_TRUE(again.status.success()) << again.err;
  EXPECT_EQ(again.events().back()["path"], (links() / "video (2).mp4").string());
  EXPECT_EQ(files_in_links(), (std::vector<std::string>{"video (2).mp4", "video.mp4"}));
}

TEST_F(Fetch, NamesFromTheSiteAndUnknownLengths) {
  auto named = run_worker({"fetch", server_.url("/dl?id=7")}, env());
  ASSERT_TRUE(named.status.success()) << named.err;
  EXPECT_EQ(named.events().back()["path"], (links() / "Trip to Rome.mp4").string());

  auto stream = run_worker({"fetch", server_.url("/stream")}, env());
  ASSERT_TRUE(stream.status.success()) << stream.err;
  EXPECT_EQ(stream.events().back()["path"], (links() / "stream.mp4").string());
  EXPECT_EQ(read_whole_file(links() / "stream.mp4"), video_);
}

// A name the site offers that is too long in bytes for a file is cut at a
// character, keeping its extension, before the video comes.
TEST_F(Fetch, ANameTooLongInBytesIsCutBeforeTheDownload) {
  auto run = run_worker({"fetch", server_.url("/long")}, env());
  ASSERT_TRUE(run.status.success()) << run.err;
  std::string kept;
  for (int i = 0; i < 65; ++i) kept += "\u6F22";  // 195 bytes, and ".mp4"
  EXPECT_EQ(run.events().back()["path"], (links() / (kept + ".mp4")).string());
  EXPECT_EQ(read_whole_file(links() / (kept + ".mp4")), video_);
  for (const auto& e : run.events())
    if (e["stage"] == "fetch") {
      EXPECT_EQ(e["message"], kept);
    }
}

TEST_F(Fetch, FailuresAreSentencesAndLeaveNothingBehind) {
  struct Case {
    std::string url;
    int code;
    const char* words;  // the interface decides on retrying by such words
  };
  const Case cases[] = {
      {server_.url("/missing.mp4"), 1, "leads nowhere"},
      {server_.url("/private/clip.mp4?token=SECRET-TOKEN-123"), 1, "private or for members"},
      {server_.url("/page"), 1, "web page"},
      {server_.url("/to-ftp"), 1, "leads nowhere"},
      {server_.url("/fake.mp4"), 1, "isn't a video"},
      {server_.url("/huge.mp4"), 1, "larger than Orvy downloads from a link (20 GB at most)"},
      {"http://127.0.0.1:1/x.mp4", 1, "couldn't reach"},
      {"ftp://127.0.0.1/x.mp4", 2, "isn't a link"},
      {"HTTP://127.0.0.1/x.mp4 extra", 2, "isn't a link"},
      {"file:///etc/passwd", 2, "isn't a link"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto run = run_worker({"fetch", c.url}, env());
    EXPECT_EQ(run.status.code, c.code) << run.err;
    auto events = run.events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["stage"], "error");
    EXPECT_NE(events.back()["message"].get<std::string>().find(c.words), std::string::npos) << run.err;
    // Once to the interface: no plain copy among the progress lines, the
    // sentence on standard output for the failure detail.
    EXPECT_TRUE(run.plain_lines().empty()) << run.err;
    EXPECT_NE(run.out.find(c.words), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("SECRET-TOKEN"), std::string::npos);
    EXPECT_EQ(run.err.find("SECRET-TOKEN"), std::string::npos);  // links may carry tokens: never echoed
    EXPECT_TRUE(files_in_links().empty());
  }
}

// A link from outside is never led onto this computer or its network, by
// address or by name; a redirect to another site out there is followed.
TEST_F(Fetch, RedirectsFromOutsideNeverLeadInside) {
  for (const char* path : {"/to-loopback", "/to-localhost", "/to-private", "/to-link-local", "/to-v6-loopback",
                           "/to-mapped"}) {
    SCOPED_TRACE(path);
    auto run = run_worker({"fetch", std::string("http://192.0.2.10") + path}, env_via_proxy());
    EXPECT_EQ(run.status.code, 1) << run.err;
    auto events = run.events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["message"],
              "That link leads nowhere Orvy will follow: 192.0.2.10 sends it on to an address on this computer or your "
              "own network.");
    EXPECT_TRUE(files_in_links().empty());
  }
  auto far = run_worker({"fetch", "http://192.0.2.10/to-far"}, env_via_proxy());
  ASSERT_TRUE(far.status.success()) << far.err;
  EXPECT_EQ(far.events().back()["path"], (links() / "far.mp4").string());
}

// A download that is stopped outright (a cancel kills the worker) leaves no
// part behind; parts that stopped downloads left before are cleared by the
// next one, but never one that is still being written.
TEST_F(Fetch, AStoppedDownloadLeavesNothing) {
  ProcessOptions start;
  start.argv = {ORVY_WORKER_EXE, "fetch", server_.url("/held.mp4")};
  start.env = current_environment();
  for (const auto& e : env()) start.env->push_back(e);
  start.new_process_group = true;
  struct Release {  // lets the held answer go, at the latest when the test ends
    std::promise<void>& p;
    bool done = false;
    void now() {
      if (!std::exchange(done, true)) p.set_value();
    }
    ~Release() { now(); }
  } release{release_};
  auto worker = spawn_process(start);
  ASSERT_TRUE(worker) << worker.error();
  asked_.get_future().wait();  // the worker is downloading
  worker->kill(/*group=*/true);
  ASSERT_TRUE(worker->wait());
  release.now();
  EXPECT_TRUE(files_in_links().empty());

  fs::create_directories(links());
  write_text(links() / ".orvy-download-gone01.part", "left by a stopped download");
  write_text(links() / ".orvy-download-live02.part", "still being written");
  int writing = ::open((links() / ".orvy-download-live02.part").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(writing, LOCK_EX), 0);
  auto run = run_worker({"fetch", server_.url("/video.mp4")}, env());
  ::close(writing);
  ASSERT_TRUE(run.status.success()) << run.err;
  EXPECT_EQ(files_in_links(), (std::vector<std::string>{".orvy-download-live02.part", "video.mp4"}));
}

TEST_F(Fetch, UpdateSaysThereIsNothingToUpdate) {
  auto run = run_worker({"fetch", server_.url("/video.mp4"), "--update"}, env());
  EXPECT_NE(run.status.code, 0);
  EXPECT_NE(run.err.find("no separate link reader to update"), std::string::npos);
  EXPECT_TRUE(files_in_links().empty());
}

}  // namespace
}  // namespace orvy::worker
