/*
 * Drives the clip-list commands by name through a test harness and checks both their answers and
 * the file they leave behind. A test builds a fresh world, writes a list as literal text, makes
 * one or more calls, then compares the error text, the answered list or the stored JSON. Answers
 * use the interface's names, such as `startS`, while stored clips use `start_s`. The later tests
 * bring in competing threads, a lock held elsewhere and a write that fails, to show that no edit
 * is lost and no half-written list remains.
 */
#include "clips/clip_commands.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <future>
#include <limits>
#include <thread>

#include "clips/clip_storage.h"
#include "clips/clips_test_world.h"
#include "core/file_lock.h"
#include "core/files.h"
#include "core/strict_json.h"
#include "core/time.h"
#include "library/clip_list_lock.h"
#include "testing/lock_waiters.h"

namespace orvy::clips {
namespace {

namespace fs = std::filesystem;
using test::ClipsWorld;

// The list texts below spell this hash out again as `file_hash`, so a change here has to be made
// there too.
constexpr const char* kHash = "ab12ab12ab12ab12ab12ab12ab12ab12";

// The clip at `index` of the list as stored on disk.
nlohmann::json stored_clip(const ClipsWorld& w, size_t index) {
  // Parsed into the sorted JSON type, so the dumps compared below have their keys in alphabetical
  // order whatever the order in the file. A missing index throws and fails the test.
  return nlohmann::json::parse(w.list_text(kHash))["clips"].at(index);
}

Json times(double start, double end) { return Json{{"fileHash", kHash}, {"startS", start}, {"endS", end}}; }

// ---- every reader of a list -----------------------------------------------

// A clip list replaced by a FIFO, a link to an endless device, a file past
// the size limit or a member nested 100,000 deep is refused at once by every
// command that reads it, and left as it is.
TEST(ClipLists, SpecialHugeOrDeepFilesAreRefused) {
  // The brackets balance, so the text is well-formed JSON and depth is the one reason to refuse
  // it. The clip's times match the edit and removal below, which would otherwise find it.
  const std::string deep = R"({"file_hash":"ab12ab12ab12ab12ab12ab12ab12ab12","clips":[{"start_s":100,"end_s":130,"music":)" +
                           std::string(100000, '[') + std::string(100000, ']') + "}]}";
  const std::string open_error = "Orvy couldn't open its list of clips. ";
  struct Case {
    const char* name;
    // Puts the obstacle where the list belongs; `want` is the error that the commands then share.
    std::function<void(const fs::path&)> make;
    std::string want;
  } cases[] = {
      {"a FIFO", [](const fs::path& p) { ::mkfifo(p.c_str(), 0600); }, open_error + "(Something other than a file (a pipe or a device) stands where Orvy needs a file. Move it aside, then "
                    "try again.)"},
      {"a link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
       open_error + "(Something other than a file (a pipe or a device) stands where Orvy needs a file. Move it aside, then "
                    "try again.)"},
      {"past the size limit", [](const fs::path& p) { testing::write_file(p, "{}"); fs::resize_file(p, kSmallFileLimit + 1); },
       open_error + "(larger than 16 MB)"},
      {"nested 100,000 deep", [&](const fs::path& p) { testing::write_file(p, deep); },
       library::unreadable_clips_text(too_deep_json_text())},
  };
  Json edit = times(100, 130);
  edit["edit"] = {{"title", "New"}};
  // `clips` merely reads the list, while the others would change it; they must fail with the same
  // text.
  const std::pair<const char*, Json> calls[] = {
      {"clips", Json{{"fileHash", kHash}}}, {"edit_clip", edit}, {"add_clip", times(200, 210)},
      {"remove_clip", times(100, 130)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClipsWorld w;
    const fs::path list = w.list_path(kHash);
    c.make(list);
    for (const auto& [name, args] : calls) {
      // The limit only ends a failing test; a reader stuck on the FIFO is
      // then let go so that the test can finish.
      auto r = w.t.call(name, args, true, std::chrono::seconds(60));
      // A non-blocking open for writing succeeds on a FIFO only while a reader has it open.
      // Opening and closing it gives that reader an end of file. Without a reader the open fails
      // and there is nothing to release.
      if (r.error_text() == "test harness: no answer within the time limit")
        if (int fd = ::open(list.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); fd >= 0) ::close(fd);
      EXPECT_EQ(r.error_text(), c.want) << name;
    }
    // The list of projects passes over it.
    auto projects = w.t.call("clip_projects", Json::object(), true, std::chrono::seconds(60));
    // One unreadable list must not fail the whole listing; it is left out, which here leaves an
    // empty array.
    EXPECT_EQ(projects.value, Json::array());
    struct stat st {};
    // lstat looks at the link itself and does not follow it to the device.
    ASSERT_EQ(::lstat(list.c_str(), &st), 0);
    // A command that had written a new list over the FIFO or the link would have left a regular
    // file there.
    EXPECT_EQ(S_ISREG(st.st_mode), std::string(c.name) != "a FIFO" && std::string(c.name) != "a link to /dev/zero");
  }
}

// ---- add_clip ------------------------------------------------------------

TEST(AddClip, PlacesTheClipInsideOneStretch) {
  struct Case {
    std::string name;
    std::string list_members;  // besides file_hash and an empty clips list
    double start, end;
    std::string want;  // "start,end" as written, or the error
  };
  // Must reach the command as a number: written out as JSON text, infinity would become null and
  // be refused as a wrong type instead.
  const double inf = std::numeric_limits<double>::infinity();
  // In "a join past the end" the start 120 and end 130 are both clamped to the duration, 100, and
  // the clip then grows back to 97. In the rounding case 10.125 is exact in binary, so it is a
  // true half and shows the direction: 10.13.
  const std::vector<Case> cases = {
      {"grows forward", R"("duration_s":600)", 10, 11, "10.0,13.0"},
      {"held at the video's end", R"("duration_s":600)", 598, 599, "597.0,600.0"},
      {"held at a join", R"("duration_s":600,"joins":[120])", 118, 130, "117.0,120.0"},
      {"held at a join, grown back", R"("duration_s":600,"joins":[120])", 119.5, 121, "117.0,120.0"},
      {"a start on a join is after it", R"("duration_s":600,"joins":[120])", 120, 121, "120.0,123.0"},
      {"no room between joins", R"("duration_s":600,"joins":[120,122])", 120.5, 121,
       "There isn't room for a clip there."},
      {"negative start", R"("duration_s":600)", -4, 2, "0.0,3.0"},
      {"end before start", R"("duration_s":600)", 50, 20, "50.0,53.0"},
      {"hundredths, halves away from zero", R"("duration_s":600)", 10.125, 20, "10.13,20.0"},
      {"hundredths down", R"("duration_s":600)", 10.004, 20, "10.0,20.0"},
      {"no duration: unbounded after the last join", R"("joins":[100])", 5000, 5020, "5000.0,5020.0"},
      {"a join past the end", R"("duration_s":100,"joins":[150])", 120, 130, "97.0,100.0"},
      {"a negative duration", R"("duration_s":-10)", 1, 5, "There isn't room for a clip there."},
      {"a time that is not finite", R"("duration_s":600)", inf, 5, "Orvy couldn't tell where that moment is."},
  };
  for (const auto& c : cases) {
    ClipsWorld w;
    std::string list = R"({"file_hash":"ab12ab12ab12ab12ab12ab12ab12ab12",)" + c.list_members + R"(,"clips":[]})";
    w.write_list(kHash, list);
    auto r = w.t.call("add_clip", times(c.start, c.end));
    // `want` serves both outcomes. A case that should succeed but fails compares its error with
    // the times, and one that should fail but succeeds compares its times with the error, so
    // either mix-up is caught.
    if (!r.ok()) {
      EXPECT_EQ(r.error_text(), c.want) << c.name;
      EXPECT_EQ(w.list_text(kHash), list) << c.name;
      continue;
    }
    const Json& clip = (*r.value)["clips"].at(0);
    // Compared as dumped text, so that 10.0 and 10 count as different.
    EXPECT_EQ(clip["startS"].dump() + "," + clip["endS"].dump(), c.want) << c.name;
  }
}

// Unknown members at both levels, `future` on the list and `odd` on a clip, stand for data written
// by something newer that an add must carry along.
TEST(AddClip, WritesTheUsersClipAndKeepsEverythingElse) {
  ClipsWorld w;
  w.write_list(kHash, R"({"file_hash":"ab12ab12ab12ab12ab12ab12ab12ab12","duration_s":600,"future":{"b":1,"a":2},
                          "clips":[{"start_s":1,"end_s":5,"odd":[1]}]})");
  // Compared with the clip's stamp as text, which relies on timestamps whose text sorts in time
  // order.
  const std::string before = now_timestamp();
  auto r = w.t.call("add_clip", times(10, 20));
  ASSERT_TRUE(r.ok()) << r.error_text();
  ASSERT_EQ((*r.value)["clips"].size(), 2u);
  EXPECT_EQ((*r.value)["clips"][1]["reason"], "Marked by you");
  nlohmann::json added = stored_clip(w, 1);
  const std::string stamp = added["edited_at"];
  EXPECT_GE(stamp, before);
  // The stamp differs from run to run, so it is taken out before the exact comparison.
  added.erase("edited_at");
  EXPECT_EQ(added.dump(),
            R"({"end_s":20.0,"kept":true,"mine":true,"reason":"Marked by you","said":"","start_s":10.0,)"
            R"("title":null,"type":null})");
  // The older clip keeps its integer 5 where the added one has 20.0: an add does not rewrite its
  // neighbours' numbers.
  EXPECT_EQ(stored_clip(w, 0).dump(), R"({"end_s":5,"odd":[1],"start_s":1})");
  // The list was written with `b` before `a`; the saved text is indented by two spaces a level and
  // has its keys sorted.
  EXPECT_NE(w.list_text(kHash).find("\"future\": {\n    \"a\": 2,\n    \"b\": 1\n  }"), std::string::npos);

  // The same times again: a second, identical clip.
  ASSERT_TRUE(w.t.call("add_clip", times(10, 20)).ok());
  // Adding does not look for an existing clip at the same times, so the list now has three.
  nlohmann::json again = stored_clip(w, 2);
  again.erase("edited_at");
  EXPECT_EQ(again.dump(), added.dump());
}

TEST(AddAndRemove, Refusals) {
  struct Case {
    std::string name;
    std::string command;
    Json args;
    std::string list;  // none written when empty
    std::string error;
  };
  // A sound list, so that in the cases using it the arguments alone are at fault.
  const std::string ok_list = R"({"file_hash":"ab12ab12ab12ab12ab12ab12ab12ab12","clips":[]})";
  // A wrong or missing argument is answered with the argument's and the command's names; the other
  // refusals are plain sentences for the user.
  const std::vector<Case> cases = {
      {"hash not hex", "add_clip", Json{{"fileHash", "ab-1"}, {"startS", 1}, {"endS", 5}}, ok_list,
       "That isn't a video Orvy knows."},
      {"hash too long", "remove_clip", Json{{"fileHash", std::string(65, 'a')}, {"startS", 1}, {"endS", 5}}, ok_list,
       "That isn't a video Orvy knows."},
      {"time as text", "add_clip", Json{{"fileHash", kHash}, {"startS", "1"}, {"endS", 5}}, ok_list,
       "invalid args `startS` for command `add_clip`: invalid type: string \"1\", expected f64"},
      {"time missing", "remove_clip", Json{{"fileHash", kHash}, {"startS", 1}}, ok_list,
       "invalid args `endS` for command `remove_clip`: command remove_clip missing required key endS"},
      {"no list", "add_clip", times(1, 5), "",
       "Orvy has no clips for this video yet. Find its clips first, then try again."},
      {"no list to remove from", "remove_clip", times(1, 5), "",
       "Orvy has no clips for this video yet. Find its clips first, then try again."},
      {"no clips member", "add_clip", times(1, 5), R"({"file_hash":"ab12ab12ab12ab12ab12ab12ab12ab12"})", "Orvy couldn't read its list of clips."},
      {"no clips member to remove from", "remove_clip", times(1, 5), R"({"file_hash":"ab12ab12ab12ab12ab12ab12ab12ab12"})",
       "Orvy couldn't read its list of clips."},
      {"a list this version cannot read", "add_clip", times(1, 5), R"({"file_hash":"ab12ab12ab12ab12ab12ab12ab12ab12","clips":[{"start_s":1}]})",
       "Orvy couldn't read the clips it suggested last time. Find clips again to replace them. "
       "(missing field `end_s` at clips[0])"},
  };
  for (const auto& c : cases) {
    ClipsWorld w;
    if (!c.list.empty()) w.write_list(kHash, c.list);
    auto r = w.t.call(c.command, c.args);
    EXPECT_EQ(r.error_text(), c.error) << c.name;
    // A refused call leaves the file byte for byte, without even a change of layout.
    if (!c.list.empty()) {
      EXPECT_EQ(w.list_text(kHash), c.list) << c.name;
    }
    // Where there was no list, the refused call must not have created one.
    EXPECT_FALSE(fs::exists(w.list_path(kHash)) && c.list.empty()) << c.name;
  }
}

// ---- remove_clip ---------------------------------------------------------

TEST(RemoveClip, OnlyTheUsersOwnClipAtThoseTimes) {
  // The first two clips share the times 0 to 5, and the first of them is not the user's. This sets
  // up the case where a removable clip hides behind one that is not.
  const std::string list = R"({"file_hash":"ab12ab12ab12ab12ab12ab12ab12ab12","clips":[
      {"start_s":0,"end_s":5,"title":"suggested"},
      {"start_s":0,"end_s":5,"title":"mine too","mine":true},
      {"start_s":10,"end_s":13,"title":"mine","mine":true},
      {"start_s":20,"end_s":23,"title":"also mine","mine":true}]})";
  struct Case {
    std::string name;
    double start, end;
    std::string error;  // empty: removed
  };
  // Times match with a little slack at both ends: 10.004 and 12.996 still find the clip at 10 to
  // 13, but 0.005 does not find the one at 0. For 0 to 5 the first match decides, so the call is
  // refused although the second clip could be removed.
  const std::vector<Case> cases = {
      {"within 0.004 s", 10.004, 12.996, ""},
      {"0.005 s away", 0.005, 5, "That clip isn't in the list any more."},
      {"first match not mine, later one is",
       0, 5, "Only a clip you marked can be removed. Leave this one unkept instead."},
  };
  for (const auto& c : cases) {
    ClipsWorld w;
    w.write_list(kHash, list);
    auto r = w.t.call("remove_clip", times(c.start, c.end));
    // A successful call has an empty error text, which is why an empty `error` can stand for
    // "removed".
    EXPECT_EQ(r.error_text(), c.error) << c.name;
    if (!c.error.empty()) {
      EXPECT_EQ(w.list_text(kHash), list) << c.name;
      continue;
    }
    ASSERT_EQ((*r.value)["clips"].size(), 3u);
    // The last clip has moved up from index 3 to index 2.
    EXPECT_EQ((*r.value)["clips"][2]["title"], "also mine");
    EXPECT_EQ(nlohmann::json::parse(w.list_text(kHash))["clips"].size(), 3u);
  }
}

