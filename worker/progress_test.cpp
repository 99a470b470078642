// Progress lines and the worker's command line.
#include "progress.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>

#include "core/process.h"
#include "core/text.h"
#include "test_support.h"

namespace orvy::worker {
namespace {

// Everything a Progress writes, through a pipe.
template <class F>
std::vector<std::string> lines_of(ProgressMode mode, F&& write) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  {
    // Both descriptors are the same pipe, so an error in json mode shows up here as two lines, the
    // record and then the sentence. Nothing reads until the callback returns, so its output has to
    // fit in the pipe's buffer.
    Progress p(mode, fds[1], fds[1]);
    write(p);
  }
  ::close(fds[1]);
  // Reading to the end can finish only because the write end was closed first.
  std::string all = read_all_fd(fds[0]);
  ::close(fds[0]);
  std::vector<std::string> out;
  size_t start = 0, nl;
  while ((nl = all.find('\n', start)) != std::string::npos) {
    out.push_back(all.substr(start, nl - start));
    start = nl + 1;
  }
  // After the loop, start is just past the last line feed; leftover text would make it smaller
  // than the size.
  EXPECT_EQ(start, all.size()) << "every line ends with a line feed";
  return out;
}

TEST(Progress, JsonLines) {
  auto lines = lines_of(ProgressMode::json, [](Progress& p) {
    p.report("proxy", 0.25, "making the preview");
    p.report("strip", 1.7);                                    // clamped
    p.report("peaks", std::nan(""), "");                       // no fraction, no message
    p.report("done", 1.0, "two\nlines \xff", Json{{"path", "/o/a.mp4"}, {"stage", "ignored"}});
    p.error("That link leads nowhere.");
  });
  // Four reports give one line each and the error gives two. The assertion stops the test before a
  // missing line is indexed.
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], R"({"stage":"proxy","fraction":0.25,"message":"making the preview"})");
  EXPECT_EQ(lines[1], R"({"stage":"strip","fraction":1.0})");
  EXPECT_EQ(lines[2], R"({"stage":"peaks"})");
  // JSON escapes the line feed, so the record stays on one line and the reader gets the break
  // back. The stray byte 0xff becomes the three-byte replacement character, and the stage in extra
  // does not displace "done".
  EXPECT_EQ(lines[3], "{\"stage\":\"done\",\"fraction\":1.0,\"message\":\"two\\nlines \xEF\xBF\xBD\",\"path\":\"/o/a.mp4\"}");
  EXPECT_EQ(lines[4], R"({"stage":"error","message":"That link leads nowhere."})");
  EXPECT_EQ(lines[5], "That link leads nowhere.");  // the sentence itself, on standard output
  for (const auto& l : lines) EXPECT_TRUE(is_valid_utf8(l)) << l;
}

TEST(Progress, AnErrorIsOneLineOnEachStream) {
  int err[2], out[2];
  ASSERT_EQ(::pipe(err), 0);
  ASSERT_EQ(::pipe(out), 0);
  {
    // Separate pipes show which stream gets which form, something lines_of cannot tell apart.
    Progress p(ProgressMode::json, err[1], out[1]);
    p.error("Orvy could not read the sound of /v/a.mp4.");
  }
  ::close(err[1]);
  ::close(out[1]);
  EXPECT_EQ(read_all_fd(err[0]), "{\"stage\":\"error\",\"message\":\"Orvy could not read the sound of /v/a.mp4.\"}\n");
  EXPECT_EQ(read_all_fd(out[0]), "Orvy could not read the sound of /v/a.mp4.\n");
  ::close(err[0]);
  ::close(out[0]);
}

TEST(Progress, PlainAndOff) {
  auto plain = lines_of(ProgressMode::plain, [](Progress& p) {
    p.report("fetch", 0.5, "Trip");
    p.error("Orvy couldn't reach\nthe site.");
  });
  // Outside json mode the error is written once, and its line feed becomes a space since no
  // escaping hides it.
  EXPECT_EQ(plain, (std::vector<std::string>{"fetch 50%: Trip", "Orvy couldn't reach the site."}));
  auto off = lines_of(ProgressMode::off, [](Progress& p) {
    p.report("fetch", 0.5, "Trip");
    p.error("Orvy couldn't reach the site.");
  });
  EXPECT_EQ(off, (std::vector<std::string>{"Orvy couldn't reach the site."}));
}

TEST(Progress, ReportOftenDropsTinySteps) {
  auto lines = lines_of(ProgressMode::json, [](Progress& p) {
    // Steps of 0.001 are let through after about ten, giving roughly a hundred lines out of 1001
    // calls. The lower bound leaves room for rounding, which can put ten steps just under 0.01 and
    // make the eleventh the one written.
    for (int i = 0; i <= 1000; ++i) p.report_often("proxy", i / 1000.0);
  });
  EXPECT_GE(lines.size(), 50u);
  EXPECT_LE(lines.size(), 102u);
}

TEST(WorkerCommandLine, VersionAndUnknownVerbs) {
  auto version = testing::run_worker({"--version"});
  EXPECT_TRUE(version.status.success());
  EXPECT_EQ(version.out, "orvy 0.3.8\n");
  auto unknown = testing::run_worker({"dance"}, {"ORVY_PROGRESS=json"});
  EXPECT_EQ(unknown.status.code, 2);
  // A bad verb gives exactly one event, checked before it is indexed below; the same sentence must
  // also reach standard output.
  ASSERT_EQ(unknown.events().size(), 1u) << unknown.err;
  EXPECT_NE(unknown.events()[0]["message"].get<std::string>().find("\"dance\""), std::string::npos);
  EXPECT_NE(unknown.out.find("\"dance\""), std::string::npos);
  // Running with no verb at all ends with the same status as an unknown one.
  auto nothing = testing::run_worker({});
  EXPECT_EQ(nothing.status.code, 2);
}

}  // namespace
}  // namespace orvy::worker
