/*
 * Builds per-version service addresses by trimming trailing slashes from a base and appending the
 * version.
 */
#include "social/service_urls.h"

#include <fmt/format.h>

#include "host/app.h"

namespace orvy::social {

std::string service_app_url(std::string_view base) {
  while (base.ends_with('/')) base.remove_suffix(1);
  return fmt::format("{}/app/{}", base, host::Identity{}.version);
}

}  // namespace orvy::social
