#include "clips/clip_runs.h"

#include <fstream>

#include "run/run_test_support.h"

namespace orvy::clips {
namespace {

using namespace run::test;
using Args = std::vector<std::string>;

bool has_run(const Args& args, const Args& want) {
  return std::search(args.begin(), args.end(), want.begin(), want.end()) != args.end();
}
bool has_flag(const Args& args, const std::string& flag) { return std::find(args.begin(), args.end(), flag) != args.end(); }

settings::Settings ai_on() {
  auto s = settings::default_settings();
  s.use_api = true;
  return s;
}

// ---- find_clips ------------------------------------------------------------

TEST(FindClipsArgs, TheWholeListInOrder) {
  auto s = ai_on();
  s.clip_style.length = "30s";
  s.tighten_clips = true;
  ClipAsk ask{.kind = "podcast", .count = 12, .focus = "funny", .look_for = "  the -dog  ", .length = std::nullopt,
              .from_s = 5, .to_s = 65.5, .no_people = true, .more = true};
  EXPECT_EQ(find_clips_args({"/v/a.mp4", "/v/-b.mp4"}, ask, s),
            (Args{"clips", "/v/a.mp4", "/v/-b.mp4", "--length", "30s", "--count", "12", "--no-people", "--more",
                  "--kind", "podcast", "--focus", "funny", "--look-for", "the -dog", "--from", "5.000", "--to", "65.500",
                  "--tighten"}));
  // No ask: only the settings speak.
  s.use_api = false;
  s.tighten_clips = false;
  EXPECT_EQ(find_clips_args({"/v/a.mp4"}, std::nullopt, s), (Args{"clips", "/v/a.mp4", "--no-api", "--length", "30s"}));
}

TEST(FindClipsArgs, RulesAndEdgeCases) {
  struct Case {
    std::string what;
    std::function<void(ClipAsk&, settings::Settings&)> set;
    std::vector<Args> present;
    Args absent;
  };
  const std::string long_text(400, 'x');
  const Case cases[] = {
      {"count 0 asks for one", [](auto& a, auto&) { a.count = 0; }, {{"--count", "1"}}, {}},
      {"count 30 stays", [](auto& a, auto&) { a.count = 30; }, {{"--count", "30"}}, {}},
      {"count 31 is held at 30", [](auto& a, auto&) { a.count = 31; }, {{"--count", "30"}}, {}},
      {"count 1000 is held at 30", [](auto& a, auto&) { a.count = 1000; }, {{"--count", "30"}}, {}},
      {"no count, no flag", [](auto&, auto&) {}, {}, {"--count", "--no-people", "--more", "--tighten", "--length"}},
      {"AI off drops kind, focus and the description",
       [](auto& a, auto& s) { s.use_api = false; a.kind = "podcast"; a.focus = "funny"; a.look_for = "dogs"; },
       {{"--no-api"}}, {"--kind", "--focus", "--look-for"}},
      {"a description of spaces adds nothing", [](auto& a, auto&) { a.look_for = "   "; }, {}, {"--look-for"}},
      {"a 400-character description passes its first 300",
       [&](auto& a, auto&) { a.look_for = "  " + long_text; }, {{"--look-for", std::string(300, 'x')}}, {}},
      {"Podcast is not a kind", [](auto& a, auto&) { a.kind = "Podcast"; }, {}, {"--kind"}},
      {"opinions is a focus", [](auto& a, auto&) { a.focus = "opinions"; }, {{"--focus", "opinions"}}, {}},
      {"an unknown focus is dropped", [](auto& a, auto&) { a.focus = "sad"; }, {}, {"--focus"}},
      {"ask length auto over a stored 30s gives none",
       [](auto& a, auto& s) { s.clip_style.length = "30s"; a.length = "auto"; }, {}, {"--length"}},
      {"ask length 2m leaves the stored 30s",
       [](auto& a, auto& s) { s.clip_style.length = "30s"; a.length = "2m"; }, {{"--length", "30s"}}, {}},
      {"ask length long", [](auto& a, auto&) { a.length = "long"; }, {{"--length", "long"}}, {}},
      {"a negative start is dropped", [](auto& a, auto&) { a.from_s = -3; a.to_s = 20; }, {{"--to", "20.000"}}, {"--from"}},
  };
  for (const auto& c : cases) {
    ClipAsk ask;
    auto s = ai_on();
    c.set(ask, s);
    Args args = find_clips_args({"/v/a.mp4"}, ask, s);
    for (const auto& run : c.present) EXPECT_TRUE(has_run(args, run)) << c.what;
    for (const auto& flag : c.absent) EXPECT_FALSE(has_flag(args, flag)) << c.what;
  }
}

// ---- saving ---------------------------------------------------------------

TEST(SaveClipsArgs, StyleFlagsFollowTheirLists) {
  settings::ClipStyle plain{.format = "source", .frame = "follow", .captions = "none", .highlight = "yellow",
                            .punch_ins = false, .hook = false, .brand = false};
  EXPECT_EQ(clip_style_args(plain, true), (Args{"--format", "source"}));

  struct Case {
    std::string what;
    std::function<void(settings::ClipStyle&)> set;
    bool ai;
    std::vector<Args> present;
    Args absent;
  };
  const Case cases[] = {
      {"a hex highlight passes as written", [](auto& s) { s.highlight = "#ff00AA"; }, true, {{"--highlight", "#ff00AA"}}, {}},
      {"Yellow is no colour", [](auto& s) { s.highlight = "Yellow"; }, true, {}, {"--highlight"}},
      {"fern passes", [](auto& s) { s.highlight = "fern"; }, true, {{"--highlight", "fern"}}, {}},
      {"subscribe without end text", [](auto& s) { s.brand = true; s.end_card = "subscribe"; s.end_text = "   "; }, true,
       {{"--end-card", "subscribe"}}, {"--end-text"}},
      {"end text cut to 80 after trimming",
       [](auto& s) { s.brand = true; s.end_card = "subscribe"; s.end_text = " " + std::string(100, 'e'); }, true,
       {{"--end-card", "subscribe"}, {"--end-text", std::string(80, 'e')}}, {}},
      {"a logo card says its end text",
       [](auto& s) { s.brand = true; s.end_card = "card"; s.end_text = "  Follow us "; }, true,
       {{"--end-card", "card"}, {"--end-text", "Follow us"}}, {}},
      {"no end card: no end text", [](auto& s) { s.brand = true; s.end_card = "none"; s.end_text = "Follow us"; }, true,
       {}, {"--end-card", "--end-text"}},
      {"brand off: no end card, bar or end text",
       [](auto& s) { s.end_card = "subscribe"; s.end_text = "bye"; s.progress_bar = true; }, true, {},
       {"--end-card", "--progress-bar", "--end-text", "--logo"}},
      {"brand on with a bar", [](auto& s) { s.brand = true; s.progress_bar = true; }, true, {{"--progress-bar"}}, {}},
      {"language ja with the AI on", [](auto& s) { s.language = "ja"; }, true, {{"--language", "ja"}}, {}},
      {"language it", [](auto& s) { s.language = "it"; }, true, {}, {"--language"}},
      {"language ja with the AI off", [](auto& s) { s.language = "ja"; }, false, {}, {"--language"}},
      {"hook at the bottom", [](auto& s) { s.hook = true; s.hook_place = "bottom"; }, true, {{"--hook"}}, {"--hook-place"}},
      {"hook in the middle", [](auto& s) { s.hook = true; s.hook_place = "middle"; }, true,
       {{"--hook", "--hook-place", "middle"}}, {}},
      {"frame fit, captions box, sizes", [](auto& s) { s.frame = "fit"; s.captions = "box"; s.caption_size = "xl"; s.caption_place = "top"; },
       true, {{"--frame", "fit", "--captions", "box", "--caption-size", "xl", "--caption-place", "top"}}, {}},
      {"switches", [](auto& s) { s.punch_ins = true; s.editor_files = true; s.broll = true; }, true,
       {{"--punch-ins", "--editor-files", "--broll"}}, {}},
      {"an unknown format gives none", [](auto& s) { s.format = "4:5"; }, true, {}, {"--format"}},
  };
  for (const auto& c : cases) {
    settings::ClipStyle style = plain;
    c.set(style);
    Args args = clip_style_args(style, c.ai);
    for (const auto& run : c.present) EXPECT_TRUE(has_run(args, run)) << c.what;
    for (const auto& flag : c.absent) EXPECT_FALSE(has_flag(args, flag)) << c.what;
  }
}

TEST(SaveClipsArgs, RanksQualityAndProjectStyle) {
  EXPECT_EQ(save_clips_args({"/v/a.mp4"}, {3, 0, 1, 3}, {"--x"}), (Args{"save-clips", "/v/a.mp4", "--only", "3,1,3", "--x"}));
  EXPECT_EQ(save_clips_args({"/v/a.mp4"}, {0}, {}), (Args{"save-clips", "/v/a.mp4"}));
  EXPECT_EQ(save_clips_args({"/v/a.mp4"}, {}, {}), (Args{"save-clips", "/v/a.mp4"}));

  auto s = settings::default_settings();
  s.advanced = {.format = "9:16", .quality = "best", .size = "720", .sound = "even"};
  EXPECT_EQ(quality_sound_args(s), (Args{"--quality", "best", "--sound", "even"}));
  s.advanced = {.quality = "ultra"};
  EXPECT_TRUE(quality_sound_args(s).empty());

  s = settings::default_settings();
  s.clip_style.hook_place = "top";
  s.project_styles["ab"] = {.hook = false, .hook_place = "left", .broll = true};
  auto style = clip_render_style(s, std::nullopt, "ab");
  EXPECT_FALSE(style.hook);
  EXPECT_EQ(style.hook_place, "top");
  EXPECT_TRUE(style.broll);
  EXPECT_EQ(style.punch_ins, s.clip_style.punch_ins);
  // Only exactly that hash.
  EXPECT_EQ(clip_render_style(s, std::nullopt, "AB"), s.clip_style);
  s.project_styles["ab"] = {.hook_place = "middle"};
  EXPECT_EQ(clip_render_style(s, std::nullopt, "ab").hook_place, "middle");
}

// ---- the commands, with a stand-in worker that writes down its arguments ----

class ClipRuns : public WorkerFixture {
 protected:
  ClipRuns() { record(0); }
  // The worker writes its arguments, one a line, and its progress mode, then exits with `code`.
  void record(int code) {
    worker("for a in \"$@\"; do echo \"$a\"; done > " + (dir_ / "args").string() + "; echo \"$ORVY_PROGRESS\" > " +
           (dir_ / "progress").string() + "; exit " + std::to_string(code));
  }
  Args ran() {
    Args out;
    std::ifstream in(dir_ / "args");
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  void settings(const std::string& json) { testing::write_file(work() / "settings.json", json); }
};

TEST_F(ClipRuns, RefusalsRunNothing) {
  worker("echo ran > " + (dir_ / "ran").string());
  settings(R"({"make_ahead": false})");
  struct Case {
    std::string command;
    Json args;
    std::string error;
  };
  const Json paths = {"/v/a.mp4"};
  const Case cases[] = {
      {"find_clips", {{"paths", {"v/a.mp4"}}}, "\u201cv/a.mp4\u201d isn't a file Orvy can open."},
      {"find_clips", {{"paths", Json::array()}}, "Nothing to find clips in \u2014 no video was given."},
      {"find_clips", {{"paths", paths}, {"ask", {{"count", -1}}}},
       "invalid args `ask` for command `find_clips`: invalid value: integer `-1`, expected u32"},
      {"find_clips", {{"paths", paths}, {"ask", {{"count", 1.5}}}},
       "invalid args `ask` for command `find_clips`: invalid type: floating point `1.5`, expected u32"},
      {"find_clips", {{"paths", paths}, {"ask", {{"count", 4294967296LL}}}},
       "invalid args `ask` for command `find_clips`: invalid value: integer `4294967296`, expected u32"},
      {"find_clips", {{"paths", paths}, {"ask", {{"more", "yes"}}}},
       "invalid args `ask` for command `find_clips`: invalid type: string \"yes\", expected a boolean"},
      {"clip_previews", {{"paths", {""}}}, "\u201c\u201d isn't a file Orvy can open."},
      {"clip_previews", {{"paths", Json::array()}}, "Nothing to make previews for \u2014 no video was given."},
      {"save_clips", {{"paths", Json::array()}, {"ranks", {1}}}, "Nothing to save clips from \u2014 no video was given."},
      {"save_clips", {{"paths", paths}}, "invalid args `ranks` for command `save_clips`: command save_clips missing required key ranks"},
      {"save_clips", {{"paths", paths}, {"ranks", {-2}}}, "invalid args `ranks` for command `save_clips`: invalid value: integer `-2`, expected u32"},
      {"premake_clips", {{"paths", Json::array()}, {"ranks", {1}}}, "Nothing to make ahead."},
      {"premake_clips", {{"paths", paths}, {"ranks", Json::array()}}, "Nothing to make ahead."},
      {"premake_clips", {{"paths", paths}, {"ranks", {1}}}, "Making ahead is switched off in Settings."},
      {"recut", {{"runId", 1.5}}, "invalid args `runId` for command `recut`: invalid type: floating point `1.5`, expected i64"},
      {"recut", {{"runId", "4"}}, "invalid args `runId` for command `recut`: invalid type: string \"4\", expected i64"},
  };
  for (const auto& c : cases) EXPECT_EQ(t_.call(c.command, c.args).error_text(), c.error) << c.command << " " << c.args;
  EXPECT_FALSE(fs::exists(dir_ / "ran"));
}

TEST_F(ClipRuns, FindAndPreviewHandTheirListsOver) {
  auto r = t_.call("find_clips", {{"paths", {"/v/a.mp4"}}, {"ask", {{"count", 3}, {"kind", "podcast"}, {"fromS", 2}}}});
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ(r.value->dump(), R"({"ok":true,"code":0,"detail":null})");
  // No AI key here, so the AI is off whatever the settings say.
  EXPECT_EQ(ran(), (Args{"clips", "/v/a.mp4", "--no-api", "--count", "3", "--from", "2.000"}));
  EXPECT_EQ(testing::read_file(dir_ / "progress"), "json\n");

  testing::ScopedEnv key("ANTHROPIC_API_KEY", "sk-ant-test");
  settings(R"({"tighten_clips": true, "clip_style": {"length": "60s"}})");
  ASSERT_TRUE(t_.call("find_clips", {{"paths", {"/v/a.mp4"}}, {"ask", {{"kind", "podcast"}, {"length", "short"}}}}).ok());
  EXPECT_EQ(ran(), (Args{"clips", "/v/a.mp4", "--length", "short", "--kind", "podcast", "--tighten"}));

  ASSERT_TRUE(t_.call("clip_previews", {{"paths", {"/v/a.mp4", "/v/b.mp4"}}}).ok());
  EXPECT_EQ(ran(), (Args{"clip-previews", "/v/a.mp4", "/v/b.mp4"}));
}

TEST_F(ClipRuns, APreviewRunGivesWayToAFind) {
  // The preview run waits until it is pushed out.
  worker("if [ \"$1\" = clip-previews ]; then touch " + (dir_ / "previewing").string() +
         "; while :; do sleep 0.05; done; fi; exit 0");
  auto previews = call_async("clip_previews", {{"paths", {"/v/a.mp4"}}});
  ASSERT_TRUE(wait_for_run(true, false));
  auto found = t_.call("find_clips", {{"paths", {"/v/a.mp4"}}});
  ASSERT_TRUE(found.ok()) << found.error_text();
  EXPECT_EQ((*found.value)["ok"], true);
  auto yielded = previews.get();
  ASSERT_TRUE(yielded.ok()) << yielded.error_text();
  EXPECT_EQ(yielded.value->dump(), R"({"ok":false,"code":null,"detail":"yielded"})");
}

TEST_F(ClipRuns, SaveAndPremakeEndTheirListsApart) {
  settings(R"({"clip_style": {"format": "9:16", "frame": "centre", "captions": "bold", "hook": true, "punch_ins": false,
               "brand": false},
               "advanced": {"quality": "smaller"},
               "project_names": {"ab": {"name": "Trip", "folder": ""}},
               "project_styles": {"ab": {"hook": false}}})");
  auto r = t_.call("save_clips", {{"paths", {"/v/a.mp4"}}, {"ranks", {2, 0, 1}}, {"format", "1:1"}, {"captions", "none"},
                                  {"fileHash", "ab"}});
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ(ran(), (Args{"save-clips", "/v/a.mp4", "--only", "2,1", "--quality", "smaller", "--format", "1:1", "--frame",
                         "centre", "--project-folder", "--project-name", "Trip", "--use-premade"}));
  EXPECT_EQ(testing::read_file(dir_ / "progress"), "json\n");

