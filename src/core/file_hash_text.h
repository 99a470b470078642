// The video key test: which texts may name a video (or reel) in a path, a
// settings key or a row of the library. Every module that turns a hash into a
// path or a row asks it.
#pragma once
#include <string_view>

namespace orvy {

// True when `text` is a file hash as Orvy makes every one (a video's
// fingerprint, a reel's identity): 32 characters, each 0-9 or a-f. No other
// form is taken anywhere, so no twin of a real hash (upper case, a prefix, a
// longer text) names the same video twice or a path of its own. Pure.
inline bool is_file_hash(std::string_view text) {
  if (text.size() != 32) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace orvy
