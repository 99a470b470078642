#include "core/hash.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/text.h"

namespace orvy {

std::string to_hex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string blake2b_hex(std::string_view data, size_t size) {
  unsigned char digest[64];
  crypto_generichash(digest, size, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
  return to_hex(std::string_view(reinterpret_cast<const char*>(digest), size));
}

namespace {
constexpr uint64_t kChunk = 8ull << 20;
constexpr uint64_t kPiece = 1ull << 20;  // hashed as soon as it is read

std::string os_error(int e) { return fmt::format("{} (os error {})", std::strerror(e), e); }

// Reads exactly `n` bytes at `offset`; a short file is an error, as for any reader.
std::optional<std::string> read_exact(int fd, uint64_t offset, uint64_t n, std::vector<unsigned char>& buf) {
  buf.resize(n);
  uint64_t got = 0;
  while (got < n) {
    ssize_t r = pread(fd, buf.data() + got, n - got, static_cast<off_t>(offset + got));
    if (r < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    if (r == 0) return std::string("failed to fill whole buffer");
    got += static_cast<uint64_t>(r);
  }
  return std::nullopt;
}

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};
}  // namespace

Result<std::string> fingerprint_file(const std::filesystem::path& path) {
  std::string shown = lossy_utf8(path.native());
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(fmt::format("cannot stat {}: {}", shown, os_error(errno)));
  uint64_t size = static_cast<uint64_t>(st.st_size);
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, 16);
  std::string size_text = std::to_string(size);
  crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(size_text.data()), size_text.size());
  // A FIFO or a device in a video's place is never waited on nor read.
  Fd file{open_regular_file(path)};
  if (file.fd < 0) {
    // A folder reads as the system says reading one fails, as before.
    if (S_ISDIR(st.st_mode)) return fail(fmt::format("cannot read {}: {}", shown, os_error(EISDIR)));
    return fail(fmt::format("cannot open {}: {}", shown, S_ISREG(st.st_mode) ? os_error(errno) : "not a regular file"));
  }
  // Ask for both stretches at once, so the disk reads ahead while the first
  // pieces are being hashed.
  uint64_t head = std::min(size, kChunk);
  ::posix_fadvise(file.fd, 0, static_cast<off_t>(head), POSIX_FADV_WILLNEED);
  if (size > 2 * kChunk) ::posix_fadvise(file.fd, static_cast<off_t>(size - kChunk), kChunk, POSIX_FADV_WILLNEED);
  std::vector<unsigned char> buf;
  auto feed = [&](uint64_t offset, uint64_t n) -> std::optional<std::string> {
    for (uint64_t done = 0; done < n; done += kPiece) {
      uint64_t piece = std::min(kPiece, n - done);
      if (auto err = read_exact(file.fd, offset + done, piece, buf)) return err;
      crypto_generichash_update(&state, buf.data(), buf.size());
    }
    return std::nullopt;
  };
  if (auto err = feed(0, head)) return fail(fmt::format("cannot read {}: {}", shown, *err));
  if (size > 2 * kChunk)
    if (auto err = feed(size - kChunk, kChunk)) return fail(fmt::format("cannot read {}: {}", shown, *err));
  unsigned char digest[16];
  crypto_generichash_final(&state, digest, sizeof digest);
  return to_hex(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

}  // namespace orvy
