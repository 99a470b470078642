/*
 * Builds the host's window, web view and native dialogs on GTK and WebKitGTK. The host enters
 * through the exported function at the end, which hands out one module object; its start has to
 * come first, because it records the thread that owns GTK. Calls made on that thread run in place,
 * and calls from elsewhere are handed to the default main context, with a wait where an answer is
 * needed. Events travel the other way: static signal handlers receive the window object as user
 * data and report drops and closing through the host's callbacks.
 */
#include "host/window_module.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <future>


namespace orvy::host {

void gtk_run_sync(std::function<void()> fn);

namespace {

// Set by GtkModule::start. A default-constructed id equals no running thread's id, so until then
// no caller counts as the GTK thread.
std::thread::id g_main_thread;

// Owns the heap-allocated function it is given: runs it once, frees it, and returns
// G_SOURCE_REMOVE so that GLib does not call it again with the freed pointer.
gboolean run_task(gpointer data) {
  auto* fn = static_cast<std::function<void()>*>(data);
  (*fn)();
  delete fn;
  return G_SOURCE_REMOVE;
}

// Does not wait for fn. GLib attaches an idle source for the main loop, unless the calling thread
// already owns the default context or can take it, in which case fn runs before this returns.
void post_to_main(std::function<void()> fn) {
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_task, new std::function<void()>(std::move(fn)), nullptr);
}

// One toplevel window holding one web view. Both pointers are null until build has run, so build
// must precede the other GTK calls. Work handed to on_main captures this, so the object must still
// exist when that work runs.
class GtkWebWindow final : public Window {
 public:
  GtkWebWindow(WindowHost host, const WindowConfig& config) : host_(std::move(host)), config_(config) {}
  // The timer and the signal handlers carry a raw pointer to this object, so they are detached
  // here; a later event would otherwise call into freed memory.
  ~GtkWebWindow() override {
    if (reread_timer_) g_source_remove(reread_timer_);
    if (view_) g_signal_handlers_disconnect_by_data(view_, this);
    if (window_) g_signal_handlers_disconnect_by_data(window_, this);
  }

  void build(const std::string& url, const std::string& origin) {
    // Stored before the page loads, because on_decide_policy compares the first navigation with
    // it.
    origin_ = origin;
    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window_, config_.title.c_str());
    // The window opens on the primary monitor (else the first); it must fit
    // that monitor's work area, panels and docks left out.
    GdkRectangle area{};
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
    if (!monitor && display && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (monitor) gdk_monitor_get_workarea(monitor, &area);
    // With no monitor to ask, area stays 0 by 0 and those zeros are what is passed on.
    FittedSize size = fit_to_work_area(config_, area.width, area.height);
    gtk_window_set_default_size(window_, size.width, size.height);
    GdkGeometry hints{};
    hints.min_width = size.min_width;
    hints.min_height = size.min_height;
    gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
    if (config_.centered) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    // The page learns from this that drops reach it through the host, with
    // their paths, and not as a browser tab's anonymous files.
    webkit_settings_set_user_agent_with_application_details(settings, "Orvy", nullptr);
    view_ = WEBKIT_WEB_VIEW(webkit_web_view_new_with_settings(settings));
    // The view keeps its own reference to the settings, so this one is released.
    g_object_unref(settings);
    // The colour is packed as 0xRRGGBB: 0x336699 splits into 51, 102 and 153, which become 0.2,
    // 0.4 and 0.6, fully opaque.
    GdkRGBA bg{((config_.background_rgb >> 16) & 0xff) / 255.0, ((config_.background_rgb >> 8) & 0xff) / 255.0,
               (config_.background_rgb & 0xff) / 255.0, 1.0};
    webkit_web_view_set_background_color(view_, &bg);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "drag-data-received", G_CALLBACK(on_drag_data), this);
    g_signal_connect(view_, "drag-motion", G_CALLBACK(on_drag_motion), this);
    g_signal_connect(view_, "drag-leave", G_CALLBACK(on_drag_leave), this);
    follow_tooltips();
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    // Showing a GTK window does not show its children, so the view is shown by itself; a window
    // configured as hidden then needs only show().
    gtk_widget_show(GTK_WIDGET(view_));
    // Closing the window ends the application.
    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
    webkit_web_view_load_uri(view_, url.c_str());
    if (config_.visible) gtk_widget_show(GTK_WIDGET(window_));
  }

