/*
 * Drives read_media_strip, write_strip_entry and parse_raw_manifest with small JSON texts, the
 * first of them through real files in a temporary work directory. ORVY_WORK_DIR points the reader
 * at that directory while a test runs. Files are added and overwritten between calls, so an
 * expectation depends on the writes above it.
 */
#include "media/strip.h"

#include <gtest/gtest.h>

#include "testing/harness.h"

namespace orvy::media {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

// The numbers agree with each other: 4 columns by 3 rows hold 12 tiles, and 12 tiles at 1.5 s
// cover the 18 s duration in manifest(). Output is compared as text, so member order and number
// spelling matter here.
const std::string kStrip =
    R"({"path":"strip.jpg","columns":4,"rows":3,"tile_width":160,"tile_height":90,"interval_s":1.5,"count":12})";

// Both arguments are spliced in as raw JSON, so "null" becomes a JSON null and kStrip becomes an
// object.
std::string manifest(const std::string& version, const std::string& strip) {
  return R"({"version":)" + version + R"(,"proxy":"proxy.mp4","peaks":null,"peaks_hz":20,"duration_s":18,"strip":)" +
         strip + "}";
}

TEST(ReadMediaStrip, OnlyFromAGoodManifestWithItsImage) {
  TempDir dir;
  ScopedEnv work("ORVY_WORK_DIR", dir.path().string());
  EXPECT_FALSE(read_media_strip("aa"));  // nothing prepared

  write_file(dir / "media/aa/manifest.json", manifest("2", kStrip));
  EXPECT_FALSE(read_media_strip("aa"));  // the image is missing
  write_file(dir / "media/aa/strip.jpg", "jpg");
  auto strip = read_media_strip("aa");
  ASSERT_TRUE(strip);
  EXPECT_EQ(strip->strip_path, (dir / "media/aa/strip.jpg").string());
  Json out = Json::object();
  write_strip_entry(out, strip);
  EXPECT_EQ(out.dump(), R"({"strip":)" + kStrip + "}");

  // Another version, no strip, a strip member given twice, a missing
  // member, a negative size, text after the manifest: nothing.
  for (const std::string& bad :
       {manifest("1", kStrip), manifest("2", "null"), manifest("2", kStrip) + " x",
        manifest("2", R"({"path":"strip.jpg","path":"strip.jpg","columns":4,"rows":3,"tile_width":160,"tile_height":90,"interval_s":1.5,"count":12})"),
        manifest("2", R"({"path":"strip.jpg","columns":4,"rows":3,"tile_width":160,"tile_height":90,"count":12})"),
        manifest("2", R"({"path":"strip.jpg","columns":-4,"rows":3,"tile_width":160,"tile_height":90,"interval_s":1.5,"count":12})"),
        std::string(R"({"version":2,"proxy":"p.mp4","peaks_hz":1,"duration_s":1,"rotation":3000000000,"strip":)") + kStrip + "}"}) {
    // The strip.jpg written earlier is still in place, so a refusal here comes from the manifest
    // text. The last case also carries a rotation of 3000000000, above the signed 32-bit maximum
    // of 2147483647.
    write_file(dir / "media/aa/manifest.json", bad);
    EXPECT_FALSE(read_media_strip("aa")) << bad;
  }
  Json none = Json::object();
  // An empty optional still writes the member, as null, so the key is present either way.
  write_strip_entry(none, std::optional<MediaStrip>());
  EXPECT_EQ(none.dump(), R"({"strip":null})");
}

TEST(ReadMediaStrip, TheEarlyFramesStandInWithoutAManifest) {
  TempDir dir;
  ScopedEnv work("ORVY_WORK_DIR", dir.path().string());
  // The interval is spelled 24.0 because the dump below must give back the same text, fraction
  // included.
  const std::string early =
      R"({"path":"early.jpg","columns":10,"rows":1,"tile_width":160,"tile_height":90,"interval_s":24.0,"count":10})";
  write_file(dir / "media/aa/early.json", early);
  EXPECT_FALSE(read_media_strip("aa"));  // its image is missing
  write_file(dir / "media/aa/early.jpg", "jpg");
  auto strip = read_media_strip("aa");
  ASSERT_TRUE(strip);
  EXPECT_EQ(strip->strip_path, (dir / "media/aa/early.jpg").string());
  Json out = Json::object();
  write_strip_entry(out, strip);
  EXPECT_EQ(out.dump(), R"({"strip":)" + early + "}");
  // A manifest of another version is no manifest; a good one without a strip has none.
  write_file(dir / "media/aa/manifest.json", manifest("3", kStrip));
  EXPECT_EQ(read_media_strip("aa")->strip_path, (dir / "media/aa/early.jpg").string());
  // early.json and early.jpg are both still on disk, so this shows that a good manifest with a
  // null strip wins over them.
  write_file(dir / "media/aa/manifest.json", manifest("2", "null"));
  EXPECT_FALSE(read_media_strip("aa"));
}

TEST(ParseRawManifest, OptionalMembersAndUnknownKeys) {
  // The unknown member "later" holds a nested object and is passed over without failing the parse.
  auto m = parse_raw_manifest(R"({"version":2,"proxy":"p.mp4","peaks_hz":10.5,"duration_s":3,"later":{"x":1}})");
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->rotation, 0);
  EXPECT_FALSE(m->strip);
  EXPECT_FALSE(m->peaks);
  EXPECT_EQ(m->peaks_hz, 10.5);
  EXPECT_EQ(parse_raw_manifest(R"({"version":2,"proxy":"p.mp4","peaks_hz":1,"duration_s":1,"rotation":-90})")->rotation, -90);
  // The proxy is the member left out here, and its absence fails the parse.
  EXPECT_FALSE(parse_raw_manifest(R"({"version":2,"peaks_hz":1,"duration_s":1})"));
}

}  // namespace
}  // namespace orvy::media
