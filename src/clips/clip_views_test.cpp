/*
 * Calls the three view commands by name in a test world, with list files written by hand, and
 * checks the JSON answered. Besides the normal answers, the tests cover the refusals of `clips`,
 * the files that the folder scans must pass over, and which paths the asset scope allows
 * afterwards. Many fixtures differ from a valid list in one point only, so a wrong result points
 * to the rule that broke.
 */
#include "clips/clip_views.h"

#include <gtest/gtest.h>

#include "clips/clips_test_world.h"
#include "settings/settings.h"

namespace orvy::clips {
namespace {

namespace fs = std::filesystem;
using test::ClipsWorld;
using testing::write_file;

// The stored names and the answered ones differ: "type" comes back as "kind" and "start_s" as
// "startS".
TEST(ClipsView, AnswersTheInterfaceFormAndAllowsSavedRenders) {
  ClipsWorld w;
  const fs::path render = w.work / "out" / "clip 1.mp4";
  write_file(render, "video");
  // The text passes through fmt, so doubled braces stand for single ones and each {} takes a path.
  w.write_list("ab12ab12ab12ab12ab12ab12ab12ab12", fmt::format(R"({{"file_hash":"ab12ab12ab12ab12ab12ab12ab12ab12","clips":[{{"start_s":1,"end_s":4,"type":"story",)"
                                   R"("saved":{{"path":"{}"}},"poster":{{"path":"{}"}}}}]}})",
                                   render.string(), (w.work / "poster.jpg").string()));
  auto r = w.t.call("clips", {{"fileHash", "ab12ab12ab12ab12ab12ab12ab12ab12"}});
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ((*r.value)["fileHash"], "ab12ab12ab12ab12ab12ab12ab12ab12");
  EXPECT_EQ((*r.value)["clips"][0]["kind"], "story");
  // The file holds the integer 1, but the typed list keeps seconds as floating point, hence "1.0".
  EXPECT_EQ((*r.value)["clips"][0]["startS"].dump(), "1.0");
  EXPECT_TRUE(w.t.app().asset_scope().is_allowed(fs::canonical(render)));
  // The poster is part of the same clip, yet the command must not open its path.
  EXPECT_FALSE(w.t.app().asset_scope().is_allowed(w.work / "poster.jpg"));
}

TEST(ClipsView, NoListAndRefusals) {
  ClipsWorld w;
  auto none = w.t.call("clips", {{"fileHash", "ab12ab12ab12ab12ab12ab12ab12ab12"}});
  ASSERT_TRUE(none.ok()) << none.error_text();
  EXPECT_TRUE(none.value->is_null());

  struct Case {
    std::string name;
    Json args;
    std::string file;  // written as the list of "cd34cd34cd34cd34cd34cd34cd34cd34" first, when not empty
    std::string error;
  };
  // The first three cases fail on the argument, before any file is read. In the broken JSON case
  // the text is 14 characters long, so the parser reports its unexpected end at column 15.
  const std::vector<Case> cases = {
      {"letter beyond f", {{"fileHash", "ab1g"}}, "", "That isn't a video Orvy knows."},
      {"no hash", Json::object(), "", "invalid args `fileHash` for command `clips`: command clips missing required key fileHash"},
      {"hash not text", {{"fileHash", 12}}, "",
       "invalid args `fileHash` for command `clips`: invalid type: integer `12`, expected a string"},
      {"broken JSON", {{"fileHash", "cd34cd34cd34cd34cd34cd34cd34cd34"}}, "{\"file_hash\": ",
       "Orvy couldn't read the clips it suggested last time. Find clips again to replace them. "
       "(parse error at line 1, column 15: syntax error while parsing value - unexpected end of input; expected "
       "'[', '{', or a literal)"},
      {"not UTF-8", {{"fileHash", "cd34cd34cd34cd34cd34cd34cd34cd34"}}, "{\"file_hash\": \"\xfe\"}",
       "Orvy couldn't open its list of clips. (stream did not contain valid UTF-8)"},
  };
  for (const auto& c : cases) {
    // Each case with a file replaces the list left by the case before it.
    if (!c.file.empty()) w.write_list("cd34cd34cd34cd34cd34cd34cd34cd34", c.file);
    auto r = w.t.call("clips", c.args);
    EXPECT_EQ(r.error_text(), c.error) << c.name;
  }
}

TEST(ArchivedClips, OnlyListsWithARenderStillOnDisk) {
  ClipsWorld w;
  EXPECT_EQ(w.t.call("archived_clips").value->dump(), "[]");  // no folder yet

  const fs::path kept = w.work / "out" / "kept.mp4";
  write_file(kept, "video");
  const fs::path deleted = w.work / "clips" / "deleted";
  // Builds a clip of five seconds. Without a render path the "saved" key is left out altogether,
  // which is different from a render that is missing on disk.
  auto clip = [](double start, const std::string& saved) {
    std::string s = fmt::format(R"({{"start_s":{},"end_s":{})", start, start + 5);
    if (!saved.empty()) s += fmt::format(R"(,"saved":{{"path":"{}"}})", saved);
    return s + "}";
  };
  // Of these three clips the first has lost its render and the third never had one, so only the
  // clip starting at 2 may remain.
  write_file(deleted / "ab12ab12ab12ab12ab12ab12ab12ab12-20260101T000000Z.json",
             R"({"file_hash":"ab12ab12ab12ab12ab12ab12ab12ab12","clips":[)" + clip(1, "/gone.mp4") + "," + clip(2, kept.string()) + "," +
                 clip(3, "") + "]}");
  // This list and the next lose all their clips, one to a missing render and one for want of any,
  // and so must not be answered even as empty lists.
  write_file(deleted / "cd34cd34cd34cd34cd34cd34cd34cd34-20260101T000000Z.json", R"({"file_hash":"cd34cd34cd34cd34cd34cd34cd34cd34","clips":[)" + clip(1, "/gone.mp4") + "]}");
  write_file(deleted / "ef56.json", R"({"file_hash":"ef56","clips":[)" + clip(4, "") + "]}");
  // This file and the next point to a render that does exist, so nothing but their names keeps
  // them out: one extension is in upper case, and the other name has only a leading dot.
  write_file(deleted / "upper.JSON", R"({"file_hash":"aa","clips":[)" + clip(5, kept.string()) + "]}");
  write_file(deleted / ".json", R"({"file_hash":"bb","clips":[)" + clip(6, kept.string()) + "]}");
  write_file(deleted / "broken.json", "{");

  auto r = w.t.call("archived_clips");
  ASSERT_TRUE(r.ok()) << r.error_text();
  ASSERT_EQ(r.value->size(), 1u) << r.value->dump();
  EXPECT_EQ((*r.value)[0]["fileHash"], "ab12ab12ab12ab12ab12ab12ab12ab12");
  ASSERT_EQ((*r.value)[0]["clips"].size(), 1u);
  EXPECT_EQ((*r.value)[0]["clips"][0]["startS"].dump(), "2.0");
  EXPECT_TRUE(w.t.app().asset_scope().is_allowed(fs::canonical(kept)));
  // The put-aside file itself is not changed by the view.
  EXPECT_NE(testing::read_file(deleted / "ab12ab12ab12ab12ab12ab12ab12ab12-20260101T000000Z.json").find("/gone.mp4"), std::string::npos);
}

// Covers counting, order, the hidden mark and the choice of files in one call.
TEST(ClipProjects, SummariesLatestFirstWithHiddenFromTheFileContent) {
  ClipsWorld w;
  EXPECT_EQ(w.t.call("clip_projects").value->dump(), "[]");

  // Expected counts: clips 1 and 2 are kept, and clips 2 and 4 are saved. Only clip 2 is posted,
  // since clip 3 has no render and the "posted" of clip 4 is empty. Clip 1 has no poster, so the
  // one from clip 2 is used.
  w.write_list("aa11", R"({"file_hash":"aa11","made_at":"2026-03-01T00:00:00+00:00","sources":["/a.mp4"],
    "duration_s":90,"chosen_by":{"picker":"ai"},"clips":[
      {"start_s":1,"end_s":4,"kept":true},
      {"start_s":5,"end_s":9,"kept":true,"saved":{"path":"/s.mp4"},"poster":{"path":"/p2.jpg","cx":0.3},
       "post":{"posted":{"tiktok":"2026-03-02"}}},
      {"start_s":9,"end_s":12,"poster":{"path":"/p3.jpg"},"post":{"posted":{"x":"t"}}},
      {"start_s":12,"end_s":15,"saved":{"path":"/t.mp4"},"post":{"posted":{}}}]})");
  w.write_list("bb22", R"({"file_hash":"bb22","made_at":"2026-11-01T00:00:00+00:00"})");
  w.write_list("cc33", R"({"file_hash":"cc33"})");
  // Renamed by hand: the hash inside the file counts.
  write_file(w.work / "clips" / "dd44.json", R"({"file_hash":"ee55","made_at":"2026-03-01T00:00:00+00:00"})");
  // This file and the next three must be passed over: wrong case in the extension, an edit's
  // temporary file, a list in the subfolder, and one without "file_hash". Each has a "made_at" of
  // 2027, so if it were read by mistake it would sort to the front.
  write_file(w.work / "clips" / "ff66.JSON", R"({"file_hash":"ff66","made_at":"2027"})");
  write_file(w.work / "clips" / "ab12ab12ab12ab12ab12ab12ab12ab12.json.editing-77", R"({"file_hash":"ab12ab12ab12ab12ab12ab12ab12ab12","made_at":"2027"})");
  write_file(w.work / "clips" / "deleted" / "gg.json", R"({"file_hash":"gg","made_at":"2027"})");
  write_file(w.work / "clips" / "bad.json", R"({"made_at":"2027"})");
  settings::Settings s = settings::default_settings();
  // "dd44" is only a file name; the list in it says "ee55". The mark must follow the hash in the
  // content.
  s.hidden_recents = {"ee55", "dd44"};
  ASSERT_TRUE(settings::write_settings(s));

