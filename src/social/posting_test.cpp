/*
 * Exercises the path check, the encoders, the progress event, the error texts and the range
 * reader, plus url_on_list. Many of the tests are tables: a loop runs every row and prints the
 * row's path, body or address when it fails. Clips are real files and links in temporary
 * directories, because the path check resolves them on disk. In the sign-in tests order matters: a
 * sign-in is stored, the answers that must keep it run next, and the answer that removes it comes
 * last.
 */
#include "social/posting.h"

#include <gtest/gtest.h>

#include "host/http_client.h"
#include "places/asset_grants.h"
#include "social/sign_ins.h"
#include "social/social_fakes.h"
#include "testing/harness.h"

namespace orvy::social {
namespace {

namespace fs = std::filesystem;
using test::FakeWorld;

// Disk layout for the path check. "elsewhere" exists but is not among the own folders, so a file
// named there passes only through a link into an own folder or through a grant in the scope.
struct ClipWorld {
  ClipWorld() : f(test::closed_origin()) {
    fs::create_directories(dir.path() / "out");
    fs::create_directories(dir.path() / "work");
    fs::create_directories(dir.path() / "elsewhere");
    // "missing-output" is never created. It stands between the two real folders, so a check that
    // gave up at a folder it can't resolve would wrongly refuse the clips in "work".
    f.folders = {dir.path() / "out", dir.path() / "missing-output", dir.path() / "work"};
  }
  fs::path make(const std::string& relative) {
    testing::write_file(dir.path() / relative, "clip");
    return dir.path() / relative;
  }
  testing::TempDir dir;
  FakeWorld f;
};

TEST(OpenClipForPosting, AcceptsOnlyPostableFilesInOrvysFolders) {
  constexpr const char* kOutside = "Orvy only posts clips it made, and this file is outside Orvy's folders.";
  constexpr const char* kGone = "The clip's file isn't there any more.";
  ClipWorld w;
  w.make("out/a/clip.MP4");
  w.make("out/b.webm");
  w.make("out/.mp4");
  w.make("work/cache/c.m4v");
  w.make("elsewhere/d.mov");
  w.make("elsewhere/granted.png");
  // The clips are written first because create_symlink needs the directory out/a to exist. One
  // link leads into an own folder and the other out of one, so the name and the target disagree in
  // both directions.
  fs::create_symlink(w.dir.path() / "work/cache/c.m4v", w.dir.path() / "elsewhere/link.mp4");
  fs::create_symlink(w.dir.path() / "elsewhere/d.mov", w.dir.path() / "out/a/leads-out.mov");
  // No own folder holds this file, so its row passes through the scope alone.
  w.f.scope.allow_file(w.dir.path() / "elsewhere/granted.png");
  w.f.scope.allow_folder(w.dir.path() / "out");  // as the app grants its output folder

  struct Case {
    std::string relative;
    std::optional<std::string> error;
  };
  // The .webm row lies in the right folder with the wrong kind, and "out/.mp4" is a bare name
  // without an extension; both get the outside-folders text because the kind check shares it.
  // Missing files are reported as gone even under "out", since resolving the path fails before any
  // folder is compared.
  const Case cases[] = {
      {"out/a/clip.MP4", std::nullopt},
      {"out/b.webm", kOutside},
      {"out/.mp4", kOutside},
      {"work/cache/c.m4v", std::nullopt},
      {"elsewhere/link.mp4", std::nullopt},
      {"elsewhere/d.mov", kOutside},
      {"elsewhere/granted.png", std::nullopt},
      // Written as if inside a granted folder, but leading out of it.
      {"out/../elsewhere/d.mov", kOutside},
      {"out/a/../../elsewhere/d.mov", kOutside},
      {"out/a/leads-out.mov", kOutside},
      {"out/a/../a/clip.MP4", std::nullopt},
      {"elsewhere/missing.mp4", kGone},
      {"out/missing.mp4", kGone},
  };
  for (const auto& c : cases) {
    auto r = open_clip_for_posting(w.f.world, (w.dir.path() / c.relative).string());
    if (c.error) {
      EXPECT_EQ(test::error_of(r), *c.error) << c.relative;
    } else {
      EXPECT_TRUE(r) << c.relative << ": " << test::error_of(r);
    }
  }
  // The resolved path is the one that will be read.
  EXPECT_EQ(open_clip_for_posting(w.f.world, (w.dir.path() / "elsewhere/link.mp4").string()).value(),
            fs::canonical(w.dir.path() / "work/cache/c.m4v"));
}

// The output folder stored in settings counts as Orvy's own only when it
// passes the folder check: one stored before that check (the home folder, a
// hidden folder of it, the root) lets no video there be posted.
TEST(OpenClipForPosting, AStoredOutputFolderCountsOnlyWhenItIsSafe) {
  constexpr const char* kOutside = "Orvy only posts clips it made, and this file is outside Orvy's folders.";
  testing::TempDir dir;
  const fs::path home = dir.path() / "home";
  // HOME points into the temporary directory, so the rows that store `home` and `home/.hidden`
  // stand for the user's home folder and a hidden folder in it.
  testing::ScopedEnv home_env("HOME", home.string());
  testing::ScopedEnv work_env("ORVY_WORK_DIR", (dir.path() / "work").string());
  testing::ScopedEnv output_env("ORVY_OUTPUT_DIR", std::nullopt);
  testing::ScopedEnv profile_env("USERPROFILE", std::nullopt);
  fs::create_directories(dir.path() / "work");
  testing::write_file(home / "private.mp4", "clip");
  testing::write_file(home / ".hidden/taken.mp4", "clip");
  testing::write_file(home / "Videos/Orvy/Lake day/clip.mp4", "clip");
  // Each clip exists, has a postable kind and lies below the folder stored in its row, so a
  // refusal shows that the stored folder was not counted as an own one.
  struct Case {
    fs::path stored;
    fs::path clip;
    bool postable;
  } cases[] = {
      {home, home / "private.mp4", false},
      {home / ".hidden", home / ".hidden/taken.mp4", false},
      {"/", home / "private.mp4", false},
      {home / "Videos/Orvy", home / "Videos/Orvy/Lake day/clip.mp4", true},
  };
  for (const auto& c : cases) {
    // Written before the app of this row is built, so that the app finds this row's output_dir.
    // Each row gets a new app, and nothing read for the row before can carry over.
    testing::write_file(dir.path() / "work/settings.json", Json{{"output_dir", c.stored.string()}}.dump());
    testing::TestApp t;
    World world = world_of(t.app());
    auto r = open_clip_for_posting(world, c.clip.string());
    if (c.postable) {
      EXPECT_TRUE(r) << c.stored << ": " << test::error_of(r);
    } else {
      EXPECT_EQ(test::error_of(r), kOutside) << c.stored;
    }
  }
}

// Every platform's post command takes its clip through the same check, in an
// app whose output folder is granted to the web view as a whole tree.
TEST(OpenClipForPosting, NoPlatformPostsAFileThatOnlyLooksInsideTheOutputFolder) {
  // No platform is connected here. The not-connected text therefore shows that a path got past the
  // clip check, while the outside text shows that the check runs before the sign-in is asked for.
  test::PostingApp app(test::endpoints_at(test::closed_origin()), "clip 1.mp4");
  const fs::path out = app.dir.path() / "out";
  places::grant_asset_folder(app.t.app(), out);
  testing::write_file(app.dir.path() / "Pictures" / "private.mp4", "not Orvy's");
  // The name lies in the granted folder and has a postable kind; only following the link shows
  // that the file is in "Pictures".
  fs::create_symlink(app.dir.path() / "Pictures" / "private.mp4", out / "Lake day" / "shortcut.mp4");

  struct Platform {
    const char* command;
    Json args;  // besides the path
    const char* not_connected;
  };
  const Platform platforms[] = {
      {"post_to_youtube", {{"title", "t"}}, "YouTube isn't connected. Connect it in Settings → Accounts."},
      {"post_to_instagram", {{"caption", "c"}}, "Instagram isn't connected. Connect it in Settings → Accounts."},
      {"post_to_facebook", {{"description", "d"}}, "Facebook isn't connected. Connect it in Settings → Accounts."},
      {"post_to_linkedin", {{"text", "t"}}, "LinkedIn isn't connected. Connect it in Settings → Accounts."},
      {"post_to_tiktok", Json::object(), "TikTok isn't connected. Connect it in Settings → Accounts."},
  };
  const std::string outside = "Orvy only posts clips it made, and this file is outside Orvy's folders.";
  // An empty `error` stands for the platform's own not-connected text. The first path climbs from
  // "out" to its sibling "Pictures"; the second does the same from one folder deeper and so needs
  // two steps up.
  const struct {
    fs::path path;
    std::string error;
  } cases[] = {
      {out / ".." / "Pictures" / "private.mp4", outside},
      {out / "Lake day" / ".." / ".." / "Pictures" / "private.mp4", outside},
      {out / "Lake day" / "shortcut.mp4", outside},
      {out / "Lake day" / ".." / "Lake day" / "clip 1.mp4", ""},  // passes the check: the sign-in is asked next
  };
  for (const auto& p : platforms) {
    for (const auto& c : cases) {
      // A copy for each call, because the path is added to it and the table is const.
      Json args = p.args;
      args["path"] = c.path.string();
      auto r = app.t.call(p.command, args);
      EXPECT_EQ(r.error_text(), c.error.empty() ? p.not_connected : c.error) << p.command << " " << c.path;
    }
  }
}

TEST(Encoders, PercentFormAndUrn) {
  // A space must become "%20" and the "&" inside the caption "%26"; left bare, that "&" would end
  // the caption early and start another pair.
  EXPECT_EQ(form_encode({{"caption", "Big day & more"}, {"access_token", "word"}}),
            "caption=Big%20day%20%26%20more&access_token=word");
  // The "é" is two bytes in UTF-8, C3 and A9, so it yields two escapes. The characters before the
  // space are the unreserved ones and come out unchanged.
  EXPECT_EQ(percent_encode("aZ09-._~ +/é"), "aZ09-._~%20%2B%2F%C3%A9");
  EXPECT_EQ(form_encode({}), "");
  // Only the colons change; the parentheses stay, where percent_encode would escape them too.
  EXPECT_EQ(urn_escape("urn:li:video:C5(x)"), "urn%3Ali%3Avideo%3AC5(x)");
}

TEST(EmitPosting, SendsTheProgressRecordAndNeverFails) {
  FakeWorld f(test::closed_origin());
  PostingProgress progress(f.world, "shorts");
  progress("uploading", 0.25);
  auto events = f.posted_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "orvy://posting");
  // Comparing the dumped text also pins the order of the keys, which is the order of insertion and
  // not the alphabet. 0.25 has an exact binary form, so it prints unchanged.
  EXPECT_EQ(events[0].second.dump(), R"({"platform":"shorts","stage":"uploading","fraction":0.25})");

