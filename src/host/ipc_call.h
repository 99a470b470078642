// Reading one IPC call from the text of its message, on its own so that it
// can be tried with any text, apart from the transport.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace orvy::host {

// A call as read from its text: its id, and either the refusal it gets or
// its command's name and arguments.
struct ParsedCall {
  Json id;
  std::optional<std::string> refusal;
  std::string name;
  Json args;
};

// Reads one call. Nothing when no integer id can be read from the text: such
// a message is dropped unanswered. A call nested deeper than kMaxCallNesting
// or holding more than kMaxCallValues values, or whose text does not read as
// JSON, is refused by its id with a sentence. Never throws.
std::optional<ParsedCall> parse_call(std::string_view text);

}  // namespace orvy::host
