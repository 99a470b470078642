/*
 * Writes JSON values as compact text onto the end of a caller's string. The value writer switches
 * on the type and calls itself for array items and object members, handing strings and numbers to
 * the same helpers that callers may use directly. Ill-formed strings and the rarer kinds of value
 * go to the library's own dump, so its output remains the measure for this text.
 */
#include "core/json_text.h"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "core/text.h"

namespace orvy {

namespace {

// Bytes of a string that cannot be copied as they are.
constexpr bool needs_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

}  // namespace

void append_json_string(std::string& out, std::string_view s) {
  // Pure ASCII is valid UTF-8 already, so the full check runs only when a byte of 0x80 or more
  // turns up.
  bool ascii = true;
  for (unsigned char c : s)
    if (c >= 0x80) {
      ascii = false;
      break;
    }
  if (!ascii && !is_valid_utf8(s)) {
    // The library's own replacement of ill-formed sequences, exactly.
    out += Json(std::string(s)).dump(-1, ' ', false, Json::error_handler_t::replace);
    // The dump has written the quotes as well, so nothing may be added after it.
    return;
  }
  out += '"';
  const char* p = s.data();
  const char* end = p + s.size();
  while (p < end) {
    // Bytes up to the next one that needs an escape are appended in one go. Bytes of multi-byte
    // characters are all 0x80 or more, so they never end a run.
    const char* run = p;
    while (p < end && !needs_escape(static_cast<unsigned char>(*p))) ++p;
    out.append(run, static_cast<size_t>(p - run));
    if (p == end) break;
    unsigned char c = static_cast<unsigned char>(*p++);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: {
        static constexpr char hex[] = "0123456789abcdef";
        const char escaped[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xf]};
        out.append(escaped, sizeof escaped);
      }
    }
  }
  out += '"';
}

namespace {

template <class Integer>
void append_integer(std::string& out, Integer n) {
  // The longest 64-bit values, signed or unsigned, take 20 characters, so the conversion cannot
  // run out of room and `ec` needs no check.
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, static_cast<size_t>(end - buf));
}

}  // namespace

void append_json_number(std::string& out, int64_t n) { append_integer(out, n); }

void append_json_number(std::string& out, double d) {
  // JSON has no spelling for infinity or NaN.
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  // The library's own shortest form, so that a number reads back the same.
  char buf[64];
  char* end = nlohmann::detail::to_chars(buf, buf + sizeof buf, d);
  out.append(buf, static_cast<size_t>(end - buf));
}

void append_json_text(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: out += "null"; break;
    case Json::value_t::boolean: out += value.get_ref<const Json::boolean_t&>() ? "true" : "false"; break;
    case Json::value_t::number_integer: append_integer(out, value.get_ref<const Json::number_integer_t&>()); break;
    // Unsigned numbers keep their own type here, since those above the int64_t maximum would not
    // survive a conversion to signed.
    case Json::value_t::number_unsigned: append_integer(out, value.get_ref<const Json::number_unsigned_t&>()); break;
    case Json::value_t::number_float: append_json_number(out, value.get_ref<const Json::number_float_t&>()); break;
    case Json::value_t::string: append_json_string(out, value.get_ref<const Json::string_t&>()); break;
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& item : value) {
        if (!first) out += ',';
        first = false;
        // The recursion goes as deep as the value is nested, so stack use grows with the nesting.
        append_json_text(out, item);
      }
      out += ']';
      break;
    }
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out += ',';
        first = false;
        append_json_string(out, it.key());
        out += ':';
        append_json_text(out, it.value());
      }
      out += '}';
      break;
    }
    default: out += value.dump(-1, ' ', false, Json::error_handler_t::replace); break;
  }
}

std::string json_text(const Json& value) {
  std::string out;
  append_json_text(out, value);
  return out;
}

std::string float_fault_text(double d) {
  std::string text = fmt::format("{}", d);
  // 12.0 formats as "12" and gets ".0"; "1.5" and "1e+300" already show that they are
  // floating-point, and "inf" is left alone.
  if (std::isfinite(d) && text.find_first_of(".eE") == std::string::npos) text += ".0";
  return text;
}

}  // namespace orvy
