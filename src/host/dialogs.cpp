#include "host/dialogs.h"

#include <deque>
#include <fstream>
#include <mutex>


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

class ScriptedDialogs final : public Dialogs {
 public:
  explicit ScriptedDialogs(const std::string& file) {
    std::ifstream in(file);
    // With exceptions off, a missing or malformed file yields a value that isn't an array, so the
    // queue stays empty and the first dialog fails.
    Json all = Json::parse(in, nullptr, false);
    if (all.is_array())
      for (auto& a : all) answers_.push_back(a);
  }
  Result<Json> open(const OpenDialog&) override { return next(); }
  Result<void> message(const std::string&, const std::string&, const std::string&) override {
    // A message uses up one entry too, whatever its value.
    auto a = next();
    if (!a) return fail(a.error());
    return {};
  }
  Result<bool> confirm(const std::string&, const std::string&) override {
    auto a = next();
    if (!a) return fail(a.error());
    // Anything but a JSON true counts as no, even the string "true".
    return a->is_boolean() && a->get<bool>();
  }

 private:
  Result<Json> next() {
    // One lock spans the empty check and the removal, so two threads can't take the same answer.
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
std::unique_ptr<Dialogs> make_scripted_dialogs(const std::string& answers_file) {
  return std::make_unique<ScriptedDialogs>(answers_file);
}

}  // namespace orvy::host
