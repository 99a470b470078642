// The loopback server: the interface's files, local assets inside the scope,
// and the WebSocket that carries command calls, answers and events.
#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "core/result.h"
#include "host/file_table.h"

namespace orvy::host {

class App;

class Server {
 public:
  // `files`: the interface's file table.
  Server(App& app, std::span<const EmbeddedFile> files);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds 127.0.0.1 at the port kept in `port_file` (or a free one, then kept
  // there) and serves on a transport thread of its own. Fails with the system's text.
  Result<void> start(const std::filesystem::path& port_file);
  void stop();

  uint16_t port() const;
  // The address a page opens once to get its session: http://127.0.0.1:PORT/?launch=SECRET
  std::string launch_url() const;
  // The content-security policy sent with the page.
  std::string content_security_policy() const;

 struct Impl;  // defined with the transport code

 private:
  std::unique_ptr<Impl> impl_;
};

// Decodes %XX escapes once. Nothing for a bad escape or an encoded NUL.
std::optional<std::string> percent_decode(std::string_view s);

// A single byte range of a file of `size` bytes from a Range header value:
// nothing when the header does not ask for one range (serve the whole file);
// {start, end} inclusive; or {size, 0} as "unsatisfiable".
struct ByteRange {
  uint64_t first;
  uint64_t last;
  bool satisfiable;
};
std::optional<ByteRange> parse_range(std::string_view header, uint64_t size);

// The MIME type for a file name's extension ("application/octet-stream" when unknown).
std::string mime_type_for(std::string_view name);

// Compares two texts in time that depends only on their lengths.
bool equal_in_constant_time(std::string_view a, std::string_view b);

}  // namespace orvy::host
