#include "social/connect.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <thread>

#include "core/hash.h"
#include "core/text.h"
#include "host/app.h"
#include "host/http_client.h"
#include "host/opener.h"
#include "social/sign_ins.h"

namespace orvy::social {

namespace {

constexpr auto kPollEvery = std::chrono::seconds(2);
constexpr auto kWaitLimit = std::chrono::seconds(840);
constexpr auto kUnreachableLimit = std::chrono::seconds(60);
constexpr auto kFinishTimeout = std::chrono::seconds(15);
constexpr auto kIdleNap = std::chrono::milliseconds(100);
constexpr size_t kReadPiece = 1024;
constexpr size_t kReadLimit = 8192;
constexpr std::string_view kReturnPath = "/orvy-connect?";
constexpr std::string_view kNotWaiting = "This isn't a sign-in Orvy on this computer is waiting for.";

constexpr const char* kNoListener = "Orvy couldn't get ready for the browser to come back. Connect again.";

void ready_sodium() {
  static const bool ready = sodium_init() >= 0;
  (void)ready;
}

bool is_hex_release(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

bool same_secret(std::string_view a, std::string_view b) {
  ready_sodium();
  return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The release code of a request the listener takes, or nothing.
std::optional<std::string> taken_release(std::string_view request, std::string_view state) {
  std::string text = lossy_utf8(request);
  std::string_view line(text);
  line = line.substr(0, line.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (!line.starts_with("GET ")) return std::nullopt;
  std::string_view target = line.substr(4);
  target = target.substr(0, target.find(' '));
  if (target.size() < kReturnPath.size() || !target.starts_with(kReturnPath)) return std::nullopt;
  std::string_view query = target.substr(kReturnPath.size());
  std::optional<std::string_view> got_state, got_release;
  while (true) {
    size_t amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    size_t eq = piece.find('=');
    std::string_view name = piece.substr(0, eq);
    std::string_view value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
    if (name == "state") got_state = value;
    if (name == "release") got_release = value;
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  if (!got_state || !got_release || !same_secret(*got_state, state) || !is_hex_release(*got_release))
    return std::nullopt;
  return std::string(*got_release);
}

void write_all(int fd, std::string_view answer) {
  while (!answer.empty()) {
    ssize_t n = ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    answer.remove_prefix(static_cast<size_t>(n));
  }
}

struct Shared {
  std::mutex mutex;
  std::optional<std::string> release;
  std::atomic<bool> stop{false};
};

// Reads one request (up to CR LF CR LF, about 8 KiB, the peer's close or
// `quiet` of silence), answers it and closes the connection.
void serve_one(int fd, const std::string& state, const std::string& done_address, std::chrono::milliseconds quiet,
               Shared& shared) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(quiet.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((quiet.count() % 1000) * 1000);
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);

  std::string buffer;
  char piece[kReadPiece];
  while (buffer.find("\r\n\r\n") == std::string::npos && buffer.size() < kReadLimit) {
    ssize_t n = ::recv(fd, piece, sizeof piece, 0);
    if (n <= 0) break;
    buffer.append(piece, static_cast<size_t>(n));
  }

  auto release = taken_release(buffer, state);
  std::string answer;
  if (release) {
    {
      // The first release that comes back is kept: a later request cannot swap it.
      std::lock_guard lock(shared.mutex);
      if (!shared.release) shared.release = std::move(*release);
    }
    answer = fmt::format(
        "HTTP/1.1 302 Found\r\nLocation: {}\r\nCache-Control: no-store\r\nContent-Length: 0\r\nConnection: "
        "close\r\n\r\n",
        done_address);
  } else {
    answer = fmt::format(
        "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: {}\r\nConnection: "
        "close\r\n\r\n{}",
        kNotWaiting.size(), kNotWaiting);
  }
  write_all(fd, answer);
  ::close(fd);
}

void serve_browser_return(int listener, std::string state, std::string done_address, std::chrono::milliseconds quiet,
                          std::shared_ptr<Shared> shared) {
  while (!shared->stop) {
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        std::this_thread::sleep_for(kIdleNap);
        continue;
      }
      break;
    }
    serve_one(fd, state, done_address, quiet, *shared);
  }
  ::close(listener);
}

class LoopbackReturn final : public BrowserReturn {
 public:
  LoopbackReturn(uint16_t port, std::shared_ptr<Shared> shared, std::thread thread)
      : port_(port), shared_(std::move(shared)), thread_(std::move(thread)) {}
  ~LoopbackReturn() override {
    shared_->stop = true;
    if (thread_.joinable()) thread_.join();
  }
  uint16_t port() const override { return port_; }
  std::optional<std::string> returned_release() const override {
    std::lock_guard lock(shared_->mutex);
    return shared_->release;
  }

 private:
  uint16_t port_;
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

std::string finish_body(const std::optional<std::string>& release, const std::string& secret,
                        const std::string& state) {
  nlohmann::json body = nlohmann::json::object();  // members in name order
  body["release"] = release ? nlohmann::json(*release) : nlohmann::json(nullptr);
  body["secret"] = secret;
  body["state"] = state;
  return body.dump();
}

}  // namespace

Result<std::string> make_random_code() {
  unsigned char bytes[32];
  if (::getentropy(bytes, sizeof bytes) != 0) return fail("This computer couldn't make a random code.");
  std::string code = to_hex(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
  sodium_memzero(bytes, sizeof bytes);
  return code;
}

std::string sha256_hex(std::string_view text) {
  ready_sodium();
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  return to_hex(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

Result<std::unique_ptr<BrowserReturn>> start_browser_return(std::string state, std::string done_address,
                                                            std::chrono::milliseconds quiet) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(kNoListener);
  int on = 1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // never another address
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  int flags = 0;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 128) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || (flags = ::fcntl(fd, F_GETFL)) < 0 ||
      ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    ::close(fd);
    return fail(kNoListener);
  }
  auto shared = std::make_shared<Shared>();
  std::thread thread;
  try {
    thread = std::thread(serve_browser_return, fd, std::move(state), std::move(done_address), quiet, shared);
  } catch (const std::system_error&) {
    ::close(fd);
    return fail(kNoListener);
  }
  return std::make_unique<LoopbackReturn>(ntohs(addr.sin_port), std::move(shared), std::move(thread));
}

std::atomic<bool>& connect_cancel_flag() {
  static std::atomic<bool> flag{false};
  return flag;
}

Result<Json> connect_account(const World& world, std::string_view platform, std::atomic<bool>& cancel) {
  auto label = platform_label(platform);
  if (!label) return fail(label.error());
  cancel.store(false);  // a cancel given before this connect is forgotten

  auto state = make_random_code();
  if (!state) return fail(state.error());
  auto secret = make_random_code();
  if (!secret) return fail(secret.error());

  const std::string& site = world.endpoints.site;
  auto listener = start_browser_return(*state, fmt::format("{}/connect/{}/done", site, platform));
  if (!listener) return fail(listener.error());

  std::string page = fmt::format("{}/connect/{}?state={}&check={}&port={}", site, platform, *state,
                                 sha256_hex(*secret), (*listener)->port());
  if (auto opened = world.opener->open(page); !opened)
    return fail(fmt::format("Orvy couldn't open your browser. ({})", opened.error()));

  auto client = world.new_http_client();
  host::HttpRequest finish;
  finish.method = "POST";
  finish.url = fmt::format("{}/connect/{}/finish", world.endpoints.service_app(), platform);
  finish.headers = {{"content-type", "application/json"}};
  finish.timeout = kFinishTimeout;

  const auto start = world.clock->monotonic();
  std::optional<std::chrono::milliseconds> failing_since;
  while (true) {
    world.clock->sleep(kPollEvery);
    if (cancel.exchange(false)) return fail("Cancelled. Nothing was connected.");
    auto now = world.clock->monotonic();
    if (now - start > kWaitLimit) return fail("The sign-in took too long. Connect again.");

    finish.body = finish_body((*listener)->returned_release(), *secret, *state);
    auto answer = client->send(finish);
    if (!answer) {
      if (!failing_since) failing_since = now;
      if (now - *failing_since > kUnreachableLimit)
        return fail("Orvy's server couldn't be reached. Check the internet connection.");
      continue;
    }
    failing_since.reset();
    if (answer->status == 202) continue;

    Json body = answer->body_complete ? Json::parse(answer->body, nullptr, false) : Json(Json::value_t::discarded);
    if (answer->status == 200) {
      auto sign_in = body.is_discarded() ? std::nullopt : sign_in_from_json(body);
      if (!sign_in) return fail(fmt::format("{}'s answer wasn't one this version understands.", *label));
      if (auto stored = write_sign_in(world, platform, *sign_in); !stored) return fail(stored.error());
      return connection_summary(platform, *sign_in, sign_in->refresh_token.has_value());
    }
    if (body.is_object()) {
      auto error = body.find("error");
      if (error != body.end() && error->is_string()) return fail(error->get<std::string>());
    }
    return fail("The sign-in didn't finish. Connect again.");
  }
}

Result<Json> connect_platform(host::CommandCall& call) {
  auto platform = call.arg<std::string>("platform");
  if (!platform) return fail(platform.error());
  return connect_account(world_of(call.app()), *platform, connect_cancel_flag());
}

Result<Json> cancel_connect(host::CommandCall&) {
  connect_cancel_flag().store(true);
  return Json(nullptr);
}

}  // namespace orvy::social