  const std::string& label() const override { return config_.label; }

  // Success here means the work was handed over. From another thread, this and the other on_main
  // methods can return before GTK has acted.
  Result<void> show() override {
    on_main([this] { gtk_widget_show(GTK_WIDGET(window_)); });
    return {};
  }
  Result<void> hide() override {
    on_main([this] { gtk_widget_hide(GTK_WIDGET(window_)); });
    return {};
  }
  Result<void> unminimize() override {
    on_main([this] { gtk_window_deiconify(window_); });
    return {};
  }
  Result<void> set_focus() override {
    on_main([this] { gtk_window_present(window_); });
    return {};
  }
  Result<bool> is_visible() override {
    bool visible = false;
    // The lambda writes to a local by reference, which holds because gtk_run_sync returns only
    // after the lambda has run.
    gtk_run_sync([&] { visible = gtk_widget_get_visible(GTK_WIDGET(window_)); });
    return visible;
  }
  Result<void> set_icon(const RgbaImage& icon) override {
    if (icon.width <= 0 || icon.height <= 0) return fail("the icon has no pixels");
    // The work may run after the caller's icon is gone, so the pixels are copied; sharing the copy
    // spares another one whenever the std::function is copied.
    auto pixels = std::make_shared<std::vector<uint8_t>>(icon.pixels);
    int w = icon.width, h = icon.height;
    on_main([this, pixels, w, h] {
      GBytes* bytes = g_bytes_new(pixels->data(), pixels->size());
      // Rows are packed RGBA at four bytes a pixel, so a 32-pixel-wide icon has a stride of 128,
      // and the buffer must hold w * h * 4 bytes. The pixbuf keeps its own reference to the bytes,
      // and the window to the pixbuf, so both local references can be dropped below.
      GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, w, h, w * 4);
      gtk_window_set_icon(window_, pixbuf);
      g_object_unref(pixbuf);
      g_bytes_unref(bytes);
    });
    return {};
  }
  // Changes GTK's default settings, not just this window. No theme, or any value other than
  // "dark", turns the dark preference off.
  Result<void> set_theme(std::optional<std::string> theme) override {
    on_main([theme] {
      GtkSettings* s = gtk_settings_get_default();
      if (s) g_object_set(s, "gtk-application-prefer-dark-theme", theme && *theme == "dark", nullptr);
    });
    return {};
  }
  Result<void> set_background(uint32_t rgb) override {
    on_main([this, rgb] {
      GdkRGBA bg{((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0, (rgb & 0xff) / 255.0, 1.0};
      webkit_web_view_set_background_color(view_, &bg);
    });
    return {};
  }

 private:
  // On the GTK thread the effect is complete on return; from other threads the caller goes on
  // without waiting.
  static void on_main(std::function<void()> fn) {
    if (std::this_thread::get_id() == g_main_thread)
      fn();
    else
      post_to_main(std::move(fn));
  }

  // Only our own pages load in the window; anything else is refused.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self) {
    auto* w = static_cast<GtkWebWindow*>(self);
    // Requests for a new window, such as links with a _blank target, are dropped. Returning TRUE
    // tells WebKit that the decision has been made.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      WebKitURIRequest* request = webkit_navigation_action_get_request(webkit_navigation_policy_decision_get_navigation_action(nav));
      std::string uri = webkit_uri_request_get_uri(request);
      if (uri.rfind(w->origin_ + "/", 0) != 0 && uri != w->origin_) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
    }
    // FALSE leaves allowed navigations and the remaining decision types to WebKit's default
    // handling.
    return FALSE;
  }

  // WebKitGTK reads which element is under the pointer, and so whose title
  // is the view's tooltip, only when the pointer moves. A page that changes
  // under a resting pointer (a view opened from a file chooser, a card that
  // takes another's place) keeps the old element's title, and GTK shows it
  // until the pointer moves again. So from the pointer's last move until GTK
  // would hide the tooltip anyway, and while the view has one, the view is
  // told a few times a second that the pointer moved on the spot: a tooltip
  // that no longer belongs to what is under the pointer goes, or changes.
  static constexpr guint kTooltipRereadMs = 250;

  void follow_tooltips() {
    g_signal_connect(view_, "notify::has-tooltip", G_CALLBACK(on_has_tooltip), this);
    g_signal_connect(view_, "motion-notify-event", G_CALLBACK(on_pointer_moved), this);
    g_signal_connect(view_, "enter-notify-event", G_CALLBACK(on_pointer_moved), this);
    // GTK hides a tooltip on these and shows none until the pointer moves.
    for (const char* hides : {"leave-notify-event", "button-press-event", "key-press-event", "scroll-event"})
      g_signal_connect(view_, hides, G_CALLBACK(on_tooltip_hidden), this);
  }

  // The view often gains its tooltip after the move that caused it, so the property change must be
  // able to start the timer too.
  static void on_has_tooltip(GObject*, GParamSpec*, gpointer self) { static_cast<GtkWebWindow*>(self)->keep_tooltip_current(); }

  static gboolean on_pointer_moved(GtkWidget*, GdkEvent*, gpointer self) {
    auto* w = static_cast<GtkWebWindow*>(self);
    // Skips the motion event that reread_under_pointer sends. Counting it as a real move would
    // refresh pointer_moved_at_ and make the next rereads wait.
    if (w->rereading_) return FALSE;
    w->pointer_moved_at_ = g_get_monotonic_time();
    w->tooltip_may_show_ = true;
    w->keep_tooltip_current();
    return FALSE;
  }

  // Only clears the flag; a running timer notices at its next tick and ends. FALSE lets the view
  // handle the event as usual.
  static gboolean on_tooltip_hidden(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<GtkWebWindow*>(self)->tooltip_may_show_ = false;
    return FALSE;
  }

  void keep_tooltip_current() {
    // A nonzero id means a timer is already running, so repeated moves never stack up several.
    if (reread_timer_ || !tooltip_may_show_ || !gtk_widget_get_has_tooltip(GTK_WIDGET(view_))) return;
    reread_timer_ = g_timeout_add(kTooltipRereadMs, on_reread_tick, this);
  }

  static gboolean on_reread_tick(gpointer self) {
    auto* w = static_cast<GtkWebWindow*>(self);
    if (w->tooltip_may_show_ && gtk_widget_get_has_tooltip(GTK_WIDGET(w->view_)) && w->reread_under_pointer())
      return G_SOURCE_CONTINUE;
    // The id must be cleared along with the source: a stale one would stop keep_tooltip_current
    // from starting another timer and have the destructor remove a source that is gone.
    w->reread_timer_ = 0;
    return G_SOURCE_REMOVE;
  }

  // Tells the view the pointer moved to where it is, unless it has just
  // moved (the view read that move), a button is held (a drag) or the
  // pointer is over another window. False when the pointer is not over the
  // view.
  bool reread_under_pointer() {
    GtkWidget* widget = GTK_WIDGET(view_);
    GdkWindow* window = gtk_widget_get_window(widget);
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(widget)));
    // The pointer may be in a child of the view's window, so the search climbs through the
    // parents. The result is null when the pointer is over another application.
    GdkWindow* under = gdk_device_get_window_at_position(pointer, nullptr, nullptr);
    while (under && under != window) under = gdk_window_get_parent(under);
    if (!window || !under) return false;
    // Monotonic time is in microseconds, so 250 ms is compared as 250000. Returning true skips
    // this tick but keeps the timer alive.
    if (g_get_monotonic_time() - pointer_moved_at_ < gint64{kTooltipRereadMs} * 1000) return true;
    gdouble x = 0, y = 0;
    GdkModifierType state{};
    gdk_window_get_device_position_double(window, pointer, &x, &y, &state);
    if (state & (GDK_BUTTON1_MASK | GDK_BUTTON2_MASK | GDK_BUTTON3_MASK | GDK_BUTTON4_MASK | GDK_BUTTON5_MASK)) return true;
    GdkEvent* event = gdk_event_new(GDK_MOTION_NOTIFY);
    // gdk_event_free releases the event's window, so the event needs a reference of its own.
    event->motion.window = GDK_WINDOW(g_object_ref(window));
    event->motion.send_event = TRUE;
    event->motion.time = GDK_CURRENT_TIME;
    event->motion.x = x;
    event->motion.y = y;
    gint root_x = 0, root_y = 0;
    gdk_window_get_root_coords(window, static_cast<gint>(x), static_cast<gint>(y), &root_x, &root_y);
    event->motion.x_root = root_x;
    event->motion.y_root = root_y;
    event->motion.state = state;
    gdk_event_set_device(event, pointer);
    // gtk_widget_event calls the handlers before it returns, so the flag covers exactly the event
    // sent here.
    rereading_ = true;
    gtk_widget_event(widget, event);
    rereading_ = false;
    gdk_event_free(event);
    return true;
  }

  static gboolean on_drag_motion(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer self) {
    auto* w = static_cast<GtkWebWindow*>(self);
    // Motion signals repeat as the pointer moves; the flag lets "over" through once until a leave
    // or received data resets it.
    if (!w->dragging_) {
      w->dragging_ = true;
      w->host_.emit("host://drag-drop", Json{{"kind", "over"}});
    }
    return FALSE;
  }

  // GTK also emits this signal just before a drop, so the host can hear "leave" and then "drop".
  static void on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer self) {
    auto* w = static_cast<GtkWebWindow*>(self);
    if (w->dragging_) {
      w->dragging_ = false;
      w->host_.emit("host://drag-drop", Json{{"kind", "leave"}});
    }
  }

  static void on_drag_data(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data, guint, guint,
                           gpointer self) {
    auto* w = static_cast<GtkWebWindow*>(self);
    w->dragging_ = false;
    Json paths = Json::array();
    gchar** uris = gtk_selection_data_get_uris(data);
    for (gchar** u = uris; u && *u; ++u) {
      gchar* file = g_filename_from_uri(*u, nullptr, nullptr);
      if (file) {
        paths.push_back(file);
        g_free(file);
      }
    }
    g_strfreev(uris);
    w->host_.emit("host://drag-drop", Json{{"kind", "drop"}, {"paths", paths}});
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<GtkWebWindow*>(self)->host_.exit(0);
    // TRUE stops GTK from destroying the window by default; what follows is up to the host's exit
    // callback.
    return TRUE;
  }

  WindowHost host_;
  WindowConfig config_;
  std::string origin_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  bool dragging_ = false;
  // Zero stands for no timer, as GLib source ids are greater than zero.
  guint reread_timer_ = 0;
  bool tooltip_may_show_ = false;
  bool rereading_ = false;
  gint64 pointer_moved_at_ = 0;
};

