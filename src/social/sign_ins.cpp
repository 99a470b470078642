/*
 * Turns one keychain entry per platform into a usable sign-in, a connection list and the answers
 * of three commands. Reads parse the stored JSON strictly, so text that breaks the rules counts as
 * no sign-in. When too little time is left, the sign-in goes through the connection service, and
 * the renewed one is stored before it is handed out. Writes, deletions and renewals share one
 * mutex per platform, and the helpers ending in _unlocked expect the caller to hold it already.
 */
#include "social/sign_ins.h"

#include <array>
#include <limits>
#include <mutex>

#include "core/saturating.h"
#include "host/app.h"
#include "host/http_client.h"
#include "host/keychain.h"
#include "social/service_urls.h"

namespace orvy::social {

namespace {

// The order matters twice: it is the order of the connection list, and a platform's index here
// picks its mutex in sign_in_lock.
constexpr std::array<Platform, 5> kPlatforms = {{
    {"linkedin", "LinkedIn"},
    {"youtube", "YouTube"},
    {"tiktok", "TikTok"},
    {"instagram", "Instagram"},
    {"facebook", "Facebook"},
}};

constexpr int64_t kRenewMargin = 120'000;              // two minutes
constexpr int64_t kLastsLongEnough = 315'360'000'000;  // 3,650 days
constexpr auto kRefreshTimeout = std::chrono::seconds(20);
constexpr auto kOpenTimeout = std::chrono::seconds(10);

constexpr const char* kNoStore = "This computer's secure storage isn't available.";
constexpr const char* kStoreRefused = "This computer's secure storage wouldn't take the sign-in.";
constexpr const char* kServerUnreachable = "Orvy's server couldn't be reached. Check the internet connection.";

// One lock a platform around everything that reads a sign-in and writes it
// back, so a renewal never races a second renewal or a disconnect.
std::mutex& sign_in_lock(std::string_view platform) {
  // The extra mutex at the end is shared by names outside the table, so an unknown platform still
  // gets a valid lock.
  static std::array<std::mutex, kPlatforms.size() + 1> locks;
  for (size_t i = 0; i < kPlatforms.size(); ++i)
    if (kPlatforms[i].name == platform) return locks[i];
  return locks.back();
}

// An integer that fits a signed 64-bit value; written fractions and exponents do not count.
std::optional<int64_t> json_i64(const Json& v) {
  // Unsigned values must be handled first, because is_number_integer is also true for them and a
  // direct read as int64_t could wrap. 9223372036854775808, one past the signed maximum, gives
  // nothing here.
  if (v.is_number_unsigned()) {
    auto u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<int64_t>();
  return std::nullopt;
}

// The answer's body as a JSON object; anything else reads as an empty one.
Json body_object(const host::HttpResponse& response) {
  // A body that was cut short is dropped even if it would parse. Callers can then look up keys
  // without checking what kind of value they got.
  if (!response.body_complete) return Json::object();
  Json body = Json::parse(response.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) return Json::object();
  return body;
}

// Call with the platform's lock held; taking it here would lock the same std::mutex twice in
// renew, which runs under it.
Result<void> store_unlocked(const World& world, std::string_view platform, const SignIn& sign_in) {
  if (!world.keychain->available()) return fail(kNoStore);
  if (!world.keychain->write(sign_in_account(platform), sign_in_text(sign_in))) return fail(kStoreRefused);
  return {};
}

void forget_unlocked(const World& world, std::string_view platform) {
  (void)world.keychain->remove(sign_in_account(platform));
}

// Without a refresh token, a sign-in still counts as renewing when it has more than 3,650 days
// left: 4,000 days gives true, 3,000 gives false.
bool renews(const World& world, const SignIn& sign_in) {
  if (sign_in.refresh_token) return true;
  return sign_in.expires_at > saturating_add(world.clock->now_epoch_ms(), kLastsLongEnough);
}

// The caller must hold the platform's lock and pass a sign-in with a refresh token, which is
// dereferenced unchecked. The copy taken by value is updated in place, so fields the answer
// doesn't carry, such as member_id and name, survive.
Result<SignIn> renew(const World& world, std::string_view platform, const std::string& label, SignIn sign_in) {
  nlohmann::json body = {{"refreshToken", *sign_in.refresh_token}};
  host::HttpRequest request;
  request.method = "POST";
  request.url = fmt::format("{}/connect/{}/refresh", service_app_url(world.endpoints.service), platform);
  request.headers = {{"content-type", "application/json"}};
  request.body = body.dump();
  request.timeout = kRefreshTimeout;
  auto response = world.new_http_client()->send(request);
  if (!response) return fail(kServerUnreachable);

  Json answer = body_object(*response);
  auto token = answer.find("accessToken");
  auto expires = answer.find("expiresAt");
  std::optional<int64_t> expires_at = expires == answer.end() ? std::nullopt : json_i64(*expires);
  // Success needs status 200, a string token and an integer expiry together. An expiry written as
  // 1.7e12 falls through to the failure path and leaves the stored sign-in as it was.
  if (response->status == 200 && token != answer.end() && token->is_string() && expires_at) {
    sign_in.access_token = token->get<std::string>();
    sign_in.expires_at = *expires_at;
    auto refresh = answer.find("refreshToken");
    // A missing or empty refresh token means the old one stays in use.
    if (refresh != answer.end() && refresh->is_string() && !refresh->get<std::string>().empty())
      sign_in.refresh_token = refresh->get<std::string>();
    // Stored before it is returned: if the service replaced the refresh token, later calls need
    // the new one from the keychain. A failed write therefore fails the whole call.
    if (auto stored = store_unlocked(world, platform, sign_in); !stored) return fail(stored.error());
    return sign_in;
  }
  // Whatever the status, only a JSON true deletes the sign-in; the string "true" does not. Other
  // refusals keep it, so a later call can try again.
  auto signed_out = answer.find("signedOut");
  if (signed_out != answer.end() && signed_out->is_boolean() && signed_out->get<bool>())
    forget_unlocked(world, platform);
  auto error = answer.find("error");
  if (error != answer.end() && error->is_string()) return fail(error->get<std::string>());
  return fail(fmt::format("{} couldn't renew Orvy's sign-in. Try again.", label));
}

}  // namespace

std::span<const Platform> platforms() { return kPlatforms; }

Result<std::string> platform_label(std::string_view platform) {
  for (const auto& p : kPlatforms)
    if (p.name == platform) return std::string(p.label);
  return fail(kUnknownPlatform);
}

std::string sign_in_text(const SignIn& sign_in) {
  Json j = Json::object();
  j["accessToken"] = sign_in.access_token;
  j["expiresAt"] = sign_in.expires_at;
  if (sign_in.refresh_token) j["refreshToken"] = *sign_in.refresh_token;
  j["memberId"] = sign_in.member_id;
  j["name"] = sign_in.name;
  // The replace handler swaps invalid UTF-8 for the replacement character, where the default
  // handler would throw.
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<SignIn> sign_in_from_json(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  auto text_of = [&](const char* key) -> std::optional<std::string> {
    auto it = value.find(key);
    if (it == value.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  SignIn s;
  auto access = text_of("accessToken");
  auto member = text_of("memberId");
  auto name = text_of("name");
  auto expires = value.find("expiresAt");
  if (!access || !member || !name || expires == value.end()) return std::nullopt;
  auto expires_at = json_i64(*expires);
  if (!expires_at) return std::nullopt;
  auto refresh = value.find("refreshToken");
  // Null counts as absent, but another non-string value rejects the whole sign-in instead of
  // quietly dropping its refresh token.
  if (refresh != value.end() && !refresh->is_null()) {
    if (!refresh->is_string()) return std::nullopt;
    s.refresh_token = refresh->get<std::string>();
  }
  s.access_token = std::move(*access);
  s.expires_at = *expires_at;
  s.member_id = std::move(*member);
  s.name = std::move(*name);
  return s;
}

std::optional<SignIn> sign_in_from_text(std::string_view text) {
  Json value = Json::parse(text, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return sign_in_from_json(value);
}

std::string sign_in_account(std::string_view platform) { return fmt::format("{}-sign-in", platform); }

Result<void> write_sign_in(const World& world, std::string_view platform, const SignIn& sign_in) {
  std::lock_guard lock(sign_in_lock(platform));
  return store_unlocked(world, platform, sign_in);
}

// Takes no lock itself, because usable_access_token and forget_sign_in_unless_it_renews call it
// while holding the platform's std::mutex, which can't be locked again by the same thread.
std::optional<SignIn> parse_sign_in(const World& world, std::string_view platform) {
  auto text = world.keychain->read(sign_in_account(platform));
  if (!text) return std::nullopt;
  return sign_in_from_text(*text);
}

void forget_sign_in(const World& world, std::string_view platform) {
  std::lock_guard lock(sign_in_lock(platform));
  forget_unlocked(world, platform);
}

// Reading, judging and deleting happen under one lock, so a renewal can't store a fresh sign-in
// between the check and the removal. The result is also true when nothing readable was stored.
bool forget_sign_in_unless_it_renews(const World& world, std::string_view platform) {
  std::lock_guard lock(sign_in_lock(platform));
  if (auto sign_in = parse_sign_in(world, platform); sign_in && renews(world, *sign_in)) return false;
  forget_unlocked(world, platform);
  return true;
}

Json connection_summary(std::string_view platform, const SignIn& sign_in, bool renews) {
  Json j = Json::object();
  j["platform"] = platform;
  j["name"] = sign_in.name;
  j["expiresAt"] = sign_in.expires_at;
  j["renews"] = renews;
  return j;
}

Json list_connections(const World& world) {
  Json list = Json::array();
  for (const auto& p : kPlatforms) {
    // Expiry plays no part in whether a platform is listed; a sign-in already past its time still
    // appears.
    auto sign_in = parse_sign_in(world, p.name);
    if (sign_in) list.push_back(connection_summary(p.name, *sign_in, renews(world, *sign_in)));
  }
  return list;
}

Result<SignIn> usable_access_token(const World& world, std::string_view platform) {
  auto label = platform_label(platform);
  if (!label) return fail(label.error());
  // Held across the network call in renew. A second caller waits here, then reads the sign-in the
  // first one stored and usually needs no request of its own.
  std::lock_guard lock(sign_in_lock(platform));
  auto sign_in = parse_sign_in(world, platform);
  if (!sign_in) return fail(fmt::format("{} isn't connected. Connect it in Settings → Accounts.", *label));
  // The comparison is strict: with 120,001 ms left the stored sign-in is returned, with exactly
  // 120,000 it is renewed.
  if (sign_in->expires_at > saturating_add(world.clock->now_epoch_ms(), kRenewMargin)) return *sign_in;
  if (!sign_in->refresh_token)
    return fail(fmt::format("Your {} sign-in has expired. Connect it again in Settings → Accounts.", *label));
  return renew(world, platform, *label, std::move(*sign_in));
}

Result<Json> social_connections(host::CommandCall& call) { return list_connections(world_of(call.app())); }

Result<Json> disconnect_platform(host::CommandCall& call) {
  auto platform = call.arg<std::string>("platform");
  if (!platform) return fail(platform.error());
  // Checked before the keychain is touched, so an unknown name deletes nothing.
  if (auto label = platform_label(*platform); !label) return fail(label.error());
  World world = world_of(call.app());
  forget_sign_in(world, *platform);
  return list_connections(world);
}

// Failures of the request or its answer become an empty list, not an error. The address is built
// straight from the service base, without the version part that renewals use.
Result<Json> open_platforms(host::CommandCall& call) {
  World world = world_of(call.app());
  host::HttpRequest request;
  request.url = fmt::format("{}/connect/open", world.endpoints.service);
  request.timeout = kOpenTimeout;
  auto response = world.new_http_client()->send(request);
  Json names = Json::array();
  if (!response || response->status < 200 || response->status > 299 || !response->body_complete) return names;
  Json body = Json::parse(response->body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) return names;
  auto open = body.find("open");
  if (open == body.end() || !open->is_array()) return names;
  // One entry that isn't a string voids the whole answer. This pass has to come first, since
  // get<std::string> in the next loop would throw on a number.
  for (const auto& name : *open)
    if (!name.is_string()) return Json::array();
  // Unknown names are skipped; the service's order and any duplicates are kept.
  for (const auto& name : *open)
    if (platform_label(name.get<std::string>())) names.push_back(name);
  return names;
}

}  // namespace orvy::social
