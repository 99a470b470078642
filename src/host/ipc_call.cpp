#include "host/ipc_call.h"

#include <fmt/format.h>

#include "host/http_text.h"
#include "host/server.h"

namespace orvy::host {

namespace {

// What is wrong with a text that does not read as JSON, in a few words: the
// reader's own message quotes the text, which may be as long as the call.
std::string unreadable_because(std::string_view text) {
  struct Reason : nlohmann::json_sax<Json> {
    std::string why = "it is not valid JSON";
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t&) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
      std::string_view what = e.what();
      if (e.id == 406) why = "a number is beyond the range of a double";
      else if (what.find("surrogate") != std::string_view::npos) why = "a text holds an unpaired surrogate escape";
      return false;
    }
  } reason;
  Json::sax_parse(text, &reason, nlohmann::detail::input_format_t::json, true);
  return reason.why;
}

// A call whose text does not read: refused by its id when that can be read.
std::optional<ParsedCall> unreadable_call(std::string_view text) {
  auto id_text = top_level_member(text, "id");
  if (!id_text) return std::nullopt;
  Json id = Json::parse(*id_text, nullptr, false);
  if (!id.is_number_integer()) return std::nullopt;
  ParsedCall call;
  call.id = std::move(id);
  call.refusal = fmt::format("invalid call: {}", unreadable_because(text));
  return call;
}

}  // namespace

std::optional<ParsedCall> parse_call(std::string_view text) {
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
  if (msg.is_discarded()) return unreadable_call(text);
  if (!msg.is_object()) return std::nullopt;
  auto id_it = msg.find("id");
  if (id_it == msg.end() || !id_it->is_number_integer()) return std::nullopt;
  ParsedCall call;
  call.id = *id_it;  // signed or unsigned 64-bit, echoed exactly
  if (too_deep) {
    call.refusal = fmt::format("invalid call: nested more than {} levels deep", kMaxCallNesting);
    return call;
  }
  if (too_many) {
    call.refusal = fmt::format("invalid call: more than {} values", kMaxCallValues);
    return call;
  }
  auto cmd = msg.find("cmd");
  if (cmd == msg.end() || !cmd->is_string()) {
    call.refusal = "invalid call: no command name";
    return call;
  }
  call.name = cmd->get<std::string>();
  call.args = Json::object();
  if (auto a = msg.find("args"); a != msg.end() && !a->is_null()) call.args = std::move(*a);
  return call;
}

}  // namespace orvy::host
