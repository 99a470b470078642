/*
 * Reads JSON text in a single forward pass without building a tree: the caller asks for each value
 * by type and the cursor `i_` moves on over `s_`. For an object the caller opens it, takes keys
 * until none is left, and reads or skips one value after each key; arrays work alike, and `finish`
 * closes the document. Two pieces of state link these calls: `first_`, a stack with one flag per
 * open container, and `colon_due_`, set by a key and cleared by the call that follows. Syntax and
 * type faults alike leave as a thrown JsonFault.
 */
#include "settings/json_reader.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "core/json_text.h"
#include "core/text.h"

namespace orvy::settings {

namespace {

// Counts open objects and arrays together: the 128th may be opened, the 129th faults. This also
// bounds how deep `skip` recurses.
constexpr size_t kMaxDepth = 128;

// Takes an int so that the -1 `peek` gives at the end can be passed straight in; it counts as no
// digit.
bool is_digit(int c) { return c >= '0' && c <= '9'; }

// A text as it is quoted in a type fault: "string \"…\"" with escapes.
std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    // The loop has no increment of its own, so it relies on `next_scalar` to move `i` forward.
    char32_t c = next_scalar(s, i);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case 0: out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f)
          out += fmt::format("\\u{{{:x}}}", static_cast<uint32_t>(c));
        else
          append_utf8(out, c);
    }
  }
  return out + "\"";
}

}  // namespace

// Only a view of the text is held, so the text must outlive the reader.
JsonReader::JsonReader(std::string_view text, bool positions) : s_(text), positions_(positions) {}

// Without the unsigned cast, byte 0xFF could turn into -1 where char is signed and pass for the
// end of the text.
int JsonReader::peek() { return i_ < s_.size() ? static_cast<unsigned char>(s_[i_]) : -1; }

int JsonReader::peek_ws() {
  while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\t' || s_[i_] == '\r')) ++i_;
  return peek();
}

void JsonReader::fault_here(std::string_view message) {
  if (!positions_) throw JsonFault(std::string(message));
  size_t at = std::min(i_, s_.size());
  size_t start = s_.rfind('\n', at == 0 ? std::string_view::npos : at - 1);
  start = (start == std::string_view::npos || at == 0) ? 0 : start + 1;
  size_t line = 1;
  for (size_t k = 0; k < start; ++k)
    if (s_[k] == '\n') ++line;
  throw JsonFault(fmt::format("{} at line {} column {}", message, line, at - start));
}

void JsonReader::fault_next(std::string_view message) {
  // Steps over the offending byte so that the column points at it; at the end of the text there is
  // none, and the position stays at the length.
  i_ = std::min(i_ + 1, s_.size());
  fault_here(message);
}

void JsonReader::enter() {
  // Checked before the push, with the cursor still on the opening bracket.
  if (first_.size() >= kMaxDepth) fault_next("recursion limit exceeded");
  ++i_;
  first_.push_back('1');
}

void JsonReader::colon() {
  // The colon is consumed lazily, by whichever call follows the key, so a missing one is reported
  // there and not by `next_key`. A new value reader must call this first.
  if (!colon_due_) return;
  colon_due_ = false;
  int c = peek_ws();
  if (c == ':') {
    ++i_;
    return;
  }
  if (c < 0) fault_next("EOF while parsing an object");
  fault_next("expected `:`");
}

// The caller has already consumed and matched the first letter. What follows the word is not
// examined: in `nullx` the x is left for the next call to reject.
void JsonReader::ident(std::string_view rest) {
  for (char want : rest) {
    if (i_ >= s_.size()) fault_here("EOF while parsing a value");
    char got = s_[i_++];
    if (got != want) fault_here("expected ident");
  }
}

