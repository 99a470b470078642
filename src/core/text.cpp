/*
 * Decodes, checks, repairs, trims and cuts UTF-8 held in byte strings. The decoding loops share
 * one scheme: a sequence is measured at the current index, and the index then moves past it, or
 * past the ill-formed bytes that stand for one U+FFFD. Because that step is at least one byte, the
 * loops end on any input. Cutting to a byte limit also asks ICU for character boundaries.
 */
#include "core/text.h"

#include <unicode/ubrk.h>
#include <unicode/utext.h>

#include <climits>

namespace orvy {

namespace {

// Length of the well-formed UTF-8 sequence at `i`, or 0 when it is ill-formed.
size_t sequence_length(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  size_t left = s.size() - i;
  if (c < 0x80) return 1;
  auto cont = [&](size_t k) { return k < s.size() && (b(k) & 0xC0) == 0x80; };
  // Leads C0 and C1 are left out because they could only spell ASCII in two bytes.
  if (c >= 0xC2 && c <= 0xDF) return left >= 2 && cont(i + 1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (left < 3 || !cont(i + 1) || !cont(i + 2)) return 0;
    // The second byte is narrowed for four leads: E0 and F0 would otherwise allow overlong forms,
    // ED the surrogates, and F4 values above U+10FFFF.
    if (c == 0xE0 && b(i + 1) < 0xA0) return 0;
    if (c == 0xED && b(i + 1) > 0x9F) return 0;
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (left < 4 || !cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return 0;
    if (c == 0xF0 && b(i + 1) < 0x90) return 0;
    if (c == 0xF4 && b(i + 1) > 0x8F) return 0;
    return 4;
  }
  return 0;
}

// Length of the maximal ill-formed prefix at `i` (the bytes one U+FFFD replaces).
size_t bad_length(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  size_t need = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 1;
  // Counts the lead byte even if it can't start a sequence. For E2 82 41 the result is 2, so the
  // 41 survives as "A"; for ED A0 80 it is 1, since A0 is above the 9F allowed after ED.
  size_t k = 1;
  while (k < need && i + k < s.size()) {
    unsigned char d = b(i + k);
    unsigned char lo = 0x80, hi = 0xBF;
    if (k == 1) {
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    }
    if (d < lo || d > hi) break;
    ++k;
  }
  return k;
}

}  // namespace

// Needs `i` below s.size(), as the lead byte is read without a check.
char32_t next_scalar(std::string_view s, size_t& i) {
  size_t n = sequence_length(s, i);
  if (n == 0) {
    i += bad_length(s, i);
    return 0xFFFD;
  }
  auto b = [&](size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[k])); };
  char32_t c;
  switch (n) {
    case 1: c = b(i); break;
    case 2: c = ((b(i) & 0x1F) << 6) | (b(i + 1) & 0x3F); break;
    case 3: c = ((b(i) & 0x0F) << 12) | ((b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F); break;
    default: c = ((b(i) & 0x07) << 18) | ((b(i + 1) & 0x3F) << 12) | ((b(i + 2) & 0x3F) << 6) | (b(i + 3) & 0x3F);
  }
  i += n;
  return c;
}

// Example: U+20AC takes the three-byte branch and becomes E2 82 AC, four bits in the lead and six
// in each byte after it.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool is_valid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t n = sequence_length(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t n = sequence_length(s, i);
    if (n == 0) {
      i += bad_length(s, i);
      out += "\xEF\xBF\xBD";
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string trim_ws(std::string_view s) {
  // `begin` at s.size() means that no visible character was found yet; `end` follows the last one,
  // so inner white space is kept.
  size_t begin = s.size(), end = 0;
  for (size_t i = 0; i < s.size();) {
    size_t at = i;
    char32_t c = next_scalar(s, i);
    if (!is_white_space(c)) {
      if (begin == s.size()) begin = at;
      end = i;
    }
  }
  if (begin == s.size()) return {};
  return std::string(s.substr(begin, end - begin));
}

std::string collapse_ws(std::string_view s) {
  std::string out;
  bool pending_blank = false;
  for (size_t i = 0; i < s.size();) {
    size_t at = i;
    char32_t c = next_scalar(s, i);
    if (is_white_space(c)) {
      // The blank is held back until another character comes, which drops trailing white space; an
      // empty `out` drops the leading run.
      pending_blank = !out.empty();
      continue;
    }
    if (pending_blank) out += ' ';
    pending_blank = false;
    // Copies the source bytes, not the decoded value, so ill-formed bytes pass through unchanged.
    out.append(s.substr(at, i - at));
  }
  return out;
}

std::string cut_scalars(std::string_view s, size_t n) {
  size_t i = 0;
  for (size_t k = 0; k < n && i < s.size(); ++k) next_scalar(s, i);
  return std::string(s.substr(0, i));
}

std::string cut_to_bytes(std::string_view s, size_t max_bytes) {
  if (s.size() <= max_bytes) return std::string(s);
  size_t scalar_end = 0;
  for (size_t i = 0; i < s.size();) {
    next_scalar(s, i);
    // With "aé" and a limit of 2 the scalars end at 1 and 3, so the cut falls at 1.
    if (i > max_bytes) break;
    scalar_end = i;
  }
  size_t end = scalar_end;
  // Break positions are int32, so longer text keeps the scalar cut, as does ill-formed text or a
  // failure in ICU.
  if (s.size() <= static_cast<size_t>(INT32_MAX) && is_valid_utf8(s)) {
    UErrorCode status = U_ZERO_ERROR;
    UText* text = utext_openUTF8(nullptr, s.data(), static_cast<int64_t>(s.size()), &status);
    UBreakIterator* it = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
    if (U_SUCCESS(status)) ubrk_setUText(it, text, &status);
    if (U_SUCCESS(status) && scalar_end > 0) {
      // Offsets of a break iterator over UTF-8 text are byte offsets; the
      // scalar boundary is a character's end when no character runs across it.
      const auto at = static_cast<int32_t>(scalar_end);
      // For "a", "e" and a combining accent (4 bytes) with a limit of 2, offset 2 splits the
      // accented letter, so the boundary before it, 1, is used.
      int32_t boundary = ubrk_isBoundary(it, at) ? at : ubrk_preceding(it, at);
      // No boundary above 0 means the first character alone exceeds the limit; the scalar cut then
      // stands.
      if (boundary > 0) end = static_cast<size_t>(boundary);
    }
    ubrk_close(it);
    utext_close(text);
  }
  return std::string(s.substr(0, end));
}

// Each ill-formed run that decodes to one U+FFFD counts as one.
size_t count_scalars(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++n) next_scalar(s, i);
  return n;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace orvy
