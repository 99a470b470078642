#include "settings/stored_keys.h"

#include <gtest/gtest.h>

#include "settings/settings.h"
#include "settings/test_world.h"

namespace orvy::settings {
namespace {

using test::World;
using testing::read_file;
using testing::ScopedEnv;
using testing::write_file;

TEST(StockKeyForms, PixabayAndPexels) {
  std::string hex32 = "0123456789abcdef0123456789abcdef";
  struct Case {
    std::string text;
    bool pixabay;
    bool stock;
  } cases[] = {
      {"12345-" + hex32, true, true},
      {"12345-0123456789ABCDEF0123456789ABCDEF", false, false},  // upper case: neither form (has "-")
      {"-" + hex32, false, false},
      {"12a45-" + hex32, false, false},
      {"1-" + std::string(19, 'a'), false, false},
      {"1-" + std::string(20, 'a'), true, true},
      {"1-" + std::string(40, 'f'), true, true},
      {"1-" + std::string(41, 'f'), false, false},
      {"1-" + std::string(20, 'a') + "-", false, false},
      {std::string(19, 'A'), false, false},
      {std::string(20, 'A'), false, true},
      {std::string(50, 'z') + std::string(50, '9'), false, true},
      {std::string(101, 'q'), false, false},
      {std::string(20, 'a') + "_", false, false},
      {std::string(10, 'a') + " " + std::string(10, 'a'), false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_pixabay_key(c.text), c.pixabay) << c.text;
    EXPECT_EQ(is_stock_key(c.text), c.stock) << c.text;
  }
}

TEST(StoredKeys, TrimQuotes) {
  EXPECT_EQ(trim_quotes("\"'key'\""), "key");
  EXPECT_EQ(trim_quotes("'a\"b'"), "a\"b");
  EXPECT_EQ(trim_quotes("\"\"\""), "");
  EXPECT_EQ(trim_quotes(" \"k\" "), " \"k\" ");
}

TEST(AnthropicLookup, NoKeyAnywhere) {
  World w;
  EXPECT_FALSE(find_anthropic_key(w.app()));
  EXPECT_FALSE(worker_ai_credential(w.app()));
}

TEST(AnthropicLookup, KeychainWinsOverTheSettingsFile) {
  World w;
  ASSERT_TRUE(w.memory->write("anthropic-api-key", "sk-ant-from-keychain"));
  Settings s = default_settings();
  s.anthropic_api_key = "sk-ant-from-file";
  ASSERT_TRUE(write_settings(s));
  std::string before = w.settings_text();
  auto found = find_anthropic_key(w.app());
  ASSERT_TRUE(found);
  EXPECT_EQ(found->source, "settings");
  EXPECT_EQ(found->key, "sk-ant-from-keychain");
  EXPECT_EQ(w.settings_text(), before);
}

TEST(AnthropicLookup, OldSettingsKeyMovesIntoTheKeychain) {
  World w;
  write_file(w.settings_file(), R"({"anthropic_api_key": "sk-ant-old", "show_recents": false})");
  auto found = find_anthropic_key(w.app());
  ASSERT_TRUE(found);
  EXPECT_EQ(found->source, "settings");
  EXPECT_EQ(found->key, "sk-ant-old");
  EXPECT_EQ(w.memory->items().at("anthropic-api-key"), "sk-ant-old");
  Settings after = load_settings();
  EXPECT_EQ(after.anthropic_api_key, "");
  EXPECT_FALSE(after.show_recents);  // the rest of the record is kept
}

TEST(AnthropicLookup, KeyStaysInTheFileWhenTheKeychainRefuses) {
  for (bool available : {false, true}) {
    World w;
    w.memory->set_available(available);
    w.memory->set_refuse_writes(true);
    std::string text = R"({"anthropic_api_key": "sk-ant-old"})";
    write_file(w.settings_file(), text);
    auto found = find_anthropic_key(w.app());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->source, "settings");
    EXPECT_EQ(found->key, "sk-ant-old");
    EXPECT_EQ(w.settings_text(), text);
  }
}

TEST(AnthropicLookup, BlankSettingsKeyCountsButIsNotMoved) {
  World w;
  write_file(w.settings_file(), R"({"anthropic_api_key": "   "})");
  auto found = find_anthropic_key(w.app());
  ASSERT_TRUE(found);
  EXPECT_EQ(found->key, "   ");
  EXPECT_EQ(load_settings().anthropic_api_key, "   ");  // the read-back was blank: the field stays
}

TEST(AnthropicLookup, BrokenSettingsFileIsPassedOverAndLeftAlone) {
  World w;
  std::string text = R"({"anthropic_api_key": "sk-ant-old",})";
  write_file(w.settings_file(), text);
  ScopedEnv env("ANTHROPIC_API_KEY", "sk-ant-env");
  auto found = find_anthropic_key(w.app());
  ASSERT_TRUE(found);
  EXPECT_EQ(found->source, "environment");
  EXPECT_EQ(w.settings_text(), text);
  EXPECT_TRUE(w.memory->items().empty());
}

TEST(AnthropicLookup, Environment) {
  World w;
  {
    ScopedEnv env("ANTHROPIC_API_KEY", "  sk-ant-env \t");
    auto found = find_anthropic_key(w.app());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->source, "environment");
    EXPECT_EQ(found->key, "  sk-ant-env \t");
  }
  {
    ScopedEnv env("ANTHROPIC_API_KEY", " \t ");
    write_file(w.dir.path() / "cwd" / "inner" / ".env", "ANTHROPIC_API_KEY=from-dot-env\n");
    auto found = find_anthropic_key(w.app());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->source, ".env");
    EXPECT_EQ(found->key, "from-dot-env");
  }
}

