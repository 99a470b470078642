// The host's own operations the page calls (names beginning "host:"):
// dialogs, window theme and background, relaunch and exit.
#pragma once
#include <memory>

#include "host/command.h"

namespace orvy::host {

// For automated tests only: whether "host:test_drop" may deliver files as if
// they were dropped on the window. Off unless the explicit switch
// --test-drops turns it on; nothing else does.
struct TestDrops {
  bool enabled = false;
  static std::unique_ptr<TestDrops> make_default() { return std::make_unique<TestDrops>(); }
};

// Answers the call when it names a host operation; false otherwise.
bool handle_host_op(CommandCall&& call);

}  // namespace orvy::host
