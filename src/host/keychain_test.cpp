// The Secret Service keychain without a session bus: it answers at once that
// there is no store, and never starts a bus of its own to find out.
#include <gtest/gtest.h>

#include <filesystem>

#include "host/keychain.h"
#include "testing/harness.h"

namespace orvy::host {
namespace {

TEST(SecretServiceKeychain, WithoutASessionBusAnswersNoStoreWithoutStartingOne) {
  testing::TempDir dir;
  // A dbus-launch that leaves a mark if anything starts it.
  auto marker = dir / "dbus-launch-ran";
  testing::write_file(dir / "bin" / "dbus-launch", "#!/bin/sh\ntouch '" + marker.string() + "'\nexit 1\n");
  std::filesystem::permissions(dir / "bin" / "dbus-launch", std::filesystem::perms::owner_all);
  std::filesystem::create_directories(dir / "runtime");
  testing::ScopedEnv path("PATH", (dir / "bin").string() + ":/usr/bin:/bin");
  testing::ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
  testing::ScopedEnv runtime("XDG_RUNTIME_DIR", (dir / "runtime").string());
  testing::ScopedEnv display("DISPLAY", ":97");  // with a display, GLib would start a bus

  auto keychain = Keychain::make_default();
  EXPECT_FALSE(keychain->available());
  EXPECT_EQ(keychain->read("anthropic-api-key"), std::nullopt);
  EXPECT_FALSE(keychain->write("anthropic-api-key", "sk-ant-secret").has_value());
  EXPECT_FALSE(keychain->remove("anthropic-api-key").has_value());
  EXPECT_FALSE(std::filesystem::exists(marker));
}

}  // namespace
}  // namespace orvy::host