// ---- edit_clip -----------------------------------------------------------

// A clip found at 100-130 with words, b-roll ideas and keys we do not know.
const std::string kEditList = R"({"file_hash":"ab12ab12ab12ab12ab12ab12ab12ab12","duration_s":600,"joins":[],"clips":[
  {"start_s":100,"end_s":130,"title":"Old","kept":false,"edited_at":"before","said":"as found",
   "translations":{"fr":"Vieux"},"cut_words":[[101,102]],"future":{"x":1},
   "words":[[99,100.5,"before"],[101,102,"don"],[102,102.5,"'t"],[103,104," go "],[104,105,"\u2019cause"],
            [106,107,"  "],[129,131,"end"],[140,141,"after"]],
   "broll":[{"at_s":101,"end_s":102,"what":"a"},{"at_s":103,"end_s":104,"what":"b","use":false},
            {"at_s":105,"end_s":106,"what":"c"}]},
  {"start_s":200,"end_s":203,"title":"Short"}]})";

// A world that starts with a list to edit. Edits made through one instance build on each other, so
// a later call in a test sees what the earlier ones stored.
struct EditWorld : ClipsWorld {
  // `start` and `end` choose the clip to edit, while `index` chooses the stored clip to return;
  // the two are independent, so a test on another clip must pass both.
  explicit EditWorld(const std::string& list = kEditList) { write_list(kHash, list); }
  // Runs one edit of the clip at (start, end) and answers the stored clip.
  nlohmann::json edit(Json edit, double start = 100, double end = 130, size_t index = 0) {
    Json args = times(start, end);
    args["edit"] = std::move(edit);
    auto r = t.call("edit_clip", args);
    // EXPECT and not ASSERT, because a fatal assertion needs a function that returns void.
    EXPECT_TRUE(r.ok()) << r.error_text();
    return stored_clip(*this, index);
  }
};

