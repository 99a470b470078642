// The window module as the program loads it, with its real GTK window and
// WebKitGTK view on an Xvfb display of the test's own, the pointer moved by
// the X server: a tooltip follows the page under a resting pointer.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "host/window_module.h"

namespace orvy::host {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto kPatience = std::chrono::seconds(60);
constexpr const char* kXvfb = "/usr/bin/Xvfb";

// One titled box under the pointer; `change` puts another box in its place,
// with a title or none, and the page counts the pointer moves it is told of.
constexpr const char* kPage = R"(<!doctype html>
<html><body style="margin:0">
<div id="spot" title="Drop it here" style="width:400px;height:300px;background:#ccd"></div>
<script>
  window.moves = 0;
  document.addEventListener("mousemove", () => window.moves++);
  window.change = (title) => {
    const next = document.createElement("div");
    next.id = "spot";
    next.style.cssText = "width:400px;height:300px;background:#dcc";
    if (title) next.title = title;
    document.getElementById("spot").replaceWith(next);
  };
</script>
</body></html>)";

// Runs the GTK main loop until `done` holds; false when it never did.
bool pump_until(const std::function<bool()>& done) {
  const auto end = Clock::now() + kPatience;
  while (!done()) {
    if (Clock::now() > end) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
  }
  return true;
}

void collect_label_text(GtkWidget* widget, gpointer out) {
  if (GTK_IS_LABEL(widget))
    *static_cast<std::string*>(out) += gtk_label_get_text(GTK_LABEL(widget));
  else if (GTK_IS_CONTAINER(widget))
    gtk_container_forall(GTK_CONTAINER(widget), collect_label_text, out);
}

// The text of the tooltip on screen, or nothing when none shows.
std::optional<std::string> shown_tooltip() {
  std::optional<std::string> text;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w; w = w->next) {
    GtkWidget* window = GTK_WIDGET(w->data);
    if (std::string(G_OBJECT_TYPE_NAME(window)) != "GtkTooltipWindow" || !gtk_widget_get_mapped(window)) continue;
    std::string label;
    collect_label_text(window, &label);
    text = label;
  }
  g_list_free(windows);
  return text;
}

