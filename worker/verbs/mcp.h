// The `mcp` verb: a Model Context Protocol server over standard input and output.
#pragma once
#include "verbs.h"

namespace orvy::worker {

// mcp: answers JSON-RPC lines (initialize, ping, tools/list, tools/call)
// until standard input ends.
int mcp_verb(const VerbArgs& args);

}  // namespace orvy::worker
