// Addresses of the product's own web service and web site, fixed at build time.
#pragma once
#include <string>
#include <string_view>

namespace orvy::social {

// The connection service (sign-ins, token renewal, problem reports): https
// scheme and host, no trailing slash.
inline constexpr std::string_view kServiceBaseUrl = "https://connect.orvy.app";
// The public web site (connect pages, changelog): https scheme and host, no trailing slash.
inline constexpr std::string_view kSiteBaseUrl = "https://orvy.app";

// Where automated tests point the connection service instead (a loopback
// address set once at start-up by a test-only switch); empty otherwise.
inline std::string& service_base_url_for_tests() {
  static std::string url;
  return url;
}

// The connection service's base address. Never fails.
inline std::string_view service_base_url() {
  const std::string& test = service_base_url_for_tests();
  return test.empty() ? kServiceBaseUrl : std::string_view(test);
}
// The web site's base address. Never fails.
inline std::string_view site_base_url() { return kSiteBaseUrl; }

// The base of the service's per-version endpoints (token renewal, finishing a
// connect): `base`, its trailing slashes dropped, then "/app/" and the
// application version. Never fails.
std::string service_app_url(std::string_view base = service_base_url());

}  // namespace orvy::social