// Starts just past the opening quote and consumes the closing one. Bytes from 0x80 up are copied
// as they stand, so the result is valid UTF-8 only if the text was.
std::string JsonReader::string_body() {
  std::string out;
  for (;;) {
    if (i_ >= s_.size()) fault_here("EOF while parsing a string");
    unsigned char c = static_cast<unsigned char>(s_[i_++]);
    if (c == '"') return out;
    if (c < 0x20) fault_here("control character (\\u0000-\\u001F) found while parsing a string");
    if (c != '\\') {
      out += static_cast<char>(c);
      continue;
    }
    if (i_ >= s_.size()) fault_here("EOF while parsing a string");
    char e = s_[i_++];
    switch (e) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        auto hex4 = [&]() -> uint32_t {
          // `i_` never exceeds the size here, so the subtraction cannot wrap.
          if (s_.size() - i_ < 4) {
            i_ = s_.size();
            fault_here("EOF while parsing a string");
          }
          uint32_t v = 0;
          for (int k = 0; k < 4; ++k) {
            char h = s_[i_++];
            int d = is_digit(h) ? h - '0' : (h >= 'a' && h <= 'f') ? h - 'a' + 10 : (h >= 'A' && h <= 'F') ? h - 'A' + 10 : -1;
            if (d < 0) fault_here("invalid escape");
            v = v * 16 + static_cast<uint32_t>(d);
          }
          return v;
        };
        uint32_t n = hex4();
        if (n >= 0xDC00 && n <= 0xDFFF) fault_here("lone leading surrogate in hex escape");
        if (n >= 0xD800 && n <= 0xDBFF) {
          if (peek() != '\\' || i_ + 1 >= s_.size() || s_[i_ + 1] != 'u') {
            if (i_ < s_.size()) ++i_;
            fault_here("unexpected end of hex escape");
          }
          i_ += 2;
          uint32_t n2 = hex4();
          if (n2 < 0xDC00 || n2 > 0xDFFF) fault_here("lone leading surrogate in hex escape");
          n = 0x10000 + ((n - 0xD800) << 10) + (n2 - 0xDC00);
        }
        append_utf8(out, static_cast<char32_t>(n));
        break;
      }
      default: fault_here("invalid escape");
    }
  }
}

// Checks the JSON grammar by hand first, because the C conversions also accept forms JSON forbids,
// such as hex or a leading plus. Callers make sure the next byte is a minus or a digit.
JsonReader::Number JsonReader::number() {
  size_t start = i_;
  bool negative = false;
  if (peek() == '-') {
    negative = true;
    ++i_;
  }
  if (i_ >= s_.size()) fault_here("EOF while parsing a value");
  char first = s_[i_++];
  if (!is_digit(first)) fault_here("invalid number");
  if (first == '0' && is_digit(peek())) fault_next("invalid number");
  while (is_digit(peek())) ++i_;
  bool fraction = false;
  if (peek() == '.') {
    fraction = true;
    ++i_;
    if (!is_digit(peek())) {
      if (peek() < 0) fault_next("EOF while parsing a value");
      fault_next("invalid number");
    }
    while (is_digit(peek())) ++i_;
  }
  if (peek() == 'e' || peek() == 'E') {
    fraction = true;
    ++i_;
    if (peek() == '+' || peek() == '-') ++i_;
    if (i_ >= s_.size()) fault_here("EOF while parsing a value");
    if (!is_digit(s_[i_++])) fault_here("invalid number");
    while (is_digit(peek())) ++i_;
  }
  std::string digits(s_.substr(start, i_ - start));
  Number n{};
  if (!fraction) {
    // `strtoull` sets errno only on failure, so an old ERANGE would otherwise be taken for an
    // overflow.
    errno = 0;
    char* end = nullptr;
    // The sign is cut off because `strtoull` would accept it and return the wrapped negation.
    std::string_view magnitude = std::string_view(digits).substr(negative ? 1 : 0);
    unsigned long long u = std::strtoull(std::string(magnitude).c_str(), &end, 10);
    if (errno != ERANGE) {
      if (!negative) {
        n.kind = Number::kUnsigned;
        n.u = u;
        return n;
      }
      // A negative integer may reach 2^63 in magnitude. That extreme is mapped to the minimum
      // directly, since 2^63 does not fit an int64_t to be negated. Zero is left out so that "-0"
      // keeps its sign as a double.
      if (u != 0 && u <= static_cast<unsigned long long>(std::numeric_limits<int64_t>::max()) + 1) {
        n.kind = Number::kSigned;
        n.i = u == static_cast<unsigned long long>(std::numeric_limits<int64_t>::max()) + 1
                  ? std::numeric_limits<int64_t>::min()
                  : -static_cast<int64_t>(u);
        return n;
      }
    }
  }
  // Fractions, exponents, "-0" and integers beyond 64 bits read as floating point.
  errno = 0;
  double f = std::strtod(digits.c_str(), nullptr);
  // Catches overflow such as 1e400. Underflow passes, as errno is not consulted: 1e-400 reads as
  // zero.
  if (!std::isfinite(f)) fault_here("number out of range");
  n.kind = Number::kFloat;
  n.f = f;
  return n;
}

