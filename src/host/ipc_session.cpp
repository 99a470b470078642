// The IPC session of the loopback server.
#include "host/ipc_session.h"

#include <array>
#include <cstdio>
#include <deque>
#include <exception>
#include <optional>
#include <string_view>

#include "core/json_text.h"
#include "host/command.h"
#include "host/http_text.h"
#include "host/ipc_call.h"

// A coroutine's frame is a type that holds its locals. GCC warns when a
// frame of a member coroutine holds a lambda or a type of this file only,
// though the frame never leaves this file either.
#pragma GCC diagnostic ignored "-Wsubobject-linkage"

namespace orvy::host {

namespace {

// After a text answer this large, the memory its making took is handed back
// to the system: a large JSON value is built of many small blocks, whose freed
// pages the allocator would keep, and a few large listings would leave the
// program at many times its idle size. A binary answer is one block, which the
// allocator reuses for the next one; trimming after each would make every
// preview fault its pages in again.
constexpr size_t kLargeAnswer = 1u << 20;
// Binary answers this large are one block each, kept by the allocator for the
// next: their memory goes back once a burst of them has ended.
constexpr size_t kLargeBytes = 256u << 10;

// One message waiting to be written: a text (in three pieces when a command
// wrote its value as text: the head, that value as the command left it, and
// the closing brace), or an 8-byte id and the raw bytes of a binary answer.
struct Outgoing {
  bool binary = false;
  std::string text;
  std::string value_text;
  std::string closing;
  std::array<char, 8> id{};
  Bytes bytes;
  size_t size() const {
    return binary ? id.size() + bytes.size() : text.size() + value_text.size() + closing.size();
  }
};

// The message that answers call `id`. Made on the thread that answers, so
// that writing a large value (and freeing it) does not hold up the transport.
Outgoing answer_message(const Json& id, Answer a) {
  Outgoing out;
  if (auto* bytes = std::get_if<Bytes>(&a.value)) {
    // The id goes in front of the bytes as a separate piece of the same
    // message: the payload is sent from where the command left it.
    out.binary = true;
    uint64_t u = id.is_number_unsigned() ? id.get<uint64_t>() : static_cast<uint64_t>(id.get<int64_t>());
    for (int i = 0; i < 8; ++i) out.id[i] = static_cast<char>((u >> (8 * i)) & 0xff);
    out.bytes = std::move(*bytes);
    return out;
  }
  out.text = "{\"id\":";
  append_json_text(out.text, id);
  if (auto* written = std::get_if<JsonText>(&a.value)) {
    // Sent from where the command wrote it rather than copied behind the head.
    out.text += ",\"ok\":true,\"value\":";
    out.value_text = std::move(written->text);
    out.closing = "}";
    return out;
  }
  if (auto* value = std::get_if<Json>(&a.value)) {
    out.text += ",\"ok\":true,\"value\":";
    append_json_text(out.text, *value);
  } else {
    out.text += ",\"ok\":false,\"error\":";
    append_json_text(out.text, Json(std::get<std::string>(a.value)));
  }
  out.text += '}';
  return out;
}

// Answers made at once up to this size are written where the call was read,
// before the next one is.
constexpr size_t kWrittenOnArrival = 64u << 10;

// Calls up to this size are read on the transport thread, as they come:
// reading one costs less than handing it to a pool. Larger ones are read on
// the page's queue, where their reading holds up no other page.
constexpr size_t kReadOnArrival = 4096;

// One WebSocket peer: calls in, answers and events out through one queue.
class IpcSession : public std::enable_shared_from_this<IpcSession> {
 public:
  IpcSession(Server::Impl& server, websocket::stream<beast::tcp_stream> ws)
      : server_(server), ws_(std::move(ws)), executor_(ws_.get_executor()), io_(server.io_owner), drained_(executor_), calls_(server.app.serial_queue()) {
    drained_.expires_at(std::chrono::steady_clock::time_point::max());
  }

