// Results and JSON: the two types every module boundary speaks.
#pragma once
#include <expected>
#include <string>

#include <nlohmann/json.hpp>

namespace orvy {

// A value or the error text the interface shows, worded as the product words it.
template <class T>
using Result = std::expected<T, std::string>;

// An error result; `fail("...")` reads better than std::unexpected at call sites.
inline std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

// JSON answers keep the key order the product defines.
using Json = nlohmann::ordered_json;

}  // namespace orvy
