// Window icons, the dock icon (on Linux: the main window's icon) and the
// desktop's appearance.
#pragma once
#include "core/result.h"
#include "host/command.h"

namespace orvy::shell {

// False when the desktop prefers dark; true otherwise, also when it cannot be read.
Result<Json> taskbar_light(host::CommandCall& call);
// Sets the calling window's icon from the `title` PNG bytes (`taskbar` is read, unused).
Result<Json> set_window_icons(host::CommandCall& call);
// Queues the `png` bytes as the application icon on the main thread; answers null at once.
Result<Json> set_dock_icon(host::CommandCall& call);

}  // namespace orvy::shell