// Keeps no state. Each dialog blocks its caller until the user answers, while GTK runs a nested
// main loop that goes on handling other events.
class GtkDialogs final : public Dialogs {
 public:
  // Answers an array of paths when several may be chosen, a single path otherwise, and null when
  // the user cancels.
  Result<Json> open(const OpenDialog& request) override {
    Json answer = nullptr;
    gtk_run_sync([&] {
      GtkFileChooserAction action =
          request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
      GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
          request.title.empty() ? nullptr : request.title.c_str(), nullptr, action, nullptr, nullptr);
      GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
      gtk_file_chooser_set_select_multiple(chooser, request.multiple);
      if (request.default_path) gtk_file_chooser_set_current_folder(chooser, request.default_path->c_str());
      for (const auto& f : request.filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.name.c_str());
        for (const auto& ext : f.extensions) {
          // Match the extension in any case.
          std::string pattern = "*.";
          // Letters become two-case sets and other characters stay as they are: "mp4" gives
          // "*.[mM][pP]4".
          for (char c : ext) {
            if (std::isalpha(static_cast<unsigned char>(c)))
              pattern += fmt::format("[{}{}]", static_cast<char>(std::tolower(c)), static_cast<char>(std::toupper(c)));
            else
              pattern += c;
          }
          gtk_file_filter_add_pattern(filter, pattern.c_str());
        }
        gtk_file_chooser_add_filter(chooser, filter);
      }
      if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
        // The list and its strings belong to the caller. Each name is copied into the JSON before
        // it is freed, then the list nodes go.
        GSList* files = gtk_file_chooser_get_filenames(chooser);
        Json list = Json::array();
        for (GSList* f = files; f; f = f->next) {
          list.push_back(static_cast<char*>(f->data));
          g_free(f->data);
        }
        g_slist_free(files);
        if (request.multiple)
          answer = list;
        else if (!list.empty())
          answer = list[0];
      }
      // A native chooser is not owned by GTK as toplevel widgets are, so it is released here
      // whatever the answer was.
      g_object_unref(dialog);
    });
    return answer;
  }

  Result<void> message(const std::string& title, const std::string& text, const std::string& kind) override {
    gtk_run_sync([&] {
      GtkMessageType type = kind == "error" ? GTK_MESSAGE_ERROR : kind == "warning" ? GTK_MESSAGE_WARNING : GTK_MESSAGE_INFO;
      // The text goes through "%s" so that a percent sign in it is not read as a format. A kind
      // other than "error" or "warning" shows as information.
      GtkWidget* d = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, type, GTK_BUTTONS_OK, "%s", text.c_str());
      if (!title.empty()) gtk_window_set_title(GTK_WINDOW(d), title.c_str());
      gtk_dialog_run(GTK_DIALOG(d));
      gtk_widget_destroy(d);
    });
    return {};
  }

  Result<bool> confirm(const std::string& title, const std::string& text) override {
    bool ok = false;
    gtk_run_sync([&] {
      GtkWidget* d = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION, GTK_BUTTONS_OK_CANCEL,
                                            "%s", text.c_str());
      if (!title.empty()) gtk_window_set_title(GTK_WINDOW(d), title.c_str());
      // Cancelling or closing the dialog gives another response and so counts as no.
      ok = gtk_dialog_run(GTK_DIALOG(d)) == GTK_RESPONSE_OK;
      gtk_widget_destroy(d);
    });
    return ok;
  }
};


