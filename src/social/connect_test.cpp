/*
 * Tests the hand-off at three depths: the loopback listener over real sockets, connect_account
 * against a fake service and browser, and the two commands through the app's command table.
 * Connect tests run on a virtual clock, so waits of many minutes are checked to the exact second.
 * In them the browser is a hook that receives the page's address, and the service is a handler
 * that decides each answer to a finish request. The listener tests pin down answers byte for byte.
 */
#include "social/connect.h"

#include <gtest/gtest.h>

#include <future>
#include <regex>

#include "social/sign_ins.h"
#include "social/social_fakes.h"
#include "testing/harness.h"

namespace orvy::social {
namespace {

using test::FakeServer;
using test::FakeWorld;
using test::Reply;
using test::Request;

constexpr int64_t kDay = 86'400'000;
// 64 hex digits in mixed case, so the tests also show that capitals are accepted and come back
// unchanged.
const std::string kRelease = "0123456789abcdefABCDEF0123456789abcdef0123456789ABCDEF0123456789";

std::string not_waiting_answer() {
  return "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 58\r\n"
         "Connection: close\r\n\r\nThis isn't a sign-in Orvy on this computer is waiting for.";
}

std::string redirect_answer(const std::string& done) {
  return fmt::format(
      "HTTP/1.1 302 Found\r\nLocation: {}\r\nCache-Control: no-store\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
      done);
}

uint16_t port_of(const std::string& url) { return static_cast<uint16_t>(std::stoi(test::query_value(url, "port"))); }

// The browser coming back from the connect page to the app's listener.
std::string come_back(const std::string& connect_page, const std::string& release) {
  // The port and state are read from the page's address, the only place where a real browser could
  // learn them.
  return test::raw_exchange(
      port_of(connect_page),
      fmt::format("GET /orvy-connect?state={}&release={} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
                  test::query_value(connect_page, "state"), release));
}

Json sign_in_json(int64_t expires_at, std::optional<std::string> refresh) {
  Json j = {{"accessToken", "yt-access"}, {"expiresAt", expires_at}, {"memberId", "UC123"}, {"name", "My Channel"}};
  // Without a refresh token the member is left out altogether, not sent as null.
  if (refresh) j["refreshToken"] = *refresh;
  // A member the app has no use for: the stored text checked later must not contain it.
  j["scope"] = "ignored";
  return j;
}

TEST(ConnectCodes, RandomCodesAndTheirCheck) {
  auto a = make_random_code(), b = make_random_code();
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(std::regex_match(*a, std::regex("[0-9a-f]{64}"))) << *a;
  EXPECT_NE(*a, *b);
  // "abc" is a standard SHA-256 example, which ties the digest to the real algorithm and not just
  // to itself.
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(BrowserReturn, TakesOnlyTheExpectedReturnAndKeepsTheFirstRelease) {
  const std::string state(64, 'c');
  const std::string done = "https://orvy.example/connect/youtube/done";
  // A short deadline, because requests that never end their head may be answered only when it runs
  // out.
  auto listener = start_browser_return(state, done, std::chrono::milliseconds(200));
  ASSERT_TRUE(listener) << listener.error();
  BrowserReturn& r = **listener;
  auto get = [](const std::string& target) { return fmt::format("GET {} HTTP/1.1\r\nHost: x\r\n\r\n", target); };

  struct Case {
    std::string request;
    bool taken;
  };
  const std::string good = fmt::format("/orvy-connect?state={}&release={}", state, kRelease);
  // Each case breaks one thing: 63 digits, a 'g' among 64, a wrong state, no state, a second state
  // that overrides the right one, another path, no query, another method, and no request at all.
  const Case refused[] = {
      {get(fmt::format("/orvy-connect?state={}&release={}", state, kRelease.substr(1))), false},
      {get(fmt::format("/orvy-connect?state={}&release={}g", state, kRelease.substr(1))), false},
      {get(fmt::format("/orvy-connect?state={}&release={}", std::string(64, 'd'), kRelease)), false},
      {get(fmt::format("/orvy-connect?release={}", kRelease)), false},
      {get(fmt::format("/orvy-connect?state={}&release={}&state=other", state, kRelease)), false},
      {get("/favicon.ico"), false},
      {get("/orvy-connect"), false},
      {fmt::format("POST {} HTTP/1.1\r\n\r\n", good), false},
      {"garbage", false},
  };
  // These run before a valid return, since a release once kept would stay and the check for none
  // could no longer hold.
  for (const auto& c : refused) {
    EXPECT_EQ(test::raw_exchange(r.port(), c.request, true), not_waiting_answer()) << c.request;
    EXPECT_FALSE(r.returned_release()) << c.request;
  }

  // The last occurrence of a name counts; other pieces are ignored.
  EXPECT_EQ(test::raw_exchange(
                r.port(), get(fmt::format("/orvy-connect?state=wrong&x=1&state={}&release={}", state, kRelease))),
            redirect_answer(done));
  EXPECT_EQ(r.returned_release(), kRelease);

  // A second valid return is answered alike but cannot replace the first release.
  EXPECT_EQ(test::raw_exchange(r.port(), get(fmt::format("/orvy-connect?state={}&release={}", state,
                                                         std::string(64, 'f')))),
            redirect_answer(done));
  EXPECT_EQ(r.returned_release(), kRelease);

  // A request that never ends its head is judged on what arrived once it goes quiet.
  auto quiet = start_browser_return(state, done, std::chrono::milliseconds(200));
  ASSERT_TRUE(quiet);
  // One line end and no blank line: the head never completes, yet the first line holds all that is
  // needed, so the answer is the redirect.
  EXPECT_EQ(test::raw_exchange((*quiet)->port(), fmt::format("GET {} HTTP/1.1\r\n", good)), redirect_answer(done));
  EXPECT_EQ((*quiet)->returned_release(), kRelease);

  // Copied first, because `r` refers to the object that the reset destroys.
  uint16_t port = r.port();
  // The reset returns only after the listener's thread has closed its socket, so the exchange
  // below can't slip in before the stop.
  listener->reset();
  EXPECT_EQ(test::raw_exchange(port, get(good)), "") << "the listener has stopped";
}

// A client that connects and sends `start`, then says no more until asked.
class SlowClient {
 public:
  // A plain blocking socket, so answer() waits for the listener's side and the tests need no
  // sleeps. A failed connect is kept for connected() to report.
  SlowClient(uint16_t port, std::string_view start) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    send(start);
  }
  ~SlowClient() { ::close(fd_); }
  bool connected() const { return connected_; }
  void send(std::string_view more) { (void)::send(fd_, more.data(), more.size(), MSG_NOSIGNAL); }
  // Everything until the listener closes the connection.
  std::string answer() {
    std::string out;
    char buf[4096];
    // Ends on a close as well as on an error, so both read as the end of the answer.
    for (ssize_t n; (n = ::recv(fd_, buf, sizeof buf, 0)) > 0;) out.append(buf, static_cast<size_t>(n));
    return out;
  }
  // Ends the connection both ways; a recv waiting on it returns.
  void hang_up() { ::shutdown(fd_, SHUT_RDWR); }

 private:
  int fd_;
  bool connected_ = false;
};

// Runs `step`; when it has not ended after the limit (which ends a failing
// test and times nothing), fails and calls `unstick` so that it does end.
template <class F>
auto ends_without(const char* what, F step, const std::function<void()>& unstick) {
  // Runs on its own thread so that this one can watch the time. get() below still waits for it,
  // which is why `unstick` has to make a stuck step return.
  auto done = std::async(std::launch::async, step);
  if (done.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
    ADD_FAILURE() << what;
    unstick();
  }
  return done.get();
}

TEST(BrowserReturn, AStalledConnectionHoldsUpNeitherTheNextNorTheDrop) {
  const std::string state(64, 'c');
  const std::string done = "https://orvy.example/connect/youtube/done";
  // Deadlines far off: only the listener's own handling can let the next one through.
  auto listener = start_browser_return(state, done, std::chrono::hours(1));
  ASSERT_TRUE(listener) << listener.error();
  const uint16_t port = (*listener)->port();
  // Stops in the middle of the query, so the head is incomplete and the listener has to keep this
  // connection open.
  SlowClient stalled(port, "GET /orvy-connect?st");
  ASSERT_TRUE(stalled.connected());

  const std::string good =
      fmt::format("GET /orvy-connect?state={}&release={} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", state, kRelease);
  auto answer = ends_without(
      "the browser's return waits behind a stalled connection", [&] { return test::raw_exchange(port, good); },
      [&] { stalled.hang_up(); });
  EXPECT_EQ(answer, redirect_answer(done));
  EXPECT_EQ((*listener)->returned_release(), kRelease);

  // The stalled connection was taken first (connections are taken in the order
  // they came), and is still open: the drop does not wait on it.
  ends_without("dropping the listener waits on a stalled connection", [&] { listener->reset(); return 0; },
               [&] { stalled.hang_up(); });
  // Empty, with neither the redirect nor the 404: dropping the handle closes open connections
  // without judging them.
  EXPECT_EQ(stalled.answer(), "") << "closed unanswered";
}

TEST(BrowserReturn, ATricklingConnectionIsJudgedAtItsDeadline) {
  const std::string state(64, 'c');
  const std::string done = "https://orvy.example/connect/youtube/done";
  test::TestClock clock;
  // The listener reads its deadlines from this clock, so the hour passes only when the test
  // advances it.
  auto listener = start_browser_return(state, done, std::chrono::hours(1), &clock);
  ASSERT_TRUE(listener) << listener.error();
  const uint16_t port = (*listener)->port();
  // The first line is complete and valid but the blank line is missing, so only the deadline can
  // get this request judged.
  SlowClient trickling(port, fmt::format("GET /orvy-connect?state={}&release={} HTTP/1.1\r\n", state, kRelease));
  ASSERT_TRUE(trickling.connected());
  // Once another connection is answered, the trickling one (which came first) is taken.
  EXPECT_EQ(ends_without(
                "another connection waits behind a trickling one",
                [&] { return test::raw_exchange(port, "GET /favicon.ico HTTP/1.1\r\n\r\n"); },
                [&] { trickling.hang_up(); }),
            not_waiting_answer());

  // Its hour is up; the next byte it sends finds it judged on what arrived,
  // however briskly it keeps sending.
  clock.advance(std::chrono::hours(1));
  // The byte wakes the listener's poll, which measures real time and could otherwise sleep up to
  // 60 s. The head is still incomplete, so the deadline check is what judges it; the "X" falls on
  // the second line and changes nothing.
  trickling.send("X");
  auto answer = ends_without("a trickling connection outlives its deadline", [&] { return trickling.answer(); },
                             [&] { trickling.hang_up(); });
  EXPECT_EQ(answer, redirect_answer(done));
  EXPECT_EQ((*listener)->returned_release(), kRelease);
}

// A connect against a fake connection service and browser.
struct ConnectWorld {
  ConnectWorld() : f(service.origin()) {
    // Opening the browser only records the address and succeeds; a test decides when the browser
    // comes back.
    f.browser.set_hook([this](const std::string& url) {
      std::lock_guard lock(mutex);
      page = url;
      return Result<void>{};
    });
  }
  std::string connect_page() {
    std::lock_guard lock(mutex);
    return page;
  }
  // Answers the n-th /finish (from 1) with `script(n, request)`, noting the virtual time.
  void script(std::function<Reply(int, const Request&)> reply) {
    service.set_handler([this, reply](const Request& r) {
      // Counted and timed before the reply is made, so a script sees its own number, starting from
      // 1.
      int n = ++finishes;
      times.push_back(f.clock.elapsed_s());
      return reply(n, r);
    });
  }
  Result<Json> connect(const std::string& platform = "youtube") {
    return connect_account(f.world, platform, cancel);
  }

