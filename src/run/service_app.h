// The address of the product service's application endpoints.
#pragma once
#include <string>

namespace orvy::run {

// service_base_url() + "/app/" + the application version. Never fails.
std::string service_app_url();

}  // namespace orvy::run
