#include "host/window_module.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <future>


namespace orvy::host {

void gtk_run_sync(std::function<void()> fn);

namespace {

std::thread::id g_main_thread;

gboolean run_task(gpointer data) {
  auto* fn = static_cast<std::function<void()>*>(data);
  (*fn)();
  delete fn;
  return G_SOURCE_REMOVE;
}

void post_to_main(std::function<void()> fn) {
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_task, new std::function<void()>(std::move(fn)), nullptr);
}

class GtkWebWindow final : public Window {
 public:
  GtkWebWindow(WindowHost host, const WindowConfig& config) : host_(std::move(host)), config_(config) {}

  void build(const std::string& url, const std::string& origin) {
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
    g_object_unref(settings);
    GdkRGBA bg{((config_.background_rgb >> 16) & 0xff) / 255.0, ((config_.background_rgb >> 8) & 0xff) / 255.0,
               (config_.background_rgb & 0xff) / 255.0, 1.0};
    webkit_web_view_set_background_color(view_, &bg);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "drag-data-received", G_CALLBACK(on_drag_data), this);
    g_signal_connect(view_, "drag-motion", G_CALLBACK(on_drag_motion), this);
    g_signal_connect(view_, "drag-leave", G_CALLBACK(on_drag_leave), this);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show(GTK_WIDGET(view_));
    // Closing the window ends the application.
    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
    webkit_web_view_load_uri(view_, url.c_str());
    if (config_.visible) gtk_widget_show(GTK_WIDGET(window_));
  }

  const std::string& label() const override { return config_.label; }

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
    gtk_run_sync([&] { visible = gtk_widget_get_visible(GTK_WIDGET(window_)); });
    return visible;
  }
  Result<void> set_icon(const RgbaImage& icon) override {
    if (icon.width <= 0 || icon.height <= 0) return fail("the icon has no pixels");
    auto pixels = std::make_shared<std::vector<uint8_t>>(icon.pixels);
    int w = icon.width, h = icon.height;
    on_main([this, pixels, w, h] {
      GBytes* bytes = g_bytes_new(pixels->data(), pixels->size());
      GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, w, h, w * 4);
      gtk_window_set_icon(window_, pixbuf);
      g_object_unref(pixbuf);
      g_bytes_unref(bytes);
    });
    return {};
  }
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
    return FALSE;
  }

  static gboolean on_drag_motion(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer self) {
    auto* w = static_cast<GtkWebWindow*>(self);
    if (!w->dragging_) {
      w->dragging_ = true;
      w->host_.emit("host://drag-drop", Json{{"kind", "over"}});
    }
    return FALSE;
  }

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
    return TRUE;
  }

  WindowHost host_;
  WindowConfig config_;
  std::string origin_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  bool dragging_ = false;
};

class GtkDialogs final : public Dialogs {
 public:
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
      g_object_unref(dialog);
    });
    return answer;
  }

  Result<void> message(const std::string& title, const std::string& text, const std::string& kind) override {
    gtk_run_sync([&] {
      GtkMessageType type = kind == "error" ? GTK_MESSAGE_ERROR : kind == "warning" ? GTK_MESSAGE_WARNING : GTK_MESSAGE_INFO;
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
    return gtk_init_check(argc, argv);
  }
  std::shared_ptr<Window> make_window(const WindowConfig& config, const std::string& url, const std::string& origin,
                                      const WindowHost& host) override {
    auto window = std::make_shared<GtkWebWindow>(host, config);
    window->build(url, origin);
    return window;
  }
  std::unique_ptr<Dialogs> make_dialogs() override { return std::make_unique<GtkDialogs>(); }
  void run_main_loop(const WindowHost& host) override {
    host.attach_main_loop({.post = post_to_main, .quit = [] { post_to_main([] { gtk_main_quit(); }); }});
    gtk_main();
  }
};

}  // namespace

void gtk_run_sync(std::function<void()> fn) {
  if (std::this_thread::get_id() == g_main_thread) {
    fn();
    return;
  }
  std::promise<void> done;
  post_to_main([&] {
    fn();
    done.set_value();
  });
  done.get_future().wait();
}

}  // namespace orvy::host

extern "C" __attribute__((visibility("default"))) orvy::host::WindowModule* orvy_window_module() {
  static orvy::host::GtkModule module;
  return &module;
}
