/*
 * Accepts connections on one thread, reads a request from each, records it and writes back what
 * the current handler returns. The constructor binds and listens before it starts the thread, so a
 * client can connect as soon as the object exists. serve polls for connections and passes them to
 * handle, which does the rest of the work. The mutex guards the handler and the recorded requests,
 * which tests reach from their own threads; held_ has no lock because the destructor touches it
 * only after joining the thread.
 */
#include "testing/loopback_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace orvy::testing {

namespace {

// 308 gets the wording of resumable uploads, not the standard "Permanent Redirect". A status
// without a case gets a filler, as in "404 Answer"; clients go by the number.
std::string reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 308:
      return "Resume Incomplete";
    default:
      return "Answer";
  }
}

void send_all(int c, const std::string& out) {
  for (size_t off = 0; off < out.size();) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL makes a vanished peer an
    // error return instead of a SIGPIPE that would end the test process.
    ssize_t n = ::send(c, out.data() + off, out.size() - off, MSG_NOSIGNAL);
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
}

// The request on `c`, or nothing when the peer went before its head was whole.
std::optional<HttpRequest> read_request(int c) {
  std::string data;
  char buf[65536];
  size_t head_end;
  // Searches all the data again after each read, so a blank line split between two reads is still
  // found.
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    ssize_t n = ::recv(c, buf, sizeof buf, 0);
    if (n <= 0) return std::nullopt;
    data.append(buf, static_cast<size_t>(n));
  }
  HttpRequest request;
  request.head = data.substr(0, head_end);
  const std::string& head = request.head;
  size_t line_end = head.find("\r\n");
  std::string first = head.substr(0, line_end);
  size_t sp1 = first.find(' '), sp2 = first.find(' ', sp1 + 1);
  request.method = sp1 == std::string::npos ? "" : first.substr(0, sp1);
  // For "GET /a HTTP/1.1" the spaces are at 3 and 6, giving substr(4, 2), "/a". Without a second
  // space the count becomes huge and the rest of the line is taken.
  request.target = sp1 == std::string::npos ? "/" : first.substr(sp1 + 1, sp2 - sp1 - 1);
  // at stands on the line break before a header, so the line starts at at + 2. The last header has
  // no break after it: next is npos, which takes the remainder and ends the loop.
  for (size_t at = line_end; at != std::string::npos && at < head.size();) {
    size_t next = head.find("\r\n", at + 2);
    std::string line = head.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2);
    size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      request.headers.emplace_back(line.substr(0, colon), value);
    }
    at = next;
  }
  size_t length = 0;
  if (auto cl = request.header("content-length")) length = std::stoull(*cl);
  // Body bytes that arrived along with the head count too: with a Content-Length of 10 and 4 bytes
  // already here, the loop waits for 6 more. A peer that leaves before then yields no request.
  request.body = data.substr(head_end + 4);
  while (request.body.size() < length) {
    ssize_t n = ::recv(c, buf, sizeof buf, 0);
    if (n <= 0) return std::nullopt;
    request.body.append(buf, static_cast<size_t>(n));
  }
  return request;
}

}  // namespace

std::optional<std::string> field(const HttpFields& fields, std::string_view name) {
  std::optional<std::string> found;
  // Goes on after a match so that the last one wins: with "X-A: 1" and "x-a: 2" the result is "2".
  // The size check keeps std::equal within name.
  for (const auto& [n, v] : fields)
    if (n.size() == name.size() && std::equal(n.begin(), n.end(), name.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        }))
      found = v;
  return found;
}

LoopbackHttp::LoopbackHttp(Handler handler) : handler_(std::move(handler)) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_EQ(::listen(fd_, 64), 0);
  // The port was left at 0, which lets the kernel pick a free one; getsockname tells which.
  socklen_t len = sizeof addr;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { serve(); });
}

LoopbackHttp::LoopbackHttp(TextHandler handler)
    : LoopbackHttp(Handler([handler = std::move(handler)](const HttpRequest& r) {
        return HttpReply::as_is(handler(r.method, r.target));
      })) {}

LoopbackHttp::~LoopbackHttp() {
  // serve looks at the flag between connections and at least every 20 ms while idle, so join
  // returns once any request in progress is finished.
  stop_ = true;
  thread_.join();
  for (int c : held_) ::close(c);
  ::close(fd_);
}

std::string LoopbackHttp::origin() const { return fmt::format("http://127.0.0.1:{}", port_); }

void LoopbackHttp::set_handler(Handler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

std::vector<HttpRequest> LoopbackHttp::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void LoopbackHttp::serve() {
  while (!stop_) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    handle(c);
  }
}

void LoopbackHttp::handle(int c) {
  auto request = read_request(c);
  if (!request) {
    ::close(c);
    return;
  }
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(*request);
    // Copied so that it runs with the mutex released: a handler may then call requests() or
    // set_handler() on this server without deadlock. As the request is recorded first, requests()
    // already includes it.
    handler = handler_;
  }
  HttpReply reply = handler ? handler(*request) : HttpReply{404};
  if (reply.hold) {
    held_.push_back(c);
    return;
  }
  // text goes out without any added header and takes precedence over drop. A dropped reply writes
  // nothing, and the peer just sees the connection close.
  if (reply.text) {
    send_all(c, *reply.text);
  } else if (!reply.drop) {
    std::string out = fmt::format("HTTP/1.1 {} {}\r\n", reply.status, reason(reply.status));
    for (const auto& [n, v] : reply.headers) out += fmt::format("{}: {}\r\n", n, v);
    out += fmt::format("Content-Length: {}\r\nConnection: close\r\n\r\n", reply.body.size());
    out += reply.body;
    send_all(c, out);
  }
  ::close(c);
}

// Lets the kernel pick a free port, then closes the socket without ever listening on it, so
// connections are refused as long as nobody else takes that port.
std::string closed_origin() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return fmt::format("http://127.0.0.1:{}", ntohs(addr.sin_port));
}

}  // namespace orvy::testing