// Reads the unwanted scalar so that the fault can quote it and point at its end. If that scalar is
// itself malformed, its syntax fault is thrown instead.
void JsonReader::invalid_type(std::string_view expected) {
  int c = peek_ws();
  std::string got;
  switch (c) {
    case -1: fault_next("EOF while parsing a value");
    case 'n':
      ++i_;
      ident("ull");
      got = "null";
      break;
    case 't':
      ++i_;
      ident("rue");
      got = "boolean `true`";
      break;
    case 'f':
      ++i_;
      ident("alse");
      got = "boolean `false`";
      break;
    case '"':
      ++i_;
      got = "string " + debug_quoted(string_body());
      break;
    // Containers are named without being entered, so the position is just before the bracket.
    case '[': got = "sequence"; break;
    case '{': got = "map"; break;
    default:
      if (c == '-' || is_digit(c)) {
        Number n = number();
        got = n.kind == Number::kUnsigned ? fmt::format("integer `{}`", n.u)
              : n.kind == Number::kSigned ? fmt::format("integer `{}`", n.i)
                                          : fmt::format("floating point `{}`", float_fault_text(n.f));
        break;
      }
      fault_next("expected value");
  }
  fault_here(fmt::format("invalid type: {}, expected {}", got, expected));
}

bool JsonReader::boolean() {
  colon();
  switch (peek_ws()) {
    case 't': ++i_; ident("rue"); return true;
    case 'f': ++i_; ident("alse"); return false;
    default: invalid_type("a boolean");
  }
}

std::string JsonReader::text() {
  colon();
  if (peek_ws() != '"') invalid_type("a string");
  ++i_;
  return string_body();
}

// The kind follows the spelling, not the value: 1.0 and -0 are floating point and fault as a wrong
// type, while -1 and 4294967296 fault as a wrong value.
uint32_t JsonReader::u32() {
  colon();
  int c = peek_ws();
  if (c != '-' && !is_digit(c)) invalid_type("u32");
  Number n = number();
  if (n.kind == Number::kUnsigned && n.u <= std::numeric_limits<uint32_t>::max()) return static_cast<uint32_t>(n.u);
  if (n.kind == Number::kUnsigned) fault_here(fmt::format("invalid value: integer `{}`, expected u32", n.u));
  if (n.kind == Number::kSigned) fault_here(fmt::format("invalid value: integer `{}`, expected u32", n.i));
  fault_here(fmt::format("invalid type: floating point `{}`, expected u32", float_fault_text(n.f)));
}

