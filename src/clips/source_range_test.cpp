#include "clips/source_range.h"

#include <gtest/gtest.h>

#include "clips/clips_test_world.h"
#include "library/testdata/fixture_db.h"

namespace orvy::clips {
namespace {

namespace fs = std::filesystem;
using test::ClipsWorld;
using testing::FixtureDb;
using testing::Layout;

struct FenceWorld : ClipsWorld {
  FixtureDb db{work / "orvy.db"};
  testing::CallOutcome fence(Json args) {
    args["fileHash"] = "aa11";
    return t.call("set_source_range", args);
  }
  // "start|end" of the file's fence, NULL sides as "-", or "none".
  std::string stored() {
    return db.scalar(
        "SELECT COALESCE((SELECT COALESCE(start_ms, '-') || '|' || COALESCE(end_ms, '-') FROM source_ranges "
        "WHERE file_hash = 'aa11'), 'none')");
  }
};

TEST(SetSourceRange, StoresMillisecondsRoundedAwayFromZero) {
  struct Case {
    std::string name;
    Json args;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"fractions", {{"startS", 12.3456}}, "12346|-"},
      {"negative", {{"startS", -4}}, "0|-"},
      {"a half rounds up", {{"startS", 0.0025}}, "3|-"},
      {"end only", {{"endS", 90}}, "-|90000"},
      {"both", {{"startS", 10}, {"endS", 20.5}}, "10000|20500"},
      {"saturates", {{"endS", 1e300}}, "-|9223372036854775807"},
      {"null sides clear", {{"startS", nullptr}, {"endS", nullptr}}, "none"},
  };
  for (const auto& c : cases) {
    FenceWorld w;
    auto r = w.fence(c.args);
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error_text();
    EXPECT_TRUE(r.value->is_null()) << c.name;
    EXPECT_EQ(w.stored(), c.want) << c.name;
  }
}

TEST(SetSourceRange, ReplacesAndClears) {
  FenceWorld w;
  w.db.exec("INSERT INTO source_ranges (file_hash, start_ms, end_ms, created_at) VALUES ('aa11', 1, 2, 'old')");
  ASSERT_TRUE(w.fence({{"endS", 90}}).ok());
  EXPECT_EQ(w.stored(), "-|90000");
  EXPECT_NE(w.db.scalar("SELECT created_at FROM source_ranges WHERE file_hash = 'aa11'"), "old");
  ASSERT_TRUE(w.fence({{"startS", 10}}).ok());
  EXPECT_EQ(w.stored(), "10000|-");
  EXPECT_EQ(w.db.scalar("SELECT COUNT(*) FROM source_ranges"), "1");
  ASSERT_TRUE(w.fence(Json::object()).ok());
  EXPECT_EQ(w.stored(), "none");
  ASSERT_TRUE(w.fence(Json::object()).ok());  // nothing to clear is no error
}

TEST(SetSourceRange, Refusals) {
  {
    FenceWorld w;
    w.db.exec("INSERT INTO source_ranges (file_hash, start_ms, end_ms, created_at) VALUES ('aa11', 1, 2, 'old')");
    auto r = w.fence({{"startS", 10}, {"endS", 10.0004}});
    EXPECT_EQ(r.error_text(), "The footage has to end after it starts.");
    EXPECT_EQ(w.stored(), "1|2");
    EXPECT_EQ(w.fence({{"startS", "10"}}).error_text(),
              "invalid args `startS` for command `set_source_range`: invalid type: string \"10\", expected f64");
    w.db.exec("CREATE TRIGGER refuse BEFORE DELETE ON source_ranges BEGIN SELECT RAISE(ABORT, 'fences are locked'); END");
    EXPECT_EQ(w.fence(Json::object()).error_text(), "fences are locked");
  }
  {
    ClipsWorld w;
    auto r = w.t.call("set_source_range", {{"fileHash", "aa11"}, {"startS", 1}});
    EXPECT_EQ(r.error_text(),
              "The footage can be fenced once it has been opened and prepared. Open it from the library first.");
    EXPECT_FALSE(fs::exists(w.work / "orvy.db"));
  }
  {
    ClipsWorld w;
    FixtureDb old(w.work / "orvy.db", Layout::BeforeCutEdits);
    auto r = w.t.call("set_source_range", {{"fileHash", "aa11"}, {"startS", 1}});
    EXPECT_EQ(r.error_text(),
              "Orvy's database is from before fences existed. Make one cut of any file and it will be brought up to "
              "date.");
  }
}

}  // namespace
}  // namespace orvy::clips
