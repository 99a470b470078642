// Test support for the settings tests: a private work folder, home folder and
// current folder, no Anthropic key in the environment, and a test app whose
// keychain is either a memory keychain or the real Secret Service.
#pragma once
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/paths.h"
#include "core/process.h"
#include "host/keychain.h"
#include "settings/stored_keys.h"
#include "testing/harness.h"

namespace orvy::settings::test {

// Changes the current folder until the object goes.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::filesystem::path& dir) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~ScopedCwd() {
    std::error_code ec;
    std::filesystem::current_path(old_, ec);
  }

 private:
  std::filesystem::path old_;
};

struct World {
  enum class Keys { kMemory, kSecretService };

  explicit World(Keys keys = Keys::kMemory)
      : home_dir((dir.path() / "home").string()), work("ORVY_WORK_DIR", (dir.path() / "work").string()),
        home("HOME", home_dir), profile("USERPROFILE", std::nullopt), output("ORVY_OUTPUT_DIR", std::nullopt),
        env_key("ANTHROPIC_API_KEY", std::nullopt), config("XDG_CONFIG_HOME", std::nullopt), cwd(make_cwd()) {
    if (keys == Keys::kMemory) {
      memory = std::make_shared<host::MemoryKeychain>();
      t.app().set_service<host::Keychain>(memory);
    }
  }

  std::filesystem::path make_cwd() {
    std::filesystem::create_directories(dir.path() / "cwd" / "inner");
    std::filesystem::create_directories(dir.path() / "home");
    return dir.path() / "cwd" / "inner";
  }

  std::filesystem::path settings_file() const { return dir.path() / "work" / "settings.json"; }
  std::string settings_text() const { return testing::read_file(settings_file()); }
  host::App& app() { return t.app(); }

  testing::TempDir dir;
  std::string home_dir;
  testing::ScopedEnv work, home, profile, output, env_key, config;
  ScopedCwd cwd;
  testing::TestApp t;
  std::shared_ptr<host::MemoryKeychain> memory;
};

// REQUIRES the private keyring of scripts/with-session.sh: these tests write
// real keychain items and must never touch a user's own keyring.
inline ::testing::AssertionResult private_secret_service() {
  if (!env_var("ORVY_PRIVATE_KEYRING"))
    return ::testing::AssertionFailure()
           << "the keychain tests need a private Secret Service: run them inside scripts/with-session.sh";
  if (!host::Keychain::make_default()->available())
    return ::testing::AssertionFailure()
           << "no Secret Service answers on the D-Bus session (is gnome-keyring running and unlocked?)";
  return ::testing::AssertionSuccess();
}

// The item as another program sees it: `secret-tool lookup`.
inline std::optional<std::string> secret_tool_lookup(const std::string& account) {
  auto r = run_captured({.argv = {"secret-tool", "lookup", "service", "app.orvy.desktop", "account", account}},
                        std::chrono::seconds(20));
  if (!r || !r->status.success()) return std::nullopt;
  return r->out;
}

}  // namespace orvy::settings::test