class WindowTooltips : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!fs::exists(kXvfb)) return;
    // Xvfb writes the number of the display it took once it takes clients,
    // and ends with the test.
    const char* argv[] = {kXvfb, "-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", nullptr};
    gint out = -1;
    GError* error = nullptr;
    if (!g_spawn_async_with_pipes(nullptr, const_cast<char**>(argv), nullptr,
                                  GSpawnFlags(G_SPAWN_STDERR_TO_DEV_NULL | G_SPAWN_DO_NOT_REAP_CHILD),
                                  [](gpointer) { prctl(PR_SET_PDEATHSIG, SIGTERM); }, nullptr, &xvfb_, nullptr, &out,
                                  nullptr, &error)) {
      ADD_FAILURE() << "Xvfb did not start: " << error->message;
      g_error_free(error);
      return;
    }
    std::string number;
    char c = 0;
    while (read(out, &c, 1) == 1 && c != '\n') number += c;
    close(out);
    ASSERT_FALSE(number.empty()) << "Xvfb named no display";
    setenv("DISPLAY", (":" + number).c_str(), 1);

    void* handle = dlopen(ORVY_BUILD_DIR "/orvy-window.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    auto entry = reinterpret_cast<WindowModule* (*)()>(dlsym(handle, "orvy_window_module"));
    ASSERT_NE(entry, nullptr) << dlerror();
    module_ = entry();
    int argc = 0;
    char** args = nullptr;
    ASSERT_TRUE(module_->start(&argc, &args));

    page_dir_ = fs::temp_directory_path() / ("orvy-window-test-" + std::to_string(getpid()));
    fs::create_directories(page_dir_);
    std::ofstream(page_dir_ / "page.html") << kPage;
    WindowConfig config{.label = "main", .title = "Tooltips", .width = 800, .height = 600, .min_width = 400,
                        .min_height = 300, .centered = true, .visible = true};
    WindowHost host{.emit = [](const std::string&, const Json&) {}, .exit = [](int) {},
                    .attach_main_loop = [](App::MainLoop) {}};
    window_ = module_->make_window(config, "file://" + (page_dir_ / "page.html").string(), "file://", host);
  }

  static void TearDownTestSuite() {
    window_.reset();
    if (!page_dir_.empty()) fs::remove_all(page_dir_);
    if (xvfb_ > 0) {
      kill(xvfb_, SIGTERM);
      waitpid(xvfb_, nullptr, 0);
    }
  }

  void SetUp() override {
    if (!fs::exists(kXvfb)) GTEST_SKIP() << "no Xvfb to show the window on";
    ASSERT_NE(module_, nullptr);
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w; w = w->next)
      if (GTK_IS_WINDOW(w->data) && g_strcmp0(gtk_window_get_title(GTK_WINDOW(w->data)), "Tooltips") == 0)
        view_ = WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(w->data)));
    g_list_free(windows);
    ASSERT_NE(view_, nullptr);
  }

  // Each case starts on the page as loaded, the pointer away from the view.
  void start_afresh() {
    warp(-1, -1);
    ASSERT_TRUE(pump_until([] { return !shown_tooltip(); }));
    webkit_web_view_reload(view_);
    ASSERT_TRUE(pump_until([this] { return !webkit_web_view_is_loading(view_) && script("window.change ? 1 : 0") == 1; }));
  }

  // Runs page script and answers its number.
  double script(const std::string& code) {
    struct Answer {
      bool done = false;
      double value = 0;
    } answer;
    webkit_web_view_evaluate_javascript(
        view_, code.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
          auto* a = static_cast<Answer*>(data);
          if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr)) {
            if (jsc_value_is_number(value)) a->value = jsc_value_to_double(value);
            g_object_unref(value);
          }
          a->done = true;
        },
        &answer);
    EXPECT_TRUE(pump_until([&] { return answer.done; }));
    return answer.value;
  }

  // Moves the pointer to (x, y) in the view, or off the window when negative.
  void warp(int x, int y) {
    GdkDisplay* display = gdk_display_get_default();
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    int root_x = 2, root_y = 2;
    if (x >= 0) gdk_window_get_root_coords(gtk_widget_get_window(GTK_WIDGET(view_)), x, y, &root_x, &root_y);
    gdk_device_warp(pointer, gdk_display_get_default_screen(display), root_x, root_y);
    gdk_display_flush(display);
  }

  // Rests the pointer on the titled box until its tooltip shows.
  void rest_on_spot() {
    warp(200, 150);
    ASSERT_TRUE(pump_until([] { return shown_tooltip() == "Drop it here"; })) << "the box's tooltip never showed";
  }

  static inline GPid xvfb_ = 0;
  static inline WindowModule* module_ = nullptr;
  static inline std::shared_ptr<Window> window_;
  static inline fs::path page_dir_;
  WebKitWebView* view_ = nullptr;
};

TEST_F(WindowTooltips, FollowThePageThatChangesUnderAShownTooltip) {
  struct Case {
    const char* what;
    const char* next_title;                // the title of what takes the box's place, if any
    std::optional<std::string> expected;  // the tooltip then
  };
  for (const Case& c : {Case{"a box without a title", nullptr, std::nullopt}, Case{"a box with another title", "Find it", "Find it"}}) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(start_afresh());
    ASSERT_NO_FATAL_FAILURE(rest_on_spot());
    script(c.next_title ? std::string("change('") + c.next_title + "'), 1" : "change(), 1");
    EXPECT_TRUE(pump_until([&] { return shown_tooltip() == c.expected; }))
        << "the tooltip still reads " << shown_tooltip().value_or("(none)");
  }
}

// As when a file chooser closes over the pointer: the view reads the page
// as the pointer comes back, and the page then opens another view.
TEST_F(WindowTooltips, FollowThePageThatChangesJustAfterThePointerComesBack) {
  ASSERT_NO_FATAL_FAILURE(start_afresh());
  ASSERT_NO_FATAL_FAILURE(rest_on_spot());
  GtkWidget* cover = gtk_window_new(GTK_WINDOW_POPUP);
  gtk_window_set_default_size(GTK_WINDOW(cover), 200, 200);
  int root_x = 0, root_y = 0;
  gdk_window_get_root_coords(gtk_widget_get_window(GTK_WIDGET(view_)), 100, 50, &root_x, &root_y);
  gtk_window_move(GTK_WINDOW(cover), root_x, root_y);
  gtk_widget_show(cover);
  ASSERT_TRUE(pump_until([] { return !shown_tooltip(); }));
  const double moves = script("window.moves");
  gtk_widget_destroy(cover);
  ASSERT_TRUE(pump_until([&] { return script("window.moves") > moves; })) << "the page never saw the pointer come back";
  script("change('Find it'), 1");
  EXPECT_TRUE(pump_until([] { return shown_tooltip() == "Find it"; })) << "the tooltip reads " << shown_tooltip().value_or("(none)");
}

}  // namespace
}  // namespace orvy::host