// Keeping a clip does not count as changing it: no `found` anchor is made and the edit stamp
// stays.
TEST(EditClip, KeptAloneChangesNothingElse) {
  EditWorld w;
  nlohmann::json clip = w.edit({{"kept", true}});
  EXPECT_EQ(clip["kept"], true);
  EXPECT_FALSE(clip.contains("found"));
  EXPECT_EQ(clip["edited_at"], "before");
  // Still the integer as written; an edit of title or times would have turned it into 100.0.
  EXPECT_EQ(clip["start_s"].dump(), "100");
  EXPECT_TRUE(clip.contains("translations"));
}

// The first real edit stores the clip's earlier times and title under `found`, which is what a
// reset later goes back to.
TEST(EditClip, TitleAloneAnchorsTheFoundClip) {
  EditWorld w;
  nlohmann::json clip = w.edit({{"title", " \tNew \n  title\u3000"}});
  // Runs of white space, the ideographic space included, become one space, and those at the ends
  // go.
  EXPECT_EQ(clip["title"], "New title");
  // `found` copies the values as they were written, so it has 100, while the clip's own start is
  // rewritten as 100.0 below.
  EXPECT_EQ(clip["found"].dump(), R"({"end_s":130,"start_s":100,"title":"Old"})");
  EXPECT_EQ(clip["start_s"].dump(), "100.0");
  EXPECT_NE(clip["edited_at"], "before");
  EXPECT_TRUE(clip.contains("translations"));  // the span did not move
  EXPECT_EQ(clip["said"], "as found");

  // A title of nothing but white space is stored as null, not as an empty string.
  EXPECT_TRUE(w.edit({{"title", " \n\t "}})["title"].is_null());
  // Titles are cut at 120 characters.
  EXPECT_EQ(w.edit({{"title", std::string(130, 'x')}})["title"], std::string(120, 'x'));
  EXPECT_EQ(w.edit({{"title", std::string(130, 'x')}})["found"]["title"], "Old");  // found never changes
}

