/*
 * Checks that stored clip lists are read strictly where it matters and written out in the form the
 * interface expects. Stored text with snake_case names goes through parse_clips_file, which gives
 * a list or an error text, and clips_file_json turns that list into camelCase JSON. The reading
 * tests run tables of named cases, with with_clip supplying valid surroundings so that a case
 * holds just the member under test. The writing tests compare whole dumped texts, so member order,
 * nulls and number form all count.
 */
#include "library/clips_file.h"

#include <gtest/gtest.h>

namespace orvy::library {
namespace {

// Stops at the opening parenthesis because the detail after it differs from case to case. The
// tests compare this much as a prefix and then look for the closing parenthesis.
const std::string kUnreadable = "Orvy couldn't read the clips it suggested last time. Find clips again to replace them. (";

// A list with one clip whose members are given as JSON text.
std::string with_clip(const std::string& members) {
  // The comma is added only when there are members, so with_clip("") still gives valid JSON: one
  // clip from 1 to 4 with nothing else set. Passing start_s or end_s here would repeat a key.
  return R"({"file_hash":"ab","clips":[{"start_s":1,"end_s":4)" + (members.empty() ? "" : "," + members) + "}]}";
}

// file_hash alone is enough for a list, and blanks around the value are allowed, unlike the
// trailing text refused in the next test.
TEST(ParseClipsFile, OnlyTheHashGivesTheDefaults) {
  auto list = parse_clips_file(R"(  {"file_hash": "ab12"}  )");
  ASSERT_TRUE(list) << list.error();
  EXPECT_EQ(list->file_hash, "ab12");
  EXPECT_TRUE(list->clips.empty());
  EXPECT_TRUE(list->sources.empty());
  EXPECT_EQ(list->duration_s, 0);
  EXPECT_EQ(list->made_at, "");
  EXPECT_EQ(list->chosen_by.picker, "");
  EXPECT_EQ(list->chosen_by.cost_usd, 0);
  EXPECT_FALSE(list->chosen_by.model || list->chosen_by.detail || list->chosen_by.from);
  // An unset model or detail is written as null, but an unset from is left out altogether. Zero
  // lengths and costs come out as 0.0, not 0.
  EXPECT_EQ(clips_file_json(*list).dump(),
            R"({"fileHash":"ab12","sources":[],"durationS":0.0,"madeAt":"","chosenBy":{"picker":"","model":null,)"
            R"("costUsd":0.0,"detail":null},"teaserEndsS":null,"adReads":[],"joins":[],"asked":null,"clips":[]})");
}

TEST(ParseClipsFile, UnreadableLists) {
  // Null is refused here for lists, said, kept and chosen_by, though a null title or post is
  // accepted in the next test. The case with both cover names fails because cover_s and coverS
  // fill the same member, so giving both counts as giving it twice. A word takes exactly three
  // values, so two and four both fail.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"not an object", "[1]"},
      {"no file_hash", R"({"clips":[]})"},
      {"text after the value", R"({"file_hash":"ab"} x)"},
      {"broken JSON", R"({"file_hash":"ab")"},
      {"clip without start_s", R"({"file_hash":"ab","clips":[{"end_s":2}]})"},
      {"clip without end_s", R"({"file_hash":"ab","clips":[{"start_s":2}]})"},
      {"poster without path", with_clip(R"("poster":{"cx":0.2})")},
      {"saved without path", with_clip(R"("saved":{"at":"t"})")},
      {"found without end_s", with_clip(R"("found":{"start_s":1})")},
      {"broll without what", with_clip(R"("broll":[{"at_s":1,"end_s":2}])")},
      {"parts missing one", with_clip(R"("parts":{"hook":1,"flow":1,"payoff":1})")},
      {"null other_titles", with_clip(R"("other_titles":null)")},
      {"null said", with_clip(R"("said":null)")},
      {"null kept", with_clip(R"("kept":null)")},
      {"null sources", R"({"file_hash":"ab","sources":null})"},
      {"null chosen_by", R"({"file_hash":"ab","chosen_by":null})"},
      {"both cover names", with_clip(R"("post":{"cover_s":1,"coverS":2})")},
      {"word of two", with_clip(R"("words":[[1,2]])")},
      {"word of four", with_clip(R"("words":[[1,2,"a","b"]])")},
      {"span of three", with_clip(R"("cut_words":[[1,2,3]])")},
      {"text as number", with_clip(R"("title":5)")},
      {"repeated record key", with_clip(R"("title":"a","title":"b")")},
      {"repeated top key", R"({"file_hash":"ab","file_hash":"cd"})"},
      {"posted value not text", with_clip(R"("post":{"posted":{"x":1}})")},
  };
  for (const auto& [name, text] : cases) {
    auto list = parse_clips_file(text);
    // Ends the test at the first text that is wrongly accepted, since a list that was read has no
    // error to look at below.
    ASSERT_FALSE(list) << name;
    // With a start position of 0, rfind can match only at index 0, so this tests for a prefix
    // without searching the rest of the text.
    EXPECT_EQ(list.error().rfind(kUnreadable, 0), 0u) << name << ": " << list.error();
    EXPECT_EQ(list.error().back(), ')') << name;
  }
}

TEST(ParseClipsFile, AcceptedOddities) {
  // Repeats are refused only for names a record knows. Unknown keys, the free JSON under asked and
  // the maps inside post may repeat theirs. The interface's names fileHash and standsAlone count
  // as unknown here, so their wrong types, a number and a list, do no harm.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"null title, post, asked", with_clip(R"("title":null,"post":null)") + ""},
      {"unknown keys anywhere", R"({"file_hash":"ab","zz":{"a":[1,{"b":null}]},"fileHash":3,"clips":[{"start_s":1,)"
                                R"("end_s":2,"what":null,"standsAlone":[],"parts":{"hook":1,"flow":1,"payoff":1,)"
                                R"("stands_alone":1,"x":"y"}}]})"},
      {"repeated unknown key", with_clip(R"("extra":1,"extra":2)")},
      {"repeats inside any values", R"({"file_hash":"ab","asked":{"count":1,"count":2}})"},
      {"repeats in post maps", with_clip(R"("post":{"text":{"x":"a","x":"b"}})")},
  };
  for (const auto& [name, text] : cases) {
    auto list = parse_clips_file(text);
    EXPECT_TRUE(list) << name << ": " << list.error();
  }
  // asked sits at the top level, out of with_clip's reach, and its value matters too: a stored
  // null stays a JSON null.
  auto asked_null = parse_clips_file(R"({"file_hash":"ab","asked":null})");
  ASSERT_TRUE(asked_null);
  EXPECT_TRUE(asked_null->asked.is_null());
}

