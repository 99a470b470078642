/*
 * Tests the suggestion commands with a shell script in the worker's place, which records its
 * arguments in a file and prints a prepared answer. That shows both what the worker was asked and
 * what became of its reply in the stored clip list. The two helpers that need no worker are tested
 * directly first. A test calls `prints` before the command it wants answered, and the `args` file
 * doubles as proof of whether the worker ran.
 */
#include "clips/suggestions.h"

#include <fstream>

#include "run/run_test_support.h"
#include "settings/stored_keys.h"

namespace orvy::clips {
namespace {

using namespace run::test;
using Args = std::vector<std::string>;

// The fixture's list repeats this value as its `file_hash`, and the list's file is named after it,
// so the two must be changed together.
constexpr const char* kHash = "ab12ab12ab12ab12ab12ab12ab12ab12";

TEST(LastJsonLine, TheLastLineThatReads) {
  // The blank lines after the object, one of them ending in "\r\n", are passed over.
  EXPECT_EQ(last_json_line("working...\n{\"lines\":[\"A\",\"B\"]}\r\n\n")->dump(), R"({"lines":["A","B"]})");
  // Counted from the end: a bare number after the object wins.
  EXPECT_EQ(last_json_line("{\"lines\":[\"A\"]}\n7\n")->dump(), "7");
  EXPECT_FALSE(last_json_line("no json here\n\n").has_value());
  EXPECT_FALSE(last_json_line("").has_value());
}

TEST(BrollLooksArgs, ShotsShapeAndHash) {
  std::vector<BrollAsk> shots = {{"  city skyline ", 3.456, false}, {"a", 0, true}, {"b", 75, true}};
  // 3.456 s is written as 3.46, 0 is raised to 1.00 and 75 lowered to 60.00. A shape of 4:5 is not
  // one of the accepted ones and becomes 16:9. The hash goes through as given, since this function
  // does not check it.
  EXPECT_EQ(broll_looks_args("ABc1", shots, "4:5"),
            (Args{"broll-looks", "--hash=ABc1", "--shape=16:9", "--shot=0::3.46::city skyline", "--shot=1::1.00::a",
                  "--shot=1::60.00::b"}));
  EXPECT_EQ(broll_looks_args("ab", {}, "1:1"), (Args{"broll-looks", "--hash=ab", "--shape=1:1"}));
  EXPECT_EQ(broll_looks_args("ab", {}, ""), (Args{"broll-looks", "--hash=ab", "--shape=16:9"}));
  std::vector<BrollAsk> fifteen(15, BrollAsk{"x", 2, true});
  // Three fixed arguments (verb, hash, shape) and the first twelve of the fifteen shots.
  EXPECT_EQ(broll_looks_args("ab", fifteen, "9:16").size(), 3u + 12u);
  EXPECT_EQ(broll_looks_args("ab", {{std::string(150, 'w'), 2, true}}, "9:16").back(),
            "--shot=1::2.00::" + std::string(100, 'w'));
}

// A work folder with a clip list, and a stand-in worker that prints what a test asks.
class Suggestions : public WorkerFixture {
 protected:
  // AI help is on and the list holds one untitled and one titled clip. The first starts at 12.004
  // while `clip_args` asks for 12.0, so the default calls also show that the times need not match
  // exactly.
  Suggestions() {
    testing::write_file(work() / "settings.json", R"({"use_api": true})");
    list(R"({"file_hash":"ab12ab12ab12ab12ab12ab12ab12ab12","clips":[{"start_s":12.004,"end_s":30,"title":null},
                                         {"start_s":40,"end_s":60,"title":"Kept title","broll":[]}]})");
  }
  void list(const std::string& text) { testing::write_file(work() / "clips" / (std::string(kHash) + ".json"), text); }
  // Reads the file again instead of trusting the command's answer, so the tests see what was
  // really saved.
  nlohmann::json stored_clip(size_t i) {
    return nlohmann::json::parse(testing::read_file(work() / "clips" / (std::string(kHash) + ".json")))["clips"][i];
  }
  // The worker writes its arguments to a file, then prints `out` and exits with `code`.
  void prints(const std::string& out, int code = 0) {
    // The answer goes through a file and `cat`, so its quotes and newlines need no shell escaping.
    testing::write_file(dir_ / "answer", out);
    // One argument per line, and `>` starts the file afresh, so `ran` sees the latest run only.
    worker("for a in \"$@\"; do echo \"$a\"; done > " + (dir_ / "args").string() + "; cat " + (dir_ / "answer").string() +
           "; exit " + std::to_string(code));
  }
  // Gives an empty list when the worker has not run.
  Args ran() {
    Args out;
    std::ifstream in(dir_ / "args");
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  Json clip_args(double start = 12.0, double end = 30.0, std::string hash = kHash) {
    return {{"fileHash", hash}, {"paths", {"/v/a.mp4"}}, {"startS", start}, {"endS", end}};
  }
};

TEST_F(Suggestions, RefusalsBeforeTheWorker) {
  prints(R"({"lines":["x"]})");
  // Starts without an `args` file, so its absence at the end shows that none of these calls
  // reached the worker.
  fs::remove(dir_ / "args");
  struct Case {
    std::string command;
    Json args;
    std::string error;
  };
  // The `broll_looks` cases show the order of the checks: with the hash "ab" the faulty shot is
  // reported first, while "abg" with readable arguments gets as far as the hash check, which comes
  // before the empty answer for no shots.
  const Case cases[] = {
      {"suggest_hooks", {{"fileHash", kHash}, {"paths", {"a.mp4"}}, {"startS", 1}, {"endS", 2}},
       "\u201ca.mp4\u201d isn't a file Orvy can open."},
      {"suggest_hooks", {{"fileHash", kHash}, {"paths", Json::array()}, {"startS", 1}, {"endS", 2}},
       "Nothing to write a line from \u2014 no video was given."},
      {"suggest_broll", {{"fileHash", kHash}, {"paths", Json::array()}, {"startS", 1}, {"endS", 2}},
       "Nothing to suggest shots from \u2014 no video was given."},
      {"suggest_broll", {{"fileHash", kHash}, {"paths", {"/v/a.mp4"}}, {"startS", 1}},
       "invalid args `endS` for command `suggest_broll`: command suggest_broll missing required key endS"},
      {"broll_looks", {{"fileHash", "abg"}, {"shots", Json::array()}, {"shape", "1:1"}}, "That isn't a video Orvy knows."},
      {"broll_looks", {{"fileHash", "ab"}, {"shots", {{{"what", "x"}, {"seconds", 2}}}}, {"shape", "1:1"}},
       "invalid args `shots` for command `broll_looks`: missing field `use`"},
      {"broll_looks", {{"fileHash", "ab"}, {"shots", {{{"what", 3}, {"seconds", 2}, {"use", true}}}}, {"shape", "1:1"}},
       "invalid args `shots` for command `broll_looks`: invalid type: integer `3`, expected a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(t_.call(c.command, c.args).error_text(), c.error) << c.command;
  // The arguments are now good and only the setting is off, so the refusal can come from nothing
  // else.
  testing::write_file(work() / "settings.json", R"({"use_api": false})");
  EXPECT_EQ(t_.call("suggest_hooks", clip_args()).error_text(), "Orvy's lines need AI help on. Turn it on in Settings.");
  EXPECT_EQ(t_.call("suggest_broll", clip_args()).error_text(), "Suggesting shots needs AI help on. Turn it on in Settings.");
  EXPECT_FALSE(fs::exists(dir_ / "args"));
}

TEST_F(Suggestions, HookLinesBecomeTitles) {
  // The exit code is 1 and other text comes first, yet the answer counts. Of the seven entries the
  // empty one and the number are dropped, the 200 characters are cut to 120, and "e" is left out
  // as the fifth usable line.
  prints("thinking...\n{\"lines\":[\"  Big   news  \",\"\",\"x\",\"" + std::string(200, 'y') + "\",\"d\",\"e\",3]}\n\n", 1);
  auto r = t_.call("suggest_hooks", clip_args());
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ(ran(), (Args{"hook-lines", "/v/a.mp4", "--start", "12", "--end", "30"}));
  // An untitled clip takes the first line as its title; the next three are the others.
  auto clip = stored_clip(0);
  EXPECT_EQ(clip["title"], "Big news");
  EXPECT_EQ(clip["other_titles"], nlohmann::json({"x", std::string(120, 'y'), "d"}));
  EXPECT_TRUE(clip["edited_at"].is_string());
  // The command's answer shows the new title as well as the file.
  EXPECT_EQ((*r.value)["clips"][0]["title"], "Big news");

  // A titled clip keeps it; all lines go to the others.
  prints(R"({"lines":["one"]})");
  // The times 40 and 60 pick the second clip, the one with a title.
  ASSERT_TRUE(t_.call("suggest_hooks", clip_args(40, 60)).ok());
  EXPECT_EQ(stored_clip(1)["title"], "Kept title");
  EXPECT_EQ(stored_clip(1)["other_titles"], nlohmann::json({"one"}));
}

TEST_F(Suggestions, WorkerAnswersAndTheirTexts) {
  struct Case {
    std::string command, out, error;
  };
  // In the first case `detail` wins although a line was given. The lines "  " and 4 pass the
  // worker check and fail only once cleaned. A 12 after the object is the last JSON line, so the
  // object is not used. The delimiter x is needed where the text itself contains a parenthesis
  // followed by a quote.
  const Case cases[] = {
      {"suggest_hooks", R"({"lines":["A"],"detail":"no words in this clip"})", "This clip has no words to write a line from."},
      {"suggest_broll", R"({"shots":[],"detail":"no words in this clip"})", "This clip has no words to suggest shots for."},
      {"suggest_hooks", R"({"lines":[],"detail":"no AI key"})", "Orvy's lines need AI help with a key. Add your Claude key in Settings."},
      {"suggest_broll", R"({"shots":[],"detail":"no AI key"})",
       "Suggesting shots needs AI help with a key. Add your Claude key in Settings."},
      {"suggest_hooks", R"x({"lines":[],"detail":"the AI service could not be reached (no answer in time)"})x",
       "No lines this time: the AI service could not be reached (no answer in time)."},
      {"suggest_broll", R"({"shots":[],"detail":"busy"})", "No ideas this time: busy."},
      {"suggest_hooks", R"({"lines":[]})", "Orvy couldn't write a line for this clip. Try again."},
      {"suggest_hooks", R"({"lines":["  ", 4]})", "Orvy couldn't write a line for this clip. Try again."},
      {"suggest_hooks", "{\"lines\":[\"A\"]}\n12\n", "Orvy couldn't write a line for this clip. Try again."},
      {"suggest_hooks", R"({"shots":[]})", "Orvy couldn't write a line for this clip. Try again."},
      {"suggest_broll", "nothing at all", "Orvy couldn't get ideas for this clip. Try again."},
      {"suggest_broll", R"({"shots":{}})", "Orvy couldn't get ideas for this clip. Try again."},
  };
  // Compared at the end: none of the failures in this test may change the stored list.
  const std::string before = testing::read_file(work() / "clips" / (std::string(kHash) + ".json"));
  for (const auto& c : cases) {
    prints(c.out);
    EXPECT_EQ(t_.call(c.command, clip_args()).error_text(), c.error) << c.out;
  }
  // A clip stored at 12.004 is not the one asked for at 11.998; a hash that is
  // not one is noticed only after the run.
  prints(R"({"lines":["A"]})");
  EXPECT_EQ(t_.call("suggest_hooks", clip_args(11.998, 30)).error_text(),
            "That clip isn't in the list any more. Find clips again, or reopen this video.");
  // Removed so that the file found afterwards can only come from the call with the bad hash.
  fs::remove(dir_ / "args");
  EXPECT_EQ(t_.call("suggest_hooks", clip_args(12, 30, "../x")).error_text(), "That isn't a video Orvy knows.");
  EXPECT_TRUE(fs::exists(dir_ / "args"));
  EXPECT_EQ(testing::read_file(work() / "clips" / (std::string(kHash) + ".json")), before);
}

TEST_F(Suggestions, ShotIdeasAreStoredReadably) {
  // Five shots go in: the second has no start and is dropped, the third uses the array form, and
  // the fifth is left out because three are already kept.
  prints(R"({"shots":[{"at_s":3.14159,"end_s":0.125,"what":")" + std::string(100, 'w') +
         R"("},{"end_s":1,"what":"no start"},[5,6,"as an array","said",false],{"at_s":7,"end_s":8,"what":"third",)"
         R"("words":"w"},{"at_s":9,"end_s":10,"what":"fourth"}]})");
  auto r = t_.call("suggest_broll", clip_args());
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ(ran()[0], "broll-ideas");
  auto broll = stored_clip(0)["broll"];
  ASSERT_EQ(broll.size(), 3u) << broll.dump();
  EXPECT_EQ(broll[0]["at_s"], 3.14);
  // 0.125 is a half at the third decimal and is rounded up to 0.13.
  EXPECT_EQ(broll[0]["end_s"], 0.13);
  EXPECT_EQ(broll[0]["what"], std::string(80, 'w'));
  // This shot gave neither `words` nor `use`, so they take their defaults, an empty text and true.
  EXPECT_EQ(broll[0]["words"], "");
  EXPECT_EQ(broll[0]["use"], true);
  EXPECT_EQ(broll[1]["what"], "as an array");
  EXPECT_EQ(broll[1]["use"], false);
  EXPECT_EQ(broll[2]["what"], "third");
  // An empty list clears the ideas.
  prints(R"({"shots":[]})");
  ASSERT_TRUE(t_.call("suggest_broll", clip_args()).ok());
  EXPECT_EQ(stored_clip(0)["broll"], nlohmann::json::array());
}

TEST_F(Suggestions, LooksNeedAStockKeyAndPassTheAnswerWhole) {
  const Json ask = {{"fileHash", kHash}, {"shots", {{{"what", " boats "}, {"seconds", 3.456}, {"use", false}}}}, {"shape", "9:16"}};
  prints(R"({"looks":[{"image":"/p.jpg","credit":"c","error":null}],"detail":"extra"})");
  fs::remove(dir_ / "args");
  auto r = t_.call("broll_looks", ask);
  ASSERT_TRUE(r.ok()) << r.error_text();
  // No stock key is stored yet, so the prepared answer is not used and the worker leaves no `args`
  // file.
  EXPECT_EQ(r.value->dump(), R"({"looks":[]})");
  EXPECT_FALSE(fs::exists(dir_ / "args"));

  // From here on the same request reaches the worker, which shows that the key alone made the
  // difference.
  ASSERT_TRUE(keychain_->write(settings::kStockKeyAccount, "0123456789abcdefghij0123456789").has_value());
  r = t_.call("broll_looks", ask);
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ((*r.value)["detail"], "extra");
  EXPECT_EQ((*r.value)["looks"][0]["image"], "/p.jpg");
  EXPECT_EQ(ran(), (Args{"broll-looks", std::string("--hash=") + kHash, "--shape=9:16", "--shot=0::3.46::boats"}));
  // The key is there and the script would still print a picture, so the empty list shows that
  // having no shots is enough to skip the worker.
  auto empty = t_.call("broll_looks", {{"fileHash", kHash}, {"shots", Json::array()}, {"shape", "9:16"}});
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty.value->dump(), R"({"looks":[]})");
  // A readable object without `looks` is an error, unlike the two cases that answer with an empty
  // list.
  prints(R"({"pictures":[]})");
  EXPECT_EQ(t_.call("broll_looks", ask).error_text(), "Orvy couldn't get pictures of the shots.");
}

}  // namespace
}  // namespace orvy::clips