// Control characters that are not white space are dropped from a title
// before its words are joined and it is cut; those that are part its words.
TEST(EditClip, TitlesLoseTheirControlCharacters) {
  using namespace std::string_literals;
  // The inputs carry the `s` suffix where they contain a NUL, since a plain literal converted to a
  // string would end there. The escape sequence in the second case loses just its control
  // character; the printable rest, `[31m`, stays.
  struct Case {
    std::string in;
    nlohmann::json out;
  } cases[] = {
      {"Big\0day"s, "Bigday"},
      {"a\x01 b\x1b[31m\x7f"s, "a b[31m"},
      {"a\u0085b", "a b"},  // a white-space control parts words
      {"x\u009fy", "xy"},
      {"\0\x01 \x02"s, nullptr},
      {[] {
         std::string t;
         // Builds 130 letters, each followed by a NUL. If the cut at 120 characters came before
         // the dropping, 60 letters would be left, so the expected 120 prove the order.
         for (int i = 0; i < 130; ++i) t += "x\0"s;
         return t;
       }(),
       std::string(120, 'x')},
  };
  for (const auto& c : cases) {
    EditWorld w;
    // The label is dumped as JSON so that NUL and similar characters show as escapes in a failure
    // message.
    EXPECT_EQ(w.edit({{"title", c.in}})["title"], c.out) << nlohmann::json(c.in).dump();
  }
}

