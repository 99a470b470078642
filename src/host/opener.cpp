#include "host/opener.h"

#include <gio/gio.h>

#include <chrono>
#include <future>
#include <thread>

#include <fmt/format.h>

#include "core/process.h"
#include "host/app.h"

namespace orvy::host {

namespace {

constexpr int kShowItemsTimeoutMs = 5000;
// How long opening waits for xdg-open's answer. Where no program is set up
// for the target (a desktop without a browser, a session with no display),
// xdg-open gives up at once; a program it runs in the foreground keeps it
// going, and that counts as opened.
constexpr std::chrono::milliseconds kOpenAnswerWait{2000};

// What xdg-open's exit status says, in words.
std::string opener_failure(const ExitStatus& status) {
  if (status.signal) return fmt::format("xdg-open was stopped by signal {}", *status.signal);
  switch (status.code.value_or(-1)) {
    case 3: return "No program to open it is set up: xdg-open ended with status 3";
    case 4: return "The program that opens it failed: xdg-open ended with status 4";
    default: return fmt::format("xdg-open ended with status {}", status.code.value_or(-1));
  }
}

// Starts `argv` with our standard streams and reaps it in the background;
// waits up to `answer_wait` for it to end and fails when it ended
// unsuccessfully.
Result<void> start_detached(std::vector<std::string> argv, std::chrono::milliseconds answer_wait) {
  ProcessOptions options;
  options.argv = std::move(argv);
  options.pipe_stdout = false;
  options.pipe_stderr = false;
  auto child = spawn_process(options);
  if (!child) return fail(child.error());
  auto ended = std::make_shared<std::promise<Result<ExitStatus>>>();
  std::future<Result<ExitStatus>> answer = ended->get_future();
  std::thread([c = std::move(*child), ended]() mutable { ended->set_value(c.wait()); }).detach();
  if (answer.wait_for(answer_wait) != std::future_status::ready) return {};
  Result<ExitStatus> status = answer.get();
  if (status && !status->success()) return fail(opener_failure(*status));
  return {};
}

// Asks the file manager to show `file` selected. False when it cannot be asked.
bool show_items(const std::filesystem::path& file) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    if (error) g_error_free(error);
    return false;
  }
  gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
  if (!uri) {
    g_object_unref(bus);
    return false;
  }
  GVariantBuilder items;
  g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&items, "s", uri);
  g_free(uri);
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowItems", g_variant_new("(ass)", &items, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, kShowItemsTimeoutMs, nullptr,
      &error);
  g_object_unref(bus);
  if (!reply) {
    if (error) g_error_free(error);
    return false;
  }
  g_variant_unref(reply);
  return true;
}

class DesktopOpener final : public Opener {
 public:
  // Waits for xdg-open's answer: a desktop with no file manager or browser
  // must not look like one that showed the folder or the page.
  Result<void> open(const std::string& target) override { return start_detached({"xdg-open", target}, kOpenAnswerWait); }
  Result<void> show_in_folder(const std::filesystem::path& file) override {
    if (show_items(file)) return {};
    std::filesystem::path folder = file.parent_path();
    return open(folder.empty() ? std::string(".") : folder.string());
  }
};

}  // namespace

std::unique_ptr<Opener> Opener::make_default() { return std::make_unique<DesktopOpener>(); }

Result<void> RecordingOpener::open(const std::string& target) {
  std::lock_guard lock(mutex_);
  if (error_) return fail(*error_);
  requests_.push_back({Request::Kind::Open, target});
  return {};
}

Result<void> RecordingOpener::show_in_folder(const std::filesystem::path& file) {
  std::lock_guard lock(mutex_);
  if (error_) return fail(*error_);
  requests_.push_back({Request::Kind::ShowInFolder, file.string()});
  return {};
}

std::vector<RecordingOpener::Request> RecordingOpener::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void RecordingOpener::fail_with(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  error_ = std::move(error);
}

Result<void> open_with_system(App& app, const std::string& target) { return app.service<Opener>().open(target); }

std::string browser_failure(std::string_view reason, std::string_view address) {
  return fmt::format("Orvy couldn't open your browser. ({}). Copy this address into your browser: {}", reason, address);
}

}  // namespace orvy::host
