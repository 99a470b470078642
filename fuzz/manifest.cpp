// A prepared video's manifest.json and the strip geometry the worker writes
// early (early.json): strict readers that must never crash or throw.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "media/strip.h"

using namespace orvy::media;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)parse_raw_manifest(text);
  (void)parse_strip_geometry(text);
  return 0;
}
