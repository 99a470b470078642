// Start-up pieces, the dispatcher and the shell's own commands, through the call harness.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include "host/appearance.h"
#include "shell/commands.h"
#include "shell/startup.h"
#include "testing/harness.h"

namespace orvy::shell {
namespace {

using testing::TestApp;

TEST(Dispatcher, NamesMatchExactlyAndEveryTableNameIsAnswered) {
  TestApp t;
  for (const char* name : {"Window_ready", "window_ready ", "no_such_command", ""})
    EXPECT_EQ(t.call(name).error_text(), fmt::format("Command {} not found", name));
  for (const auto& entry : command_table()) {
    auto r = t.call(std::string(entry.name), Json::object(), true, std::chrono::seconds(30));
    EXPECT_NE(r.error_text(), fmt::format("Command {} not found", entry.name)) << entry.name;
  }
}

TEST(Dispatcher, WindowReadyShowsAndFocusesTheCallingWindow) {
  TestApp t;
  EXPECT_FALSE(t.main_window().record().visible);
  for (int i = 0; i < 2; ++i) {
    auto r = t.call("window_ready");
    ASSERT_TRUE(r.ok()) << r.error_text();
    EXPECT_TRUE(r.value->is_null());
  }
  auto rec = t.main_window().record();
  EXPECT_TRUE(rec.visible);
  EXPECT_EQ(rec.focuses, 2);
  EXPECT_FALSE(t.call("window_ready", Json::object(), /*from_window=*/false).ok());
}

TEST(SecondInstance, BringsTheMainWindowForward) {
  TestApp t;
  t.main_window().minimize();
  on_second_instance(t.app(), {"--x"}, "/tmp");
  auto rec = t.main_window().record();
  EXPECT_FALSE(rec.minimized);
  EXPECT_TRUE(rec.visible);
  EXPECT_EQ(rec.focuses, 1);
}

class FixedAppearance : public host::Appearance {
 public:
  explicit FixedAppearance(std::optional<bool> dark) : dark_(dark) {}
  std::optional<bool> prefers_dark() override { return dark_; }

 private:
  std::optional<bool> dark_;
};

TEST(Icons, TaskbarLightFollowsTheDesktopAndDefaultsToLight) {
  struct Case {
    std::optional<bool> dark;
    bool light;
  } cases[] = {{true, false}, {false, true}, {std::nullopt, true}};
  for (const auto& c : cases) {
    TestApp t;
    t.app().set_service<host::Appearance>(std::make_shared<FixedAppearance>(c.dark));
    EXPECT_EQ(t.call("taskbar_light").value, Json(c.light));
  }
  EXPECT_EQ(host::dark_from_gsettings_text("'prefer-dark'\n"), true);
  EXPECT_EQ(host::dark_from_gsettings_text("'default'"), false);
  EXPECT_EQ(host::dark_from_gsettings_text(""), std::nullopt);
  EXPECT_EQ(host::dark_from_portal_value(1u), true);
  EXPECT_EQ(host::dark_from_portal_value(2u), false);
}

Json png_bytes(int w, int h) {
  GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, w, h);
  gdk_pixbuf_fill(pb, 0x336699ff);
  gchar* buf = nullptr;
  gsize size = 0;
  gdk_pixbuf_save_to_buffer(pb, &buf, &size, "png", nullptr, nullptr);
  Json out = Json::array();
  for (gsize i = 0; i < size; ++i) out.push_back(static_cast<uint8_t>(buf[i]));
  g_free(buf);
  g_object_unref(pb);
  return out;
}

Json picture_bytes(int w, int h, const char* type) {
  GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, w, h);
  gdk_pixbuf_fill(pb, 0x336699ff);
  gchar* buf = nullptr;
  gsize size = 0;
  gdk_pixbuf_save_to_buffer(pb, &buf, &size, type, nullptr, nullptr);
  Json out = Json::array();
  for (gsize i = 0; i < size; ++i) out.push_back(static_cast<uint8_t>(buf[i]));
  g_free(buf);
  g_object_unref(pb);
  return out;
}

