// The strict JSON reader and the bounded one under arbitrary bytes: neither
// may crash or throw, and what the strict one accepts is written back and
// read again to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/strict_json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto strict = orvy::parse_json_strict(text);
  if (strict) {
    std::string again = strict->dump();
    auto reread = orvy::parse_json_strict(again);
    if (!reread || *reread != *strict) std::abort();
  }
  auto bounded = orvy::parse_json_bounded(text);
  auto bounded_plain = orvy::parse_json_bounded<nlohmann::json>(text);
  if (strict && (bounded.is_discarded() || bounded_plain.is_discarded())) std::abort();
  return 0;
}
