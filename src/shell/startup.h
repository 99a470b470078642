// Start-up: the program's whole assembly, from the work folder to the event loop.
#pragma once
#include <string>
#include <vector>

namespace orvy::host {
class App;
class Window;
}  // namespace orvy::host

namespace orvy::shell {

// Resolves and exports the work folder, assembles the application (plugins,
// run state, setup hook, command handler), builds the context on a thread
// with an 8 MiB stack, serves the interface and runs the event loop. Answers
// the process's exit status (it does not return when the app relaunches).
int run_app(int argc, char** argv);

// A second launch: brings window "main" forward (unminimize, show, focus).
void on_second_instance(host::App& app, const std::vector<std::string>& args, const std::string& cwd);

// The window labelled "main", or nullptr.
host::Window* main_window(host::App& app);

}  // namespace orvy::shell
