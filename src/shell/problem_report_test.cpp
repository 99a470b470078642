/*
 * Sends reports through the real command and HTTP client to a small local server, then checks both
 * the text the user gets and the request that arrived. ToLoopback swaps the service's base address
 * for the local port and remembers the address that was asked for. The server works on its own
 * thread; its next answer and the list of requests are shared with the test under one mutex. A
 * request is recorded before its response is written, so after an answered call the test can read
 * it without waiting.
 */
#include "shell/problem_report.h"

#include <boost/asio.hpp>
#include <boost/beast.hpp>
#include <gtest/gtest.h>

#include <sys/utsname.h>

#include "host/app.h"
#include "host/http_client.h"
#include "social/service_urls.h"
#include "testing/harness.h"

namespace orvy::shell {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;
using testing::TestApp;

// The product's service cannot be reached from here: a loopback server that
// speaks its problem-report exchange stands in, answering every request with
// the status and body set last.
class ReportService {
 public:
  struct Seen {
    std::string method, target, content_type, body;
    std::vector<std::string> header_names;
  };

  // Port 0 lets the system pick a free port, which port() then reports. The thread starts in the
  // body, when the members declared after `acceptor_`, which serve() uses, have been built.
  ReportService() : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    thread_ = std::thread([this] { serve(); });
  }
  // The flag is set before the connection that wakes accept(): serve() looks at it as soon as
  // accept() returns, and leaves. Without that connection join() would wait on a blocked accept.
  ~ReportService() {
    stopping_ = true;
    boost::system::error_code ec;
    tcp::socket poke(io_);
    poke.connect(acceptor_.local_endpoint(), ec);  // wakes the accept loop
    thread_.join();
  }
  uint16_t port() const { return acceptor_.local_endpoint().port(); }
  void answer(unsigned status, std::string body, std::string type = "application/json") {
    std::lock_guard lock(mutex_);
    status_ = status;
    body_ = std::move(body);
    type_ = std::move(type);
  }
  std::vector<Seen> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  void serve() {
    while (!stopping_) {
      tcp::socket socket(io_);
      boost::system::error_code ec;
      acceptor_.accept(socket, ec);
      if (ec || stopping_) return;
      boost::beast::flat_buffer buffer;
      http::request<http::string_body> request;
      http::read(socket, buffer, request, ec);
      if (ec) continue;
      http::response<http::string_body> response;
      {
        // The lock covers the record and the choice of answer but is released before the write, so
        // a slow client does not hold up answer() or seen().
        std::lock_guard lock(mutex_);
        Seen s{std::string(request.method_string()), std::string(request.target()),
               std::string(request[http::field::content_type]), request.body(), {}};
        for (const auto& field : request) s.header_names.push_back(std::string(field.name_string()));
        seen_.push_back(std::move(s));
        response.result(status_);
        if (!body_.empty()) response.set(http::field::content_type, type_);
        response.body() = body_;
      }
      // Fills in the length headers to match the body, which is why it comes after the body is
      // set.
      response.prepare_payload();
      http::write(socket, response, ec);
      socket.shutdown(tcp::socket::shutdown_both, ec);
    }
  }

  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  unsigned status_ = 204;
  std::string body_, type_;
  std::vector<Seen> seen_;
};

// The real libcurl client, with the service's address pointed at the loopback server.
class ToLoopback final : public host::HttpClient {
 public:
  explicit ToLoopback(uint16_t port) : port_(port) {}
  Result<host::HttpResponse> send(const host::HttpRequest& request) override {
    host::HttpRequest copy = request;
    std::string base(social::service_base_url());
    // Only the base is swapped, so the path reaches the server as the command wrote it; `urls`
    // keeps the address from before the swap.
    if (copy.url.starts_with(base)) copy.url = fmt::format("http://127.0.0.1:{}{}", port_, copy.url.substr(base.size()));
    urls.push_back(request.url);
    return real_->send(copy);
  }
  std::vector<std::string> urls;