TEST(ParseClipsFile, DefaultsAndSecondNames) {
  // Two members are given under names other than those they are written or held by: coverS fills
  // cover_s, and type comes out as kind.
  auto list = parse_clips_file(with_clip(
      R"("broll":[{"at_s":1,"end_s":2,"what":"sky"}],"poster":{"path":"/p.jpg"},"post":{"coverS":2.5,)"
      R"("text":{"x":"first","x":"last","b":"bee"}},"type":"funny")"));
  ASSERT_TRUE(list) << list.error();
  const ClipSuggestion& c = list->clips.at(0);
  ASSERT_TRUE(c.broll && c.broll->size() == 1);
  // A broll entry that says nothing about use counts as used, so a reader that defaulted to false
  // would silently switch off entries stored without it.
  EXPECT_TRUE(c.broll->at(0).use);
  EXPECT_EQ(c.broll->at(0).words, "");
  ASSERT_TRUE(c.poster);
  EXPECT_EQ(c.poster->cx, 0.5);
  EXPECT_FALSE(c.poster->looked);
  ASSERT_TRUE(c.post);
  EXPECT_EQ(c.post->cover_s, 2.5);
  // Of the two values for x the later one is kept, the opposite of a repeated record key, which
  // fails the whole list.
  EXPECT_EQ(c.post->text.at("x"), "last");
  Json form = clips_file_json(*list)["clips"][0];
  EXPECT_EQ(form["kind"], "funny");
  EXPECT_FALSE(form.contains("type"));
  // The text map comes out sorted by key, b before x, although x was stored first.
  EXPECT_EQ(form["post"].dump(),
            R"({"to":[],"text":{"b":"bee","x":"last"},"when":null,"posted":{},"skip":false,"coverS":2.5})");
}

