#include "settings/settings_commands.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <functional>
#include <cstdio>
#include <thread>

#include "core/file_stamp.h"

#include "settings/settings.h"
#include "settings/settings_view.h"
#include "settings/test_world.h"

namespace orvy::settings {
namespace {

using test::World;
using testing::read_file;
using testing::ScopedEnv;
using testing::write_file;

const char* const kLeftAlone = "so it was left alone.";

std::vector<std::string> keys_of(const Json& j) {
  std::vector<std::string> out;
  for (auto it = j.begin(); it != j.end(); ++it) out.push_back(it.key());
  return out;
}

Json kit(const std::string& id, Json extra = Json::object()) {
  Json k = {{"id", id}};
  k.update(extra);
  return k;
}

// --- the view ------------------------------------------------------------------

TEST(SettingsView, MembersOrderAndDefaults) {
  World w;
  auto r = w.t.call("settings");
  ASSERT_TRUE(r.ok()) << r.error_text();
  const Json& v = *r.value;
  EXPECT_EQ(keys_of(v), (std::vector<std::string>{
                            "has_key", "key_source", "key_hint", "has_stock_key", "stock_key_hint", "use_api",
                            "claude_rank", "show_recents", "hwaccel", "make_ahead", "tighten_clips", "seen_version",
                            "default_output", "default_length", "default_stills", "default_preset", "default_pace",
                            "default_joins", "default_moments", "default_mode", "output_dir", "output_dir_note", "work_dir",
                            "onboarded", "transcribe", "advanced", "clip_style", "brand_kits", "brand_kit_name",
                            "project_kits", "project_styles"}));
  EXPECT_EQ(v["has_key"], false);
  EXPECT_EQ(v["key_source"], "");
  EXPECT_EQ(v["key_hint"], "");
  EXPECT_EQ(v["has_stock_key"], false);
  EXPECT_EQ(v["stock_key_hint"], "");
  EXPECT_EQ(v["default_joins"], "fade");
  EXPECT_EQ(v["default_stills"], 12);
  EXPECT_EQ(v["work_dir"], (w.dir.path() / "work").string());
  EXPECT_EQ(v["output_dir"], (w.dir.path() / "home" / "Videos" / "Orvy").string());
  EXPECT_EQ(v["output_dir_note"], "");
  EXPECT_EQ(v["advanced"].dump(),
            R"({"format":"source","quality":"high","size":"source","captions":false,"sound":"keep","lead_in":null,)"
            R"("lead_out":null,"fade_length":null,"picky":"balanced","vary":true,"featuring":"only"})");
  EXPECT_EQ(keys_of(v["clip_style"]).size(), 20u);
  EXPECT_FALSE(std::filesystem::exists(w.settings_file()));  // the view writes nothing
}

TEST(SettingsView, ShownValuesAndOrderOfMaps) {
  World w;
  write_file(w.settings_file(), R"({"default_joins": "Fade", "default_mode": "Creator",
    "project_kits": {"bb": "k", "aa": "k"}, "project_styles": {"ff": {}, "0a": {"broll": true, "hook": false}},
    "clip_style": {"format": "source"}})");
  std::string before = w.settings_text();
  ScopedEnv out("ORVY_OUTPUT_DIR", "/srv/videos");
  auto r = w.t.call("settings");
  ASSERT_TRUE(r.ok());
  const Json& v = *r.value;
  EXPECT_EQ(v["default_joins"], "cut");
  EXPECT_EQ(v["default_mode"], "highlights");
  EXPECT_EQ(v["output_dir"], "/srv/videos");
  EXPECT_EQ(v["clip_style"]["format"], "16:9");
  EXPECT_EQ(v["project_kits"].dump(), R"({"aa":"k","bb":"k"})");
  EXPECT_EQ(v["project_styles"].dump(), R"({"0a":{"hook":false,"broll":true},"ff":{}})");
  EXPECT_EQ(w.settings_text(), before);
}

// A home folder written into settings.json by hand is not the folder in
// use: the view shows the default one and says why.
TEST(SettingsView, AStoredFolderTheCheckRefusesIsShownWithWhy) {
  World w;
  write_file(w.settings_file(), Json{{"output_dir", w.home_dir}}.dump());
  auto v = *w.t.call("settings").value;
  const std::string fallback = (w.dir.path() / "home" / "Videos" / "Orvy").string();
  EXPECT_EQ(v["output_dir"], fallback);
  EXPECT_EQ(v["output_dir_note"], "Orvy doesn't put videos in " + w.home_dir + ", so they go to " + fallback +
                                      ". Pick a folder of its own for them, not a whole drive or your home folder.");
}

TEST(SettingsView, KeyHints) {
  EXPECT_EQ(key_hint("sk-ant-abcdef"), "\u00B7\u00B7\u00B7cdef");
  EXPECT_EQ(key_hint("abc"), "\u00B7\u00B7\u00B7abc");
  EXPECT_EQ(key_hint("x\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"), "\u00B7\u00B7\u00B7\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9");

  World w;
  ScopedEnv env("ANTHROPIC_API_KEY", "12345678");
  auto v = *w.t.call("settings").value;
  EXPECT_EQ(v["has_key"], true);
  EXPECT_EQ(v["key_source"], "environment");
  EXPECT_EQ(v["key_hint"], "");  // 8 characters: too short to hint at
  ScopedEnv env9("ANTHROPIC_API_KEY", "123456789");
  v = *w.t.call("settings").value;
  EXPECT_EQ(v["key_hint"], "\u00B7\u00B7\u00B76789");
}

TEST(SettingsView, StockKeyHint) {
  // The keychain is asked once per start: each stored form in an app of its own.
  struct Case {
    std::string stored;
    bool has;
    std::string hint;
  } cases[] = {{std::string(16, 'a') + "WXYZ", true, "\u00B7\u00B7\u00B7WXYZ"}, {"short", false, ""}};
  for (const auto& c : cases) {
    World w;
    ASSERT_TRUE(w.memory->write("pexels-api-key", c.stored));
    auto v = *w.t.call("settings").value;
    EXPECT_EQ(v["has_stock_key"], c.has) << c.stored;
    EXPECT_EQ(v["stock_key_hint"], c.hint) << c.stored;
  }
}

// A memory keychain that counts the reads made of it.
class CountingKeychain : public host::MemoryKeychain {
 public:
  std::optional<std::string> read(const std::string& account) override {
    ++reads;
    return MemoryKeychain::read(account);
  }
  std::atomic<int> reads{0};
};

TEST(SettingsView, KeychainAnswersAreKeptAndFollowOrvysOwnChanges) {
  World w;
  auto keychain = std::make_shared<CountingKeychain>();
  w.app().set_service<host::Keychain>(keychain);
  EXPECT_FALSE(keys_are_kept(w.app()));  // the first view must ask: it waits where waiting is allowed
  auto v = *w.t.call("settings").value;
  EXPECT_EQ(v["has_key"], false);
  const int asked = keychain->reads;
  EXPECT_GT(asked, 0);
  EXPECT_TRUE(keys_are_kept(w.app()));

  const std::string pexels(24, 'P');
  v = *w.t.call("set_api_key", {{"key", "sk-ant-kept-key-WXYZ"}}).value;
  EXPECT_EQ(v["key_hint"], "\u00B7\u00B7\u00B7WXYZ");
  v = *w.t.call("set_stock_key", {{"key", pexels}}).value;
  EXPECT_EQ(v["has_stock_key"], true);
  v = *w.t.call("settings").value;
  EXPECT_EQ(v["has_key"], true);
  EXPECT_EQ(v["stock_key_hint"], "\u00B7\u00B7\u00B7PPPP");
  v = *w.t.call("set_api_key", {{"key", ""}}).value;
  EXPECT_EQ(v["has_key"], false);
  v = *w.t.call("set_stock_key", {{"key", ""}}).value;
  EXPECT_EQ(v["has_stock_key"], false);
  EXPECT_EQ(keychain->reads, asked);  // every answer since came from what Orvy stored

  // A change the keychain refused: what it holds is asked again.
  keychain->set_refuse_writes(true);
  EXPECT_FALSE(w.t.call("set_api_key", {{"key", "sk-ant-refused"}}).ok());
  EXPECT_FALSE(keys_are_kept(w.app()));
  v = *w.t.call("settings").value;
  EXPECT_EQ(v["has_key"], false);
  EXPECT_GT(keychain->reads, asked);
}

TEST(SettingsView, OldKeyFoundWithKeptAnswersMovesAtTheNextView) {
  World w;
  ASSERT_TRUE(w.t.call("settings").ok());
  ASSERT_TRUE(keys_are_kept(w.app()));
  write_file(w.settings_file(), R"({"anthropic_api_key": "sk-ant-old-file-key"})");
  // The quick view shows the key where it is, and leaves moving it to a view that may wait.
  auto v = *w.t.call("settings").value;
  EXPECT_EQ(v["key_source"], "settings");
  EXPECT_EQ(v["has_key"], true);
  EXPECT_FALSE(keys_are_kept(w.app()));
  v = *w.t.call("settings").value;
  EXPECT_EQ(v["key_source"], "settings");
  EXPECT_EQ(w.memory->items().at("anthropic-api-key"), "sk-ant-old-file-key");
  EXPECT_EQ(load_settings().anthropic_api_key, "");
  EXPECT_TRUE(keys_are_kept(w.app()));
}

TEST(SettingsView, RepeatedViewsFollowEveryChange) {
  World w;
  EXPECT_EQ(*w.t.call("settings").value, build_settings_view(w.app()));
  for (const char* version : {"1.0.0", "1.0.1", "1.0.2"}) {
    ASSERT_TRUE(w.t.call("set_preferences", {{"seenVersion", version}}).ok());
    EXPECT_EQ((*w.t.call("settings").value)["seen_version"], version);
  }
  // The output folder is worked out afresh at every view.
  write_file(w.dir.path() / "home" / "Videos" / "Orvy", "a file in the way");
  EXPECT_EQ((*w.t.call("settings").value)["output_dir"], (w.dir.path() / "work" / "out").string());
  ScopedEnv out("ORVY_OUTPUT_DIR", "/srv/videos");
  EXPECT_EQ((*w.t.call("settings").value)["output_dir"], "/srv/videos");
  EXPECT_EQ(*w.t.call("settings").value, build_settings_view(w.app()));
}

// Rewrites `file` in place with `text` (the same length as before) and puts
// its modification time back, as a careless tool might.
void rewrite_in_place(const std::filesystem::path& file, const std::string& text) {
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  ASSERT_EQ(static_cast<size_t>(before.st_size), text.size());
  FILE* f = std::fopen(file.c_str(), "r+");
  ASSERT_NE(f, nullptr);
  std::fputs(text.c_str(), f);
  std::fclose(f);
  struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

// Runs a shell command line as another program would make its change.
void in_another_process(const std::string& script) {
  auto r = run_captured({.argv = {"sh", "-c", script}});
  ASSERT_TRUE(r && r->status.success()) << script;
}

std::string quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

// Views until one is kept and answered on arrival: a view that had to start
// watching a file is not kept (a change before the watch could be missed),
// nor one made from a file changed a moment before (a change within the
// same tick of the file system's clock would keep its stamp); a later one is.
void make_view_kept(World& w) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!settings_view_text_now(w.app())) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the view is not kept";
    ASSERT_TRUE(w.t.call("settings").ok());
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// A view answered from memory, on arrival, stays true to what it shows: each
// kind of change made behind the view's back is seen by the very next view,
// with nothing waited for in between.
TEST(SettingsView, KeptViewSeesEveryChangeAtTheNextView) {
  World w;
  const auto home = w.dir.path() / "home";
  const auto pointer = home / ".orvy" / "work-dir";
  const auto work_a = w.dir.path() / "work-a", work_b = w.dir.path() / "work-b";
  const auto desktop = home / ".config" / "user-dirs.dirs";
  write_file(pointer, work_a.string());
  ScopedEnv unset("ORVY_WORK_DIR", std::nullopt);
  write_file(work_a / "settings.json", R"({"seen_version": "1.0.1"})");
  write_file(w.dir.path() / "elsewhere" / "linked.json", R"({"seen_version": "3.0.0"})");
  std::filesystem::create_directories(work_b);
  std::filesystem::create_directory_symlink(w.dir.path() / "elsewhere", w.dir.path() / "via-link");

  struct Step {
    const char* what;
    std::function<void()> change;
    const char* member;
    std::string shows;
  };
  const Step steps[] = {
      {"the settings file rewritten in place, its time put back",
       [&] { rewrite_in_place(work_a / "settings.json", R"({"seen_version": "1.0.2"})"); }, "seen_version", "1.0.2"},
      {"the settings file replaced by another program",
       [&] {
         in_another_process("printf '%s' '{\"seen_version\": \"1.1.0\"}' > " + quoted(work_a / "s.tmp") + " && mv " +
                            quoted(work_a / "s.tmp") + " " + quoted(work_a / "settings.json"));
       },
       "seen_version", "1.1.0"},
      {"the pointer file naming another work folder",
       [&] { in_another_process("printf '%s' " + quoted(work_b) + " > " + quoted(pointer)); }, "work_dir",
       work_b.string()},
      {"a settings file appearing in the new work folder, as a link through a linked folder",
       [&] { std::filesystem::create_symlink(w.dir.path() / "via-link" / "linked.json", work_b / "settings.json"); },
       "seen_version", "3.0.0"},
      {"the file the link leads to written by another program",
       [&] {
         in_another_process("printf '%s' '{\"seen_version\": \"3.0.1\"}' > " +
                            quoted(w.dir.path() / "elsewhere" / "linked.json"));
       },
       "seen_version", "3.0.1"},
      {"the linked folder leading elsewhere",
       [&] {
         write_file(w.dir.path() / "other" / "linked.json", R"({"seen_version": "4.0.0"})");
         std::filesystem::remove(w.dir.path() / "via-link");
         std::filesystem::create_directory_symlink(w.dir.path() / "other", w.dir.path() / "via-link");
       },
       "seen_version", "4.0.0"},
      {"the desktop naming a videos folder", [&] { write_file(desktop, "XDG_VIDEOS_DIR=\"$HOME/Films\"\n"); },
       "output_dir", (home / "Films" / "Orvy").string()},
      {"the desktop's file rewritten in place",
       [&] { rewrite_in_place(desktop, "XDG_VIDEOS_DIR=\"$HOME/Clips\"\n"); }, "output_dir",
       (home / "Clips" / "Orvy").string()},
      {"a file standing where the output folder would be",
       [&] { write_file(home / "Clips" / "Orvy", "in the way"); }, "output_dir", (work_b / "out").string()},
      {"the folder holding it moved away",
       [&] { std::filesystem::rename(home / "Clips", home / "Clips-old"); }, "output_dir",
       (home / "Clips" / "Orvy").string()},
      {"the videos folder appearing", [&] { std::filesystem::create_directories(home / "Videos" / "Orvy"); },
       "output_dir", (home / "Videos" / "Orvy").string()},
      {"the videos folder going", [&] { std::filesystem::remove(home / "Videos" / "Orvy"); }, "output_dir",
       (home / "Clips" / "Orvy").string()},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    make_view_kept(w);
    ASSERT_NE(Json::parse(settings_view_text_now(w.app())->text)[step.member], step.shows);
    step.change();
    EXPECT_FALSE(settings_view_text_now(w.app()));
    EXPECT_EQ((*w.t.call("settings").value)[step.member], step.shows);
    EXPECT_EQ(*w.t.call("settings").value, build_settings_view(w.app()));
  }

  // Orvy's own change of a key, and a change of the environment.
  make_view_kept(w);
  ASSERT_TRUE(w.t.call("set_api_key", {{"key", "sk-ant-kept-key-WXYZ"}}).ok());
  EXPECT_EQ((*w.t.call("settings").value)["key_hint"], "\u00B7\u00B7\u00B7WXYZ");
  make_view_kept(w);
  ScopedEnv out("ORVY_OUTPUT_DIR", "/srv/videos");
  EXPECT_EQ((*w.t.call("settings").value)["output_dir"], "/srv/videos");
}

// A settings file with a second name elsewhere (a hard link) is written
// through that name: no folder on the way to the settings file sees it, the
// file's own stamp does.
TEST(SettingsView, KeptViewSeesTheSettingsFileWrittenThroughAnotherName) {
  World w;
  const auto shared = w.dir.path() / "elsewhere" / "shared.json";
  write_file(shared, R"({"seen_version": "1.0.0"})");
  std::filesystem::create_directories(w.settings_file().parent_path());
  std::filesystem::create_hard_link(shared, w.settings_file());
  make_view_kept(w);
  ASSERT_EQ(Json::parse(settings_view_text_now(w.app())->text)["seen_version"], "1.0.0");
  for (const char* version : {"2.0.0", "2.0.10"}) {  // the same length, then another
    in_another_process(fmt::format("printf '%s' '{{\"seen_version\": \"{}\"}}' > {}", version, quoted(shared)));
    EXPECT_FALSE(settings_view_text_now(w.app())) << version;
    EXPECT_EQ((*w.t.call("settings").value)["seen_version"], version);
    make_view_kept(w);
  }
}

// --- keys ------------------------------------------------------------------------

// has_key is what the worker would be given now: the view and the worker's
// credential read one answer, whichever asks first, and a .env file that
// appears, changes (through its own name or a second one) or goes renews it
// for both.
TEST(KeyCommands, HasKeyIsTheWorkersCredential) {
  World w;
  const auto dot_env = w.dir.path() / "cwd" / ".env";
  const auto other_name = w.dir.path() / "elsewhere" / "env-file";
  auto agree = [&](bool expected, const char* what) {
    SCOPED_TRACE(what);
    // The view first, then the worker's credential, then the view again.
    EXPECT_EQ((*w.t.call("settings").value)["has_key"], expected);
    EXPECT_EQ(worker_ai_credential(w.app()).has_value(), expected);
    EXPECT_EQ((*w.t.call("settings").value)["has_key"], expected);
  };
  agree(false, "no key anywhere");
  write_file(dot_env, "ANTHROPIC_API_KEY=sk-ant-dotenv-1\n");
  agree(true, "a .env appearing");
  EXPECT_EQ(worker_ai_credential(w.app()), "sk-ant-dotenv-1");
  write_file(dot_env, "OTHER=1\n");
  agree(false, "the key taken out of it");
  std::filesystem::remove(dot_env);
  write_file(other_name, "ANTHROPIC_API_KEY=sk-ant-dotenv-2\n");
  std::filesystem::create_hard_link(other_name, dot_env);
  agree(true, "a .env that is a second name of another file");
  in_another_process("printf 'OTHER=22222222222222222222\\n' > " + quoted(other_name));
  agree(false, "that file written through its other name");
  // A key written into the keychain behind Orvy's back: both still agree.
  ASSERT_TRUE(w.memory->write("anthropic-api-key", "sk-ant-behind-the-back"));
  EXPECT_EQ(worker_ai_credential(w.app()).has_value(), (*w.t.call("settings").value)["has_key"].get<bool>());
  EXPECT_EQ((*w.t.call("settings").value)["has_key"].get<bool>(), worker_ai_credential(w.app()).has_value());
}

TEST(KeyCommands, AnthropicKeyRefusals) {
  World w;
  for (const char* bad : {"sk-live-0123456789abcdef", "sk-an", "hello world key"}) {
    auto r = w.t.call("set_api_key", {{"key", bad}});
    EXPECT_EQ(r.error_text(), "That doesn't look like a key. Check it and try again.") << bad;
  }
  EXPECT_TRUE(w.memory->items().empty());
  EXPECT_FALSE(std::filesystem::exists(w.settings_file()));
  EXPECT_EQ(w.t.call("set_api_key", Json::object()).error_text(),
            "invalid args `key` for command `set_api_key`: command set_api_key missing required key key");
  EXPECT_EQ(w.t.call("set_api_key", {{"key", 5}}).error_text(),
            "invalid args `key` for command `set_api_key`: invalid type: integer `5`, expected a string");
}

TEST(KeyCommands, AnthropicKeyGoesOnlyToTheKeychain) {
  World w;
  auto r = w.t.call("set_api_key", {{"key", "sk-ant-"}});  // exactly the prefix
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ(w.memory->items().at("anthropic-api-key"), "sk-ant-");

  w.memory->set_refuse_writes(true);
  r = w.t.call("set_api_key", {{"key", "sk-ant-0123456789"}});
  EXPECT_EQ(r.error_text(), "This computer's secure storage wouldn't take the key.");
  w.memory->set_available(false);
  r = w.t.call("set_api_key", {{"key", "sk-ant-0123456789"}});
  EXPECT_EQ(r.error_text(), "This computer's secure storage isn't available.");
  EXPECT_EQ(w.settings_text().find("0123456789"), std::string::npos);

  // Removing needs no keychain: an old copy in the file still goes.
  write_file(w.settings_file(), R"({"anthropic_api_key": "sk-ant-old"})");
  r = w.t.call("set_api_key", {{"key", "  "}});
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ(load_settings().anthropic_api_key, "");
  EXPECT_EQ((*r.value)["has_key"], false);
}

TEST(KeyCommands, RemovedKeyLeavesEnvironmentAndDotEnv) {
  World w;
  ASSERT_TRUE(w.t.call("set_api_key", {{"key", "sk-ant-keychain-key"}}).ok());
  write_file(w.dir.path() / "cwd" / ".env", "ANTHROPIC_API_KEY=sk-ant-dotenv\n");
  auto v = *w.t.call("set_api_key", {{"key", ""}}).value;
  EXPECT_TRUE(w.memory->items().empty());
  EXPECT_EQ(v["has_key"], true);
  EXPECT_EQ(v["key_source"], ".env");
  ScopedEnv env("ANTHROPIC_API_KEY", "sk-ant-environment");
  v = *w.t.call("set_api_key", {{"key", ""}}).value;  // nothing to delete: still the view
  EXPECT_EQ(v["key_source"], "environment");
}

TEST(KeyCommands, StockKey) {
  World w;
  std::string pixabay = "12-" + std::string(32, 'c');
  auto r = w.t.call("set_stock_key", {{"key", " " + pixabay + "\n"}});
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ(w.memory->items().at("pexels-api-key"), pixabay);
  EXPECT_EQ((*r.value)["has_stock_key"], true);

  EXPECT_EQ(w.t.call("set_stock_key", {{"key", std::string(20, 'a') + "_x"}}).error_text(),
            "That doesn't look like a Pixabay or Pexels key. Check it and try again.");
  w.memory->set_refuse_writes(true);
  EXPECT_EQ(w.t.call("set_stock_key", {{"key", std::string(30, 'B')}}).error_text(),
            "This computer's secure storage wouldn't take the key.");
  EXPECT_EQ(w.memory->items().at("pexels-api-key"), pixabay);  // as before the call
  w.memory->set_refuse_writes(false);

  r = w.t.call("set_stock_key", {{"key", ""}});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ((*r.value)["has_stock_key"], false);
  r = w.t.call("set_stock_key", {{"key", ""}});  // never stored: still the view
  ASSERT_TRUE(r.ok());

  w.memory->set_available(false);
  for (const std::string& key : {std::string(), std::string(30, 'B')})
    EXPECT_EQ(w.t.call("set_stock_key", {{"key", key}}).error_text(), "This computer's secure storage isn't available.");
  EXPECT_FALSE(std::filesystem::exists(w.settings_file()));  // never touches settings.json
}

TEST(KeyCommands, RealSecretService) {
  ASSERT_TRUE(test::private_secret_service());
  World w(World::Keys::kSecretService);
  ASSERT_TRUE(w.t.call("set_api_key", {{"key", ""}}).ok());
  ASSERT_TRUE(w.t.call("set_stock_key", {{"key", ""}}).ok());

  std::string key = "sk-ant-api03-test-9f8e7d6c5b4a-WXYZ";
  auto r = w.t.call("set_api_key", {{"key", "\n  " + key + " \n"}});
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ(test::secret_tool_lookup("anthropic-api-key"), key);
  EXPECT_EQ((*r.value)["has_key"], true);
  EXPECT_EQ((*r.value)["key_source"], "settings");
  EXPECT_EQ((*r.value)["key_hint"], "\u00B7\u00B7\u00B7WXYZ");
  EXPECT_TRUE(std::filesystem::exists(w.settings_file()));
  EXPECT_EQ(w.settings_text().find("sk-ant"), std::string::npos);
  EXPECT_EQ(r.value->dump().find("sk-ant"), std::string::npos);  // the view never carries the key

  // The key is written even when settings.json turns out broken; the file is left alone.
  std::string broken = "{\"use_api\": tru";
  write_file(w.settings_file(), broken);
  std::string second = "sk-ant-second-key-0000";
  r = w.t.call("set_api_key", {{"key", second}});
  EXPECT_NE(r.error_text().find(kLeftAlone), std::string::npos) << r.error_text();
  EXPECT_EQ(test::secret_tool_lookup("anthropic-api-key"), second);
  EXPECT_EQ(w.settings_text(), broken);
  EXPECT_EQ((*w.t.call("settings").value)["has_key"], true);
  std::filesystem::remove(w.settings_file());

  std::string pexels(32, 'Q');
  r = w.t.call("set_stock_key", {{"key", pexels}});
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ(test::secret_tool_lookup("pexels-api-key"), pexels);
  EXPECT_EQ((*r.value)["stock_key_hint"], "\u00B7\u00B7\u00B7QQQQ");

  ASSERT_TRUE(w.t.call("set_api_key", {{"key", ""}}).ok());
  ASSERT_TRUE(w.t.call("set_stock_key", {{"key", ""}}).ok());
  EXPECT_FALSE(test::secret_tool_lookup("anthropic-api-key"));
  EXPECT_FALSE(test::secret_tool_lookup("pexels-api-key"));
  auto v = *w.t.call("settings").value;
  EXPECT_EQ(v["has_key"], false);
  EXPECT_EQ(v["has_stock_key"], false);
}

// --- a broken settings.json --------------------------------------------------------

TEST(BrokenSettingsFile, EveryChangingCommandRefusesAndLeavesIt) {
  World w;
  std::string broken = "{\n  \"use_api\": true,\n  \"use_api\": false\n}";
  write_file(w.settings_file(), broken);
  const std::string message =
      "Your settings file could not be read (duplicate field `use_api` at line 3 column 11), so it was left alone.";
  std::pair<const char*, Json> calls[] = {
      {"set_api_key", {{"key", "sk-ant-0123456789"}}},
      {"set_preferences", {{"showRecents", false}}},
      {"set_clip_style", {{"style", Json::object()}}},
      {"set_advanced", {{"advanced", Json::object()}}},
      {"set_brand_kits", {{"kits", Json::array()}, {"mainName", "Main"}}},
      {"set_project_kit", {{"fileHash", "abababababababababababababababab"}, {"kit", ""}}},
      {"set_project_style", {{"fileHash", "abababababababababababababababab"}, {"style", Json::object()}}},
  };
  for (auto& [name, args] : calls) {
    EXPECT_EQ(w.t.call(name, args).error_text(), message) << name;
    EXPECT_EQ(w.settings_text(), broken) << name;
  }
  auto v = w.t.call("settings");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ((*v.value)["use_api"], true);
  EXPECT_EQ((*v.value)["default_joins"], "fade");  // the defaults of a new installation
}

// --- preferences ----------------------------------------------------------------

TEST(Preferences, NoArgumentsPersistsTheMigrations) {
  World w;
  write_file(w.settings_file(), R"({"default_pace": "standard", "clip_style": {"length": "short"}})");
  auto r = w.t.call("set_preferences");
  ASSERT_TRUE(r.ok()) << r.error_text();
  std::string text = w.settings_text();
  EXPECT_NE(text.find("\"default_pace\": \"auto\""), std::string::npos);
  EXPECT_NE(text.find("\"pace_auto_offered\": true"), std::string::npos);
  EXPECT_NE(text.find("\"length\": \"60s\""), std::string::npos);
}

TEST(Preferences, ValuesAreStoredByTheirRules) {
  World w;
  auto r = w.t.call("set_preferences", {{"useApi", false}, {"claudeRank", true}, {"showRecents", false},
                                        {"hwaccel", false}, {"makeAhead", false}, {"tightenClips", true},
                                        {"seenVersion", " 0.3.8\n"}, {"defaultOutput", "video"},
                                        {"defaultLength", " 90s "}, {"defaultStills", 4294967295u},
                                        {"defaultPreset", " sport "}, {"defaultPace", "slow"},
                                        {"defaultJoins", "cut"}, {"defaultMoments", "many"},
                                        {"defaultMode", "creator"}, {"onboarded", true}, {"transcribe", true},
                                        {"unknownKey", 1}});
  ASSERT_TRUE(r.ok()) << r.error_text();
  Settings s = load_settings();
  EXPECT_FALSE(s.use_api);
  EXPECT_TRUE(s.claude_rank);
  EXPECT_FALSE(s.show_recents);
  EXPECT_FALSE(s.hwaccel);
  EXPECT_FALSE(s.make_ahead);
  EXPECT_TRUE(s.tighten_clips);
  EXPECT_EQ(s.seen_version, "0.3.8");
  EXPECT_EQ(s.default_output, "video");
  EXPECT_EQ(s.default_length, " 90s ");
  EXPECT_EQ(s.default_stills, 4294967295u);
  EXPECT_EQ(s.default_preset, " sport ");
  EXPECT_EQ(s.default_pace, "slow");
  EXPECT_EQ(s.default_joins, "cut");
  EXPECT_EQ(s.default_moments, "many");
  EXPECT_EQ(s.default_mode, "creator");
  EXPECT_TRUE(s.onboarded);
  EXPECT_TRUE(s.transcribe);
  EXPECT_EQ((*r.value)["default_mode"], "creator");

  // Values outside their sets are dropped without a word; null leaves a field alone.
  r = w.t.call("set_preferences", {{"defaultJoins", "Fade"}, {"defaultMode", "HIGHLIGHTS"}, {"useApi", nullptr}});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ((*r.value)["default_joins"], "cut");
  EXPECT_EQ((*r.value)["default_mode"], "creator");
  EXPECT_EQ((*r.value)["use_api"], false);
}

TEST(Preferences, ArgumentErrorsChangeNothing) {
  World w;
  struct Case {
    Json args;
    std::string error;
  } cases[] = {
      {{{"defaultStills", 12.0}},
       "invalid args `defaultStills` for command `set_preferences`: invalid type: floating point `12.0`, expected u32"},
      {{{"defaultStills", -1}},
       "invalid args `defaultStills` for command `set_preferences`: invalid value: integer `-1`, expected u32"},
      {{{"defaultStills", 4294967296}},
       "invalid args `defaultStills` for command `set_preferences`: invalid value: integer `4294967296`, expected u32"},
      {{{"useApi", "yes"}},
       "invalid args `useApi` for command `set_preferences`: invalid type: string \"yes\", expected a boolean"},
      {{{"showRecents", true}, {"outputDir", 7}},
       "invalid args `outputDir` for command `set_preferences`: invalid type: integer `7`, expected a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(w.t.call("set_preferences", c.args).error_text(), c.error) << c.args.dump();
  EXPECT_FALSE(std::filesystem::exists(w.settings_file()));
}

TEST(Preferences, OutputFolder) {
  World w;
  std::filesystem::path chosen = w.dir.path() / "home" / "Clips" / "Orvy";
  auto r = w.t.call("set_preferences", {{"outputDir", "  " + chosen.string() + " "}, {"showRecents", false}});
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ(load_settings().output_dir, chosen.string());
  EXPECT_EQ((*r.value)["output_dir"], chosen.string());
  write_file(chosen / "cut.mp4", "x");  // the scope allows only what is there
  EXPECT_TRUE(w.app().asset_scope().is_allowed(chosen / "cut.mp4"));

  // Refused: nothing of the call is stored.
  for (std::string bad : {std::string("/"), std::string("/srv"), std::string("/srv/"), std::string("relative/folder"),
                          w.home_dir, w.home_dir + "/", (w.dir.path()).string(), (w.dir.path() / "work").string()}) {
    r = w.t.call("set_preferences", {{"outputDir", bad}, {"showRecents", true}});
    EXPECT_EQ(r.error_text(), "Pick a folder of its own for Orvy's videos, not a whole drive or your home folder.")
        << bad;
  }
  EXPECT_EQ(load_settings().output_dir, chosen.string());
  EXPECT_FALSE(load_settings().show_recents);

  // Blank clears it; the fallback folder is granted.
  r = w.t.call("set_preferences", {{"outputDir", " \t"}});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(load_settings().output_dir, "");
  write_file(w.dir.path() / "home" / "Videos" / "Orvy" / "x.mp4", "x");
  EXPECT_TRUE(w.app().asset_scope().is_allowed(w.dir.path() / "home" / "Videos" / "Orvy" / "x.mp4"));

  // The environment's folder is the one granted; the given one is stored.
  std::filesystem::path env_folder = w.dir.path() / "elsewhere" / "out";
  ScopedEnv env("ORVY_OUTPUT_DIR", env_folder.string());
  std::filesystem::path other = w.dir.path() / "home" / "Other";
  r = w.t.call("set_preferences", {{"outputDir", other.string()}});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(load_settings().output_dir, other.string());
  write_file(env_folder / "a.mp4", "x");
  write_file(other / "a.mp4", "x");
  EXPECT_TRUE(w.app().asset_scope().is_allowed(env_folder / "a.mp4"));
  EXPECT_FALSE(w.app().asset_scope().is_allowed(other / "a.mp4"));
}

TEST(SafeOutputFolder, Rules) {
  World w;
  std::filesystem::create_symlink(w.home_dir, w.dir.path() / "link-to-home");
  std::filesystem::create_directories(std::filesystem::path(w.home_dir) / "sub");
  std::filesystem::create_directories(w.dir.path() / "elsewhere");
  std::filesystem::create_symlink(std::filesystem::path(w.home_dir) / "sub", w.dir.path() / "elsewhere" / "to-home-sub");
  std::filesystem::create_directories(std::filesystem::path(w.home_dir) / ".ssh");
  std::filesystem::create_symlink(std::filesystem::path(w.home_dir) / ".ssh", w.dir.path() / "elsewhere" / "to-home-ssh");
  std::filesystem::create_symlink("/etc", std::filesystem::path(w.home_dir) / "to-etc");
  struct Case {
    std::string path;
    bool safe;
  } cases[] = {
      {"", false},
      {"/", false},
      {"/Users", false},
      {"/Users/", false},
      {"//Users/./", false},
      {"/Users/me", true},
      {"/Users/Shared", true},
      {"Users/me", false},
      {w.home_dir, false},
      {w.home_dir + "//", false},
      {(w.dir.path() / "link-to-home").string(), false},
      {w.home_dir + "/new/folder", true},
      {w.dir.path().string(), false},                   // holds the home folder
      {(w.dir.path() / "work").string(), false},        // the work folder itself
      {(w.dir.path() / "work" / "out").string(), true}, // inside the work folder
      // ".." is settled first, in the text and through links.
      {w.home_dir + "/not-yet/..", false},
      {w.home_dir + "/not-yet/../", false},
      {w.home_dir + "/sub/..", false},
      {w.home_dir + "/a/b/../../..", false},
      {w.home_dir + "/not-yet/../videos", true},
      {(w.dir.path() / "elsewhere" / "to-home-sub" / "..").string(), false},
      {(w.dir.path() / "elsewhere" / "to-home-sub" / "clips").string(), true},
      {"/Users/me/../..", false},
      // The home's hidden folders hold keys and settings.
      {w.home_dir + "/.ssh", false},
      {w.home_dir + "/.local/share/keyrings", false},
      {w.home_dir + "/Videos/.cache/Orvy", false},
      {w.home_dir + "/Videos/../.config", false},
      {(w.dir.path() / "elsewhere" / "to-home-ssh").string(), false},
      {(w.dir.path() / "elsewhere" / "to-home-ssh" / "out").string(), false},
      {w.home_dir + "/Videos/Orvy", true},
      {w.home_dir + "/Videos/Orvy.new", true},
      {(w.dir.path() / "elsewhere" / ".hidden").string(), true},  // hidden, but not the home's
      // The system's folders, named or reached through a link.
      {"/etc/ssl", false},
      {"/etc/ssl/private", false},
      {"/usr/share/videos", false},
      {"/var/lib/orvy", false},
      {"/proc/self", false},
      {"/sys/kernel", false},
      {"/dev/shm/orvy", false},
      {"/boot/efi", false},
      {"/run/user/1000", false},
      {"/root/Videos", false},
      {"/bin/x", false},
      {"/sbin/x", false},
      {"/lib/x", false},
      {"/lib64/x", false},
      {"//usr/./local/videos", false},
      {"/srv/../etc/ssl", false},
      {w.home_dir + "/to-etc/ssl", false},
      {w.home_dir + "/to-etc", false},
      {"/run/media/me/Drive/Orvy", true},  // a removable drive
      {"/media/me/Drive/Orvy", true},
      {"/mnt/videos", true},
      {"/srv/videos", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_safe_output_folder(c.path), c.safe) << c.path;

  ScopedEnv no_home("HOME", std::nullopt);
  EXPECT_TRUE(is_safe_output_folder("/a/b"));
  EXPECT_FALSE(is_safe_output_folder("/a"));
  EXPECT_FALSE(is_safe_output_folder("/etc/ssl"));
}

// A home that lies in a system folder (as /var/home does on some systems):
// its own folders are the user's, its hidden ones are not.
TEST(SafeOutputFolder, AHomeInsideASystemFolder) {
  std::string made = "/var/tmp/orvy-home-XXXXXX";
  ASSERT_TRUE(::mkdtemp(made.data())) << "/var/tmp is not writable here";
  struct Remove {
    std::string path;
    ~Remove() { std::filesystem::remove_all(path); }
  } remove{made};
  World w;
  ScopedEnv home("HOME", made);
  struct Case {
    std::string path;
    bool safe;
  } cases[] = {
      {made + "/Videos/Orvy", true},
      {made + "/.ssh", false},
      {made + "/Videos/.hidden", false},
      {made, false},
      {"/var/tmp/elsewhere", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_safe_output_folder(c.path), c.safe) << c.path;
}

// The guard holds for the command too: nothing is stored and nothing granted.
TEST(Preferences, RefusesHiddenAndSystemFoldersAsOutput) {
  World w;
  const std::filesystem::path home = w.home_dir;
  testing::write_file(home / ".ssh" / "id_ed25519", "key");
  testing::write_file(home / ".local" / "share" / "keyrings" / "login.keyring", "keys");
  for (std::string bad : {(home / ".ssh").string(), (home / ".local" / "share" / "keyrings").string(),
                          (home / ".local").string() + "/", std::string("/etc/ssl"), std::string("/usr/share")}) {
    auto r = w.t.call("set_preferences", {{"outputDir", bad}, {"showRecents", false}});
    EXPECT_EQ(r.error_text(), "Pick a folder of its own for Orvy's videos, not a whole drive or your home folder.")
        << bad;
  }
  EXPECT_FALSE(std::filesystem::exists(w.settings_file()));
  EXPECT_FALSE(w.app().asset_scope().is_allowed(home / ".ssh" / "id_ed25519"));
  EXPECT_FALSE(w.app().asset_scope().is_allowed(home / ".local" / "share" / "keyrings" / "login.keyring"));
  EXPECT_FALSE(w.app().asset_scope().is_allowed("/etc/hostname"));
}

// --- clip style and advanced options -------------------------------------------------

TEST(ClipStyleCommand, StoresTheWholeRecordAsSent) {
  World w;
  std::filesystem::path logo = w.dir.path() / "home" / "Brand" / "Logo.PNG";
  write_file(logo, "png");
  std::string logo_text = " " + logo.string() + " ";
  ASSERT_TRUE(w.t.call("set_clip_style", {{"style", {{"hook", false}, {"length", "90s"}}}}).ok());
  Json style = Json::object();
  style["format"] = "source";
  style["logo"] = logo_text;
  style["extra"] = Json::array({1, 2});
  auto r = w.t.call("set_clip_style", {{"style", style}});
  ASSERT_TRUE(r.ok()) << r.error_text();
  Json stored = Json::parse(w.settings_text())["clip_style"];
  EXPECT_EQ(stored["format"], "source");        // stored as sent
  EXPECT_EQ(stored["hook"], true);              // the whole record replaced: defaults, not the old value
  EXPECT_EQ(stored["length"], "auto");
  EXPECT_EQ(stored["logo"], logo_text);
  EXPECT_EQ((*r.value)["clip_style"]["format"], "16:9");  // the view shows it migrated
  EXPECT_TRUE(w.app().asset_scope().is_allowed(logo));

  // Not an image: stored, not granted.
  for (std::string name : {"missing.png", "anim.gif"}) {
    std::filesystem::path p = w.dir.path() / "home" / name;
    if (name == "anim.gif") write_file(p, "gif");
    ASSERT_TRUE(w.t.call("set_clip_style", {{"style", {{"logo", p.string()}}}}).ok());
    EXPECT_FALSE(w.app().asset_scope().is_allowed(p)) << name;
    EXPECT_EQ(load_settings().clip_style.logo, p.string());
  }
}

// Texts are bounded as a kit's are: the end text keeps its first 80
// characters (line breaks and blanks kept), each word its first 32, and a
// logo path too long for any file is dropped.
TEST(ClipStyleCommand, BoundsItsTexts) {
  const std::string long_word(100000, 'w');
  struct Case {
    const char* member;
    std::string sent, stored;
  } cases[] = {
      {"end_text", " Follow\n  us " + std::string(100, 'x'), " Follow\n  us " + std::string(80 - 13, 'x')},
      {"end_text", std::string(80, 'e'), std::string(80, 'e')},
      {"end_text", "\u00e9" + std::string(100, 'e'), "\u00e9" + std::string(79, 'e')},
      {"captions", long_word, std::string(32, 'w')},
      {"language", long_word, std::string(32, 'w')},
      {"logo_corner", "top-left", "top-left"},
      {"logo", "/" + std::string(PATH_MAX, 'l'), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.member) + " " + c.sent.substr(0, 20));
    World w;
    auto r = w.t.call("set_clip_style", {{"style", {{c.member, c.sent}}}});
    ASSERT_TRUE(r.ok()) << r.error_text();
    EXPECT_EQ(Json::parse(w.settings_text())["clip_style"][c.member], c.stored);
  }
}

TEST(ClipStyleCommand, ArgumentErrors) {
  World w;
  std::string before = "{}";
  write_file(w.settings_file(), before);
  EXPECT_EQ(w.t.call("set_clip_style", {{"style", nullptr}}).error_text(),
            "invalid args `style` for command `set_clip_style`: invalid type: null, expected struct ClipStyle");
  EXPECT_EQ(w.t.call("set_clip_style", Json::object()).error_text(),
            "invalid args `style` for command `set_clip_style`: command set_clip_style missing required key style");
  EXPECT_EQ(w.t.call("set_clip_style", {{"style", {{"hook", "yes"}}}}).error_text(),
            "invalid args `style` for command `set_clip_style`: invalid type: string \"yes\", expected a boolean");
  EXPECT_EQ(w.t.call("set_advanced", {{"advanced", {{"lead_in", "2"}}}}).error_text(),
            "invalid args `advanced` for command `set_advanced`: invalid type: string \"2\", expected f64");
  EXPECT_EQ(w.t.call("set_advanced", {{"advanced", {{"vary", nullptr}}}}).error_text(),
            "invalid args `advanced` for command `set_advanced`: invalid type: null, expected a boolean");
  EXPECT_EQ(w.settings_text(), before);
}

// Two windows read the same style; each sends it back with its own change.
TEST(ClipStyleCommand, WithWhatThePageReadOnlyItsChangeIsStored) {
  World w;
  Json read = {{"format", "9:16"}, {"logo", ""}, {"logo_size", "m"}, {"highlight", "yellow"}};
  ASSERT_TRUE(w.t.call("set_clip_style", {{"style", read}}).ok());
  Json logo_set = read;
  logo_set["logo"] = "/home/me/logo.png";
  logo_set["logo_size"] = "l";
  ASSERT_TRUE(w.t.call("set_clip_style", {{"style", logo_set}, {"was", read}}).ok());
  Json reframed = read;
  reframed["format"] = "1:1";
  auto r = w.t.call("set_clip_style", {{"style", reframed}, {"was", read}});
  ASSERT_TRUE(r.ok()) << r.error_text();
  ClipStyle stored = load_settings().clip_style;
  EXPECT_EQ(stored.format, "1:1");
  EXPECT_EQ(stored.logo, "/home/me/logo.png");  // the other window's logo and size stay
  EXPECT_EQ(stored.logo_size, "l");
  EXPECT_EQ(stored.highlight, "yellow");
  EXPECT_EQ((*r.value)["clip_style"]["logo"], "/home/me/logo.png");

  // A member set back to what the page read is a change too; an empty record read is the defaults.
  Json back = reframed;
  back["format"] = "9:16";
  ASSERT_TRUE(w.t.call("set_clip_style", {{"style", back}, {"was", reframed}}).ok());
  EXPECT_EQ(load_settings().clip_style.format, "9:16");
  ASSERT_TRUE(w.t.call("set_clip_style", {{"style", {{"hook", false}}}, {"was", Json::object()}}).ok());
  stored = load_settings().clip_style;
  EXPECT_FALSE(stored.hook);
  EXPECT_EQ(stored.logo, "/home/me/logo.png");

  // Without it (or with null) the record sent is stored whole, as before.
  ASSERT_TRUE(w.t.call("set_clip_style", {{"style", reframed}, {"was", nullptr}}).ok());
  EXPECT_EQ(load_settings().clip_style.logo, "");
  EXPECT_EQ(w.t.call("set_clip_style", {{"style", read}, {"was", {{"hook", "no"}}}}).error_text(),
            "invalid args `was` for command `set_clip_style`: invalid type: string \"no\", expected a boolean");
}

TEST(ClipStyleCommand, LogoIsGrantedEvenWhenTheFileIsBroken) {
  World w;
  std::filesystem::path logo = w.dir.path() / "home" / "logo.webp";
  write_file(logo, "webp");
  write_file(w.settings_file(), "{,}");
  auto r = w.t.call("set_clip_style", {{"style", {{"logo", logo.string()}}}});
  EXPECT_NE(r.error_text().find(kLeftAlone), std::string::npos);
  EXPECT_TRUE(w.app().asset_scope().is_allowed(logo));
  EXPECT_EQ(w.settings_text(), "{,}");
}

TEST(AdvancedCommand, LeadInAndTheRest) {
  World w;
  auto r = w.t.call("set_advanced", {{"advanced", {{"lead_in", 1.5}, {"fade_length", 2}, {"quality", "draft"}}}});
  ASSERT_TRUE(r.ok()) << r.error_text();
  Advanced a = load_settings().advanced;
  EXPECT_EQ(a.lead_in, 1.5);
  EXPECT_EQ(a.fade_length, 2.0);
  EXPECT_FALSE(a.lead_out);
  EXPECT_EQ(a.quality, "draft");
  EXPECT_NE(w.settings_text().find("\"fade_length\": 2.0"), std::string::npos);
  EXPECT_EQ((*r.value)["advanced"]["lead_in"], 1.5);

  ASSERT_TRUE(w.t.call("set_advanced", {{"advanced", {{"lead_in", nullptr}}}}).ok());
  EXPECT_EQ(load_settings().advanced, default_advanced());
}

// --- brand kits ---------------------------------------------------------------------

TEST(BrandKits, TidyingAndLimits) {
  World w;
  Json kits = Json::array();
  kits.push_back(kit("first", {{"name", " Summer\t\tlaunch "}, {"end_text", " line one\nline  two "}}));
  kits.push_back(kit(""));
  kits.push_back(kit(std::string(25, 'a')));
  kits.push_back(kit("has-hyphen"));
  kits.push_back(kit("has_underscore"));
  kits.push_back(kit("caf\xC3\xA9"));
  kits.push_back(kit("first", {{"name", "second of that id"}}));
  kits.push_back(kit("First", {{"name", std::string(50, 'n')}, {"end_text", std::string(100, 'e')}}));
  kits.push_back(kit(std::string(24, 'b'), {{"name", std::string(40, 'x') + "\xC3\xA9"}}));
  for (int i = 0; i < 11; ++i) kits.push_back(kit("k" + std::to_string(i)));
  auto r = w.t.call("set_brand_kits", {{"kits", kits}, {"mainName", "  Main \u3000 brand  "}});
  ASSERT_TRUE(r.ok()) << r.error_text();
  Settings s = load_settings();
  ASSERT_EQ(s.brand_kits.size(), 12u);
  EXPECT_EQ(s.brand_kits[0].id, "first");
  EXPECT_EQ(s.brand_kits[0].name, "Summer launch");
  EXPECT_EQ(s.brand_kits[0].end_text, " line one\nline  two ");
  EXPECT_EQ(s.brand_kits[1].id, "First");
  EXPECT_EQ(s.brand_kits[1].name, std::string(40, 'n'));
  EXPECT_EQ(s.brand_kits[1].end_text, std::string(80, 'e'));
  EXPECT_EQ(s.brand_kits[2].name, std::string(40, 'x'));
  EXPECT_EQ(s.brand_kits[11].id, "k8");  // k9 and k10 came after the twelfth
  EXPECT_EQ(s.brand_kit_name, "Main brand");
  EXPECT_EQ((*r.value)["brand_kits"].size(), 12u);

  // Two-byte characters count as one each.
  std::string wide;
  for (int i = 0; i < 40; ++i) wide += "\xC3\xA9";
  ASSERT_TRUE(w.t.call("set_brand_kits", {{"kits", Json::array({kit("w", {{"name", wide}})})}, {"mainName", " "}}).ok());
  s = load_settings();
  EXPECT_EQ(s.brand_kits[0].name, wide);
  EXPECT_EQ(s.brand_kit_name, "");
}

TEST(BrandKits, ProjectAssignmentsFollowTheKits) {
  World w;
  Json kits = Json::array();
  for (int i = 0; i < 13; ++i) kits.push_back(kit("k" + std::to_string(i)));
  ASSERT_TRUE(w.t.call("set_brand_kits", {{"kits", kits}, {"mainName", "Main"}}).ok());
  // k12 was dropped: it cannot be assigned.
  EXPECT_EQ(w.t.call("set_project_kit", {{"fileHash", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"}, {"kit", "k12"}}).error_text(),
            "That brand kit isn't there any more.");
  ASSERT_TRUE(w.t.call("set_project_kit", {{"fileHash", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"}, {"kit", "k1"}}).ok());
  // A twin of a real hash (upper case) is no video Orvy knows: it never becomes a key of its own.
  EXPECT_EQ(w.t.call("set_project_kit", {{"fileHash", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"}, {"kit", "k2"}}).error_text(),
            "That isn't a video Orvy knows.");
  ASSERT_TRUE(w.t.call("set_project_kit", {{"fileHash", "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"}, {"kit", "k3"}}).ok());
  EXPECT_EQ(w.t.call("set_project_kit", {{"fileHash", "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"}, {"kit", "k3 "}}).error_text(),
            "That brand kit isn't there any more.");

  // Written whatever the order of keys.
  EXPECT_EQ(load_settings().project_kits,
            (std::map<std::string, std::string>{{"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "k1"}, {"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb", "k3"}}));

  // Kits that go take their assignments with them.
  ASSERT_TRUE(w.t.call("set_brand_kits", {{"kits", Json::array({kit("k1"), kit("K2")})}, {"mainName", "Main"}}).ok());
  EXPECT_EQ(load_settings().project_kits, (std::map<std::string, std::string>{{"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "k1"}}));
  ASSERT_TRUE(w.t.call("set_brand_kits", {{"kits", Json::array()}, {"mainName", "Main"}}).ok());
  EXPECT_TRUE(load_settings().project_kits.empty());
  EXPECT_TRUE(load_settings().brand_kits.empty());

  // Removing an assignment that is not there still rewrites the file and answers the view.
  std::filesystem::remove(w.settings_file());
  ASSERT_TRUE(w.t.call("set_project_kit", {{"fileHash", "cccccccccccccccccccccccccccccccc"}, {"kit", ""}}).ok());
  EXPECT_TRUE(std::filesystem::exists(w.settings_file()));
}

TEST(BrandKits, LogosOfKeptKitsAreGranted) {
  World w;
  std::filesystem::path kept = w.dir.path() / "home" / "kept.jpg";
  std::filesystem::path dropped = w.dir.path() / "home" / "dropped.jpg";
  write_file(kept, "j");
  write_file(dropped, "j");
  write_file(w.settings_file(), "broken");
  Json kits = Json::array({kit("good", {{"logo", kept.string()}}), kit("bad id", {{"logo", dropped.string()}})});
  auto r = w.t.call("set_brand_kits", {{"kits", kits}, {"mainName", "Main"}});
  EXPECT_NE(r.error_text().find(kLeftAlone), std::string::npos);
  EXPECT_TRUE(w.app().asset_scope().is_allowed(kept));
  EXPECT_FALSE(w.app().asset_scope().is_allowed(dropped));
}

// Two windows read the same kits; each sends them back with its own change.
TEST(BrandKits, WithWhatThePageReadOnlyItsChangesAreStored) {
  World w;
  Json read_kits = Json::array({kit("ka", {{"name", "A"}, {"logo_size", "m"}}), kit("kb", {{"name", "B"}})});
  Json read = {{"kits", read_kits}, {"mainName", "Main"}};
  ASSERT_TRUE(w.t.call("set_brand_kits", {{"kits", read_kits}, {"mainName", "Main"}}).ok());
  ASSERT_TRUE(w.t.call("set_project_kit", {{"fileHash", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"}, {"kit", "kb"}}).ok());

  // One window gives kit A a logo and a size, and adds kit C.
  Json first = read_kits;
  first[0]["logo"] = "/home/me/a.png";
  first[0]["logo_size"] = "l";
  first.push_back(kit("kc", {{"name", "C"}}));
  ASSERT_TRUE(w.t.call("set_brand_kits", {{"kits", first}, {"mainName", "Main"}, {"was", read}}).ok());

  // The other, from what it read, changes kit A's highlight, removes kit B and renames the main kit.
  Json second = Json::array({kit("ka", {{"name", "A"}, {"logo_size", "m"}, {"highlight", "coral"}})});
  auto r = w.t.call("set_brand_kits", {{"kits", second}, {"mainName", "House"}, {"was", read}});
  ASSERT_TRUE(r.ok()) << r.error_text();
  Settings s = load_settings();
  ASSERT_EQ(s.brand_kits.size(), 2u);
  EXPECT_EQ(s.brand_kits[0].id, "ka");
  EXPECT_EQ(s.brand_kits[0].logo, "/home/me/a.png");
  EXPECT_EQ(s.brand_kits[0].logo_size, "l");
  EXPECT_EQ(s.brand_kits[0].highlight, "coral");
  EXPECT_EQ(s.brand_kits[1].id, "kc");
  EXPECT_EQ(s.brand_kit_name, "House");
  EXPECT_TRUE(s.project_kits.empty());  // kit B went, and its assignment with it
  EXPECT_EQ((*r.value)["brand_kits"].size(), 2u);

  // A kit another window removed stays removed when this one changes it; a
  // main name this one left alone keeps what is stored.
  Json stale = {{"kits", Json::array({kit("ka"), kit("kc", {{"name", "C"}})})}, {"mainName", "Main"}};
  ASSERT_TRUE(w.t.call("set_brand_kits", {{"kits", Json::array({kit("ka")})}, {"mainName", "Main"}, {"was", stale}}).ok());
  ASSERT_TRUE(w.t.call("set_brand_kits",
                       {{"kits", Json::array({kit("ka"), kit("kc", {{"name", "Renamed"}})})}, {"mainName", "Main"}, {"was", stale}})
                  .ok());
  s = load_settings();
  ASSERT_EQ(s.brand_kits.size(), 1u);
  EXPECT_EQ(s.brand_kits[0].id, "ka");
  EXPECT_EQ(s.brand_kits[0].logo, "/home/me/a.png");
  EXPECT_EQ(s.brand_kit_name, "House");

  EXPECT_EQ(w.t.call("set_brand_kits", {{"kits", Json::array()}, {"mainName", "x"}, {"was", {{"kits", Json::array()}}}})
                .error_text(),
            "invalid args `was` for command `set_brand_kits`: missing field `mainName`");
}

TEST(BrandKits, ArgumentErrors) {
  World w;
  EXPECT_EQ(w.t.call("set_brand_kits", {{"kits", nullptr}, {"mainName", "x"}}).error_text(),
            "invalid args `kits` for command `set_brand_kits`: invalid type: null, expected a sequence");
  EXPECT_EQ(w.t.call("set_brand_kits", {{"kits", Json::array({{{"progress_bar", 1}}})}, {"mainName", "x"}}).error_text(),
            "invalid args `kits` for command `set_brand_kits`: invalid type: integer `1`, expected a boolean");
  EXPECT_EQ(w.t.call("set_brand_kits", {{"kits", Json::array()}}).error_text(),
            "invalid args `mainName` for command `set_brand_kits`: command set_brand_kits missing required key mainName");
  EXPECT_FALSE(std::filesystem::exists(w.settings_file()));
}

// --- per-project styles ----------------------------------------------------------------

TEST(ProjectStyles, MergeAndClear) {
  World w;
  ASSERT_TRUE(w.t.call("set_project_style", {{"fileHash", "ab12ab12ab12ab12ab12ab12ab12ab12"}, {"style", {{"broll", false}}}}).ok());
  ASSERT_TRUE(w.t.call("set_project_style", {{"fileHash", "ab12ab12ab12ab12ab12ab12ab12ab12"}, {"style", {{"hook", true}, {"hook_place", "x"}}}}).ok());
  auto r = w.t.call("set_project_style", {{"fileHash", "ab12ab12ab12ab12ab12ab12ab12ab12"}, {"style", {{"hook", nullptr}, {"hookPlace", ""}}}});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ((*r.value)["project_styles"]["ab12ab12ab12ab12ab12ab12ab12ab12"].dump(), R"({"hook":true,"hookPlace":"","broll":false})");

  // An empty style for a project with no entry stores nothing (but rewrites the file).
  std::filesystem::remove(w.settings_file());
  ASSERT_TRUE(w.t.call("set_project_style", {{"fileHash", "cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd"}, {"style", Json::object()}}).ok());
  EXPECT_TRUE(std::filesystem::exists(w.settings_file()));
  EXPECT_TRUE(load_settings().project_styles.empty());

  ASSERT_TRUE(w.t.call("set_project_style", {{"fileHash", "cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd"}, {"style", {{"punchIns", false}}}}).ok());
  r = w.t.call("set_project_style", {{"fileHash", "cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd"}, {"style", Json::object()}, {"clear", true}});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ((*r.value)["project_styles"].dump(), "{}");
  EXPECT_EQ(w.t.call("set_project_style", {{"fileHash", "cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd"}, {"style", nullptr}, {"clear", true}}).error_text(),
            "invalid args `style` for command `set_project_style`: invalid type: null, expected struct ProjectStyle");
}

// A hook place is a short word: a text of any length is kept to a few
// characters, so the settings file stays small whatever is sent.
TEST(ProjectStyles, AHookPlaceIsKeptShort) {
  World w;
  auto r = w.t.call("set_project_style", {{"fileHash", "ab12ab12ab12ab12ab12ab12ab12ab12"}, {"style", {{"hookPlace", std::string(100'000, 'x')}}}});
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ((*r.value)["project_styles"]["ab12ab12ab12ab12ab12ab12ab12ab12"]["hookPlace"], std::string(16, 'x'));
  EXPECT_LT(std::filesystem::file_size(w.settings_file()), 10'000u);
  r = w.t.call("set_project_style", {{"fileHash", "ab12ab12ab12ab12ab12ab12ab12ab12"}, {"style", {{"hookPlace", "middle"}}}});
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ((*r.value)["project_styles"]["ab12ab12ab12ab12ab12ab12ab12ab12"]["hookPlace"], "middle");
}

TEST(ProjectStyles, UnknownVideos) {
  World w;
  for (std::string hash : {std::string(65, 'a'), std::string(64, 'f'), std::string(32, 'F'), std::string("abg"),
                           std::string("ab"), std::string(""), std::string(" ab")}) {
    EXPECT_EQ(w.t.call("set_project_style", {{"fileHash", hash}, {"style", {{"hook", true}}}}).error_text(),
              "That isn't a video Orvy knows.");
    EXPECT_EQ(w.t.call("set_project_kit", {{"fileHash", hash}, {"kit", ""}}).error_text(),
              "That isn't a video Orvy knows.");
  }
  EXPECT_FALSE(std::filesystem::exists(w.settings_file()));
  ASSERT_TRUE(w.t.call("set_project_style", {{"fileHash", std::string(32, 'f')}, {"style", {{"hook", true}}}}).ok());
}

// --- logo images ------------------------------------------------------------------------

TEST(Images, IsImageFile) {
  World w;
  std::filesystem::path home = w.dir.path() / "home";
  write_file(home / "LOGO.JPEG", "j");
  write_file(home / "a.gif", "g");
  write_file(home / ".png", "p");
  write_file(home / "dot.", "d");
  std::filesystem::create_directories(home / "folder.png");
  std::filesystem::create_symlink(home / "missing.png", home / "broken.png");
  std::filesystem::create_symlink(home / "LOGO.JPEG", home / "link.png");
  struct Case {
    std::string path;
    bool image;
  } cases[] = {
      {" \t" + (home / "LOGO.JPEG").string() + "\n", true},
      {(home / "a.gif").string(), false},
      {(home / ".png").string(), false},
      {(home / "dot.").string(), false},
      {(home / "folder.png").string(), false},
      {(home / "broken.png").string(), false},
      {(home / "link.png").string(), true},
      {(home / "nothing.webp").string(), false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_image_file(c.path), c.image) << c.path;
}

TEST(Images, LinkedLogoIsGrantedUnderItsRealPathOnlyWhenThatIsAnImage) {
  World w;
  std::filesystem::path home = w.dir.path() / "home";
  write_file(home / "real.png", "p");
  write_file(home / "secret.txt", "not an image");
  std::filesystem::create_symlink(home / "real.png", home / "logo.png");
  std::filesystem::create_symlink(home / "secret.txt", home / "sneaky.png");

  allow_image_asset(w.app(), " " + (home / "logo.png").string() + " ");
  EXPECT_TRUE(w.app().asset_scope().is_allowed(home / "logo.png"));
  EXPECT_TRUE(w.app().asset_scope().is_allowed(home / "real.png"));

  ASSERT_TRUE(is_image_file((home / "sneaky.png").string()));
  allow_image_asset(w.app(), (home / "sneaky.png").string());
  EXPECT_FALSE(w.app().asset_scope().is_allowed(home / "secret.txt"));
}

}  // namespace
}  // namespace orvy::settings