TEST(EditClip, MovesStayWithinTwentySecondsOfWhereItWasFound) {
  struct Case {
    std::string name;
    std::string joins;
    Json edit;
    std::string want;  // written "start,end"
  };
  // The clip was found at 100 to 130, so its start may go back to 80 and its end forward to 150,
  // unless a join lies nearer. A clip also keeps 3 s: moving the start to 129 stops at 127. When
  // both ends are given and cross, the start wins, so 120 and 110 give 120 to 123.
  const std::vector<Case> cases = {
      {"start 20 s early", "[]", {{"startS", 80}}, "80.0,130.0"},
      {"start just past the reach", "[]", {{"startS", 79.99}}, "80.0,130.0"},
      {"end 20 s late", "[]", {{"endS", 150}}, "100.0,150.0"},
      {"end past the reach", "[]", {{"endS", 170}}, "100.0,150.0"},
      {"a join before", "[90]", {{"startS", 80}}, "90.0,130.0"},
      {"a join after", "[140]", {{"endS", 150}}, "100.0,140.0"},
      {"start squeezed against the end", "[]", {{"startS", 129}}, "127.0,130.0"},
      {"end squeezed against the start", "[]", {{"endS", 101}}, "100.0,103.0"},
      {"both past each other", "[]", {{"startS", 120}, {"endS", 110}}, "120.0,123.0"},
      {"null members keep the times", "[]", {{"startS", nullptr}, {"endS", 131.004}}, "100.0,131.0"},
  };
  for (const auto& c : cases) {
    std::string list = kEditList;
    // Replaces the 10 characters of `"joins":[]`; kEditList has to keep exactly that spelling,
    // without spaces, or find() fails and replace() throws.
    list.replace(list.find("\"joins\":[]"), 10, "\"joins\":" + c.joins);
    // A new world for each case, so that the reach is measured from 100 to 130 and not from an
    // earlier move.
    EditWorld w(list);
    nlohmann::json clip = w.edit(c.edit);
    EXPECT_EQ(clip["start_s"].dump() + "," + clip["end_s"].dump(), c.want) << c.name;
  }
}

// This clip is exactly 3 s long, so neither end can move inward: a start of 202 is held at 203 - 3
// = 200, and an end of 201 at 200 + 3 = 203. Its times do not change, which is why the second call
// finds it by the same ones.
TEST(EditClip, MovingTheShortClipByOneEnd) {
  EditWorld w;
  nlohmann::json clip = w.edit({{"startS", 202}}, 200, 203, 1);
  EXPECT_EQ(clip["start_s"].dump() + "," + clip["end_s"].dump(), "200.0,203.0");
  clip = w.edit({{"endS", 201}}, 200, 203, 1);
  EXPECT_EQ(clip["start_s"].dump() + "," + clip["end_s"].dump(), "200.0,203.0");
}

TEST(EditClip, AMoveDropsTranslationsAndRetellsWhatIsSaid) {
  EditWorld w;
  // 100.004 rounds to 100.0, so the clip has not moved, and its translations and spoken text still
  // fit.
  nlohmann::json clip = w.edit({{"startS", 100.004}});
  EXPECT_TRUE(clip.contains("translations"));
  EXPECT_EQ(clip["said"], "as found");

  clip = w.edit({{"startS", 100.5}});
  EXPECT_FALSE(clip.contains("translations"));
  // Made afresh from the words between 100.5 and 130. "before" ends just at the new start and is
  // left out, while "end" straddles 130 and is kept. Pieces that begin with an apostrophe join the
  // word before them, straight or curly alike, and the blank word adds nothing.
  EXPECT_EQ(clip["said"], "don't go\u2019cause end");
  EXPECT_EQ(clip["future"].dump(), R"({"x":1})");
}

TEST(EditClip, WhatIsSaidIsCutAt600Characters) {
  std::string words;
  // 200 words of four letters, timed from 1 s to about 21 s, so that all of them still lie inside
  // the clip after its start moves to 0.5. Joined by spaces they make 999 characters, well past
  // the limit.
  for (int i = 0; i < 200; ++i) words += fmt::format(R"({}[{},{},"w{:03}"])", i ? "," : "", 1 + i * 0.1, 1.05 + i * 0.1, i);
  EditWorld w(R"({"file_hash":"ab12ab12ab12ab12ab12ab12ab12ab12","clips":[{"start_s":0,"end_s":30,"words":[)" + words + "]}]}");
  // The move is what causes the spoken text to be made again; the clip starts out with none.
  nlohmann::json clip = w.edit({{"startS", 0.5}}, 0, 30);
  const std::string said = clip["said"];
  // 599 characters and an ellipsis make 600, but size() counts bytes and the ellipsis takes three
  // in UTF-8. The 599 are 120 whole words: 120 * 5 - 1.
  EXPECT_EQ(said.size(), 599u + 3u);
  EXPECT_EQ(said.substr(599), "\u2026");
  EXPECT_EQ(said.substr(0, 9), "w000 w001");
}