  auto r = w.t.call("clip_projects");
  ASSERT_TRUE(r.ok()) << r.error_text();
  std::vector<std::string> order;
  for (const auto& summary : *r.value) order.push_back(summary["fileHash"]);
  // The four are aa11, bb22, cc33 and ee55.
  ASSERT_EQ(order.size(), 4u) << r.value->dump();
  EXPECT_EQ(order[0], "bb22");
  EXPECT_EQ(order[3], "cc33");  // empty madeAt comes last
  // aa11 and ee55 share a timestamp, so their order depends on how the folder is listed. The
  // summary is therefore looked up by hash, not by position.
  Json first_march;
  for (const auto& summary : *r.value)
    if (summary["fileHash"] == "aa11") first_march = summary;
  EXPECT_EQ(first_march.dump(),
            R"({"fileHash":"aa11","sources":["/a.mp4"],"durationS":90.0,"madeAt":"2026-03-01T00:00:00+00:00",)"
            R"("picker":"ai","found":4,"kept":2,"saved":2,"posted":1,"poster":{"path":"/p2.jpg","cx":0.3,"looked":false},)"
            R"("hidden":false})");
  for (const auto& summary : *r.value) EXPECT_EQ(summary["hidden"], summary["fileHash"] == "ee55") << summary.dump();
  // A list with nothing but its hash gets empty or zero values, and null for the poster.
  EXPECT_EQ((*r.value)[3].dump(),
            R"({"fileHash":"cc33","sources":[],"durationS":0.0,"madeAt":"","picker":"","found":0,"kept":0,)"
            R"("saved":0,"posted":0,"poster":null,"hidden":false})");
}

}  // namespace
}  // namespace orvy::clips
