#include "host/keychain.h"

#include <libsecret/secret.h>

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

class SecretServiceKeychain : public Keychain {
 public:
  bool available() override {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (!service) {
      take_error(error, "");
      return false;
    }
    g_object_unref(service);
    return true;
  }

  std::optional<std::string> read(const std::string& account) override {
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
    GError* error = nullptr;
    std::string label = std::string("Orvy: ") + account;
    gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(),
                                             nullptr, &error, "service", kKeychainService, "account",
                                             account.c_str(), nullptr);
    if (!ok || error) return fail(take_error(error, "the secret store did not keep the item"));
    return {};
  }

  Result<void> remove(const std::string& account) override {
    GError* error = nullptr;
    gboolean removed = secret_password_clear_sync(schema(), nullptr, &error, "service", kKeychainService, "account",
                                                  account.c_str(), nullptr);
    if (error) return fail(take_error(error, ""));
    if (!removed) return fail("no such item");
    return {};
  }
};

}  // namespace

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