TEST(EditClip, ResetGoesBackToTheFoundClip) {
  EditWorld w;
  // A reset works on a clip that was not edited before: it makes the anchor from the clip itself,
  // then drops the cut words and stamps the edit.
  nlohmann::json clip = w.edit({{"reset", true}});
  EXPECT_EQ(clip["found"].dump(), R"({"end_s":130,"start_s":100,"title":"Old"})");
  EXPECT_FALSE(clip.contains("cut_words"));
  EXPECT_EQ(clip["title"], "Old");
  EXPECT_NE(clip["edited_at"], "before");

  w.edit({{"title", "Changed"}, {"startS", 90}, {"endS", 140}});
  // The clip must be named by its present times, 90 to 140, not by those it was found at.
  clip = w.edit({{"reset", true}}, 90, 140);
  EXPECT_EQ(clip["title"], "Old");
  EXPECT_EQ(clip["start_s"].dump() + "," + clip["end_s"].dump(), "100.0,130.0");

  // Title and cut words given with a reset come after it.
  clip = w.edit({{"reset", true}, {"title", "Given"}, {"cutWords", {{110, 111}}}});
  // Had the reset been applied last, the title would be "Old" again and the cut words gone.
  EXPECT_EQ(clip["title"], "Given");
  EXPECT_EQ(clip["cut_words"].dump(), "[[110.0,111.0]]");
}

TEST(EditClip, ANullFoundIsMadeFromTheClip) {
  // A `found` of null is treated as missing, so the first edit fills it in and the later reset has
  // times to return to.
  EditWorld w(R"({"file_hash":"ab12ab12ab12ab12ab12ab12ab12ab12","clips":[{"start_s":10,"end_s":20,"found":null}]})");
  nlohmann::json clip = w.edit({{"startS", 12}}, 10, 20);
  EXPECT_EQ(clip["found"].dump(), R"({"end_s":20,"start_s":10,"title":null})");
  clip = w.edit({{"reset", true}}, 12, 20);
  // The move to 12 is undone from the anchor made one edit earlier.
  EXPECT_EQ(clip["start_s"].dump() + "," + clip["end_s"].dump(), "10.0,20.0");
}

TEST(EditClip, CutWordsAreCleanedSortedAndMerged) {
  EditWorld w;
  // 5.003 rounds to 5.0, so the first two ranges overlap and become 5 to 7. The range that runs
  // backward and the one that starts below zero are dropped. Ranges are not held to the clip's own
  // times: 5 to 7 lies far outside 100 to 130 and is stored.
  EXPECT_EQ(w.edit({{"cutWords", {{5, 6}, {5.003, 7}, {9, 8}, {-1, 2}}}})["cut_words"].dump(), "[[5.0,7.0]]");
  // 121.004 and 121.003 both round to 121.0, so the two ranges touch and are merged. Ranges are
  // also put in order of time.
  EXPECT_EQ(w.edit({{"cutWords", {{120, 121.004}, {110, 111}, {121.003, 122}}}})["cut_words"].dump(),
            "[[110.0,111.0],[120.0,122.0]]");
  // An empty array removes the member instead of storing an empty list.
  EXPECT_FALSE(w.edit({{"cutWords", Json::array()}}).contains("cut_words"));
}

TEST(EditClip, BrollFlagsByPosition) {
  EditWorld w;
  // One flag for three ideas: the first is set, the second keeps its stored false and the third
  // still has no `use` at all.
  nlohmann::json clip = w.edit({{"brollUse", {true}}});
  EXPECT_EQ(clip["broll"][0]["use"], true);
  EXPECT_EQ(clip["broll"][1]["use"], false);
  EXPECT_FALSE(clip["broll"][2].contains("use"));
  EXPECT_NE(clip["edited_at"], "before");
  // Choosing b-roll stamps the clip as edited, yet it does not make the anchor that a title or a
  // move would.
  EXPECT_FALSE(clip.contains("found"));

  // The fourth flag has no idea to go with and is ignored.
  clip = w.edit({{"brollUse", {false, true, false, true}}});
  EXPECT_EQ(clip["broll"].dump(),
            R"([{"at_s":101,"end_s":102,"use":false,"what":"a"},{"at_s":103,"end_s":104,"use":true,"what":"b"},)"
            R"({"at_s":105,"end_s":106,"use":false,"what":"c"}])");

  EditWorld none(R"({"file_hash":"ab12ab12ab12ab12ab12ab12ab12ab12","clips":[{"start_s":1,"end_s":5,"edited_at":"before"}]})");
  // A clip without b-roll has nothing to flag, so its stamp stays as it was.
  EXPECT_EQ(none.edit({{"brollUse", {true}}}, 1, 5)["edited_at"], "before");
}