  // Declared before `f`, which is built from this server's address: members are constructed in
  // this order.
  FakeServer service;
  FakeWorld f;
  std::atomic<bool> cancel{false};
  std::mutex mutex;
  std::string page;
  std::atomic<int> finishes{0};
  std::vector<double> times;
};

TEST(ConnectAccount, WaitsForTheBrowserThenStoresWhatTheServiceHandsOver) {
  ConnectWorld w;
  // 4000 days lies beyond the 3,650 of the listing's rule, so the listing below says it renews
  // although there is no refresh token.
  const int64_t expires = w.f.clock.now_epoch_ms() + 4000 * kDay;
  std::string browser_answer;
  w.script([&](int n, const Request& r) {
    // The browser returns while the second request is being answered. That request's body was
    // already built, so the release first goes out with the third.
    if (n == 2) browser_answer = come_back(w.connect_page(), kRelease);
    if (n < 3) return Reply{202, {}, "", false};
    return Reply::json(200, sign_in_json(expires, std::nullopt));
  });

  auto connected = w.connect();
  ASSERT_TRUE(connected) << connected.error();
  // The summary made at the connect looks only at the refresh token, hence false here and true in
  // the listing below.
  EXPECT_EQ(connected->dump(),
            fmt::format(R"({{"platform":"youtube","name":"My Channel","expiresAt":{},"renews":false}})", expires));
  // Stored as it was handed over; the later listing applies the 3,650-day rule.
  EXPECT_EQ(w.f.keychain.items().at("youtube-sign-in"),
            fmt::format(R"({{"accessToken":"yt-access","expiresAt":{},"memberId":"UC123","name":"My Channel"}})",
                        expires));
  // Read back through the listing, so this also shows that the stored text can be parsed again.
  EXPECT_EQ(list_connections(w.f.world)[0]["renews"], true);

  // The page the browser opened, and what came back.
  std::string page = w.connect_page();
  std::smatch m;
  // Captures the state and the check, which the finish bodies are compared with further down.
  ASSERT_TRUE(std::regex_match(page, m, std::regex(w.service.origin() +
                                                   R"(/connect/youtube\?state=([0-9a-f]{64})&check=([0-9a-f]{64})&port=(\d+))")))
      << page;
  EXPECT_EQ(browser_answer, redirect_answer(w.service.origin() + "/connect/youtube/done"));

  // Polls every 2 s from the opening of the browser; the release goes out once it is back.
  auto seen = w.service.requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(w.times, (std::vector<double>{2, 4, 6}));
  for (const auto& r : seen) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/app/0.3.8/connect/youtube/finish");
    EXPECT_EQ(r.header("content-type"), "application/json");
  }
  auto first = seen[0].json(), last = seen[2].json();
  // The first request went out before the return, so its release is null; the members are in name
  // order, which puts it at the front.
  EXPECT_EQ(seen[0].body.substr(0, 15), R"({"release":null)");
  EXPECT_EQ(last["release"], kRelease);
  EXPECT_EQ(last["state"], m[1].str());
  // Hashing the secret from the finish body has to give the check the page was opened with.
  EXPECT_EQ(sha256_hex(last["secret"].get<std::string>()), m[2].str());
  EXPECT_NE(last["secret"], last["state"]);
  // The same secret goes out with every poll; making a new one each round would no longer fit the
  // check in the page.
  EXPECT_EQ(first["secret"], last["secret"]);
  EXPECT_EQ(page.find(last["secret"].get<std::string>()), std::string::npos) << "the secret stays in the app";

