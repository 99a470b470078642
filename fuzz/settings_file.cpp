// settings.json under arbitrary bytes: the strict record reader never
// crashes, and a record it accepts is written and read back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "settings/settings.h"

using namespace orvy::settings;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = parse_settings(text);
  if (!parsed) return 0;
  std::string written = settings_json_text(*parsed);
  auto again = parse_settings(written);
  if (!again) std::abort();
  if (settings_json_text(*again) != written) std::abort();
  return 0;
}