TEST(EditClip, PostAndMusicAreStoredNormalised) {
  EditWorld w;
  // The repeated target is stored once, "youtube" is dropped, and the members not given are filled
  // with defaults.
  nlohmann::json clip = w.edit({{"post", {{"to", {"tiktok", "tiktok", "youtube"}}, {"coverS", 2.5}}}});
  EXPECT_EQ(clip["post"].dump(),
            R"({"cover_s":2.5,"posted":{},"skip":false,"text":{},"to":["tiktok"],"when":null})");
  // Plans for posting do not count as an edit of the clip, whereas music does, as the stamp
  // further down shows.
  EXPECT_EQ(clip["edited_at"], "before");

  clip = w.edit({{"music", {{"track", "orvy/calm"}, {"parts", {"ending", "opening"}}}}});
  // The parts are stored in a fixed order, opening before ending, whatever order they were given
  // in.
  EXPECT_EQ(clip["music"].dump(),
            R"({"duck":true,"music":35.0,"parts":["opening","ending"],"track":"orvy/calm","voice":100.0})");
  EXPECT_NE(clip["edited_at"], "before");
  EXPECT_FALSE(w.edit({{"music", "none"}}).contains("music"));
  // Stores something first, so that the next line has a member to remove. No track together with a
  // voice of 100, the default, says nothing worth keeping, so the whole member goes.
  w.edit({{"music", {{"voice", 80}}}});
  EXPECT_FALSE(w.edit({{"music", {{"track", nullptr}, {"voice", 100}}}}).contains("music"));
}

TEST(EditClip, Refusals) {
  struct Case {
    std::string name;
    Json args;
    std::string list;  // none written when empty
    std::string error;
  };
  // Builds the arguments for the clip at 100 to 130 unless a case asks for another clip or hash.
  auto with_edit = [](Json edit, double start = 100, double end = 130, std::string hash = kHash) {
    return Json{{"fileHash", hash}, {"startS", start}, {"endS", end}, {"edit", std::move(edit)}};
  };
  const std::string invalid = "invalid args `edit` for command `edit_clip`: ";
  // The cases with a malformed edit write no list. Their error is still about the argument and not
  // about the missing list, which shows that the edit is decoded first.
  const std::vector<Case> cases = {
      {"hash", with_edit({{"kept", true}}, 100, 130, "xyz"), kEditList, "That isn't a video Orvy knows."},
      {"no list", with_edit({{"kept", true}}), "",
       "Orvy has no clips for this video yet. Find its clips first, then try again."},
      {"no clip there", with_edit({{"kept", true}}, 100.006, 130), kEditList,
       "That clip isn't in the list any more. Find clips again, or reopen this video."},
      {"no clips member", with_edit({{"kept", true}}), R"({"file_hash":"ab12ab12ab12ab12ab12ab12ab12ab12"})",
       "Orvy couldn't read its list of clips."},
      {"edit missing", times(100, 130), "",
       "invalid args `edit` for command `edit_clip`: command edit_clip missing required key edit"},
      {"edit not an object", with_edit(Json::array()), "", invalid + "invalid type: sequence, expected struct ClipEdit"},
      {"kept as text", with_edit({{"kept", "yes"}}), "", invalid + "invalid type: string \"yes\", expected a boolean"},
      {"reset null", with_edit({{"reset", nullptr}}), "", invalid + "invalid type: null, expected a boolean"},
      {"cut word of three", with_edit({{"cutWords", {{1, 2, 3}}}}), "",
       invalid + "invalid length 3, expected a tuple of size 2"},
      {"cut word of text", with_edit({{"cutWords", {{1, "2"}}}}), "",
       invalid + "invalid type: string \"2\", expected f64"},
      {"b-roll flag not a bool", with_edit({{"brollUse", {1}}}), "",
       invalid + "invalid type: integer `1`, expected a boolean"},
  };
  for (const auto& c : cases) {
    ClipsWorld w;
    if (!c.list.empty()) w.write_list(kHash, c.list);
    auto r = w.t.call("edit_clip", c.args);
    EXPECT_EQ(r.error_text(), c.error) << c.name;
    if (!c.list.empty()) {
      // Also holds for the clip that was not found: the list had been loaded by then, but not
      // saved.
      EXPECT_EQ(w.list_text(kHash), c.list) << c.name;
    }
  }
}

// An empty edit is valid and goes through the full load and save, so a call without changes still
// rewrites the file.
TEST(EditClip, SavesEvenAnEditThatChangesNothingAndAnswersTheList) {
  EditWorld w;
  auto r = w.t.call("edit_clip", Json{{"fileHash", kHash}, {"startS", 200}, {"endS", 203}, {"edit", Json::object()}});
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ((*r.value)["clips"].size(), 2u);
  EXPECT_EQ((*r.value)["clips"][1]["title"], "Short");
  EXPECT_EQ(w.list_text(kHash).substr(0, 4), "{\n  ");  // rewritten in our layout
}

