// The command table and the dispatcher that routes every page call to its body.
#pragma once
#include <span>
#include <string_view>
#include <variant>

#include "core/result.h"
#include "host/command.h"

namespace orvy::shell {

using host::CommandCall;

// A command body answers a JSON value (or raw bytes) or the error text the
// interface shows.
using JsonBody = Result<Json> (*)(CommandCall&);
using BytesBody = Result<host::Bytes> (*)(CommandCall&);

struct CommandEntry {
  std::string_view name;
  bool sync;  // runs inside the dispatcher call; else a detached task on the async pool
  std::variant<JsonBody, BytesBody> body;
};

// Every command, matched byte for byte by name.
std::span<const CommandEntry> command_table();

// Finds the call's command and runs it (sync) or starts its task (async).
// Answers false, without answering the call, when no command has that name.
bool dispatch_command(CommandCall&& call);

// Shows and focuses the calling window; answers null.
Result<Json> window_ready(CommandCall& call);

}  // namespace orvy::shell
