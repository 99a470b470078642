#include "host/dialogs.h"

#include <gtk/gtk.h>

#include <deque>
#include <fstream>
#include <mutex>

#include "host/gtk_window.h"

namespace orvy::host {

namespace {

class NoDialogs final : public Dialogs {
 public:
  Result<Json> open(const OpenDialog&) override { return fail(kText); }
  Result<void> message(const std::string&, const std::string&, const std::string&) override { return fail(kText); }
  Result<bool> confirm(const std::string&, const std::string&) override { return fail(kText); }

 private:
  static constexpr const char* kText = "Orvy can't show a dialog here: it is running without a window.";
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

class ScriptedDialogs final : public Dialogs {
 public:
  explicit ScriptedDialogs(const std::string& file) {
    std::ifstream in(file);
    Json all = Json::parse(in, nullptr, false);
    if (all.is_array())
      for (auto& a : all) answers_.push_back(a);
  }
  Result<Json> open(const OpenDialog&) override { return next(); }
  Result<void> message(const std::string&, const std::string&, const std::string&) override {
    auto a = next();
    if (!a) return fail(a.error());
    return {};
  }
  Result<bool> confirm(const std::string&, const std::string&) override {
    auto a = next();
    if (!a) return fail(a.error());
    return a->is_boolean() && a->get<bool>();
  }

 private:
  Result<Json> next() {
    std::lock_guard lock(mutex_);
    if (answers_.empty()) return fail("no scripted dialog answer is left");
    Json a = answers_.front();
    answers_.pop_front();
    return a;
  }
  std::mutex mutex_;
  std::deque<Json> answers_;
};

}  // namespace

std::unique_ptr<Dialogs> Dialogs::make_default() { return std::make_unique<NoDialogs>(); }
std::unique_ptr<Dialogs> make_gtk_dialogs() { return std::make_unique<GtkDialogs>(); }
std::unique_ptr<Dialogs> make_scripted_dialogs(const std::string& answers_file) {
  return std::make_unique<ScriptedDialogs>(answers_file);
}

}  // namespace orvy::host