TEST(AnthropicLookup, DotEnvLines) {
  struct Case {
    std::string text;
    std::optional<std::string> key;
  } cases[] = {
      {"export ANTHROPIC_API_KEY=\"quoted\"\n", "quoted"},
      {"export export ANTHROPIC_API_KEY=twice", "twice"},
      {"  ANTHROPIC_API_KEY  =  ' single '  \r\n", "single"},
      {"# ANTHROPIC_API_KEY=commented\n", std::nullopt},
      {"ANTHROPIC_API_KEY=\nANTHROPIC_API_KEY=\"\"\nANTHROPIC_API_KEY=later\n", "later"},
      {"anthropic_api_key=lower\n", std::nullopt},
      {"OTHER=x\nANTHROPIC_API_KEY=a=b=c\n", "a=b=c"},
      {"ANTHROPIC_API_KEY\n", std::nullopt},
      {"ANTHROPIC_API_KEY=first\nANTHROPIC_API_KEY=second", "first"},
  };
  for (const auto& c : cases) {
    World w;
    write_file(w.dir.path() / "cwd" / "inner" / ".env", c.text);
    auto found = find_anthropic_key(w.app());
    ASSERT_EQ(found.has_value(), c.key.has_value()) << c.text;
    if (found) {
      EXPECT_EQ(found->key, *c.key) << c.text;
      EXPECT_EQ(found->source, ".env");
    }
  }
}

TEST(AnthropicLookup, NearestDotEnvEndsTheWalk) {
  World w;
  write_file(w.dir.path() / "cwd" / ".env", "ANTHROPIC_API_KEY=parent\n");
  auto found = find_anthropic_key(w.app());
  ASSERT_TRUE(found);
  EXPECT_EQ(found->key, "parent");

  // A folder named .env is passed over.
  std::filesystem::create_directories(w.dir.path() / "cwd" / "inner" / ".env");
  found = find_anthropic_key(w.app());
  ASSERT_TRUE(found);
  EXPECT_EQ(found->key, "parent");

  // A .env file without the name hides the parent's.
  std::filesystem::remove(w.dir.path() / "cwd" / "inner" / ".env");
  write_file(w.dir.path() / "cwd" / "inner" / ".env", "OTHER=1\n");
  EXPECT_FALSE(find_anthropic_key(w.app()));

  // So does one that is not UTF-8.
  write_file(w.dir.path() / "cwd" / "inner" / ".env", "ANTHROPIC_API_KEY=\xff\n");
  EXPECT_FALSE(find_anthropic_key(w.app()));
}

TEST(StockKey, StoredKeyAndWorkerVariable) {
  World w;
  EXPECT_FALSE(stored_stock_key(w.app()));
  EXPECT_TRUE(stock_credentials_env(w.app()).empty());

  std::string pixabay = "4242-0123456789abcdef0123456789abcdef";
  ASSERT_TRUE(w.memory->write("pexels-api-key", "  " + pixabay + "\n"));
  EXPECT_EQ(stored_stock_key(w.app()), pixabay);
  auto env = stock_credentials_env(w.app());
  ASSERT_EQ(env.size(), 1u);
  EXPECT_EQ(env[0], (std::pair<std::string, std::string>{"PIXABAY_API_KEY", pixabay}));

  std::string pexels(40, 'P');
  ASSERT_TRUE(w.memory->write("pexels-api-key", pexels));
  env = stock_credentials_env(w.app());
  ASSERT_EQ(env.size(), 1u);
  EXPECT_EQ(env[0], (std::pair<std::string, std::string>{"PEXELS_API_KEY", pexels}));

  ASSERT_TRUE(w.memory->write("pexels-api-key", "not a key"));
  EXPECT_FALSE(stored_stock_key(w.app()));
  EXPECT_TRUE(stock_credentials_env(w.app()).empty());
}

// --- the real Secret Service -------------------------------------------------

TEST(SecretService, OldSettingsKeyMovesIntoTheDesktopKeychain) {
  ASSERT_TRUE(test::private_secret_service());
  World w(World::Keys::kSecretService);
  (void)w.app().service<host::Keychain>().remove("anthropic-api-key");
  write_file(w.settings_file(), R"({"anthropic_api_key": "sk-ant-moved-1234"})");
  auto found = find_anthropic_key(w.app());
  ASSERT_TRUE(found);
  EXPECT_EQ(found->key, "sk-ant-moved-1234");
  EXPECT_EQ(test::secret_tool_lookup("anthropic-api-key"), "sk-ant-moved-1234");
  EXPECT_EQ(w.settings_text().find("sk-ant-moved"), std::string::npos);
  EXPECT_EQ(load_settings().anthropic_api_key, "");
  (void)w.app().service<host::Keychain>().remove("anthropic-api-key");
}

TEST(SecretService, ReadsWritesAndRemovesItems) {
  ASSERT_TRUE(test::private_secret_service());
  auto keychain = host::Keychain::make_default();
  const std::string account = "orvy-test-item";
  (void)keychain->remove(account);
  EXPECT_FALSE(keychain->read(account));
  ASSERT_TRUE(keychain->write(account, "first \xC3\xA9"));
  ASSERT_TRUE(keychain->write(account, "second"));  // replaces, not a second item
  EXPECT_EQ(keychain->read(account), "second");
  EXPECT_EQ(test::secret_tool_lookup(account), "second");
  EXPECT_TRUE(keychain->remove(account));
  EXPECT_FALSE(keychain->read(account));
  EXPECT_FALSE(test::secret_tool_lookup(account));
  EXPECT_FALSE(keychain->remove(account));  // nothing left to remove
}

}  // namespace
}  // namespace orvy::settings
