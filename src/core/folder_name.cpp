/*
 * Makes names for files and folders out of free text, and shortens names that are too long. The
 * sanitizer walks the text by Unicode scalar, dropping or replacing what may not stay, then trims,
 * refuses device names and cuts, in that order. The shortener takes a name as it stands and counts
 * bytes alone.
 */
#include "core/folder_name.h"

#include <array>

#include "core/text.h"

namespace orvy {

namespace {

constexpr size_t kFolderNameLimit = 120;

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// The marks and embeddings that change which way text runs (U+061C, U+200E,
// U+200F, U+202A to U+202E, U+2066 to U+2069): in a file name an override
// shows "gpj.exe" as "exe.jpg", so a name never keeps one.
bool is_bidi_control(char32_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

bool is_reserved_device_name(std::string_view upper) {
  static constexpr std::array<std::string_view, 22> kNames = {
      "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
      "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};
  for (auto name : kNames)
    if (upper == name) return true;
  return false;
}

}  // namespace

std::optional<std::string> sanitize_folder_name(std::string_view text) {
  std::string kept;
  for (size_t i = 0; i < text.size();) {
    char32_t c = next_scalar(text, i);
    if (is_control(c) || is_bidi_control(c)) continue;
    switch (c) {
      case '<': case '>': case ':': case '"': case '/': case '\\': case '|': case '?': case '*':
        kept.push_back('-');
        break;
      default:
        append_utf8(kept, c);
    }
  }
  std::string s = trim_ws(kept);
  while (!s.empty() && (s.back() == '.' || s.back() == ' ')) s.pop_back();
  s = trim_ws(s);
  if (s.empty()) return std::nullopt;
  // Only the part before the first dot is compared, so "Con.mp4" gives "CON" and is refused, while
  // "con-cert" stays whole and passes.
  std::string head = s.substr(0, s.find('.'));
  std::string upper;
  for (char c : head) upper.push_back((c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c);
  if (is_reserved_device_name(upper)) return std::nullopt;
  // Characters first, then bytes: 120 three-byte characters pass the first cut with 360 bytes, and
  // the second leaves 66 of them, 198 bytes.
  return cut_to_bytes(cut_scalars(s, kFolderNameLimit), kNameBytes);
}

std::string fit_file_name(std::string_view name, size_t max_bytes) {
  if (name.size() <= max_bytes) return std::string(name);
  const size_t dot = name.rfind('.');
  const size_t ext = dot == std::string_view::npos ? 0 : name.size() - dot;
  // `ext` counts the dot too. The stem must keep at least one byte of room, else the name is cut
  // as if it had no extension.
  if (dot == 0 || ext == 0 || ext > 16 || ext >= max_bytes) return cut_to_bytes(name, max_bytes);
  return cut_to_bytes(name.substr(0, dot), max_bytes - ext) + std::string(name.substr(dot));
}

}  // namespace orvy
