/*
 * Finds the running program's folder through /proc/self/exe, opens the window module there and
 * calls its exported entry.
 */
#include "host/window_module.h"

#include <dlfcn.h>

#include <filesystem>

namespace orvy::host {

Result<WindowModule*> load_window_module() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(ec.message());
  auto path = exe.parent_path() / "orvy-window.so";
  // RTLD_NOW makes an unresolved symbol fail here, not at its first call.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return fail(::dlerror());
  auto entry = reinterpret_cast<WindowModule* (*)()>(::dlsym(handle, "orvy_window_module"));
  if (!entry) return fail(::dlerror());
  return entry();
}

}  // namespace orvy::host