// Fifty edits from several threads at once: every one lands.
TEST(EditClip, ConcurrentEditsAllLand) {
  std::string clips;
  // Starts lie 10 s apart, far more than the slack in matching, so an edit can find no clip but
  // its own.
  for (int i = 0; i < 50; ++i) clips += fmt::format(R"({}{{"start_s":{},"end_s":{}}})", i ? "," : "", i * 10, i * 10 + 5);
  EditWorld w(R"({"file_hash":"ab12ab12ab12ab12ab12ab12ab12ab12","clips":[)" + clips + "]}");
  // Thread t edits clips t, t + 5, t + 10 and so on, ten in each thread and none shared. The
  // threads thus compete for the file alone, not for a clip.
  constexpr int kThreads = 5;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = t; i < 50; i += kThreads) {
        Json args = times(i * 10, i * 10 + 5);
        // Title and flag both follow from the index, so the check below can tell for each clip
        // whether its own edit survived. If two calls had read the same list, the later save would
        // have undone the other's title.
        args["edit"] = {{"title", fmt::format("Clip {}", i)}, {"kept", i % 2 == 0}};
        if (!w.t.call("edit_clip", args).ok()) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  auto list = library::parse_clips_file(w.list_text(kHash));
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->clips.size(), 50u);
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(list->clips[i].title, fmt::format("Clip {}", i));
    EXPECT_EQ(list->clips[i].kept, i % 2 == 0);
  }
  // The saves leave no temporary file beside the list.
  EXPECT_FALSE(fs::exists(library::clips_temp_path(w.list_path(kHash))));
}

// Another process (the worker, or a second copy of Orvy) changing a list
// holds the lock file: each edit waits for it, then works on the list as
// that process left it.
TEST(ClipEdits, WaitForAnotherProcessChangingTheList) {
  EditWorld w;
  // One command run while the lock is held. The clips it works on appear in the list only during
  // that time, so a command that read the list too early would give a different result.
  struct Step {
    const char* command;
    Json args;
    const char* written_meanwhile;  // what the other process leaves
    size_t clips_after;
    double last_start;  // of the last clip stored, where there is one
  };
  Json edit = times(100, 130);
  edit["edit"] = {{"title", "New"}};
  // The removal shows it most plainly: the previous step's list has no clip of the user's at 400
  // to 410 other than the one just added, and the list written meanwhile has a single clip, so
  // zero must remain.
  const Step steps[] = {
      {"edit_clip", edit, R"({"file_hash":"ab12ab12ab12ab12ab12ab12ab12ab12","clips":[{"start_s":100,"end_s":130},{"start_s":300,"end_s":310}]})", 2, 300},
      {"add_clip", times(400, 410), R"({"file_hash":"ab12ab12ab12ab12ab12ab12ab12ab12","clips":[{"start_s":1,"end_s":5}]})", 2, 400},
      {"remove_clip", times(400, 410), R"({"file_hash":"ab12ab12ab12ab12ab12ab12ab12ab12","clips":[{"start_s":400,"end_s":410,"mine":true}]})", 0, 0},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.command);
    auto held = FileLock::acquire(library::clip_lists_lock_path());
    ASSERT_TRUE(held) << held.error();
    // Needs its own thread, since the call cannot finish while this one holds the lock.
    auto call = std::async(std::launch::async, [&] { return w.t.call(step.command, step.args); });
    // Without this wait the list might be written before the call had reached the lock, and the
    // test would pass without showing that it waits.
    ASSERT_TRUE(testing::wait_for_lock_waiter(library::clip_lists_lock_path()));
    w.write_list(kHash, step.written_meanwhile);
    *held = FileLock();
    // Must come after the lock is let go above, or the test would wait for a call that waits for
    // the test.
    auto r = call.get();
    ASSERT_TRUE(r.ok()) << r.error_text();
    EXPECT_EQ((*r.value)["clips"].size(), step.clips_after);
    const auto stored = nlohmann::json::parse(w.list_text(kHash))["clips"];
    ASSERT_EQ(stored.size(), step.clips_after);
    // back() on an empty array is undefined, and the removal leaves one.
    if (!stored.empty()) {
      EXPECT_EQ(stored.back()["start_s"], step.last_start);
    }
  }
}

// An edit whose write the system stops part way (the file-size limit stands
// in for a full disk) answers the failure and leaves the list byte for byte.
TEST(EditClip, AFailedWriteLeavesThePreviousList) {
  EditWorld w;
  // By default this signal ends the process when a file outgrows the limit. Ignored, it lets the
  // write fail with an error that the command can report.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit old_limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  // Just the soft limit is lowered; the hard one stays, so the old value can be put back without
  // privileges.
  rlimit small = old_limit;
  // Less than the list's own length, so the write is stopped part way through.
  small.rlim_cur = 200;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  Json args = times(100, 130);
  args["edit"] = {{"title", "Lost"}};
  auto r = w.t.call("edit_clip", args);
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  // The limit and the handler hold for the whole process, so both are put back before the checks
  // and the next edit write anything.
  std::signal(SIGXFSZ, old_handler);

  EXPECT_EQ(r.error_text(), "Orvy couldn't save that change. (A file would be larger than its disk allows. Free some space or use another disk, then try again.)");
  // The failed write did not go into the list itself, and the next check shows that its temporary
  // file was cleared away.
  EXPECT_EQ(w.list_text(kHash), kEditList);
  EXPECT_FALSE(fs::exists(library::clips_temp_path(w.list_path(kHash))));
  // The lock was let go: the next edit goes through.
  EXPECT_EQ(w.edit({{"title", "Kept"}})["title"], "Kept");
}

}  // namespace
}  // namespace orvy::clips
