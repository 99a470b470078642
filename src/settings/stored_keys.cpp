#include "settings/stored_keys.h"

#include <filesystem>
#include <mutex>

#include "core/file_stamp.h"
#include "core/files.h"
#include "core/paths.h"
#include "core/text.h"
#include "host/app.h"
#include "host/keychain.h"
#include "settings/settings.h"

namespace orvy::settings {

namespace {

bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool ascii_alnum(char c) { return ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The nearest .env file's key as last read, with what it was read from: the
// file (none when there was none) and its stamp. It holds while the walk up
// from the current folder finds the same file with the same stamp.
struct DotEnvAnswer {
  std::optional<std::filesystem::path> file;
  std::optional<FileStamp> stamp;
  std::optional<std::string> key;
};

// The keychain's answers for the two keys and the .env file's key, as last
// read or stored: an answer is an optional (a known answer of no key is an
// empty one). `generation` moves on with every change noted, so that an
// answer read while Orvy was changing the item is not kept.
class KeyMemory {
 public:
  static std::unique_ptr<KeyMemory> make_default() { return std::make_unique<KeyMemory>(); }

  using Answer = std::optional<std::optional<std::string>>;

  std::mutex mutex;
  std::atomic<uint64_t> generation{0};  // changed with `mutex` held; read without it too
  Answer anthropic, stock;
  std::optional<DotEnvAnswer> dot_env;
  bool old_key_waits = false;  // the settings hold a key the keychain has not taken yet

  Answer& slot(std::string_view account) { return account == kAnthropicKeyAccount ? anthropic : stock; }
};

KeyMemory& key_memory(host::App& app) { return app.service<KeyMemory>(); }

// The keychain's answer for `account`, from memory when it is kept; a fresh
// answer is kept when the keychain could be asked at all.
std::optional<std::string> kept_keychain_answer(host::App& app, std::string_view account) {
  KeyMemory& memory = key_memory(app);
  uint64_t generation = 0;
  {
    std::lock_guard lock(memory.mutex);
    if (const auto& kept = memory.slot(account)) return *kept;
    generation = memory.generation;
  }
  // Kept whatever the answer, a keychain that cannot be reached included:
  // the keychain is asked once per start, and Orvy's own changes (and a
  // fresh read elsewhere that finds the key) keep the answer true.
  auto secret = app.service<host::Keychain>().read(std::string(account));
  std::lock_guard lock(memory.mutex);
  if (memory.generation == generation) memory.slot(account) = secret;
  return secret;
}

// Moves a key found in settings.json into the keychain and empties the field,
// only once the keychain gives the very same key back. Every failure is
// silent and leaves the field as it was. True when the key was moved.
bool move_key_out_of_settings(host::App& app, const std::string& key) {
  host::Keychain& keychain = app.service<host::Keychain>();
  if (!keychain.available()) return false;
  if (!keychain.write(kAnthropicKeyAccount, key)) {
    note_key_stored(app, kAnthropicKeyAccount, std::nullopt, false);
    return false;
  }
  auto back = keychain_anthropic_key(app);
  if (!back || *back != key) {
    note_key_stored(app, kAnthropicKeyAccount, std::nullopt, false);
    return false;
  }
  note_key_stored(app, kAnthropicKeyAccount, key);
  auto lock = lock_settings();
  auto s = read_settings_for_update();
  if (!s) return false;
  s->anthropic_api_key.clear();
  return write_settings(*s).has_value();
}

// The value of the first line that sets ANTHROPIC_API_KEY in a .env text.
std::optional<std::string> key_in_env_text(const std::string& text) {
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = trim_ws(std::string_view(text).substr(start, end - start));
    start = end + 1;
    if (line.empty() || line.front() == '#') continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string name = trim_ws(std::string_view(line).substr(0, eq));
    while (name.rfind("export ", 0) == 0) name.erase(0, 7);
    name = trim_ws(name);
    if (name != "ANTHROPIC_API_KEY") continue;
    std::string value = trim_ws(trim_quotes(trim_ws(std::string_view(line).substr(eq + 1))));
    if (!value.empty()) return value;
  }
  return std::nullopt;
}

// The .env file the walk up from the current folder finds first: the first
// folder, the current one first, holding an entry ".env" that is a regular
// file (links followed). None when there is none or the current folder
// cannot be read.
std::optional<std::filesystem::path> nearest_dot_env() {
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::current_path(ec);
  if (ec) return std::nullopt;
  for (;;) {
    std::filesystem::path candidate = dir / ".env";
    if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
    if (!dir.has_parent_path() || dir.parent_path() == dir) return std::nullopt;
    dir = dir.parent_path();
  }
}

// The key a .env file sets. Opened as a regular file only and read within
// the limit, whatever took its place since the walk found it.
std::optional<std::string> key_in_dot_env_file(const std::filesystem::path& file) {
  auto text = read_utf8_file(file);
  if (!text) return std::nullopt;
  return key_in_env_text(*text);
}

// The key in the nearest .env file of the current folder or a folder above.
std::optional<std::string> key_in_dot_env() {
  auto file = nearest_dot_env();
  if (!file) return std::nullopt;
  return key_in_dot_env_file(*file);
}

// key_in_dot_env, kept while the walk finds the same file with the same
// settled stamp: the answer is read again as soon as the file is written,
// replaced, or another .env comes nearer.
std::optional<std::string> kept_dot_env_key(KeyMemory& memory) {
  auto file = nearest_dot_env();
  auto stamp = file ? file_stamp(file->c_str()) : std::nullopt;
  {
    std::lock_guard lock(memory.mutex);
    if (memory.dot_env && memory.dot_env->file == file && memory.dot_env->stamp == stamp) return memory.dot_env->key;
  }
  auto key = file ? key_in_dot_env_file(*file) : std::nullopt;
  // Kept only when the file had settled and did not change while it was read.
  auto after = file ? file_stamp(file->c_str()) : std::nullopt;
  std::lock_guard lock(memory.mutex);
  if (after == stamp && (!stamp || stamp_is_settled(*stamp))) memory.dot_env = DotEnvAnswer{file, stamp, key};
  else memory.dot_env.reset();
  return key;
}

}  // namespace

std::optional<std::string> keychain_anthropic_key(host::App& app) {
  auto key = app.service<host::Keychain>().read(kAnthropicKeyAccount);
  // A fresh answer refreshes the kept one; finding nothing may be a store
  // that did not answer, so the next view asks again.
  note_key_stored(app, kAnthropicKeyAccount, key, key.has_value());
  if (!key || is_blank(*key)) return std::nullopt;
  return key;
}

std::optional<FoundKey> find_anthropic_key(host::App& app) {
  if (auto key = keychain_anthropic_key(app)) return FoundKey{"settings", std::move(*key)};

  std::string old = load_settings().anthropic_api_key;
  if (!old.empty()) {
    move_key_out_of_settings(app, old);
    return FoundKey{"settings", std::move(old)};
  }

  if (auto v = env_var("ANTHROPIC_API_KEY"); v && is_valid_utf8(*v) && !is_blank(*v))
    return FoundKey{"environment", std::move(*v)};

  if (auto key = key_in_dot_env()) return FoundKey{".env", std::move(*key)};
  return std::nullopt;
}

std::optional<std::string> stored_stock_key(host::App& app) {
  auto secret = app.service<host::Keychain>().read(kStockKeyAccount);
  note_key_stored(app, kStockKeyAccount, secret, secret.has_value());
  if (!secret) return std::nullopt;
  std::string key = trim_ws(*secret);
  if (!is_stock_key(key)) return std::nullopt;
  return key;
}

KeptKeys kept_keys(host::App& app, const Settings& s, bool may_wait) {
  KeptKeys out;
  KeyMemory& memory = key_memory(app);
  if (auto key = kept_keychain_answer(app, kAnthropicKeyAccount); key && !is_blank(*key)) {
    out.anthropic = FoundKey{"settings", std::move(*key)};
  } else if (!s.anthropic_api_key.empty()) {
    bool moved = may_wait && move_key_out_of_settings(app, s.anthropic_api_key);
    {
      std::lock_guard lock(memory.mutex);
      memory.old_key_waits = !moved;
    }
    out.anthropic = FoundKey{"settings", s.anthropic_api_key};
  } else if (auto v = env_var("ANTHROPIC_API_KEY"); v && is_valid_utf8(*v) && !is_blank(*v)) {
    out.anthropic = FoundKey{"environment", std::move(*v)};
  } else if (auto dot_env = kept_dot_env_key(memory)) {
    out.anthropic = FoundKey{".env", std::move(*dot_env)};
  }
  if (s.anthropic_api_key.empty()) {
    std::lock_guard lock(memory.mutex);
    memory.old_key_waits = false;
  }

  if (auto secret = kept_keychain_answer(app, kStockKeyAccount)) {
    std::string key = trim_ws(*secret);
    if (is_stock_key(key)) out.stock = std::move(key);
  }
  return out;
}

uint64_t kept_keys_generation(host::App& app) { return key_memory(app).generation.load(); }

const std::atomic<uint64_t>& kept_keys_generation_counter(host::App& app) { return key_memory(app).generation; }

bool keys_are_kept(host::App& app) {
  KeyMemory& memory = key_memory(app);
  std::lock_guard lock(memory.mutex);
  return memory.anthropic && memory.stock && !memory.old_key_waits;
}

void note_key_stored(host::App& app, std::string_view account, std::optional<std::string> secret, bool known) {
  KeyMemory& memory = key_memory(app);
  std::lock_guard lock(memory.mutex);
  ++memory.generation;
  if (known) memory.slot(account) = std::move(secret);
  else memory.slot(account).reset();
}

bool is_pixabay_key(std::string_view text) {
  size_t dash = text.find('-');
  if (dash == std::string_view::npos || dash == 0) return false;
  for (char c : text.substr(0, dash))
    if (!ascii_digit(c)) return false;
  std::string_view rest = text.substr(dash + 1);
  if (rest.size() < 20 || rest.size() > 40) return false;
  for (char c : rest)
    if (!ascii_digit(c) && !(c >= 'a' && c <= 'f')) return false;
  return true;
}

bool is_stock_key(std::string_view text) {
  if (is_pixabay_key(text)) return true;
  if (text.size() < 20 || text.size() > 100) return false;
  for (char c : text)
    if (!ascii_alnum(c)) return false;
  return true;
}

std::string trim_quotes(std::string_view text) {
  auto quote = [](char c) { return c == '"' || c == '\''; };
  while (!text.empty() && quote(text.front())) text.remove_prefix(1);
  while (!text.empty() && quote(text.back())) text.remove_suffix(1);
  return std::string(text);
}

std::optional<std::string> worker_ai_credential(host::App& app) {
  // The very answer the settings view shows as has_key.
  auto found = kept_keys(app, *load_settings_shared(), true).anthropic;
  if (!found) return std::nullopt;
  return std::move(found->key);
}

std::vector<std::filesystem::path> dot_env_places() {
  std::vector<std::filesystem::path> places;
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::current_path(ec);
  if (ec) return places;
  for (;;) {
    places.push_back(dir / ".env");
    if (!dir.has_parent_path() || dir.parent_path() == dir) return places;
    dir = dir.parent_path();
  }
}

std::vector<std::pair<std::string, std::string>> stock_credentials_env(host::App& app) {
  auto key = stored_stock_key(app);
  if (!key) return {};
  return {{is_pixabay_key(*key) ? "PIXABAY_API_KEY" : "PEXELS_API_KEY", std::move(*key)}};
}

}  // namespace orvy::settings