  r = t_.call("premake_clips", {{"paths", {"/v/a.mp4"}}, {"ranks", {0}}, {"format", "4:5"}, {"kit", "none"}});
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ(ran(), (Args{"save-clips", "/v/a.mp4", "--quality", "smaller", "--format", "9:16", "--frame", "centre",
                         "--captions", "bold", "--hook", "--premake"}));
  EXPECT_EQ(testing::read_file(dir_ / "progress"), "off\n");
}

TEST_F(ClipRuns, RecutPassesTheLookOnlyWhenGiven) {
  auto r = t_.call("recut", {{"runId", 0}, {"look", nullptr}, {"kit", "k1"}});
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ(ran(), (Args{"recut", "0"}));
  ASSERT_TRUE(t_.call("recut", {{"runId", -7}}).ok());
  EXPECT_EQ(ran(), (Args{"recut", "-7"}));

  ASSERT_TRUE(t_.call("recut", {{"runId", 42}, {"look", {{"captions", "box"}, {"shape", "9:16"}}}}).ok());
  Args args = ran();
  ASSERT_EQ(args.size(), 4u);
  EXPECT_EQ((Args{args[0], args[1], args[2]}), (Args{"recut", "42", "--look"}));
  auto look = Json::parse(args[3]);
  EXPECT_EQ(look["format"], "9:16");
  EXPECT_EQ(look["overlay"]["captions"], "box");

  // A failing run answers its outcome.
  record(4);
  r = t_.call("recut", {{"runId", 42}});
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ((*r.value)["ok"], false);
  EXPECT_EQ((*r.value)["code"], 4);
}

TEST_F(ClipRuns, ASecondForegroundRunFindsTheSlotBusy) {
  worker("if [ \"$1\" = recut ]; then while :; do sleep 0.05; done; fi; echo ran > " + (dir_ / "ran").string());
  auto first = call_async("recut", {{"runId", 1}});
  ASSERT_TRUE(wait_for_run(false, false));
  auto second = t_.call("save_clips", {{"paths", {"/v/a.mp4"}}, {"ranks", {1}}});
  EXPECT_FALSE(second.ok());
  EXPECT_FALSE(second.error_text().empty());
  EXPECT_FALSE(fs::exists(dir_ / "ran"));
  ASSERT_TRUE(t_.call("cancel_run", Json::object()).ok());
  auto cancelled = first.get();
  ASSERT_TRUE(cancelled.ok()) << cancelled.error_text();
  EXPECT_EQ((*cancelled.value)["detail"], "cancelled");
}

}  // namespace
}  // namespace orvy::clips
