// The worker's standard error as the application reads it: cut into lines
// (long ones cut short, bad UTF-8 replaced), each read as a progress object
// and turned into the event's payload, which must then write as JSON.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "run/progress.h"

using namespace orvy::run;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int fd = memfd_create("progress", 0);
  if (fd < 0) std::abort();
  size_t written = 0;
  while (written < size) {
    ssize_t n = ::write(fd, data + written, size - written);
    if (n <= 0) std::abort();
    written += static_cast<size_t>(n);
  }
  ::lseek(fd, 0, SEEK_SET);
  read_lines(fd, [](std::string line) {
    if (line.size() > kMaxLineBytes * 3) std::abort();  // replacement characters may triple a cut line
    if (auto p = parse_progress_line(line)) {
      std::string text = progress_payload(*p).dump();
      if (text.empty()) std::abort();
    }
  });
  return 0;
}
