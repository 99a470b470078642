// A worker never outlives the application that started it: the application
// hands it the read end of a pipe (ORVY_LIFELINE_FD) that only it writes to,
// and end of file there means the application is gone, however it went.
#pragma once

namespace orvy::worker {

// When ORVY_LIFELINE_FD names an open descriptor, watches it from a thread
// of its own and, once it reads end of file, kills the worker's process
// group (the worker and everything it started; only the worker itself when
// it leads no group). The variable is removed, and the descriptor kept from
// the worker's own children. Without it (the worker run by hand) nothing is
// watched. Never fails.
void end_with_the_app();

}  // namespace orvy::worker