uint32_t crc32_of(const Json& bytes, size_t from, size_t to) {
  uint32_t crc = 0xffffffffu;
  for (size_t i = from; i < to; ++i) {
    crc ^= bytes[i].get<uint8_t>();
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void put_big_endian(Json& bytes, size_t at, uint32_t v, int width) {
  for (int i = 0; i < width; ++i) bytes[at + i] = (v >> (8 * (width - 1 - i))) & 0xff;
}

// A small real PNG whose header claims another size, its checksum made right:
// what a decoder would take at its word.
Json png_claiming(uint32_t w, uint32_t h) {
  Json png = picture_bytes(2, 2, "png");
  put_big_endian(png, 16, w, 4);
  put_big_endian(png, 20, h, 4);
  put_big_endian(png, 29, crc32_of(png, 12, 29), 4);
  return png;
}

// A small real JPEG whose frame header claims another size.
Json jpeg_claiming(uint32_t w, uint32_t h) {
  Json jpeg = picture_bytes(2, 2, "jpeg");
  for (size_t i = 2; i + 8 < jpeg.size(); ++i)
    if (jpeg[i] == 0xff && jpeg[i + 1] == 0xc0) {
      put_big_endian(jpeg, i + 5, h, 2);
      put_big_endian(jpeg, i + 7, w, 2);
      break;
    }
  return jpeg;
}

// The size of an icon is checked before it is decoded: a picture that claims
// far more pixels than any icon needs is refused before any of it is built.
TEST(Icons, SizeIsCheckedBeforeDecoding) {
  const std::string too_large = "The icon is {} × {} pixels; an icon is at most 1024 × 1024.";
  Json truncated = picture_bytes(2, 2, "png");
  truncated.erase(truncated.begin() + 20, truncated.end());
  struct Case {
    const char* what;
    Json bytes;
    std::string error;  // "" when it becomes the icon
    int width = 0;
  } cases[] = {
      {"a 60000 x 60000 PNG", png_claiming(60000, 60000), fmt::format(fmt::runtime(too_large), 60000, 60000)},
      {"a PNG wider than an icon", png_claiming(1025, 16), fmt::format(fmt::runtime(too_large), 1025, 16)},
      {"a PNG of no height", png_claiming(16, 0), fmt::format(fmt::runtime(too_large), 16, 0)},
      {"a PNG claiming 4294967295 x 1", png_claiming(0xffffffffu, 1), fmt::format(fmt::runtime(too_large), 0xffffffffu, 1)},
      {"a 65535 x 65535 JPEG", jpeg_claiming(65535, 65535), fmt::format(fmt::runtime(too_large), 65535, 65535)},
      {"a PNG cut before its size", truncated, "The icon's size cannot be read: the picture is damaged."},
      {"a BMP", picture_bytes(2, 2, "bmp"), "The icon is not a PNG or JPEG picture."},
      {"the dock icon's size", picture_bytes(512, 512, "png"), "", 512},
      {"the largest icon", picture_bytes(1024, 4, "png"), "", 1024},
      {"a JPEG", picture_bytes(6, 6, "jpeg"), "", 6},
  };
  for (const auto& c : cases) {
    TestApp t;
    auto r = t.call("set_window_icons", Json{{"taskbar", Json::array()}, {"title", c.bytes}});
    auto icon = t.main_window().record().icon;
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << c.what << ": " << r.error_text();
      ASSERT_TRUE(icon) << c.what;
      EXPECT_EQ(icon->width, c.width) << c.what;
    } else {
      EXPECT_EQ(r.error_text(), c.error) << c.what;
      EXPECT_FALSE(icon) << c.what;
      // The dock icon answers null and changes nothing.
      EXPECT_TRUE(t.call("set_dock_icon", Json{{"png", c.bytes}}).value->is_null()) << c.what;
      t.on_main([] {});
      EXPECT_FALSE(t.main_window().record().icon) << c.what;
    }
  }
}

TEST(Icons, WindowAndDockIcons) {
  TestApp t;
  auto ok = t.call("set_window_icons", Json{{"taskbar", Json::array()}, {"title", png_bytes(3, 2)}});
  ASSERT_TRUE(ok.ok()) << ok.error_text();
  auto icon = t.main_window().record().icon;
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->width, 3);
  EXPECT_EQ(icon->pixels.size(), 3u * 2 * 4);

  auto bad = t.call("set_window_icons", Json{{"taskbar", Json::array()}, {"title", {1, 2, 3}}});
  EXPECT_FALSE(bad.ok());
  EXPECT_FALSE(bad.error_text().empty());
  EXPECT_EQ(t.main_window().record().icon->width, 3);  // unchanged
  EXPECT_EQ(t.call("set_window_icons", Json{{"title", png_bytes(1, 1)}}).error_text(),
            "invalid args `taskbar` for command `set_window_icons`: command set_window_icons missing required key taskbar");
  EXPECT_EQ(t.call("set_window_icons", Json{{"taskbar", {256}}, {"title", png_bytes(1, 1)}}).error_text(),
            "invalid args `taskbar` for command `set_window_icons`: invalid value: integer `256`, expected u8");

  // The dock icon answers at once; a picture becomes the main window's icon on
  // the main thread, anything else changes nothing.
  EXPECT_TRUE(t.call("set_dock_icon", Json{{"png", {9, 9, 9}}}).value->is_null());
  t.on_main([] {});
  EXPECT_EQ(t.main_window().record().icon->width, 3);
  EXPECT_TRUE(t.call("set_dock_icon", Json{{"png", png_bytes(5, 5)}}).ok());
  t.on_main([] {});
  EXPECT_EQ(t.main_window().record().icon->width, 5);
}

}  // namespace
}  // namespace orvy::shell
