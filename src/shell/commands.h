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

// Where a body runs:
// - kOnArrival: inside the dispatcher call made on the transport thread, as
//   the call is read: only bodies that read or set a few values in memory,
//   take no lock held for longer than that, and never wait or work long.
// - kInline: inside the dispatcher call, which is made off the transport
//   thread but holds the page's later calls until it returns: only bodies
//   that touch nothing outside memory (or queue their work elsewhere).
// - kAsyncPool: quick reads (a settings file, a small database read).
// - kBlockingPool: file-system heavy work (copies, folder listings, reads of
//   a large piece) and bodies that wait on a busy database.
// - kWaitingPool: bodies that wait on a process (the worker, ffprobe), a poll
//   or a peer (a web service, D-Bus) for seconds to minutes.
enum class Runs { kOnArrival, kInline, kAsyncPool, kBlockingPool, kWaitingPool };

// A pool body's answer given at once, on arrival, when it needs no waiting
// and little work: nothing when it would (the body then runs on its pool).
// Never waits.
using BytesNowBody = std::optional<Result<host::Bytes>> (*)(CommandCall&);
using JsonTextNowBody = std::optional<Result<host::JsonText>> (*)(CommandCall&);

struct CommandEntry {
  std::string_view name;
  Runs runs;
  std::variant<JsonBody, BytesBody, JsonTextBody> body;
  std::variant<std::monostate, BytesNowBody, JsonTextNowBody> now = {};
};

// Every command, matched byte for byte by name.
std::span<const CommandEntry> command_table();

// Finds the call's command and runs it inline or starts its task on its pool.
// Answers false, without answering the call, when no command has that name.
bool dispatch_command(CommandCall&& call);
// Whether the dispatcher may take a call named `name` on the thread that
// reads it: its body runs on arrival, or only its task is started there.
bool dispatched_on_arrival(std::string_view name);

// Shows and focuses the calling window; answers null.
Result<Json> window_ready(CommandCall& call);

}  // namespace orvy::shell