  awaitable<void> run() {
    auto self = shared_from_this();
    // The first message must present the invoke key: nothing larger is read
    // from a peer that has not.
    ws_.read_message_max(4096);
    beast::flat_buffer buffer;
    beast::error_code ec;
    co_await ws_.async_read(buffer, asio::redirect_error(use_awaitable, ec));
    if (ec) co_return;
    bool authorised = false;
    if (ws_.got_text()) {
      Json hello = Json::parse(beast::buffers_to_string(buffer.data()), nullptr, false);
      if (hello.is_object() && hello.contains("key") && hello["key"].is_string())
        authorised = equal_in_constant_time(hello["key"].get<std::string>(), server_.app.invoke_key());
    }
    if (!authorised) {
      co_await ws_.async_close(websocket::close_reason(websocket::close_code::policy_error, "invalid key"),
                               asio::redirect_error(use_awaitable, ec));
      co_return;
    }
    ws_.read_message_max(kMaxCallBytes);
    // Once the page has shown its key its socket keeps no idle timer: on the
    // loopback a peer that goes away closes its end, and moving the timer on
    // would cost a system call on every read. Closing keeps its time limit.
    auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
    timeouts.idle_timeout = websocket::stream_base::none();
    timeouts.keep_alive_pings = false;
    ws_.set_option(timeouts);
    std::weak_ptr<IpcSession> weak = self;
    auto executor = executor_;
    sink_ = server_.app.add_event_sink([weak, executor](const std::string& name, const Json& payload) {
      std::string text = "{\"event\":";
      append_json_text(text, Json(name));
      text += ",\"payload\":";
      append_json_text(text, payload);
      text += '}';
      asio::post(executor, [weak, text = std::move(text)]() mutable {
        if (auto s = weak.lock()) s->queue(false, std::move(text));
      });
    });
    for (;;) {
      // A page that does not take its answers gets no more of them made. Its
      // next call is read once the one before has been routed: the answer
      // that one made at once then counts against it, and its calls never
      // pile up unparsed.
      while ((queued_bytes_ > server_.limits.max_queued_bytes || routing_) && !closed_)
        co_await drained_.async_wait(asio::redirect_error(use_awaitable, ec));
      if (closed_) break;
      buffer.clear();
      co_await ws_.async_read(buffer, asio::redirect_error(use_awaitable, ec));
      if (ec) break;
      if (!ws_.got_text()) continue;
      std::string_view text(static_cast<const char*>(buffer.data().data()), buffer.size());
      // A small answer made at once is written here, before the next read
      // is started, as an echo would write it: starting a writer for it and
      // yielding to that writer would cost a small call about a tenth of its
      // time. A large one goes to a writer, and the next call is read while
      // it is written. While a writer runs, answers go behind what it has to
      // write.
      const bool write_here = !writing_;
      writing_ = true;
      if (text.size() <= kReadOnArrival)
        take(text);
      else
        deliver(std::string(text));
      if (write_here) {
        if (!outbox_.empty() && outbox_.front().size() < kWrittenOnArrival) {
          Outgoing out = std::move(outbox_.front());
          outbox_.pop_front();
          co_await send(std::move(out));
        }
        // A large answer, or answers from the pools that came while this one
        // was written.
        writing_ = false;
        if (!outbox_.empty() && !closed_) start_writer();
      }
    }
    closed_ = true;
    server_.app.remove_event_sink(sink_);
  }

 private:
  // Reads a small call where it arrives. A call whose command answers from
  // memory or only starts a task elsewhere is handed over here too; any
  // other goes to the page's queue, already read.
  void take(std::string_view text) {
    auto call = parse_call(text);
    if (!call) return;
    Responder responder = responder_for(weak_from_this(), io_, call->id);
    App& app = server_.app;
    if (call->refusal || app.takes_on_arrival(call->name)) {
      route(app, std::move(*call), responder);
      return;
    }
    routing_ = true;
    calls_.post([app = &app, call = std::move(*call), responder, weak = weak_from_this(), io = io_]() mutable {
      route(*app, std::move(call), responder);
      routed(weak, io);
    });
  }

  // Hands a large call to the page's own queue on the async pool, where it
  // is read and routed: the transport thread only receives it. The page's
  // calls reach their commands in the order it sent them.
  void deliver(std::string text) {
    routing_ = true;
    calls_.post([app = &server_.app, weak = weak_from_this(), io = io_, text = std::move(text)] {
      if (auto call = parse_call(text)) route(*app, std::move(*call), responder_for(weak, io, call->id));
      routed(weak, io);
    });
  }

  // Tells the session, on the transport thread, that its call went to its
  // command, so that the next one may be read. Holds no reference that would
  // keep the session (and its socket) alive on a pool.
  static void routed(const std::weak_ptr<IpcSession>& weak, const std::shared_ptr<asio::io_context>& io) {
    asio::post(*io, [weak] {
      if (auto s = weak.lock()) {
        s->routing_ = false;
        s->drained_.cancel();
      }
    });
  }