class GtkModule final : public WindowModule {
 public:
  bool start(int* argc, char*** argv) override {
    g_main_thread = std::this_thread::get_id();
    // The desktop matches windows to the launcher by these (WM_CLASS on X11,
    // the application id on Wayland), whatever the program file is called.
    g_set_prgname("orvy");
    gdk_set_program_class("Orvy");
    // Returns false when no display can be opened, where gtk_init would end the process.
    return gtk_init_check(argc, argv);
  }
  // Must be called on the GTK thread after start, since build calls GTK directly.
  std::shared_ptr<Window> make_window(const WindowConfig& config, const std::string& url, const std::string& origin,
                                      const WindowHost& host) override {
    auto window = std::make_shared<GtkWebWindow>(host, config);
    window->build(url, origin);
    return window;
  }
  std::unique_ptr<Dialogs> make_dialogs() override { return std::make_unique<GtkDialogs>(); }
  void run_main_loop(const WindowHost& host) override {
    // The host gets its ways in before gtk_main blocks. Quitting is posted as well, so it can be
    // asked for from any thread while the loop runs.
    host.attach_main_loop({.post = post_to_main, .quit = [] { post_to_main([] { gtk_main_quit(); }); }});
    gtk_main();
  }
};

}  // namespace

// Runs fn on the GTK thread and returns once it has finished. From another thread this needs a
// main loop that is running, or is about to, or the wait does not end.
void gtk_run_sync(std::function<void()> fn) {
  if (std::this_thread::get_id() == g_main_thread) {
    fn();
    return;
  }
  std::promise<void> done;
  // Capturing by reference works because this frame stays in place until set_value has been
  // called.
  post_to_main([&] {
    fn();
    done.set_value();
  });
  done.get_future().wait();
}

}  // namespace orvy::host

// C linkage keeps the symbol name unmangled and default visibility exports it, so a loader can
// find it with dlsym. The module is created on the first call and lives in static storage, so the
// caller must not delete it.
extern "C" __attribute__((visibility("default"))) orvy::host::WindowModule* orvy_window_module() {
  static orvy::host::GtkModule module;
  return &module;
}
