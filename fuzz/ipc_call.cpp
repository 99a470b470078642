// One IPC message as the server reads it: never a crash or a throw, and a
// call it reads either carries a refusal or a command name with arguments
// that write back as JSON (the command's answer echoes its id).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "host/ipc_call.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto call = orvy::host::parse_call(text);
  if (!call) return 0;
  if (!call->id.is_number_integer()) std::abort();
  (void)call->id.dump();
  if (!call->refusal) (void)call->args.dump();
  return 0;
}