  // The answer of call `id` goes to the session's queue: at once when it is
  // made on the transport thread, else posted there. The message is made on
  // the thread that answers, so that writing a large value (and freeing it)
  // does not hold up the transport.
  static Responder responder_for(std::weak_ptr<IpcSession> weak, std::shared_ptr<asio::io_context> io, Json id) {
    return Responder([weak = std::move(weak), io = std::move(io), id = std::move(id)](Answer answer) {
      Outgoing out = answer_message(id, std::move(answer));
      if (io->get_executor().running_in_this_thread()) {
        if (auto s = weak.lock()) s->queue(std::move(out));
        return;
      }
      asio::post(*io, [weak, out = std::move(out)]() mutable {
        if (auto s = weak.lock()) s->queue(std::move(out));
      });
    });
  }

  static void route(App& app, ParsedCall call, const Responder& responder) {
    if (call.refusal) {
      responder.respond(Answer::error(std::move(*call.refusal)));
      return;
    }
    app.invoke(CommandCall(app, std::move(call.name), std::move(call.args), app.window("main"), responder));
  }

  void queue(bool binary, std::string text) {
    Outgoing out;
    out.binary = binary;
    out.text = std::move(text);
    queue(std::move(out));
  }

  void queue(Outgoing out) {
    if (closed_) return;
    queued_bytes_ += out.size();
    outbox_.push_back(std::move(out));
    // A writer runs while there is something to write, and only then: waking
    // one that waited would cost a timer's system calls on every answer.
    if (writing_) return;
    start_writer();
  }

  void start_writer() {
    writing_ = true;
    asio::co_spawn(executor_, shared_from_this()->write_all(), log_failure("a page's answers could not be sent"));
  }

  // Writes the queued messages in order until none is left.
  awaitable<void> write_all() {
    auto self = shared_from_this();
    struct Done {
      bool& writing;
      ~Done() { writing = false; }
    } done{writing_};
    while (!closed_ && !outbox_.empty()) {
      Outgoing out = std::move(outbox_.front());
      outbox_.pop_front();
      co_await send(std::move(out));
    }
  }

  // Writes one message. A socket that fails is closed to further answers.
  awaitable<void> send(Outgoing out) {
    beast::error_code ec;
    ws_.binary(out.binary);
    if (out.binary) {
      std::array<asio::const_buffer, 2> pieces{asio::buffer(out.id), asio::buffer(out.bytes)};
      co_await ws_.async_write(pieces, asio::redirect_error(use_awaitable, ec));
    } else if (!out.closing.empty()) {
      std::array<asio::const_buffer, 3> pieces{asio::buffer(out.text), asio::buffer(out.value_text),
                                               asio::buffer(out.closing)};
      co_await ws_.async_write(pieces, asio::redirect_error(use_awaitable, ec));
    } else {
      co_await ws_.async_write(asio::buffer(out.text), asio::redirect_error(use_awaitable, ec));
    }
    queued_bytes_ -= out.size();
    bool large_text = !out.binary && out.size() >= kLargeAnswer;
    bool large_bytes = out.binary && out.size() >= kLargeBytes;
    out = Outgoing{};  // freed before the trim is asked for, not after it may have run
    if (large_text) server_.give_back_memory();
    if (large_bytes) server_.settle_after_large_answer();
    drained_.cancel();
    if (ec) closed_ = true;
  }

  Server::Impl& server_;
  websocket::stream<beast::tcp_stream> ws_;
  asio::any_io_executor executor_;  // the transport thread's
  std::shared_ptr<asio::io_context> io_;  // the transport's, kept by tasks that answer
  asio::steady_timer drained_;  // cancelled whenever queued answers were written or a call routed
  App::SerialQueue calls_;
  std::deque<Outgoing> outbox_;
  size_t queued_bytes_ = 0;
  bool writing_ = false;  // a writer is running
  bool routing_ = false;  // a call of this page is being parsed and routed
  int sink_ = 0;
  bool closed_ = false;
};

}  // namespace

awaitable<void> run_ipc_session(Server::Impl& server, websocket::stream<beast::tcp_stream> ws) {
  auto session = std::make_shared<IpcSession>(server, std::move(ws));
  co_await session->run();
}

}  // namespace orvy::host
