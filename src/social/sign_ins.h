// Sign-ins and connections: the platforms Orvy posts to, the one sign-in per
// platform that the keychain keeps, the connection list, and the one road to
// an access token that is still good.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"
#include "host/command.h"
#include "social/world.h"

namespace orvy::social {

struct Platform {
  std::string_view name;   // as the keychain and the connection commands spell it
  std::string_view label;  // as the user reads it
};

// linkedin, youtube, tiktok, instagram, facebook, in this order.
std::span<const Platform> platforms();

inline constexpr const char* kUnknownPlatform = "Orvy doesn't post to that yet.";

// The platform's label; names are compared byte for byte. Fails with kUnknownPlatform.
Result<std::string> platform_label(std::string_view platform);

struct SignIn {
  std::string access_token;
  int64_t expires_at = 0;  // ms since 1970-01-01 UTC
  std::optional<std::string> refresh_token;
  std::string member_id;
  std::string name;
};

// The keychain text of a sign-in: compact JSON, keys accessToken, expiresAt,
// refreshToken (only when present), memberId, name. Never fails.
std::string sign_in_text(const SignIn& sign_in);
// A sign-in from JSON text (key order free, unknown keys ignored,
// refreshToken missing or null allowed); nothing when the text breaks the rules.
std::optional<SignIn> sign_in_from_text(std::string_view text);
// The same rules on a JSON value already read.
std::optional<SignIn> sign_in_from_json(const Json& value);

// "{platform}-sign-in".
std::string sign_in_account(std::string_view platform);

// Stores the platform's sign-in, replacing any. Fails with "This computer's
// secure storage isn't available." or "…wouldn't take the sign-in."
Result<void> write_sign_in(const World& world, std::string_view platform, const SignIn& sign_in);
// The stored sign-in, or nothing (none stored, unreadable, not a sign-in). Never fails.
std::optional<SignIn> parse_sign_in(const World& world, std::string_view platform);
// Deletes the stored sign-in; every failure is ignored.
void forget_sign_in(const World& world, std::string_view platform);
// Deletes the stored sign-in unless it renews (it has a refresh token, or
// lasts ten years more): for answers that say little about a sign-in the
// connection service can still renew. True when it was deleted. Never fails.
bool forget_sign_in_unless_it_renews(const World& world, std::string_view platform);

// One connection as the interface sees it: {platform, name, expiresAt, renews}.
Json connection_summary(std::string_view platform, const SignIn& sign_in, bool renews);

// The connection list: [{platform, name, expiresAt, renews}] in table order,
// only platforms with a readable sign-in. Never fails.
Json list_connections(const World& world);

// The platform's sign-in with an access token good for two more minutes or
// more, renewed through the connection service when needed; or the text the
// user reads. Renewals of one platform never overlap.
Result<SignIn> usable_access_token(const World& world, std::string_view platform);

// Commands.
Result<Json> social_connections(host::CommandCall& call);
Result<Json> disconnect_platform(host::CommandCall& call);
Result<Json> open_platforms(host::CommandCall& call);

}  // namespace orvy::social
