// A project's clip list (clips/<hash>.json) as the application reads it:
// never a crash, and an accepted list always makes the interface's answer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "library/clips_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto list = orvy::library::parse_clips_file(text);
  if (!list) return 0;
  std::string answer = orvy::library::clips_file_json(*list).dump();
  if (answer.empty()) std::abort();
  return 0;
}
