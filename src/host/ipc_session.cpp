// The IPC session of the loopback server.
#include "host/ipc_session.h"

#include <array>
#include <cstdio>
#include <deque>
#include <exception>

#include "core/json_text.h"
#include "host/command.h"
#include "host/http_text.h"

namespace orvy::host {

namespace {

// After a text answer this large, the memory its making took is handed back
// to the system: a large JSON value is built of many small blocks, whose freed
// pages the allocator would keep, and a few large listings would leave the
// program at many times its idle size. A binary answer is one block, which the
// allocator reuses for the next one; trimming after each would make every
// preview fault its pages in again.
constexpr size_t kLargeAnswer = 1u << 20;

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

// One WebSocket peer: calls in, answers and events out through one queue.
class IpcSession : public std::enable_shared_from_this<IpcSession> {
 public:
  IpcSession(Server::Impl& server, websocket::stream<beast::tcp_stream> ws)
      : server_(server), ws_(std::move(ws)), executor_(ws_.get_executor()), wake_(executor_), drained_(executor_),
        calls_(server.app.serial_queue()) {
    wake_.expires_at(std::chrono::steady_clock::time_point::max());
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
    asio::co_spawn(executor, self->write_loop(), [](std::exception_ptr failure) {
      if (!failure) return;
      try {
        std::rethrow_exception(failure);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "a page's answers could not be sent: %s\n", e.what());
      } catch (...) {
      }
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
      deliver(beast::buffers_to_string(buffer.data()));
    }
    closed_ = true;
    server_.app.remove_event_sink(sink_);
    wake_.cancel();
  }

 private:
  // Hands a call to the page's own queue on the async pool, where it is
  // parsed and routed: the transport thread only reads it. The page's calls
  // reach their commands in the order it sent them.
  void deliver(std::string text) {
    routing_ = true;
    std::weak_ptr<IpcSession> weak = shared_from_this();
    calls_.post([app = &server_.app, weak, executor = executor_, text = std::move(text)] {
      route_call(*app, text, weak, executor);
      asio::post(executor, [weak] {
        if (auto s = weak.lock()) {
          s->routing_ = false;
          s->drained_.cancel();
        }
      });
    });
  }

  // Parses one call and hands it to the app. Runs on the page's queue, holding
  // no reference that would keep the session (and its socket) alive there.
  static void route_call(App& app, const std::string& text, const std::weak_ptr<IpcSession>& weak,
                         const asio::any_io_executor& executor) {
    // A call nested too deeply or holding too many values is read only far
    // enough to find its id: building the whole value could exhaust the stack
    // or take far more memory than the text.
    MessageShape shape = message_shape(text);
    bool too_deep = shape.depth > kMaxCallNesting;
    bool too_many = shape.values > kMaxCallValues;
    Json msg = too_deep || too_many ? Json::parse(
                                          text,
                                          [](int depth, Json::parse_event_t event, Json& parsed) {
                                            if (event == Json::parse_event_t::key)
                                              return depth == 1 && parsed == "id";
                                            return depth < 1 || (event != Json::parse_event_t::object_start &&
                                                                 event != Json::parse_event_t::array_start);
                                          },
                                          false)
                                    : Json::parse(text, nullptr, false);
    if (!msg.is_object()) return;
    auto id_it = msg.find("id");
    if (id_it == msg.end() || !id_it->is_number_integer()) return;
    Json id = *id_it;  // signed or unsigned 64-bit, echoed exactly
    Responder responder([weak, executor, id](Answer answer) {
      asio::post(executor, [weak, out = answer_message(id, std::move(answer))]() mutable {
        if (auto s = weak.lock()) s->queue(std::move(out));
      });
    });
    if (too_deep) {
      responder.respond(Answer::error(fmt::format("invalid call: nested more than {} levels deep", kMaxCallNesting)));
      return;
    }
    if (too_many) {
      responder.respond(Answer::error(fmt::format("invalid call: more than {} values", kMaxCallValues)));
      return;
    }
    auto cmd = msg.find("cmd");
    if (cmd == msg.end() || !cmd->is_string()) {
      responder.respond(Answer::error("invalid call: no command name"));
      return;
    }
    std::string name = cmd->get<std::string>();
    Json args = Json::object();
    if (auto a = msg.find("args"); a != msg.end() && !a->is_null()) args = std::move(*a);
    app.invoke(CommandCall(app, std::move(name), std::move(args), app.window("main"), responder));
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
    wake_.cancel_one();
  }

  awaitable<void> write_loop() {
    auto self = shared_from_this();
    beast::error_code ec;
    while (!closed_) {
      if (outbox_.empty()) {
        co_await wake_.async_wait(asio::redirect_error(use_awaitable, ec));
        continue;
      }
      Outgoing out = std::move(outbox_.front());
      outbox_.pop_front();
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
      out = Outgoing{};  // freed before the trim is asked for, not after it may have run
      if (large_text) server_.give_back_memory();
      drained_.cancel();
      if (ec) {
        closed_ = true;
        break;
      }
    }
  }

  Server::Impl& server_;
  websocket::stream<beast::tcp_stream> ws_;
  asio::any_io_executor executor_;  // the transport thread's
  asio::steady_timer wake_;
  asio::steady_timer drained_;  // cancelled whenever queued answers were written or a call routed
  App::SerialQueue calls_;
  std::deque<Outgoing> outbox_;
  size_t queued_bytes_ = 0;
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
