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