 private:
  uint16_t port_;
  std::unique_ptr<host::HttpClient> real_ = host::HttpClient::make_default();
};

Json report_args() {
  return Json{{"kind", "problem"},       {"message", "The cut stops early — \"twice\"."},
              {"email", ""},              {"place", "results"},
              {"ai", "own key"},          {"errors", Json::array()}};
}

// Member order matters: the server has to be listening before the client is given its port, and it
// is destroyed last, after the app that was handed the client.
struct Fixture {
  ReportService service;
  TestApp t;
  std::shared_ptr<ToLoopback> client = std::make_shared<ToLoopback>(service.port());
  Fixture() { t.app().set_service<host::HttpClient>(client); }
};

TEST(ReportProblem, SendsTheReportAsSortedJson) {
  Fixture f;
  auto r = f.t.call("report_problem", report_args());
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ(*r.value, nullptr);
  ASSERT_EQ(f.service.seen().size(), 1u);
  auto seen = f.service.seen()[0];
  EXPECT_EQ(f.client->urls, std::vector<std::string>{std::string(social::service_base_url()) + "/v1/orvy/report"});
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.target, "/v1/orvy/report");
  EXPECT_EQ(seen.content_type, "application/json");
  struct utsname u;
  ::uname(&u);
  EXPECT_EQ(seen.body, std::string(R"({"app":{"ai":"own key","arch":")") + u.machine +
                           R"(","channel":"","os":"linux","version":"0.3.8"},"email":"","errors":[],"kind":"problem",)"
                           R"("message":"The cut stops early — \"twice\".","where":"results"})");
  for (const auto& name : seen.header_names) {
    EXPECT_NE(boost::beast::iequals(name, "Authorization"), true);
    EXPECT_NE(boost::beast::iequals(name, "Cookie"), true);
  }
}

// A 2xx status gives no error whatever the body. Otherwise a string under `error` in a JSON object
// is passed on, and anything else gives the fixed sentence.
TEST(ReportProblem, AnswersOfTheService) {
  Fixture f;
  struct Case {
    unsigned status;
    std::string body, type;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {200, R"({"ok":true})", "application/json", std::nullopt},
      {204, "", "", std::nullopt},
      {400, R"({"error":"Please write a little more."})", "application/json", "Please write a little more."},
      {429, R"({"error":7})", "application/json", "That didn't send."},
      {400, R"(["error"])", "application/json", "That didn't send."},
      {500, "<html><body>Internal error</body></html>", "text/html", "That didn't send."},
      {302, "", "", "That didn't send."},
  };
  for (const auto& c : cases) {
    f.service.answer(c.status, c.body, c.type);
    auto r = f.t.call("report_problem", report_args());
    EXPECT_EQ(r.error, c.error) << c.status << " " << c.body;
  }
}

TEST(ReportProblem, UnreachableServer) {
  // Takes a free port and lets the acceptor close at the end of the block, so that a connection to
  // it is refused.
  uint16_t closed;
  {
    asio::io_context io;
    tcp::acceptor a(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    closed = a.local_endpoint().port();
  }
  TestApp t;
  t.app().set_service<host::HttpClient>(std::make_shared<ToLoopback>(closed));
  EXPECT_EQ(t.call("report_problem", report_args()).error_text(), "Orvy's server couldn't be reached, so that wasn't sent.");
}

TEST(ReportProblem, ArgumentsAreCheckedBeforeSending) {
  Fixture f;
  Json args = report_args();
  // `errors` is the last argument read, so the others have already passed when this one is
  // refused.
  args.erase("errors");
  EXPECT_EQ(f.t.call("report_problem", args).error_text(),
            "invalid args `errors` for command `report_problem`: command report_problem missing required key errors");
  args = report_args();
  args["errors"] = Json::array({"a", 5});
  EXPECT_TRUE(f.t.call("report_problem", args).error_text().starts_with("invalid args `errors` for command `report_problem`: "));
  EXPECT_TRUE(f.service.seen().empty());
}

}  // namespace
}  // namespace orvy::shell
