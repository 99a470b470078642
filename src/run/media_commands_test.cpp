/*
 * Drives the media commands through a test host, with small shell scripts as the worker. Most
 * scripts write their arguments to a file, so a test compares the exact command line a call
 * produced. An empty record then means that the call was turned away before any worker started.
 * The slot test instead keeps one run hanging while a second command is answered.
 */
#include "run/media_commands.h"

#include "run/run_test_support.h"

namespace orvy::run {
namespace {

using namespace test;

class MediaCommands : public WorkerFixture {
 protected:
  // A worker that writes its arguments, one a line, and ends well.
  void recording_worker() { worker("for a in \"$@\"; do echo \"$a\"; done > " + (dir_ / "args").string()); }
  // Each run overwrites the file, so this holds the latest call's arguments alone; it reads as
  // empty as long as no recording worker has run.
  std::string recorded() { return testing::read_file(dir_ / "args"); }
};

TEST_F(MediaCommands, PrepareMediaArguments) {
  // One relative path refuses the whole call, even beside an absolute one. No worker is set up
  // yet, so this and the next call also show that the paths are checked before the worker is
  // looked for.
  EXPECT_EQ(t_.call("prepare_media", {{"paths", {"/a.mp4", "b.mp4"}}, {"force", false}}).error_text(),
            "\u201c" "b.mp4\u201d isn't a file Orvy can open.");
  EXPECT_EQ(t_.call("prepare_media", {{"paths", Json::array()}, {"force", false}}).error_text(),
            "Nothing to prepare \u2014 no source was given.");
  EXPECT_TRUE(t_.call("prepare_media", {{"paths", {"/a.mp4"}}, {"force", false}}).error_text().starts_with(
      "Part of Orvy is missing"));

  recording_worker();
  auto r = t_.call("prepare_media", {{"paths", {"/a.mp4", "/b c.mp4"}}, {"force", false}});
  EXPECT_EQ(r.value->dump(), R"({"ok":true,"code":0,"detail":null})");
  EXPECT_EQ(recorded(), "prepare\n/a.mp4\n/b c.mp4\n");

  // The settings stay in place for the rest of the test, which is why the frames-only call below
  // carries --no-hwaccel too.
  testing::write_file(work() / "settings.json", R"({"hwaccel": false})");
  r = t_.call("prepare_media", {{"paths", {"/a.mp4", "/b c.mp4"}}, {"force", true}});
  EXPECT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ(recorded(), "prepare\n/a.mp4\n/b c.mp4\n--force\n--no-hwaccel\n");

  // Only the first frames, for a thumbnail.
  r = t_.call("prepare_media", {{"paths", {"/a.mp4"}}, {"force", false}, {"framesOnly", true}});
  EXPECT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ(recorded(), "prepare\n/a.mp4\n--frames-only\n--no-hwaccel\n");
  EXPECT_EQ(t_.call("prepare_media", {{"paths", {"/a.mp4"}}, {"force", false}, {"framesOnly", "yes"}}).error_text(),
            "invalid args `framesOnly` for command `prepare_media`: invalid type: string \"yes\", expected a boolean");
}

TEST_F(MediaCommands, FetchLinkChecksTheLink) {
  recording_worker();
  // Blanks around the link are trimmed before the check, and the worker gets the trimmed text.
  auto r = t_.call("fetch_link", {{"url", " \thttps://example.com/v.mp4?x=1  \n"}, {"update", false}});
  EXPECT_EQ(r.value->dump(), R"({"ok":true,"code":0,"detail":null})");
  EXPECT_EQ(recorded(), "fetch\nhttps://example.com/v.mp4?x=1\n");
  r = t_.call("fetch_link", {{"url", "http://example.com/v"}, {"update", true}});
  EXPECT_EQ(recorded(), "fetch\nhttp://example.com/v\n--update\n");

  // The scheme must be lower case, and a blank inside the link refuses it, also the no-break space
  // U+00A0 and the ideographic space U+3000.
  for (const char* bad : {"HTTPS://example.com/v.mp4", "ftp://example.com/v.mp4", "https://exa mple.com/v.mp4",
                          "https://example.com/\u00a0v.mp4", "https://exa\u3000mple.com", "example.com/v.mp4", "",
                          "file:///etc/passwd"})
    EXPECT_EQ(t_.call("fetch_link", {{"url", bad}, {"update", false}}).error_text(),
              "That isn't a link. It should start with http:// or https://.")
        << bad;
}

TEST_F(MediaCommands, FetchLinkRefusesOrvysOwnAddresses) {
  recording_worker();
  // The host's own port, with the line end that the reader must cope with. Loopback is recognised
  // in its other spellings as well: 127.1 and 2130706433 (127 * 2^24 + 1) both mean 127.0.0.1. A
  // loopback link whose path starts with /asset/ is refused on other ports too, here 9 and 8080.
  testing::write_file(work() / "host-port", "43125\n");
  for (const char* own :
       {"http://127.0.0.1:43125/asset/%2Fwork%2Fmedia%2Fab%2Fposter.jpg", "http://LOCALHOST.:43125/", "http://127.1:43125/v",
        "http://2130706433:43125/v", "http://[::1]:43125/v", "http://user@127.0.0.2:43125/x", "http://127.0.0.1:9/asset/%2Fv.mp4",
        "http://[::ffff:127.0.0.1]:8080/asset/x"})
    EXPECT_EQ(t_.call("fetch_link", {{"url", own}, {"update", false}}).error_text(),
              "That link points at Orvy itself, not at a video. Paste the video's path instead.")
        << own;
  EXPECT_EQ(recorded(), "");
  // Another server on this computer, or names that only look alike, are fetched.
  for (const char* other : {"http://127.0.0.1:43126/v.mp4", "https://127.0.0.1.example.com:43125/asset/v"}) {
    auto r = t_.call("fetch_link", {{"url", other}, {"update", false}});
    EXPECT_TRUE(r.ok()) << r.error_text();
    EXPECT_EQ(recorded(), fmt::format("fetch\n{}\n", other));
  }
}

TEST_F(MediaCommands, GuessKindReadsTheLastJsonLine) {
  auto guess = [&](const Json& paths) {
    auto r = t_.call("guess_kind", {{"paths", paths}});
    EXPECT_TRUE(r.ok()) << r.error_text();
    // A failed call gives the text "no answer", so it can't pass for the null that means there is
    // no guess.
    return r.value.value_or(Json("no answer"));
  };
  EXPECT_EQ(guess({"/a.mp4"}), Json(nullptr));  // no worker
  EXPECT_EQ(t_.call("guess_kind", {{"paths", {"a.mp4"}}}).error_text(), "\u201c" "a.mp4\u201d isn't a file Orvy can open.");

  struct Case {
    const char* output;
    const char* answer;
  };
  // The \n and \r stay as written in these raw strings; the script's printf turns them into line
  // ends. Lines that aren't JSON are skipped, but the last one that is decides: [1,2] gives null
  // although a good guess stands before it.
  const Case cases[] = {
      {R"({"z":1,"guess":"talk"}\nnot json\n\n)", R"({"guess":"talk","z":1})"},
      {R"({"guess":"sport"}\r\n[1,2]\n)", "null"},
      {R"({"guess":3}\n)", "null"},
      {R"(nothing useful\n)", "null"},
      {R"({"guess":"early"}\n  {"guess":"travel","why":["motion"]}  \n)", R"({"guess":"travel","why":["motion"]})"},
  };
  for (const auto& c : cases) {
    // Noise on stderr and exit code 1 don't spoil the answer; it rests on the output lines alone.
    worker(fmt::format("echo 'warning on stderr' >&2\nprintf '{}'\nexit 1", c.output));
    EXPECT_EQ(guess({"/a.mp4", "/b.mp4"}).dump(), c.answer) << c.output;
  }
  worker("echo \"$1 $2 $ORVY_PROGRESS\" > " + (dir_ / "args").string());
  // With no paths the answer is null and the worker isn't started.
  EXPECT_EQ(guess(Json::array()), Json(nullptr));
  EXPECT_EQ(recorded(), "");
  guess({"/a.mp4"});
  EXPECT_EQ(recorded(), "guess-kind /a.mp4 json\n");
}

TEST_F(MediaCommands, GuessKindRunsBesideASlotRun) {
  // The script answers guess-kind at once and hangs on other verbs, so the fetch holds the slot
  // until it is cancelled.
  worker("case \"$1\" in\n  guess-kind) echo '{\"guess\":\"talk\"}' ;;\n  *) sleep 1000 & wait ;;\nesac");
  auto slot_run = call_async("fetch_link", {{"url", "https://example.com/v.mp4"}, {"update", false}});
  // Without this wait the guess could run before the fetch has taken the slot, and the test would
  // show nothing.
  ASSERT_TRUE(wait_for_run(false, false));
  EXPECT_EQ(t_.call("guess_kind", {{"paths", {"/a.mp4"}}}).value->dump(), R"({"guess":"talk"})");
  EXPECT_TRUE(slot_taken());
  EXPECT_EQ(t_.call("cancel_run").value, Json(true));
  EXPECT_EQ(slot_run.get().value->dump(), R"({"ok":false,"code":null,"detail":"cancelled"})");
}

}  // namespace
}  // namespace orvy::run
