#include "shell/setup.h"

#include <gtest/gtest.h>

#include "host/app.h"
#include "library/testdata/fixture_db.h"
#include "settings/settings.h"
#include "testing/harness.h"

namespace orvy::shell {
namespace {

namespace fs = std::filesystem;
using testing::FixtureDb;
using testing::Layout;
using testing::ScopedEnv;
using testing::TempDir;
using testing::TestApp;
using testing::write_file;

struct Fixture {
  TempDir dir;
  ScopedEnv work{"ORVY_WORK_DIR", (dir.path() / "work").string()};
  ScopedEnv home{"HOME", (dir.path() / "home").string()};
  ScopedEnv output{"ORVY_OUTPUT_DIR", (dir.path() / "out").string()};
  TestApp t;
  Fixture() { fs::create_directories(dir.path() / "home"); }
  // The hook without its show-later thread, which would outlive a short test.
  void setup() {
    t.on_main([this] {
      grant_startup_assets(t.app());
      repair_interrupted_holds();
    });
  }
  bool allowed(const fs::path& p) { return t.app().asset_scope().is_allowed(p); }
  // Whether the scope allows `p` once a file is there (the scope refuses
  // what is not there).
  bool allowed_once_made(const fs::path& p) {
    if (!fs::exists(p)) write_file(p, "x");
    return allowed(p);
  }
};

TEST(SetupApp, GrantsTheOutputAndMediaFoldersEvenBeforeTheyExist) {
  Fixture f;
  f.setup();
  EXPECT_FALSE(fs::exists(f.dir / "work/orvy.db"));  // nothing is created
  EXPECT_FALSE(fs::exists(f.dir / "out"));
  EXPECT_TRUE(f.allowed_once_made(f.dir / "out/project/cut.mp4"));
  EXPECT_TRUE(f.allowed_once_made(f.dir / "work/media/aa/strip.jpg"));
  EXPECT_FALSE(f.allowed_once_made(f.dir / "work/settings.json"));
}

TEST(SetupApp, AnUnsafeOutputFolderIsNotGranted) {
  Fixture f;
  ScopedEnv output("ORVY_OUTPUT_DIR", (f.dir / "home").string());
  f.setup();
  EXPECT_FALSE(f.allowed_once_made(f.dir / "home/private.jpg"));
  EXPECT_TRUE(f.allowed_once_made(f.dir / "work/media/aa/proxy.mp4"));
}

TEST(SetupApp, GrantsLogoPictures) {
  Fixture f;
  write_file(f.dir / "logos/style.png", "png");
  write_file(f.dir / "logos/kit.webp", "webp");
  write_file(f.dir / "logos/anim.gif", "gif");
  settings::Settings s;
  s.clip_style.logo = "  " + (f.dir / "logos/style.png").string() + " ";
  s.brand_kits.push_back({.name = "A", .logo = (f.dir / "logos/kit.webp").string()});
  s.brand_kits.push_back({.name = "B", .logo = (f.dir / "logos/anim.gif").string()});
  s.brand_kits.push_back({.name = "C", .logo = (f.dir / "logos/missing.png").string()});
  s.brand_kits.push_back({.name = "D", .logo = ""});
  ASSERT_TRUE(settings::write_settings(s));
  f.setup();
  EXPECT_TRUE(f.allowed(f.dir / "logos/style.png"));
  EXPECT_TRUE(f.allowed(f.dir / "logos/kit.webp"));
  EXPECT_FALSE(f.allowed(f.dir / "logos/anim.gif"));
  EXPECT_FALSE(f.allowed(f.dir / "logos/missing.png"));
}

const char* kHolds =
    "INSERT INTO runs (id, file_hash, source_file, created_at) VALUES (1, 'aa', '/v', 't');"
    "INSERT INTO segments (id, run_id, file_hash, source_file, start_ms, end_ms, created_at) VALUES (1, 1, 'aa', '/v', 0, 9, 't');"
    "INSERT INTO holds (id, segment_id, run_id, file_hash, status, quality, current) VALUES "
    "(1, 1, 1, 'aa', 'ready', 'held', 0), (2, 1, 1, 'aa', 'tracking', NULL, 1);";

TEST(SetupApp, MarksInterruptedHoldsFailed) {
  Fixture f;
  fs::create_directories(f.dir / "work");
  FixtureDb db(f.dir / "work/orvy.db");
  db.exec(kHolds);
  f.setup();
  EXPECT_EQ(db.scalar("SELECT status || '/' || detail || '/' || current FROM holds WHERE id = 2"), "failed/interrupted/1");
}

TEST(SetupApp, OlderLayoutIsLeftAlone) {
  Fixture f;
  fs::create_directories(f.dir / "work");
  FixtureDb db(f.dir / "work/orvy.db", Layout::WithoutHoldsOrReels);
  // A holds table without the render columns of runs: holds are not supported.
  db.exec("CREATE TABLE holds (id INTEGER PRIMARY KEY, segment_id INTEGER, run_id INTEGER, file_hash TEXT, "
          "seeds TEXT, t0_ms INTEGER, fps REAL, track TEXT, framing TEXT, status TEXT, quality TEXT, detail TEXT, "
          "current INTEGER);");
  db.exec(kHolds);
  f.setup();
  EXPECT_EQ(db.scalar("SELECT status FROM holds WHERE id = 2"), "tracking");
}

TEST(SetupApp, ShowsAHiddenWindowAfterFourSecondsOnly) {
  // Two applications: one whose interface never says it is ready, one that does.
  Fixture never;
  Fixture early;
  const auto start = std::chrono::steady_clock::now();
  never.t.on_main([&] { setup_app(never.t.app()); });
  early.t.on_main([&] { setup_app(early.t.app()); });
  ASSERT_TRUE(early.t.call("window_ready").ok());
  // Watched until it shows: every look taken less than four seconds after
  // the start (known to be so once it is taken) must find it hidden. A slow
  // machine only takes fewer such looks; it cannot make one wrong.
  const auto limit = start + std::chrono::minutes(1);  // ends a failing test only
  for (;;) {
    const int shows = never.t.main_window().record().shows;
    const auto looked = std::chrono::steady_clock::now();
    if (looked - start < std::chrono::seconds(4)) EXPECT_EQ(shows, 0);
    if (shows > 0 || looked > limit) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(never.t.main_window().record().visible);
  EXPECT_EQ(never.t.main_window().record().shows, 1);
  EXPECT_EQ(never.t.main_window().record().focuses, 0);
  EXPECT_EQ(early.t.main_window().record().shows, 1);
}

}  // namespace
}  // namespace orvy::shell