  // Replaced only after the recorded events were checked. The call that follows passes by
  // returning at all, since an exception that escaped it would fail the test.
  f.world.emit = [](const std::string&, const Json&) { throw std::runtime_error("no page"); };
  emit_posting(f.world, "linkedin", "done", 1.0);
  EXPECT_EQ(post_result("https://x/y", std::nullopt).dump(), R"({"url":"https://x/y","note":null})");
}

// body_complete keeps its default. The rows that expect a platform's message count on that default
// being true, because answer_json discards an incomplete body.
host::HttpResponse answer(long status, std::string body) {
  host::HttpResponse r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

TEST(MetaErrorText, TurnsGraphErrorsIntoTexts) {
  struct Case {
    long status;
    std::string body;
    std::string text;
  };
  // The subcode row carries code 100, which has no text of its own, so the subcode alone picks the
  // answer. When both messages are present, error_user_msg wins over "m". The last three rows fall
  // back to the status: 190.0 is not an integer, the HTML is not JSON, and an "error" that is a
  // string holds no code.
  const Case cases[] = {
      {400, R"({"error":{"code":100,"error_subcode":2207042}})",
       "Instagram's limit on posts from apps today is reached. Try again tomorrow."},
      {400, R"({"error":{"code":4}})", "Instagram asked Orvy to slow down. Try again in a few minutes."},
      {400, R"({"error":{"code":613}})", "Instagram asked Orvy to slow down. Try again in a few minutes."},
      {403, R"({"error":{"code":200}})",
       "Instagram didn't let Orvy post as you. Connect it again in Settings → Accounts and allow posting."},
      {400, R"({"error":{"code":100,"message":"Invalid parameter"}})", "Instagram refused the Reel: Invalid parameter"},
      {400, R"({"error":{"code":100,"message":"m","error_user_msg":"The video is too long."}})",
       "Instagram refused the Reel: The video is too long."},
      {400, R"({"error":{"code":190.0}})", "Instagram refused the Reel (400)."},
      {500, "<html>oops</html>", "Instagram refused the Reel (500)."},
      {400, R"({"error":"code 190"})", "Instagram refused the Reel (400)."},
  };
  FakeWorld f(test::closed_origin());
  // Without a stored sign-in, the check after the loop could not tell whether one of the rows had
  // removed it.
  ASSERT_TRUE(write_sign_in(f.world, "instagram", SignIn{"t", 1, std::nullopt, "1", "n"}));
  for (const auto& c : cases)
    EXPECT_EQ(meta_error_text(f.world, answer(c.status, c.body), "instagram", "the Reel"), c.text) << c.body;
  EXPECT_TRUE(parse_sign_in(f.world, "instagram")) << "only code 190 signs out";

  // Code 190 returns before any message is read, so "expired" doesn't appear in the text.
  EXPECT_EQ(meta_error_text(f.world, answer(400, R"({"error":{"code":190,"message":"expired"}})"), "instagram", "x"),
            "Instagram signed Orvy out. Connect it again in Settings → Accounts.");
  EXPECT_FALSE(parse_sign_in(f.world, "instagram"));
}

TEST(LinkedinErrorText, TurnsLinkedinErrorsIntoTexts) {
  FakeWorld f(test::closed_origin());
  ASSERT_TRUE(write_sign_in(f.world, "linkedin", SignIn{"t", 1, std::nullopt, "1", "n"}));
  // Status 422 has no text of its own, so the body's message is used. The 500 after it has a body
  // that is not JSON and shows the status instead.
  EXPECT_EQ(linkedin_error_text(f.world, answer(422, R"({"message":"Bad media"})"), "the post"),
            "LinkedIn refused the post: Bad media");
  EXPECT_EQ(linkedin_error_text(f.world, answer(500, "busy"), "the post"), "LinkedIn refused the post (500).");
  EXPECT_EQ(linkedin_error_text(f.world, answer(403, R"({"message":"x"})"), "the post"),
            "LinkedIn didn't let Orvy post as you. Connect it again in Settings → Accounts and allow posting.");
  EXPECT_EQ(linkedin_error_text(f.world, answer(429, ""), "the post"),
            "LinkedIn's limit for today is reached. Try again tomorrow.");
  EXPECT_TRUE(parse_sign_in(f.world, "linkedin"));
  // Kept for the end because it removes the sign-in that the line above still needs. The message
  // "fine" is ignored, as the status alone decides.
  EXPECT_EQ(linkedin_error_text(f.world, answer(401, R"({"message":"fine"})"), "the post"),
            "LinkedIn signed Orvy out. Connect it again in Settings → Accounts.");
  EXPECT_FALSE(parse_sign_in(f.world, "linkedin"));
}

TEST(ClipReader, ReadsExactRangesAndRefusesShortOnes) {
  testing::TempDir dir;
  testing::write_file(dir / "c.mp4", "0123456789");
  auto reader = ClipReader::open(dir / "c.mp4");
  ASSERT_TRUE(reader);
  std::string piece;
  ASSERT_TRUE(reader->read(3, 4, piece));
  EXPECT_EQ(piece, "3456");
  // The ten bytes end at offset 9, so three bytes from offset 8 can't be filled: pread gives two,
  // then zero. That is a failure, not a shorter piece.
  EXPECT_EQ(test::error_of(reader->read(8, 3, piece)), "Orvy couldn't read the clip's file.");
  // Opening reports an unreadable file, where read_whole_clip would turn the same failure into a
  // missing one.
  EXPECT_EQ(test::error_of(ClipReader::open(dir / "none.mp4")), "Orvy couldn't read the clip's file.");
}

TEST(UrlOnList, OnlyPlainAddressesOfListedOrigins) {
  const std::vector<std::string> list = {"https://www.googleapis.com", "http://127.0.0.1:8080"};
  struct Case {
    const char* url;
    bool https_only;
    bool on;
  };
  // The scheme and host match in any letter case, and a bare origin without a path counts. The
  // refused https rows hold the listed origin only as a prefix of a longer host, as the part
  // before "@", inside a query, or with another port; a backslash, a space or a missing scheme is
  // refused too. The same listed http address passes or fails by https_only alone, and port 8081
  // is not 8080.
  const Case cases[] = {
      {"https://www.googleapis.com/upload/youtube/v3/videos?upload_id=x", true, true},
      {"HTTPS://WWW.GoogleApis.com/upload", true, true},
      {"https://www.googleapis.com", true, true},
      {"https://www.googleapis.com.evil.example/upload", true, false},
      {"https://www.googleapis.com@evil.example/upload", true, false},
      {"https://evil.example/?https://www.googleapis.com", true, false},
      {"https://www.googleapis.com:444/upload", true, false},
      {"https://www.googleapis.com\\@evil.example/", true, false},
      {"https://www.googleapis.com/up load", true, false},
      {"//www.googleapis.com/upload", true, false},
      {"http://127.0.0.1:8080/x", false, true},
      {"http://127.0.0.1:8080/x", true, false},
      {"http://127.0.0.1:8081/x", false, false},
  };
  for (const auto& c : cases) EXPECT_EQ(url_on_list(c.url, list, c.https_only), c.on) << c.url;
}

}  // namespace
}  // namespace orvy::social