TEST(ClipsFileJson, InterfaceFormInOrder) {
  // The top-level and clip members are stored in the reverse of the order they are written in, so
  // an output that merely followed the input would fail.
  const std::string stored = R"({
    "clips": [{
      "new": true, "mine": false, "post": {"to": ["tiktok"], "posted": {"tiktok": "t1"}, "when": "2026-01-01", "skip": true},
      "edited_at": "e", "poster": {"looked": true, "cx": 0.25, "path": "/p.jpg"}, "words": [[1, 1.5, "hi"]],
      "found": {"title": "F", "end_s": 9, "start_s": 2}, "kept": true,
      "saved": {"notes": ["n"], "at": "a", "captions": "bold", "path": "/c.mp4"},
      "music": {"track": "orvy/a", "voice": 80.0, "parts": ["opening"]}, "pauses": [[3, 3.5]], "cut_words": [[4, 5]],
      "said": "hi there", "broll": [{"use": false, "words": "w", "what": "sky", "end_s": 3, "at_s": 2}],
      "parts": {"stands_alone": 0.4, "payoff": 0.3, "flow": 0.2, "hook": 0.1}, "score": 0.75, "reason": "r",
      "other_titles": ["o"], "title": "T", "type": "story", "hook_s": 2.5, "end_s": 12, "start_s": 1.25
    }],
    "asked": {"look_for": "goals", "count": 3}, "joins": [60], "ad_reads": [[5, 6]], "teaser_ends_s": 4,
    "chosen_by": {"from": "action", "detail": "d", "cost_usd": 0.02, "model": "m", "picker": "ai"},
    "made_at": "2026-01-01T00:00:00+00:00", "duration_s": 120, "sources": ["/a.mp4"], "file_hash": "ab"
  })";
  auto list = parse_clips_file(stored);
  ASSERT_TRUE(list) << list.error();
  // Record names change to camelCase and whole numbers become 120.0 or 60.0, but asked passes
  // through untouched: look_for keeps its underscore and count stays 3. from appears in chosenBy
  // because it is set here.
  EXPECT_EQ(clips_file_json(*list).dump(),
            R"({"fileHash":"ab","sources":["/a.mp4"],"durationS":120.0,"madeAt":"2026-01-01T00:00:00+00:00",)"
            R"("chosenBy":{"picker":"ai","model":"m","costUsd":0.02,"detail":"d","from":"action"},)"
            R"("teaserEndsS":4.0,"adReads":[[5.0,6.0]],"joins":[60.0],"asked":{"look_for":"goals","count":3},)"
            R"("clips":[{"startS":1.25,"endS":12.0,"hookS":2.5,"kind":"story","title":"T","otherTitles":["o"],)"
            R"("reason":"r","score":0.75,"parts":{"hook":0.1,"flow":0.2,"payoff":0.3,"standsAlone":0.4},)"
            R"("broll":[{"atS":2.0,"endS":3.0,"what":"sky","words":"w","use":false}],"said":"hi there",)"
            R"("cutWords":[[4.0,5.0]],"pauses":[[3.0,3.5]],"music":{"track":"orvy/a","voice":80.0,"parts":["opening"]},)"
            R"("saved":{"path":"/c.mp4","captions":"bold","at":"a","notes":["n"]},"kept":true,)"
            R"("found":{"startS":2.0,"endS":9.0,"title":"F"},"words":[[1.0,1.5,"hi"]],)"
            R"("poster":{"path":"/p.jpg","cx":0.25,"looked":true},"editedAt":"e",)"
            R"("post":{"to":["tiktok"],"text":{},"when":"2026-01-01","posted":{"tiktok":"t1"},"skip":true,"coverS":null},)"
            R"("mine":false,"new":true}]})");
}

TEST(ClipsFileJson, UnsetClipMembersAreNull) {
  auto list = parse_clips_file(with_clip(""));
  ASSERT_TRUE(list) << list.error();
  // Unset lists are written as [], said as an empty text and the flags as false. broll is the
  // exception among the lists: unset it is null, which keeps it apart from an empty one.
  EXPECT_EQ(clips_file_json(*list)["clips"][0].dump(),
            R"({"startS":1.0,"endS":4.0,"hookS":null,"kind":null,"title":null,"otherTitles":[],"reason":null,)"
            R"("score":null,"parts":null,"broll":null,"said":"","cutWords":[],"pauses":[],"music":null,"saved":null,)"
            R"("kept":false,"found":null,"words":[],"poster":null,"editedAt":null,"post":null,"mine":false,"new":false})");
}

}  // namespace
}  // namespace orvy::library
