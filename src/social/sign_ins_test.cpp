/*
 * Checks the sign-in text format, the three commands and token renewal against a loopback server,
 * an in-memory keychain and a clock that moves only when told to. CommandWorld goes through the
 * application's command table, while RenewWorld calls the functions directly. Because the clock
 * stands still, expiry limits can be tested to the millisecond. Tests also look at the requests
 * the server recorded, to prove that a call stayed local or asked exactly once.
 */
#include "social/sign_ins.h"

#include <gtest/gtest.h>

#include "social/service_urls.h"
#include "social/social_fakes.h"
#include "testing/harness.h"

namespace orvy::social {
namespace {

using test::FakeServer;
using test::FakeWorld;
using test::Reply;
using test::Request;

constexpr int64_t kDay = 86'400'000;

// The default refresh token makes the sample renewable; pass std::nullopt for one that can only
// expire.
SignIn sample(int64_t expires_at, std::optional<std::string> refresh = "refresh-1") {
  return SignIn{"access-1", expires_at, std::move(refresh), "member-7", "Ada Example"};
}

// Compared as exact text, so a change in key order or spacing fails here. The second case shows
// that an absent refresh token leaves its key out instead of writing null.
TEST(SignInText, WritesCompactJsonInTheFixedOrder) {
  EXPECT_EQ(sign_in_text(sample(1700000000000)),
            R"({"accessToken":"access-1","expiresAt":1700000000000,"refreshToken":"refresh-1",)"
            R"("memberId":"member-7","name":"Ada Example"})");
  EXPECT_EQ(sign_in_text(sample(5, std::nullopt)),
            R"({"accessToken":"access-1","expiresAt":5,"memberId":"member-7","name":"Ada Example"})");
}

TEST(SignInText, ReadsByTheRulesAndRefusesEverythingElse) {
  struct Case {
    const char* text;
    bool valid;
    std::optional<std::string> refresh;
  };
  // The valid rows cover free key order, an unknown key, a null refresh token and a negative
  // expiry. The refused ones include a fractional or exponent number, 2^63 (one too large for
  // int64_t), a quoted number, a missing member and a top-level array.
  const Case cases[] = {
      {R"({"name":"N","memberId":"m","expiresAt":1,"accessToken":"a","extra":[1]})", true, std::nullopt},
      {R"({"accessToken":"a","expiresAt":1,"refreshToken":null,"memberId":"m","name":"N"})", true, std::nullopt},
      {R"({"accessToken":"a","expiresAt":-4,"refreshToken":"r","memberId":"m","name":"N"})", true, "r"},
      {R"({"accessToken":"a","expiresAt":1,"refreshToken":7,"memberId":"m","name":"N"})", false, std::nullopt},
      {R"({"accessToken":"a","expiresAt":1.7e12,"memberId":"m","name":"N"})", false, std::nullopt},
      {R"({"accessToken":"a","expiresAt":9223372036854775808,"memberId":"m","name":"N"})", false, std::nullopt},
      {R"({"accessToken":"a","expiresAt":"1","memberId":"m","name":"N"})", false, std::nullopt},
      {R"({"accessToken":"a","expiresAt":1,"name":"N"})", false, std::nullopt},
      {R"({"accessToken":null,"expiresAt":1,"memberId":"m","name":"N"})", false, std::nullopt},
      {R"(["accessToken"])", false, std::nullopt},
      {"not json", false, std::nullopt},
  };
  for (const auto& c : cases) {
    auto s = sign_in_from_text(c.text);
    EXPECT_EQ(s.has_value(), c.valid) << c.text;
    // The refresh token is compared only for accepted texts; in refused rows that column has no
    // effect.
    if (s) {
      EXPECT_EQ(s->refresh_token, c.refresh) << c.text;
    }
  }
}

TEST(SignIns, PlatformTableAndLabels) {
  std::vector<std::string> names;
  for (const auto& p : platforms()) names.emplace_back(p.name);
  EXPECT_EQ(names, (std::vector<std::string>{"linkedin", "youtube", "tiktok", "instagram", "facebook"}));
  EXPECT_EQ(platform_label("tiktok").value(), "TikTok");
  EXPECT_EQ(platform_label("YouTube").error(), "Orvy doesn't post to that yet.");
  EXPECT_EQ(platform_label("x").error(), "Orvy doesn't post to that yet.");
}

TEST(SignIns, KeychainFailuresHaveTheirOwnTexts) {
  FakeWorld f(test::closed_origin());
  f.keychain.set_refuse_writes(true);
  EXPECT_EQ(write_sign_in(f.world, "youtube", sample(1)).error(),
            "This computer's secure storage wouldn't take the sign-in.");
  // Writes are still being refused at this point, so the next expectation also proves that
  // availability is checked before a write is tried.
  f.keychain.set_available(false);
  EXPECT_EQ(write_sign_in(f.world, "youtube", sample(1)).error(), "This computer's secure storage isn't available.");
  EXPECT_FALSE(parse_sign_in(f.world, "youtube"));
  forget_sign_in(f.world, "youtube");  // silent
}

// The commands, through the command table, against a memory keychain.
struct CommandWorld {
  // The fakes are installed as the application's services, so commands that build their world from
  // the app pick them up. Clock and keychain stay shared with the test, which can inspect them
  // afterwards.
  CommandWorld() {
    clock = std::make_shared<test::TestClock>();
    keychain = std::make_shared<host::MemoryKeychain>();
    test::install(t.app(), test::endpoints_at(service.origin()), clock, keychain);
  }
  // Writes raw text straight to the keychain, bypassing write_sign_in, so a test can plant an
  // entry that isn't a sign-in.
  void store(const std::string& platform, const std::string& text) {
    ASSERT_TRUE(keychain->write(platform + "-sign-in", text));
  }
  FakeServer service;
  testing::TestApp t;
  std::shared_ptr<test::TestClock> clock;
  std::shared_ptr<host::MemoryKeychain> keychain;
};

TEST(SocialConnections, ListsReadableSignInsInTableOrderWithTheRenewsRule) {
  CommandWorld w;
  int64_t now = w.clock->now_epoch_ms();
  // Stored out of table order on purpose, so the expected order can't come from insertion. Without
  // refresh tokens, 4,000 days left passes the 3,650-day limit for renewing and 3,000 doesn't.
  w.store("facebook", sign_in_text(SignIn{"t", now + 4000 * kDay, std::nullopt, "1", "Page"}));
  w.store("youtube", sign_in_text(SignIn{"t", now + 3000 * kDay, std::nullopt, "2", "Channel"}));
  // Expired a millisecond ago but holding a refresh token: it must be listed, and with renews set
  // to true.
  w.store("linkedin", sign_in_text(SignIn{"t", now - 1, "r", "3", "Member"}));
  w.store("tiktok", "not json at all");

  auto listed = w.t.call("social_connections");
  ASSERT_TRUE(listed.ok()) << listed.error_text();
  EXPECT_EQ(listed.value->dump(),
            fmt::format(R"([{{"platform":"linkedin","name":"Member","expiresAt":{},"renews":true}},)"
                        R"({{"platform":"youtube","name":"Channel","expiresAt":{},"renews":false}},)"
                        R"({{"platform":"facebook","name":"Page","expiresAt":{},"renews":true}}])",
                        now - 1, now + 3000 * kDay, now + 4000 * kDay));
  // Listing works from the keychain alone; even the expired sign-in triggers no renewal.
  EXPECT_TRUE(w.service.requests().empty());
}

TEST(DisconnectPlatform, ForgetsOnlyThatSignInAndAnswersTheListAfterwards) {
  CommandWorld w;
  w.store("youtube", sign_in_text(sample(1)));
  w.store("linkedin", sign_in_text(sample(2)));

  // Names match byte for byte, so the label's spelling is refused and both stored items must
  // survive.
  auto wrong_case = w.t.call("disconnect_platform", {{"platform", "YouTube"}});
  EXPECT_EQ(wrong_case.error_text(), "Orvy doesn't post to that yet.");
  EXPECT_EQ(w.keychain->items().size(), 2u);

  auto gone = w.t.call("disconnect_platform", {{"platform", "youtube"}});
  ASSERT_TRUE(gone.ok()) << gone.error_text();
  ASSERT_EQ(gone.value->size(), 1u);
  EXPECT_EQ((*gone.value)[0]["platform"], "linkedin");
  EXPECT_FALSE(w.keychain->read("youtube-sign-in"));

  // Disconnecting a platform that has no sign-in succeeds and gives the same list as before.
  auto again = w.t.call("disconnect_platform", {{"platform", "youtube"}});
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.value->dump(), gone.value->dump());
  EXPECT_TRUE(w.service.requests().empty());
}

TEST(OpenPlatforms, KeepsKnownNamesInTheServiceOrderAndHidesEveryFailure) {
  struct Case {
    Reply reply;
    const char* answer;
  };
  // The first row keeps order and duplicates and drops the unknown "x". The others each spoil one
  // thing: the status, an entry's type, the type of "open", the top-level type, the JSON itself,
  // or the connection.
  const Case cases[] = {
      {Reply::json(200, {{"open", {"tiktok", "x", "youtube", "tiktok"}}}), R"(["tiktok","youtube","tiktok"])"},
      {Reply::json(503, {{"open", {"tiktok"}}}), "[]"},
      {Reply::json(200, {{"open", {"tiktok", 5}}}), "[]"},
      {Reply::json(200, {{"open", "tiktok"}}), "[]"},
      {Reply::json(200, nlohmann::json::array({"tiktok"})), "[]"},
      {Reply{200, {}, "{\"open\":[", false}, "[]"},
      {Reply::dropped(), "[]"},
  };
  CommandWorld w;
  for (const auto& c : cases) {
    // The handler refers to the current row, which is enough because the command finishes within
    // this turn of the loop and the next turn installs a new handler.
    w.service.set_handler([&](const Request&) { return c.reply; });
    auto r = w.t.call("open_platforms");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value->dump(), c.answer);
  }
  auto seen = w.service.requests();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, "/connect/open");

  // A separate application pointed at a closed address covers a failed connection, as opposed to a
  // server that accepts and then drops it.
  testing::TestApp unreachable;
  test::install(unreachable.app(), test::endpoints_at(test::closed_origin()), std::make_shared<test::TestClock>());
  auto r = unreachable.call("open_platforms");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value->dump(), "[]");
}

