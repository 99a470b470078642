// The setup hook: runs once when the event loop starts.
#pragma once

namespace orvy::host {
class App;
}

namespace orvy::shell {

// Shows window "main" after 4 s when the interface has not shown it, and
// grants the prepared-media folder to the web view.
void setup_app(host::App& app);

}  // namespace orvy::shell
