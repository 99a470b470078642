// The command table and the dispatcher that routes every page call to its body.
#pragma once
#include <span>
#include <string_view>
#include <variant>

#include "core/result.h"
#include "host/command.h"

namespace orvy::shell {

using host::CommandCall;

// A command body answers a JSON value (or raw bytes, or JSON text it wrote) or
// the error text the interface shows.
using JsonBody = Result<Json> (*)(CommandCall&);
using BytesBody = Result<host::Bytes> (*)(CommandCall&);
// A body that writes its JSON answer as text itself (see host::JsonText).
using JsonTextBody = Result<host::JsonText> (*)(CommandCall&);

// Where a body runs: inside the dispatcher call, or as a detached task on
// the async pool or (for bodies that mostly wait on the file system) on the
// blocking pool.
enum class Runs { kInline, kAsyncPool, kBlockingPool };

struct CommandEntry {
  std::string_view name;
  Runs runs;
  std::variant<JsonBody, BytesBody, JsonTextBody> body;
};

// Every command, matched byte for byte by name.
std::span<const CommandEntry> command_table();

// Finds the call's command and runs it inline or starts its task on its pool.
// Answers false, without answering the call, when no command has that name.
bool dispatch_command(CommandCall&& call);

// Shows and focuses the calling window; answers null.
Result<Json> window_ready(CommandCall& call);

}  // namespace orvy::shell
