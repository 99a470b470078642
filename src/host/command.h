// A command call as the host delivers it, the answer it takes, and the
// argument reader with the framework's exact error texts.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "core/result.h"

namespace orvy::host {

class App;
class Window;

// Hands out storage whose bytes are left as they are when a vector grows: a
// command that reads a file into its answer fills the bytes itself, and
// zeroing a megabyte first would cost about as much as reading it.
template <class T>
struct UninitialisedAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UninitialisedAllocator<U>;
  };
  UninitialisedAllocator() = default;
  template <class U>
  UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

// The raw bytes of an answer. Growing it with resize() leaves the new bytes
// unset; every other way of making or growing it sets them as usual.
using Bytes = std::vector<uint8_t, UninitialisedAllocator<uint8_t>>;

// One JSON value already written as compact text (what append_json_text
// writes): a command with a large answer writes it row by row rather than
// building the value first.
struct JsonText {
  std::string text;
};

// What a command answers: a JSON value, raw bytes, an error text, or a value
// written as text.
struct Answer {
  std::variant<Json, Bytes, std::string, JsonText> value;  // std::string holds an error text
  static Answer json(Json v) { return {std::move(v)}; }
  static Answer bytes(Bytes b) { return {std::move(b)}; }
  static Answer json_text(std::string text) { return {JsonText{std::move(text)}}; }
  static Answer error(std::string e) {
    Answer a;
    a.value.emplace<2>(std::move(e));
    return a;
  }
  bool is_error() const { return value.index() == 2; }
};

// Delivers one answer to the caller. Only the first answer counts; later ones
// are dropped. Thread-safe.
class Responder {
 public:
  explicit Responder(std::function<void(Answer)> sink);
  void respond(Answer answer) const;
  bool answered() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

// The call's arguments and where it came from.
class CommandCall {
 public:
  CommandCall(App& app, std::string name, Json args, Window* window, Responder responder)
      : app_(app), name_(std::move(name)), args_(std::move(args)), window_(window),
        responder_(std::move(responder)) {}

  App& app() const { return app_; }
  const std::string& name() const { return name_; }
  const Json& args() const { return args_; }
  // The window whose page made the call, or nullptr (the call came from no window).
  Window* window() const { return window_; }
  const Responder& responder() const { return responder_; }

  // A required argument. Fails with "invalid args `{key}` for command `{name}`: {reason}".
  template <class T>
  Result<T> arg(std::string_view key) const;
  // An optional argument: missing or null gives nothing. Fails like `arg` on a wrong type.
  template <class T>
  Result<std::optional<T>> opt(std::string_view key) const;
  // The error of a missing window, in the framework's words.
  std::string no_window_error() const;
  // The refusal of the argument `key` for `reason`, in the framework's words:
  // "invalid args `{key}` for command `{name}`: {reason}". A reader of a record
  // argument (see decode below) refuses a member with it. Never fails.
  std::string refuse(std::string_view key, std::string_view reason) const;

 private:
  App& app_;
  std::string name_;
  Json args_;
  Window* window_;
  Responder responder_;
};

// --- reading record arguments -------------------------------------------
// An argument that is a record (a JSON object) is read member by member with
// these, so that each refusal reads as the framework's own:
//   auto v = call.arg<Json>("edit");
//   if (!v->is_object()) return fail(call.refuse("edit", "invalid type: " + describe_json(*v) + ", expected struct Edit"));
//   auto title = decode<std::string>((*v)["title"], why);
//   if (!title) return fail(call.refuse("edit", why));

// How a JSON value is named in a type error ("string \"x\"", "integer `5`",
// "map", …). Never fails.
std::string describe_json(const Json& v);

// "invalid args `{key}` for command `{command}`: {reason}". Never fails.
std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);

// `v` read the way an argument of type T is read (bool, std::string, int64_t,
// uint64_t, uint32_t, uint8_t, double, Json, and vectors and optionals of
// them): nothing on a wrong type or value, with the reason ("invalid type:
// map, expected a string") in `why`.
template <class T>
std::optional<T> decode(const Json& v, std::string& why);

namespace detail {

template <class T>
struct Decode;

template <>
struct Decode<bool> {
  static std::string expected() { return "a boolean"; }
  static std::optional<bool> from(const Json& v, std::string& why);
};
template <>
struct Decode<std::string> {
  static std::string expected() { return "a string"; }
  static std::optional<std::string> from(const Json& v, std::string& why);
};
template <>
struct Decode<int64_t> {
  static std::string expected() { return "i64"; }
  static std::optional<int64_t> from(const Json& v, std::string& why);
};
template <>
struct Decode<uint64_t> {
  static std::string expected() { return "u64"; }
  static std::optional<uint64_t> from(const Json& v, std::string& why);
};
template <>
struct Decode<uint32_t> {
  static std::string expected() { return "u32"; }
  static std::optional<uint32_t> from(const Json& v, std::string& why);
};
template <>
struct Decode<uint8_t> {
  static std::string expected() { return "u8"; }
  static std::optional<uint8_t> from(const Json& v, std::string& why);
};
template <>
struct Decode<double> {
  static std::string expected() { return "f64"; }
  static std::optional<double> from(const Json& v, std::string& why);
};
template <>
struct Decode<Json> {
  static std::string expected() { return "any value"; }
  static std::optional<Json> from(const Json& v, std::string&) { return v; }
};
template <class T>
struct Decode<std::vector<T>> {
  static std::string expected() { return "a sequence"; }
  static std::optional<std::vector<T>> from(const Json& v, std::string& why) {
    if (!v.is_array()) {
      why = "invalid type: " + describe_json(v) + ", expected a sequence";
      return std::nullopt;
    }
    std::vector<T> out;
    out.reserve(v.size());
    for (const auto& item : v) {
      auto x = Decode<T>::from(item, why);
      if (!x) return std::nullopt;
      out.push_back(std::move(*x));
    }
    return out;
  }
};
template <class T>
struct Decode<std::optional<T>> {
  static std::string expected() { return "option"; }
  static std::optional<std::optional<T>> from(const Json& v, std::string& why) {
    if (v.is_null()) return std::optional<std::optional<T>>(std::in_place);
    auto x = Decode<T>::from(v, why);
    if (!x) return std::nullopt;
    return std::optional<std::optional<T>>(std::in_place, std::move(*x));
  }
};

template <class T>
inline constexpr bool is_optional_v = false;
template <class T>
inline constexpr bool is_optional_v<std::optional<T>> = true;

}  // namespace detail

template <class T>
Result<T> CommandCall::arg(std::string_view key) const {
  const Json* v = nullptr;
  if (args_.is_object()) {
    auto it = args_.find(std::string(key));
    if (it != args_.end()) v = &*it;
  }
  if (!v) {
    if constexpr (detail::is_optional_v<T>) {
      return T{};
    } else {
      return fail(invalid_args(key, name_, fmt::format("command {} missing required key {}", name_, key)));
    }
  }
  std::string why;
  auto x = detail::Decode<T>::from(*v, why);
  if (!x) return fail(invalid_args(key, name_, why));
  return std::move(*x);
}

template <class T>
std::optional<T> decode(const Json& v, std::string& why) {
  return detail::Decode<T>::from(v, why);
}

template <class T>
Result<std::optional<T>> CommandCall::opt(std::string_view key) const {
  return arg<std::optional<T>>(key);
}

}  // namespace orvy::host