// usable_access_token against a fake connection service.
struct RenewWorld {
  RenewWorld() : f(service.origin()) {}
  // Goes through write_sign_in, so the stored text has the form the real code produces.
  void store(const SignIn& s) { ASSERT_TRUE(write_sign_in(f.world, "youtube", s)); }
  std::optional<SignIn> stored() { return parse_sign_in(f.world, "youtube"); }
  int64_t now() { return f.clock.now_epoch_ms(); }
  // Must be declared before the fake world, whose constructor argument is this server's origin;
  // members are initialised in declaration order.
  FakeServer service;
  FakeWorld f;
};

TEST(UsableAccessToken, RenewsFromTwoMinutesBeforeExpiryOnward) {
  RenewWorld w;
  w.service.set_handler([](const Request&) {
    return Reply::json(200, {{"accessToken", "access-2"}, {"expiresAt", 1900000000000}});
  });
  // One millisecond above the two-minute margin, so the stored token comes back untouched and the
  // server sees nothing.
  w.store(sample(w.now() + 120'001));
  auto fresh = usable_access_token(w.f.world, "youtube");
  ASSERT_TRUE(fresh) << fresh.error();
  EXPECT_EQ(fresh->access_token, "access-1");
  EXPECT_TRUE(w.service.requests().empty());

  // Exactly at the margin, which already counts as too little time and leads to a renewal.
  w.store(sample(w.now() + 120'000));
  auto renewed = usable_access_token(w.f.world, "youtube");
  ASSERT_TRUE(renewed) << renewed.error();
  EXPECT_EQ(renewed->access_token, "access-2");
  EXPECT_EQ(renewed->expires_at, 1900000000000);
  // The answer carries no refresh token, member or name, so these must come from the old sign-in.
  EXPECT_EQ(renewed->refresh_token, "refresh-1");
  EXPECT_EQ(renewed->member_id, "member-7");
  EXPECT_EQ(renewed->name, "Ada Example");
  // SignIn has no equality operator here, so both sides are compared through their text. This
  // shows that the returned sign-in is also the one stored.
  EXPECT_EQ(sign_in_text(*w.stored()), sign_in_text(*renewed));

  auto seen = w.service.requests();
  // Both calls above share this server, so a count of one also confirms that the first made no
  // request.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/app/0.3.8/connect/youtube/refresh");
  EXPECT_EQ(seen[0].header("content-type"), "application/json");
  EXPECT_EQ(seen[0].body, R"({"refreshToken":"refresh-1"})");
}

// Renewal and the finish of a connect reach the service under the one
// per-version address, whatever trailing slashes its base carries.
TEST(ServiceAppUrl, OneAddressForEveryPerVersionCall) {
  EXPECT_EQ(service_app_url(), "https://connect.orvy.app/app/0.3.8");
  // Two trailing slashes, so dropping just one would leave a double slash before "app".
  EXPECT_EQ(service_app_url("http://127.0.0.1:9//"), "http://127.0.0.1:9/app/0.3.8");

  RenewWorld w;
  w.service.set_handler([](const Request&) {
    return Reply::json(200, {{"accessToken", "access-2"}, {"expiresAt", 1900000000000}});
  });
  // The extra slash sits on the world's own endpoint, to show that renewal builds its address
  // through service_app_url and doesn't join the parts itself.
  w.f.world.endpoints.service += "/";
  w.store(sample(w.now()));
  auto renewed = usable_access_token(w.f.world, "youtube");
  ASSERT_TRUE(renewed) << renewed.error();
  auto seen = w.service.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/app/0.3.8/connect/youtube/refresh");
}

TEST(UsableAccessToken, RenewalAnswers) {
  struct Case {
    const char* what;
    Reply reply;
    std::optional<std::string> error;         // nothing: renewed
    std::optional<std::string> refresh_after;  // the stored refresh token afterwards
    bool still_stored;
  };
  // The first two rows succeed and differ in the refresh token kept. Of the failures, only the one
  // with a boolean signedOut of true may empty the keychain; the string "true" in a later row must
  // not. Rows without an error text expect the general message with the platform's label.
  const Case cases[] = {
      {"empty refresh token keeps the old one",
       Reply::json(200, {{"accessToken", "n"}, {"expiresAt", 1900000000000}, {"refreshToken", ""}}), std::nullopt,
       "refresh-1", true},
      {"a new refresh token replaces it",
       Reply::json(200, {{"accessToken", "n"}, {"expiresAt", 1900000000000}, {"refreshToken", "refresh-2"}}),
       std::nullopt, "refresh-2", true},
      {"float expiry", Reply{200, {}, R"({"accessToken":"n","expiresAt":1.7e12})", false},
       "YouTube couldn't renew Orvy's sign-in. Try again.", "refresh-1", true},
      {"no access token", Reply::json(200, {{"expiresAt", 1900000000000}}),
       "YouTube couldn't renew Orvy's sign-in. Try again.", "refresh-1", true},
      {"not JSON", Reply{200, {}, "<html>", false}, "YouTube couldn't renew Orvy's sign-in. Try again.", "refresh-1",
       true},
      {"signed out", Reply::json(401, {{"signedOut", true}, {"error", "YouTube took back Orvy's access."}}),
       "YouTube took back Orvy's access.", std::nullopt, false},
      {"refused, still signed in", Reply::json(401, {{"signedOut", false}, {"error", "Not now."}}), "Not now.",
       "refresh-1", true},
      {"refused without a text", Reply::json(500, {{"signedOut", "true"}}),
       "YouTube couldn't renew Orvy's sign-in. Try again.", "refresh-1", true},
      {"no answer", Reply::dropped(), "Orvy's server couldn't be reached. Check the internet connection.",
       "refresh-1", true},
  };
  for (const auto& c : cases) {
    // A fresh world for each row keeps one answer's stored sign-in from leaking into the next.
    RenewWorld w;
    w.service.set_handler([&](const Request&) { return c.reply; });
    // Already expired, so the call has to go to the service.
    w.store(sample(w.now() - 1));
    auto r = usable_access_token(w.f.world, "youtube");
    if (c.error) {
      EXPECT_EQ(test::error_of(r), *c.error) << c.what;
    } else {
      EXPECT_TRUE(r) << c.what << ": " << test::error_of(r);
    }
    auto after = w.stored();
    EXPECT_EQ(after.has_value(), c.still_stored) << c.what;
    if (after) {
      EXPECT_EQ(after->refresh_token, c.refresh_after) << c.what;
      // After a failure, the old access token must still be there beside the old refresh token,
      // with no half-applied answer.
      if (c.error) {
        EXPECT_EQ(after->access_token, "access-1") << c.what;
      }
    }
  }
}

TEST(UsableAccessToken, RefusesWithoutAskingWhenItCannotRenew) {
  RenewWorld w;
  EXPECT_EQ(usable_access_token(w.f.world, "tiktok").error(),
            "TikTok isn't connected. Connect it in Settings → Accounts.");
  EXPECT_EQ(usable_access_token(w.f.world, "TikTok").error(), "Orvy doesn't post to that yet.");
  // An entry that can't be parsed gives the same message as no entry at all.
  ASSERT_TRUE(w.f.keychain.write("youtube-sign-in", "{broken"));
  EXPECT_EQ(usable_access_token(w.f.world, "youtube").error(),
            "YouTube isn't connected. Connect it in Settings → Accounts.");
  // One minute is still left, but that is below the two-minute margin, and without a refresh token
  // the sign-in is reported as expired.
  w.store(sample(w.now() + 60'000, std::nullopt));
  EXPECT_EQ(usable_access_token(w.f.world, "youtube").error(),
            "Your YouTube sign-in has expired. Connect it again in Settings → Accounts.");
  EXPECT_TRUE(w.service.requests().empty());
}

TEST(UsableAccessToken, TwoUploadsWithOneStaleSignInRenewOnce) {
  RenewWorld w;
  // The service turns each refresh token into a new one and takes no old one twice.
  std::atomic<int> next{2};
  // With next at 2, the handler accepts only "refresh-1", answers with "refresh-2" and moves on to
  // 3. A second request with the old token would get status 400, so overlapping renewals would
  // show up as errors.
  w.service.set_handler([&](const Request& r) {
    int n = next.load();
    if (r.json().value("refreshToken", "") != fmt::format("refresh-{}", n - 1))
      return Reply::json(400, {{"error", "That refresh token was used already."}});
    next = n + 1;
    return Reply::json(200, {{"accessToken", fmt::format("access-{}", n)},
                             {"expiresAt", 1900000000000},
                             {"refreshToken", fmt::format("refresh-{}", n)}});
  });
  w.store(sample(w.now()));
  // Each slot starts as a failure, so a thread that delivered nothing would be noticed. The
  // threads write to different elements, and the results are read only after all have joined.
  std::vector<Result<SignIn>> got(4, fail(""));
  std::vector<std::thread> uploads;
  for (size_t i = 0; i < got.size(); ++i)
    uploads.emplace_back([&, i] { got[i] = usable_access_token(w.f.world, "youtube"); });
  for (auto& u : uploads) u.join();
  for (const auto& g : got) {
    ASSERT_TRUE(g) << g.error();
    // The first thread in renews. The others wait on the platform's lock, then find "access-2" in
    // the keychain with an expiry far beyond the margin, and return it without a request.
    EXPECT_EQ(g->access_token, "access-2");
  }
  EXPECT_EQ(w.service.requests().size(), 1u);
  EXPECT_EQ(w.stored()->refresh_token, "refresh-2");
}

}  // namespace
}  // namespace orvy::social