  EXPECT_EQ(come_back(page, kRelease), "") << "the listener stops with the connect";
}

TEST(ConnectAccount, EndsOfTheWait) {
  struct Case {
    const char* what;
    std::function<Reply(int n, double t)> reply;
    std::string error;
    double ended_at;  // virtual seconds at the end
  };
  // An answer that settles the matter ends at 2 s, after the first sleep. The waits end one poll
  // past their limit: 840 is not over 840, so 842; failures from 2 s on last 60 at 62, so 64. With
  // an answer at 50 the failures count from 52, so 112 still waits and 114 ends it.
  const Case cases[] = {
      {"refused with a text", [](int, double) { return Reply::json(400, {{"error", "That link has expired."}}); },
       "That link has expired.", 2},
      {"refused without one", [](int, double) { return Reply{500, {}, "oops", false}; },
       "The sign-in didn't finish. Connect again.", 2},
      {"a sign-in this version cannot read", [](int, double) { return Reply::json(200, {{"accessToken", "a"}}); },
       "YouTube's answer wasn't one this version understands.", 2},
      {"never ready", [](int, double) { return Reply{202, {}, "", false}; },
       "The sign-in took too long. Connect again.", 842},
      {"never reachable", [](int, double) { return Reply::dropped(); },
       "Orvy's server couldn't be reached. Check the internet connection.", 64},
      {"an answer in between starts the counting afresh",
       [](int, double t) { return t == 50 ? Reply{202, {}, "", false} : Reply::dropped(); },
       "Orvy's server couldn't be reached. Check the internet connection.", 114},
  };
  for (const auto& c : cases) {
    ConnectWorld w;
    // An older sign-in is stored first, so the last check shows that a connect that fails leaves
    // it untouched.
    SignIn earlier{"old", 1, "r", "m", "Earlier"};
    ASSERT_TRUE(write_sign_in(w.f.world, "youtube", earlier));
    w.script([&](int n, const Request&) { return c.reply(n, w.f.clock.elapsed_s()); });
    auto r = w.connect();
    EXPECT_EQ(test::error_of(r), c.error) << c.what;
    EXPECT_EQ(w.f.clock.elapsed_s(), c.ended_at) << c.what;
    EXPECT_EQ(w.f.keychain.items().at("youtube-sign-in"), sign_in_text(earlier)) << c.what;
  }
}

// Through the command table: the cancel flag is the process's own.
struct ConnectApp {
  ConnectApp() {
    // The fakes are shared pointers because the app and the test both hold them.
    clock = std::make_shared<test::TestClock>();
    keychain = std::make_shared<host::MemoryKeychain>();
    browser = std::make_shared<test::FakeBrowser>();
    test::install(t.app(), test::endpoints_at(service.origin()), clock, keychain, browser);
  }
  FakeServer service;
  testing::TestApp t;
  std::shared_ptr<test::TestClock> clock;
  std::shared_ptr<host::MemoryKeychain> keychain;
  std::shared_ptr<test::FakeBrowser> browser;
};

TEST(ConnectPlatform, ACancelDuringAPollEndsTheWaitAtTheNextPoll) {
  ConnectApp a;
  a.service.set_handler([&](const Request&) {
    // Cancels from inside the first request, when connect_account has already passed this round's
    // check.
    EXPECT_TRUE(a.t.call("cancel_connect").ok());
    return Reply{202, {}, "", false};
  });
  EXPECT_EQ(a.t.call("connect_platform", {{"platform", "linkedin"}}).error_text(), "Cancelled. Nothing was connected.");
  EXPECT_EQ(a.service.requests().size(), 1u);
  // The first request went out at 2 s; the flag is seen after the next sleep, at 4 s, before a
  // second request is sent.
  EXPECT_EQ(a.clock->elapsed_s(), 4);
}

TEST(ConnectPlatform, ACancelBeforeTheConnectIsForgotten) {
  ConnectApp a;
  a.service.set_handler([&](const Request&) { return Reply::json(200, sign_in_json(5, "refresh")); });
  // Leaves the process-wide flag set. The connect clears it at its start, so it goes on to store
  // the sign-in.
  ASSERT_TRUE(a.t.call("cancel_connect").ok());
  auto r = a.t.call("connect_platform", {{"platform", "youtube"}});
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ(r.value->dump(), R"({"platform":"youtube","name":"My Channel","expiresAt":5,"renews":true})");
}

TEST(ConnectPlatform, ACancelWinsOverTheTimeLimit) {
  ConnectApp a;
  // The browser is opened after the flag has been cleared, so this cancel belongs to the running
  // connect and is kept.
  a.browser->set_hook([&](const std::string&) {
    EXPECT_TRUE(a.t.call("cancel_connect").ok());
    return Result<void>{};
  });
  // The first sleep jumps 900 s, past the 840 s limit, so the cancel and the time limit both apply
  // at the very first check.
  a.clock->on_sleep([&] { a.clock->advance(std::chrono::seconds(900)); });
  EXPECT_EQ(a.t.call("connect_platform", {{"platform", "youtube"}}).error_text(), "Cancelled. Nothing was connected.");
  EXPECT_TRUE(a.service.requests().empty());
}

TEST(ConnectPlatform, RefusalsBeforeTheWait) {
  ConnectApp a;
  // Platform names are matched by case: "LinkedIn" is refused where "linkedin" is accepted above,
  // and that happens before a browser is opened.
  EXPECT_EQ(a.t.call("connect_platform", {{"platform", "LinkedIn"}}).error_text(), "Orvy doesn't post to that yet.");
  EXPECT_TRUE(a.browser->opened().empty());

  // The opener's own error text is passed on in brackets, so the user sees the cause.
  a.browser->set_hook([](const std::string&) { return Result<void>(fail("xdg-open is missing")); });
  EXPECT_EQ(a.t.call("connect_platform", {{"platform", "tiktok"}}).error_text(),
            "Orvy couldn't open your browser. (xdg-open is missing)");
  ASSERT_EQ(a.browser->opened().size(), 1u);
  // The failed open returns from connect_account, which drops the listener; its port no longer
  // answers.
  EXPECT_EQ(come_back(a.browser->opened()[0], kRelease), "") << "no listener is left behind";
  EXPECT_TRUE(a.service.requests().empty());

  a.browser->set_hook(nullptr);
  // The service hands over a good sign-in but the keychain refuses it, so the connect must fail
  // with the keychain's text and not report a connection.
  a.keychain->set_refuse_writes(true);
  a.service.set_handler([&](const Request&) { return Reply::json(200, sign_in_json(5, std::nullopt)); });
  EXPECT_EQ(a.t.call("connect_platform", {{"platform", "youtube"}}).error_text(),
            "This computer's secure storage wouldn't take the sign-in.");
}

}  // namespace
}  // namespace orvy::social
