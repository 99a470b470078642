// The video key test: which texts may name a video (or reel) in a path or a
// settings key. Every module that turns a hash into a path asks it.
#pragma once
#include <string_view>

namespace orvy {

// True when `text` is 1 to 64 characters, each 0-9, a-f or A-F. Pure.
inline bool is_file_hash(std::string_view text) {
  if (text.empty() || text.size() > 64) return false;
  for (char c : text) {
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

// True when `text` is a fingerprint: 32 characters, each 0-9 or a-f, as
// every file hash and reel hash Orvy makes is. What names a row of the
// library's own is taken only in this form, so no twin of a real hash (upper
// case, a prefix) names the same video twice. Pure.
inline bool is_fingerprint(std::string_view text) {
  if (text.size() != 32) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace orvy
