/*
 * Turns a worker's output pipes into progress events and a bounded tail of recent lines.
 * read_lines splits a descriptor into lines and hands each to a callback; for standard error the
 * callback parses the line and emits it, with a log event as fallback, while for standard output
 * it only stores the line. Both readers block until their stream ends and close the descriptor
 * themselves, so the caller must not close it again.
 */
#include "run/progress.h"

#include <unistd.h>

#include <cerrno>

#include "core/strict_json.h"
#include "core/text.h"
#include "host/app.h"

namespace orvy::run {

Json progress_payload(const Progress& p) {
  Json out = Json::object();
  out["stage"] = p.stage;
  if (p.fraction) out["fraction"] = *p.fraction;
  if (p.message) out["message"] = *p.message;
  // For a parsed line these cannot overwrite the members set above, since the parser keeps the
  // three known names out of others.
  for (const auto& [name, value] : p.others) out[name] = value;
  return out;
}

std::optional<Progress> parse_progress_line(std::string_view line) {
  auto parsed = parse_json_strict(line);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  Progress p;
  bool has_stage = false;
  for (auto& [name, value] : parsed->items()) {
    if (name == "stage") {
      if (!value.is_string()) return std::nullopt;
      p.stage = value.get<std::string>();
      has_stage = true;
    } else if (name == "fraction") {
      // Null counts as absent: the field stays empty and the payload leaves it out.
      if (value.is_null()) continue;
      if (!value.is_number()) return std::nullopt;
      p.fraction = value.get<double>();
    } else if (name == "message") {
      if (value.is_null()) continue;
      if (!value.is_string()) return std::nullopt;
      p.message = value.get<std::string>();
    } else {
      p.others.emplace(name, value);
    }
  }
  if (!has_stage) return std::nullopt;
  return p;
}

void OutputTail::push(std::string line) {
  std::lock_guard lock(mutex_);
  lines_.push_back(std::move(line));
  while (lines_.size() > limit_) lines_.pop_front();
}

std::vector<std::string> OutputTail::lines() const {
  std::lock_guard lock(mutex_);
  return {lines_.begin(), lines_.end()};
}

void read_lines(int fd, const std::function<void(std::string)>& on_line) {
  std::string line;
  bool cut = false;  // the current line passed the limit; drop the rest of it
  auto deliver = [&](bool ended_by_newline) {
    // After a cut, the last kept byte comes from inside the line, so a carriage return there is
    // content and stays.
    if (ended_by_newline && !cut && !line.empty() && line.back() == '\r') line.pop_back();
    on_line(lossy_utf8(line));
    line.clear();
    cut = false;
  };
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::string_view chunk(buf, static_cast<size_t>(n));
    while (!chunk.empty()) {
      size_t nl = chunk.find('\n');
      std::string_view piece = chunk.substr(0, nl);
      if (!cut) {
        // Cannot wrap, because line never grows past the limit. With 10 bytes of room and a
        // 15-byte piece, 10 are kept and cut skips the rest up to the newline.
        size_t room = kMaxLineBytes - line.size();
        if (piece.size() > room) {
          line.append(piece.substr(0, room));
          cut = true;
        } else {
          line.append(piece);
        }
      }
      // The unfinished line stays in line and continues with the next read.
      if (nl == std::string_view::npos) break;
      deliver(true);
      chunk.remove_prefix(nl + 1);
    }
  }
  // A last line without a newline still counts; a stream ending in one adds no blank line.
  if (!line.empty() || cut) deliver(false);
  ::close(fd);
}

void read_worker_progress(int fd, OutputTail& tail, host::App& app, bool background) {
  read_lines(fd, [&](std::string raw) {
    std::string line = trim_ws(raw);
    if (line.empty()) return;
    auto progress = parse_progress_line(line);
    if (!progress) {
      tail.push(line);
      progress = Progress{.stage = "log", .fraction = std::nullopt, .message = line, .others = {}};
    }
    if (!background) app.emit("orvy://progress", progress_payload(*progress));
  });
}

void read_worker_output(int fd, OutputTail& tail) {
  read_lines(fd, [&](std::string line) { tail.push(std::move(line)); });
}

}  // namespace orvy::run