int64_t JsonReader::i64() {
  colon();
  int c = peek_ws();
  if (c != '-' && !is_digit(c)) invalid_type("i64");
  Number n = number();
  if (n.kind == Number::kSigned) return n.i;
  // The unsigned kind reaches 2^64 - 1, so its upper half must be refused before the cast.
  if (n.kind == Number::kUnsigned && n.u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
    return static_cast<int64_t>(n.u);
  if (n.kind == Number::kUnsigned) fault_here(fmt::format("invalid value: integer `{}`, expected i64", n.u));
  fault_here(fmt::format("invalid type: floating point `{}`, expected i64", float_fault_text(n.f)));
}

// Integers are accepted too, and those beyond 2^53 may be rounded.
double JsonReader::f64() {
  colon();
  int c = peek_ws();
  if (c != '-' && !is_digit(c)) invalid_type("f64");
  Number n = number();
  return n.kind == Number::kUnsigned ? static_cast<double>(n.u)
         : n.kind == Number::kSigned ? static_cast<double>(n.i)
                                     : n.f;
}

// On false the colon and blanks are already consumed but the value is not, so a typed reader can
// follow directly.
bool JsonReader::take_null() {
  colon();
  if (peek_ws() != 'n') return false;
  ++i_;
  ident("ull");
  return true;
}

void JsonReader::begin_object(std::string_view expected) {
  colon();
  if (peek_ws() != '{') invalid_type(expected);
  enter();
}

std::optional<std::string> JsonReader::next_key() {
  colon();
  int c = peek_ws();
  if (c == '}') {
    ++i_;
    // Uncovers the flag of the enclosing container, which already counts this object as a member.
    first_.pop_back();
    return std::nullopt;
  }
  // A comma is accepted only after a first member. In `{,` the flag is still '1', so the comma
  // falls through and faults as a key that is not a string.
  if (c == ',' && first_.back() == '0') {
    ++i_;
    c = peek_ws();
  } else if (c < 0) {
    fault_next("EOF while parsing an object");
  } else if (first_.back() == '1') {
    first_.back() = '0';
  } else {
    fault_next("expected `,` or `}`");
  }
  if (c == '"') {
    ++i_;
    std::string key = string_body();
    colon_due_ = true;
    return key;
  }
  if (c == '}') fault_next("trailing comma");
  if (c < 0) fault_next("EOF while parsing a value");
  fault_next("key must be a string");
}

void JsonReader::begin_array(std::string_view expected) {
  colon();
  if (peek_ws() != '[') invalid_type(expected);
  enter();
}

// Leaves the cursor on the element's first byte. In `[1,2]` the first call only flips the flag,
// the second steps over the comma, and the third consumes the bracket and returns false. For
// `[,1]` the first call returns true, and reading the element then faults on the comma.
bool JsonReader::next_element() {
  int c = peek_ws();
  if (c == ']') {
    ++i_;
    first_.pop_back();
    return false;
  }
  if (c == ',' && first_.back() == '0') {
    ++i_;
    c = peek_ws();
  } else if (c < 0) {
    fault_next("EOF while parsing a list");
  } else if (first_.back() == '1') {
    first_.back() = '0';
  } else {
    fault_next("expected `,` or `]`");
  }
  if (c == ']') fault_next("trailing comma");
  if (c < 0) fault_next("EOF while parsing a value");
  return true;
}

// Skipped values are still fully checked, so 1e400 under an unknown key faults, but repeated keys
// inside a skipped object go unnoticed.
void JsonReader::skip() {
  colon();
  int c = peek_ws();
  switch (c) {
    case -1: fault_next("EOF while parsing a value");
    case 'n': ++i_; ident("ull"); return;
    case 't': ++i_; ident("rue"); return;
    case 'f': ++i_; ident("alse"); return;
    case '"': ++i_; string_body(); return;
    case '[':
      enter();
      while (next_element()) skip();
      return;
    case '{':
      enter();
      while (next_key()) skip();
      return;
    default:
      if (c == '-' || is_digit(c)) {
        number();
        return;
      }
      fault_next("expected value");
  }
}

void JsonReader::finish() {
  // Any byte left counts, even a NUL, because only the end of the text gives a negative value.
  if (peek_ws() >= 0) fault_next("trailing characters");
}

// Called right after `next_key`, this points at the closing quote of the repeated key.
void JsonReader::duplicate_field(std::string_view name) { fault_here(fmt::format("duplicate field `{}`", name)); }

}  // namespace orvy::settings
