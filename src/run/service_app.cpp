/*
 * Builds the versioned endpoint address from the service's base address.
 */
#include "run/service_app.h"

#include "host/app.h"
#include "social/service_urls.h"

namespace orvy::run {

std::string service_app_url() {
  return fmt::format("{}/app/{}", social::service_base_url(), host::Identity{}.version);
}

}  // namespace orvy::run
