/*
 * Carries a command's answer back to its caller once, and turns JSON arguments into C++ values or
 * a refusal text. Each decoder returns the value, or nothing with the reason written to `why`;
 * `why` is left untouched on success. A wrong JSON kind reads "invalid type", while an integer
 * outside the target's range reads "invalid value". The caller wraps that reason with the key and
 * command name.
 */
#include "host/command.h"

#include <atomic>
#include <limits>

#include "core/json_text.h"

namespace orvy::host {

// Copies of a Responder point to the same one of these, so an answer through one copy closes them
// all.
struct Responder::Shared {
  std::function<void(Answer)> sink;
  std::atomic<bool> answered{false};
};

Responder::Responder(std::function<void(Answer)> sink) : shared_(std::make_shared<Shared>()) {
  shared_->sink = std::move(sink);
}

void Responder::respond(Answer answer) const {
  // The exchange tests and sets the flag in one step, so of two threads answering together just
  // one sees false and reaches the sink. The flag is set before the sink runs, so answered() can
  // be true while delivery is still going on.
  if (shared_->answered.exchange(true)) return;
  if (shared_->sink) shared_->sink(std::move(answer));
}

bool Responder::answered() const { return shared_->answered.load(); }

std::string CommandCall::no_window_error() const {
  return fmt::format("command {} must be called from a window", name_);
}

std::string CommandCall::refuse(std::string_view key, std::string_view reason) const {
  return invalid_args(key, name_, reason);
}

std::string describe_json(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case Json::value_t::number_integer: return fmt::format("integer `{}`", v.get<int64_t>());
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<uint64_t>());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", float_fault_text(v.get<double>()));
    // Going through dump() adds the quotes and escapes inner ones, so a"b is shown as "a\"b".
    case Json::value_t::string: return "string " + Json(v.get<std::string>()).dump();
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

namespace detail {

namespace {
std::string type_error(const Json& v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_json(v), expected);
}
std::string value_error(const Json& v, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", describe_json(v), expected);
}
}  // namespace

std::optional<bool> Decode<bool>::from(const Json& v, std::string& why) {
  if (v.is_boolean()) return v.get<bool>();
  why = type_error(v, expected());
  return std::nullopt;
}

std::optional<std::string> Decode<std::string>::from(const Json& v, std::string& why) {
  if (v.is_string()) return v.get<std::string>();
  why = type_error(v, expected());
  return std::nullopt;
}

std::optional<int64_t> Decode<int64_t>::from(const Json& v, std::string& why) {
  // The JSON library's is_number_integer() is also true for unsigned values, hence the second
  // test. Unsigned ones need the range check below: 9223372036854775807 passes,
  // 9223372036854775808 is refused as a value.
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<int64_t>();
  if (v.is_number_unsigned()) {
    if (v.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return v.get<int64_t>();
    why = value_error(v, expected());
    return std::nullopt;
  }
  why = type_error(v, expected());
  return std::nullopt;
}

std::optional<uint64_t> Decode<uint64_t>::from(const Json& v, std::string& why) {
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  // Values built in process (not parsed from text) hold non-negative integers as signed.
  if (v.is_number_integer() && v.get<int64_t>() >= 0) return static_cast<uint64_t>(v.get<int64_t>());
  // Only negative integers get this far, so -1 gives "invalid value: integer `-1`, expected u64".
  if (v.is_number_integer()) {
    why = value_error(v, expected());
    return std::nullopt;
  }
  why = type_error(v, expected());
  return std::nullopt;
}

std::optional<uint32_t> Decode<uint32_t>::from(const Json& v, std::string& why) {
  constexpr uint64_t kMax = std::numeric_limits<uint32_t>::max();
  if (v.is_number_integer()) {
    // Signed and unsigned storage are checked apart, because reading a negative number as unsigned
    // would wrap it to a huge one. 4294967295 passes; 4294967296 and -1 are value errors.
    if (v.is_number_unsigned() && v.get<uint64_t>() <= kMax) return static_cast<uint32_t>(v.get<uint64_t>());
    if (!v.is_number_unsigned() && v.get<int64_t>() >= 0 && static_cast<uint64_t>(v.get<int64_t>()) <= kMax)
      return static_cast<uint32_t>(v.get<int64_t>());
    why = value_error(v, expected());
    return std::nullopt;
  }
  why = type_error(v, expected());
  return std::nullopt;
}

std::optional<uint8_t> Decode<uint8_t>::from(const Json& v, std::string& why) {
  if (v.is_number_integer()) {
    // The range is tested before narrowing, as a bare cast would turn 256 into 0. A float such as
    // 5.0 skips this block and is a type error.
    if (v.is_number_unsigned() && v.get<uint64_t>() <= 255) return static_cast<uint8_t>(v.get<uint64_t>());
    if (!v.is_number_unsigned() && v.get<int64_t>() >= 0 && v.get<int64_t>() <= 255)
      return static_cast<uint8_t>(v.get<int64_t>());
    why = value_error(v, expected());
    return std::nullopt;
  }
  why = type_error(v, expected());
  return std::nullopt;
}

std::optional<double> Decode<double>::from(const Json& v, std::string& why) {
  // Integers are accepted too, though those beyond 2^53 may be rounded.
  if (v.is_number()) return v.get<double>();
  why = type_error(v, expected());
  return std::nullopt;
}

}  // namespace detail
}  // namespace orvy::host
