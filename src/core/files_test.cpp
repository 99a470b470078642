#include "core/files.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "testing/harness.h"

namespace orvy {
namespace {

namespace fs = std::filesystem;

TEST(ReadWholeFile, ReadsOnlyRegularFiles) {
  testing::TempDir dir;
  testing::write_file(dir / "text.json", "{\"a\":1}");
  testing::write_file(dir / "empty.json", "");
  testing::write_file(dir / "latin1.txt", "caf\xe9");
  fs::create_directories(dir / "folder");
  fs::create_symlink(dir / "text.json", dir / "link.json");
  // A listening socket leaves a socket file behind.
  int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sock_path = (dir / "s.sock").string();
  ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
  std::copy(sock_path.begin(), sock_path.end(), addr.sun_path);
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

  struct Case {
    fs::path path;
    std::optional<std::string> bytes;
    std::optional<std::string> text;
  } cases[] = {
      {dir / "text.json", "{\"a\":1}", "{\"a\":1}"},
      {dir / "link.json", "{\"a\":1}", "{\"a\":1}"},
      {dir / "empty.json", "", ""},
      {dir / "latin1.txt", "caf\xe9", std::nullopt},
      {dir / "folder", std::nullopt, std::nullopt},
      {dir / "missing.json", std::nullopt, std::nullopt},
      {dir / "s.sock", std::nullopt, std::nullopt},
      {"/dev/null", std::nullopt, std::nullopt},  // a device, however harmless
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_whole_file(c.path), c.bytes) << c.path;
    EXPECT_EQ(read_utf8_file(c.path), c.text) << c.path;
  }
  ::close(sock);
}

// A file Orvy reads whole is a regular file of bounded size: a FIFO put in
// its place is not waited on, a link to an endless device is not followed
// into it, and a file past the limit is not read past it.
TEST(ReadFileWithin, RefusesWhatIsNotASmallRegularFile) {
  testing::TempDir dir;
  testing::write_file(dir / "list.json", "{}");
  testing::write_file(dir / "big.json", std::string(2000, ' '));
  ASSERT_EQ(::mkfifo((dir / "fifo.json").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir / "zero.json");
  fs::create_symlink(dir / "fifo.json", dir / "fifo-link.json");
  fs::create_directories(dir / "folder.json");
  const std::string special =
      "Something other than a file (a pipe or a device) stands where Orvy needs a file. Move it aside, then try again.";
  struct Case {
    fs::path path;
    Result<std::optional<std::string>> read;
  } cases[] = {
      {dir / "list.json", std::optional<std::string>("{}")},
      {dir / "missing.json", std::optional<std::string>()},
      {dir / "big.json", fail("larger than 1 MB")},
      {dir / "fifo.json", fail(special)},
      {dir / "fifo-link.json", fail(special)},
      {dir / "zero.json", fail(special)},
      {dir / "folder.json", fail("A folder stands where Orvy needs a file. Move the folder aside, then try again.")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_file_within(c.path, 1000), c.read) << c.path;
    // The lenient readers answer nothing for the same files.
    EXPECT_EQ(read_whole_file(c.path, 1000).has_value(), c.read && *c.read) << c.path;
  }
}

}  // namespace
}  // namespace orvy
