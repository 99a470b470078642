/*
 * Runs the people_gallery command through TestApp against temporary library and cache databases,
 * and checks the box parser directly. A command test creates its Work first, fills the databases
 * through the helpers, then calls the command. box_tracklet is exercised through rows in the
 * targets table, whose ids follow the order of insertion.
 */
#include "people/gallery.h"

#include <gtest/gtest.h>

#include "people/testdata/people_world.h"

namespace orvy::people {
namespace {

using testing::add_reel;
using testing::CacheFile;
using testing::kA;
using testing::kB;
using testing::TestApp;
using testing::Work;

// Box id and frame time derive from the tracklet number: tracklet 3 gets box 30 at 300 ms. seconds
// and thumb are pasted in as raw SQL, which lets a test store 1e999, NULL or an empty blob.
void gallery_row(CacheFile& c, int tracklet, double key, int rank, const std::string& cls = "person",
                 const std::string& seconds = "4.5", const std::string& thumb = "x'6869'") {
  c.exec(fmt::format("INSERT INTO gallery VALUES ({}, '{}', {}, {}, {}, 120.0, {}, {}, {})", tracklet, cls,
                     tracklet * 10, tracklet * 100, seconds, key, rank, thumb));
}

// Shortens the list to marks such as "b:3", the first letter of the member hash and the tracklet,
// so a whole ranking compares in one line.
std::vector<std::string> order(const Json& list) {
  std::vector<std::string> out;
  for (const auto& e : list) out.push_back(fmt::format("{}:{}", e["member_hash"].get<std::string>().substr(0, 1), e["tracklet"].get<int>()));
  return out;
}

TEST(PeopleGallery, RanksEveryMemberTogetherAndSkipsWhatItCannotShow) {
  Work w;
  TestApp t;
  auto db = w.library();
  add_reel(db);
  CacheFile a(kA), b(kB);
  gallery_row(a, 1, 9, 0);
  // Ties with tracklet 4 of the other member on key 5. This row has the higher rank number yet is
  // listed first, since rank counts within one member and the member order settles the rest.
  gallery_row(a, 2, 5, 1);
  gallery_row(b, 3, 7, 0);
  gallery_row(b, 4, 5, 0);
  // Key 8 would put this row and the next in second place, so a failed filter would show at once
  // in the expected order.
  gallery_row(b, 5, 8, 0, "cat");
  gallery_row(b, 6, 8, 0, "person", "1e999");  // infinite seconds
  auto call = [&](int limit) {
    auto r = t.call("people_gallery", Json{{"fileHash", "reel"}, {"limit", limit}});
    EXPECT_TRUE(r.ok()) << r.error_text();
    return r.value.value_or(Json());
  };
  Json all = call(24);
  EXPECT_EQ(order(all), (std::vector<std::string>{"a:1", "b:3", "a:2", "b:4"}));
  // Comparing the dump fixes the order of the members as well as their values. The time is the
  // second member's 10 s offset plus 300 ms.
  EXPECT_EQ(all[1].dump(), fmt::format(R"({{"tracklet":3,"member_hash":"{}","class":"person","box_id":30,"t_s":10.3,)"
                                       R"("seconds":4.5,"height_px":120.0,"thumb":"data:image/jpeg;base64,aGk=","picked":null}})",
                                       kB));
  EXPECT_EQ(order(call(2)), (std::vector<std::string>{"a:1", "b:3"}));
  EXPECT_EQ(call(0), Json::array());
  // A negative limit is refused while the arguments are read, before a cache is opened.
  EXPECT_NE(t.call("people_gallery", Json{{"fileHash", "reel"}, {"limit", -1}}).error_text().find("expected u32"),
            std::string::npos);
}

TEST(PeopleGallery, PicturesFallBackToTheTracklet) {
  Work w;
  TestApp t;
  CacheFile a(kA);
  // An empty blob counts as no picture, just as NULL does. Tracklet 1 then takes the picture from
  // its tracklets row, while tracklet 2 has no such row and ends with null.
  gallery_row(a, 1, 9, 0, "person", "1", "x''");
  gallery_row(a, 2, 8, 0, "person", "1", "NULL");
  a.exec("INSERT INTO tracklets (id, class, start_ms, end_ms, thumb) VALUES (1, 'person', 0, 0, x'616263')");
  // Without orvy.db nothing is picked and the cache still lists.
  auto r = t.call("people_gallery", Json{{"fileHash", kA}, {"limit", 5}});
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ((*r.value)[0]["thumb"], "data:image/jpeg;base64,YWJj");
  EXPECT_EQ((*r.value)[1]["thumb"], nullptr);
  EXPECT_EQ((*r.value)[0]["picked"], nullptr);
}

TEST(PeopleGallery, TargetsClaimTheirTracklets) {
  Work w;
  TestApp t;
  auto db = w.library();
  CacheFile a(kA);
  // Keys 9, 8 and 7 list the tracklets in the order 1, 2, 3, so the picked values further down can
  // be read by position.
  for (int k = 1; k <= 3; ++k) gallery_row(a, k, 10 - k, 0);
  a.box(11, 500, 0.0, 0.0, 0.2, 0.5, "person", "1");   // box id 11 carries tracklet 1
  a.box(12, 500, 0.5, 0.0, 0.7, 0.5, "person", "2");
  a.box(13, 900, 0.0, 0.0, 0.5, 0.5, "person", "3");
  // The box is quoted as text but box_id is pasted in raw, so the string NULL becomes an SQL null.
  auto target = [&](const std::string& box, const std::string& box_id, int t_ms, int current = 1) {
    db.exec(fmt::format("INSERT INTO targets (file_hash, member_hash, t_ms, box, class, box_id, current, created_at) "
                        "VALUES ('{}', '{}', {}, '{}', 'person', {}, {}, 't')", kA, kA, t_ms, box, box_id, current));
  };
  // The unreadable box becomes four zeros, which overlap nothing, so this claim rests on box 11
  // being found on frame 500.
  target("not json", "11", 500);                  // id 1: by its box id alone
  target("[0.5,0.0,0.7,0.5]", "NULL", 500);       // id 2: overlap 1.0 with tracklet 2
  // The boxes share 0.25 by 0.5 = 0.125, and the union is the larger box, 0.25.
  target("[0.0,0.0,0.25,0.5]", "NULL", 900);      // id 3: IoU exactly 0.5 with tracklet 3
  target("[0.5,0.0,0.7,0.5]", "NULL", 500);       // id 4: tracklet 2 again; the smaller id keeps it
  target("[0.0,0.0,0.4,0.5]", "99", 500, 0);      // not current
  auto r = t.call("people_gallery", Json{{"fileHash", kA}, {"limit", 5}});
  ASSERT_TRUE(r.ok()) << r.error_text();
  std::vector<Json> picked;
  for (const auto& e : *r.value) picked.push_back(e["picked"]);
  EXPECT_EQ(picked, (std::vector<Json>{1, 2, 3}));

  // Narrowing the box to 0.245 makes the overlap 0.1225 of 0.25, just under the limit.
  db.exec("UPDATE targets SET box = '[0.0,0.0,0.245,0.5]' WHERE id = 3");
  r = t.call("people_gallery", Json{{"fileHash", kA}, {"limit", 5}});
  EXPECT_EQ((*r.value)[2]["picked"], nullptr);  // IoU 0.49

  db.exec("UPDATE targets SET box = x'35' WHERE id = 3");  // a box that is not text breaks the targets read
  // The limit of 0 shows that targets are read, and can fail the command, even when no row would
  // be listed.
  EXPECT_EQ(t.call("people_gallery", Json{{"fileHash", kA}, {"limit", 0}}).error_text(),
            "Invalid column type Blob at index: 3, name: box");
}

TEST(PeopleGallery, BoxTextsAndOverlaps) {
  struct Case {
    std::string text;
    BoxCorners box;
  };
  // Spaces after the array are accepted but further text is not, and one bad element zeroes all
  // four corners.
  for (const auto& c : std::vector<Case>{{"[0.1, 0.2, 0.3, 0.4]", {0.1, 0.2, 0.3, 0.4}},
                                         {"[0.1, 0.2, 0.3, 0.4]  ", {0.1, 0.2, 0.3, 0.4}},
                                         {"[0.1, 0.2, 0.3]", {0, 0, 0, 0}},
                                         {"[0.1, 0.2, 0.3, \"x\"]", {0, 0, 0, 0}},
                                         {"[1, 2, 3, 4] x", {0, 0, 0, 0}},
                                         {"{}", {0, 0, 0, 0}}})
    EXPECT_EQ(parse_box_text(c.text), c.box) << c.text;
}

}  // namespace
}  // namespace orvy::people
