// A strict, streaming JSON reader for typed records: duplicate fields, nulls,
// integer ranges and trailing text are faults, and every fault is described
// with the line and column at which it was found. Used by the settings file
// and by the settings commands that take whole records as arguments.
#pragma once
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace orvy::settings {

// The first fault the reader met. `what()` is the full description, with
// " at line L column C" when the reader counts positions.
class JsonFault : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class JsonReader {
 public:
  // `positions` false: faults are described without their line and column
  // (for values that came from somewhere other than a file).
  explicit JsonReader(std::string_view text, bool positions = true);

  // Each reader consumes one value of its kind or throws JsonFault.
  // `expected` names the kind in the fault ("a boolean", "struct ClipStyle").
  bool boolean();
  std::string text();
  uint32_t u32();
  int64_t i64();
  double f64();
  // True (and the null consumed) when the next value is null.
  bool take_null();

  // Objects: `begin_object` consumes "{"; `next_key` answers each key in turn
  // (the value is read next), nothing at "}" (which it consumes).
  void begin_object(std::string_view expected);
  std::optional<std::string> next_key();
  // Arrays: `begin_array` consumes "["; `next_element` is true while another
  // element follows (read it next), false at "]" (which it consumes).
  void begin_array(std::string_view expected);
  bool next_element();

  // Skips one well-formed value of any kind.
  void skip();
  // Allows only blanks, tabs, line feeds and carriage returns after the value.
  void finish();

  [[noreturn]] void duplicate_field(std::string_view name);

 private:
  int peek();  // next byte or -1 at the end; does not skip blanks
  int peek_ws();
  [[noreturn]] void fault_here(std::string_view message);   // at the bytes consumed so far
  [[noreturn]] void fault_next(std::string_view message);   // at the next byte
  [[noreturn]] void invalid_type(std::string_view expected);
  void ident(std::string_view rest);
  std::string string_body();
  struct Number {
    enum Kind { kUnsigned, kSigned, kFloat } kind;
    uint64_t u = 0;
    int64_t i = 0;
    double f = 0;
  };
  Number number();
  void close_object();
  void close_array();
  void colon();  // the ":" between a key and its value, when one is due
  void enter();

  std::string_view s_;
  size_t i_ = 0;
  bool positions_;
  bool colon_due_ = false;
  // One flag per open object or array: true until its first member is read.
  std::string first_;
};

}  // namespace orvy::settings
