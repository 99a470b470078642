// The user's own service keys: the Anthropic key and one stock-footage key
// (Pixabay or Pexels), kept in the keychain. Reading never fails: every
// problem on the way reads as no key.
#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvy::host {
class App;
}

namespace orvy::settings {

struct Settings;

inline constexpr const char* kAnthropicKeyAccount = "anthropic-api-key";
inline constexpr const char* kStockKeyAccount = "pexels-api-key";

// The Anthropic key and where it was found: "settings" (the keychain, or an
// old copy in settings.json), "environment" (ANTHROPIC_API_KEY) or ".env".
struct FoundKey {
  std::string source;
  std::string key;
  bool operator==(const FoundKey&) const = default;
};

// The keychain's Anthropic key exactly as stored, when it is not blank.
std::optional<std::string> keychain_anthropic_key(host::App& app);

// Looks in the keychain, then settings.json (moving a key found there into
// the keychain and emptying the field), then the environment, then the first
// .env file in the current folder or above. Never fails.
std::optional<FoundKey> find_anthropic_key(host::App& app);

// The keychain's stock key, trimmed, when it is well formed. Never fails.
std::optional<std::string> stored_stock_key(host::App& app);

// The keys as find_anthropic_key and stored_stock_key find them, for the
// settings view and the worker alike: the keychain's answers are kept for the
// life of `app` from their first reading, whether or not the keychain could
// be reached (what Orvy stores or removes through note_key_stored refreshes
// them; a read elsewhere that finds nothing makes the next call ask again);
// the .env file's key is kept while the nearest .env keeps its stamp. `s` is
// the settings just read; an old copy of the key in it is moved into the
// keychain only when `may_wait`. The first call waits on the keychain. Never
// fails.
struct KeptKeys {
  std::optional<FoundKey> anthropic;
  std::optional<std::string> stock;
  bool operator==(const KeptKeys&) const = default;
};
KeptKeys kept_keys(host::App& app, const Settings& s, bool may_wait);

// A number that moves on with every change of the kept answers that Orvy
// notes (see note_key_stored): while it holds, kept_keys answers as before
// for the same settings. Never fails.
uint64_t kept_keys_generation(host::App& app);
// The counter behind that number, to be read without a lock; it lives as
// long as `app`. Never fails.
const std::atomic<uint64_t>& kept_keys_generation_counter(host::App& app);

// True when kept_keys(app, s, false) would ask the keychain nothing and
// leave no old key unmoved. Never waits.
bool keys_are_kept(host::App& app);

// Tells the kept copy that Orvy stored `secret` for `account` in the
// keychain, or removed it (nothing); after a failed change, pass `known` =
// false so that the next call asks the keychain. Never fails.
void note_key_stored(host::App& app, std::string_view account, std::optional<std::string> secret, bool known = true);

// Digits, "-", then 20 to 40 of 0-9 and a-f.
bool is_pixabay_key(std::string_view text);
// The Pixabay form, or 20 to 100 ASCII letters and digits (the Pexels form).
bool is_stock_key(std::string_view text);
// `text` without any run of ' and " at either end.
std::string trim_quotes(std::string_view text);

// The AI credential the analysis worker is given (ANTHROPIC_API_KEY): the
// Anthropic key of kept_keys for the settings as they are now (so exactly
// what the settings view shows as has_key), or nothing. May wait on the
// keychain. Never fails.
std::optional<std::string> worker_ai_credential(host::App& app);

// Every place a .env file is looked for, nearest first: ".env" in the
// current folder and in each folder above it. Never fails.
std::vector<std::filesystem::path> dot_env_places();

// The worker's stock-footage variable: with a stored stock key, one pair
// (PIXABAY_API_KEY for the Pixabay form, else PEXELS_API_KEY) holding it;
// otherwise none. Never fails.
std::vector<std::pair<std::string, std::string>> stock_credentials_env(host::App& app);

}  // namespace orvy::settings
