#include "host/keychain.h"

#include <libsecret/secret.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>

#include "core/text.h"

namespace orvy::host {

namespace {

// Items are found by the attributes service and account alone, so that an
// item stored by another tool under the same attributes is found too.
const SecretSchema* schema() {
  static const SecretSchema s = {
      "app.orvy.desktop",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

std::string take_error(GError* error, const char* otherwise) {
  std::string text = error && error->message ? error->message : otherwise;
  if (error) g_error_free(error);
  return text;
}

// True when a session bus can be reached without starting one. With none,
// GLib would start dbus-launch on every attempt (a tenth of a second each,
// one at a time) only to fail.
bool session_bus_in_reach() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return false;
  struct stat st {};
  std::string bus = std::string(runtime) + "/bus";
  return ::stat(bus.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

constexpr const char* kNoStore = "no secure storage: the Secret Service cannot be reached";

class SecretServiceKeychain : public Keychain {
 public:
  bool available() override {
    if (!store_in_reach()) return false;
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (!service) {
      take_error(error, "");
      remember_unreachable();
      return false;
    }
    g_object_unref(service);
    return true;
  }

  std::optional<std::string> read(const std::string& account) override {
    if (!store_in_reach()) return std::nullopt;
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(schema(), nullptr, &error, "service", kKeychainService, "account",
                                                account.c_str(), nullptr);
    if (error) {
      take_error(error, "");
      if (secret) secret_password_free(secret);
      return std::nullopt;
    }
    if (!secret) return std::nullopt;
    std::string out(secret);
    secret_password_free(secret);
    if (!is_valid_utf8(out)) return std::nullopt;
    return out;
  }

  Result<void> write(const std::string& account, const std::string& secret) override {
    if (!store_in_reach()) return fail(kNoStore);
    GError* error = nullptr;
    std::string label = std::string("Orvy: ") + account;
    gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(),
                                             nullptr, &error, "service", kKeychainService, "account",
                                             account.c_str(), nullptr);
    if (!ok || error) return fail(take_error(error, "the secret store did not keep the item"));
    return {};
  }

  Result<void> remove(const std::string& account) override {
    if (!store_in_reach()) return fail(kNoStore);
    GError* error = nullptr;
    gboolean removed = secret_password_clear_sync(schema(), nullptr, &error, "service", kKeychainService, "account",
                                                  account.c_str(), nullptr);
    if (error) return fail(take_error(error, ""));
    if (!removed) return fail("no such item");
    return {};
  }

 private:
  // A store found missing stays missing for a few seconds, so that a view
  // that reads several keys asks once.
  static constexpr auto kRememberMissing = std::chrono::seconds(5);

  bool store_in_reach() {
    {
      std::lock_guard lock(mutex_);
      if (std::chrono::steady_clock::now() < missing_until_) return false;
    }
    if (session_bus_in_reach()) return true;
    remember_unreachable();
    return false;
  }
  void remember_unreachable() {
    std::lock_guard lock(mutex_);
    missing_until_ = std::chrono::steady_clock::now() + kRememberMissing;
  }

  std::mutex mutex_;
  std::chrono::steady_clock::time_point missing_until_{};
};

}  // namespace

void register_bus_types() {
  for (GType type : {G_TYPE_DBUS_CONNECTION, G_TYPE_DBUS_PROXY, SECRET_TYPE_SERVICE, SECRET_TYPE_COLLECTION, SECRET_TYPE_ITEM})
    g_type_class_unref(g_type_class_ref(type));
}

std::unique_ptr<Keychain> Keychain::make_default() { return std::make_unique<SecretServiceKeychain>(); }

bool MemoryKeychain::available() {
  std::lock_guard lock(mutex_);
  return available_;
}

std::optional<std::string> MemoryKeychain::read(const std::string& account) {
  std::lock_guard lock(mutex_);
  if (!available_) return std::nullopt;
  auto it = items_.find(account);
  if (it == items_.end()) return std::nullopt;
  return it->second;
}

Result<void> MemoryKeychain::write(const std::string& account, const std::string& secret) {
  std::lock_guard lock(mutex_);
  if (!available_) return fail("the keychain is not available");
  if (refuse_writes_) return fail("the keychain refused the item");
  items_[account] = secret;
  return {};
}

Result<void> MemoryKeychain::remove(const std::string& account) {
  std::lock_guard lock(mutex_);
  if (!available_) return fail("the keychain is not available");
  if (items_.erase(account) == 0) return fail("no such item");
  return {};
}

void MemoryKeychain::set_available(bool available) {
  std::lock_guard lock(mutex_);
  available_ = available;
}

void MemoryKeychain::set_refuse_writes(bool refuse) {
  std::lock_guard lock(mutex_);
  refuse_writes_ = refuse;
}

std::map<std::string, std::string> MemoryKeychain::items() const {
  std::lock_guard lock(mutex_);
  return items_;
}

}  // namespace orvy::host
