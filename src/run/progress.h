// The worker's output while a slot run is active: progress lines on standard
// error become `orvy://progress` events, and the last plain lines of both
// streams are kept for the failure detail.
#pragma once
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace orvy::host {
class App;
}

namespace orvy::run {

// One progress line: {stage, fraction?, message?, …every other member}.
struct Progress {
  std::string stage;
  std::optional<double> fraction;
  std::optional<std::string> message;
  std::map<std::string, Json> others;  // ascending byte order of the name
};

// The event payload: stage, fraction (when present), message (when present),
// then the other members in name order.
Json progress_payload(const Progress& p);

// The line as a progress object: a JSON object with a text `stage`, a number
// or null `fraction`, a text or null `message`, no member named twice.
// Nothing when it is not one.
std::optional<Progress> parse_progress_line(std::string_view line);

// The last lines of one output stream, shared between its reader and the
// waiting launcher. Thread-safe.
class OutputTail {
 public:
  explicit OutputTail(size_t limit) : limit_(limit) {}
  // Appends a line, dropping the oldest beyond the limit.
  void push(std::string line);
  std::vector<std::string> lines() const;

 private:
  size_t limit_;
  mutable std::mutex mutex_;
  std::deque<std::string> lines_;
};

inline constexpr size_t kStderrTailLines = 60;
inline constexpr size_t kStdoutTailLines = 40;
// Lines longer than this are cut (the rest is read and dropped), so one
// runaway line can neither hold much memory nor stop the reader.
inline constexpr size_t kMaxLineBytes = 256 * 1024;

// Calls `on_line` for every line read from `fd` (line end removed, cut to
// kMaxLineBytes, invalid UTF-8 replaced) until the end of the stream or a read
// error; then closes `fd`. Never stops early, so the writer never blocks on a
// full pipe.
void read_lines(int fd, const std::function<void(std::string)>& on_line);

// Thread body for standard error: every non-blank line becomes a progress
// event (none when `background`); lines that are not progress JSON go into
// `tail` and become stage "log" with the line as message.
void read_worker_progress(int fd, OutputTail& tail, host::App& app, bool background);

// Thread body for standard output: every line (blank ones too) into `tail`.
void read_worker_output(int fd, OutputTail& tail);

}  // namespace orvy::run
