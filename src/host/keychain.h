// The keychain: generic secrets kept by the desktop under the service
// "app.orvy.desktop", one account per secret. The default is the Secret
// Service (gnome-keyring, KWallet…) reached through libsecret.
#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/result.h"

namespace orvy::host {

class Keychain {
 public:
  virtual ~Keychain() = default;

  // True when secrets can be kept at all (the secret store answers). Never fails.
  virtual bool available() = 0;
  // The secret of `account` as text; nothing when there is none or on any
  // problem (the store missing, locked, refusing, not text). Never fails.
  virtual std::optional<std::string> read(const std::string& account) = 0;
  // Creates or replaces the secret of `account`. The error is for logs and
  // callers' decisions only; it never names the secret.
  virtual Result<void> write(const std::string& account, const std::string& secret) = 0;
  // Removes the secret of `account`. Fails also when there was none.
  virtual Result<void> remove(const std::string& account) = 0;

  // The Secret Service through libsecret.
  static std::unique_ptr<Keychain> make_default();
};

// Registers the GLib types that the keychain and the other D-Bus callers
// meet (the bus connection, proxies, the Secret Service's objects) and
// readies their classes. GLib does this on first use, and two threads that
// first use them at once can deadlock inside it (one readying a class that
// needs the connection type while another registers that type), which hung
// a start whose first keychain read and first look at the desktop's colour
// scheme ran together. Call once on the main thread before commands run on
// other threads. Never fails; does no I/O.
void register_bus_types();

// The service name every item is kept under.
inline constexpr const char* kKeychainService = "app.orvy.desktop";

// A keychain in memory, for tests of modules that keep secrets. It can be
// made unavailable or told to refuse writes.
class MemoryKeychain : public Keychain {
 public:
  bool available() override;
  std::optional<std::string> read(const std::string& account) override;
  Result<void> write(const std::string& account, const std::string& secret) override;
  Result<void> remove(const std::string& account) override;

  void set_available(bool available);
  void set_refuse_writes(bool refuse);
  // The stored secrets, by account.
  std::map<std::string, std::string> items() const;

 private:
  mutable std::mutex mutex_;
  bool available_ = true;
  bool refuse_writes_ = false;
  std::map<std::string, std::string> items_;
};

}  // namespace orvy::host
