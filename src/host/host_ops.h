// The host's own operations the page calls (names beginning "host:"):
// dialogs, window theme and background, relaunch and exit.
#pragma once
#include "host/command.h"

namespace orvy::host {

// Answers the call when it names a host operation; false otherwise.
bool handle_host_op(CommandCall&& call);

}  // namespace orvy::host
