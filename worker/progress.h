// Progress and error lines on standard error.
//
// With ORVY_PROGRESS=json every progress report is one JSON object per line:
// {"stage":…, "fraction":…, "message":…, …other members}. With "off" no
// progress is written (background runs); any other value gives plain text
// lines. An error is written once to standard error: in json mode as an
// {"stage":"error","message":…} line the interface shows, else as the plain
// sentence. In json mode the sentence also goes to standard output, where the
// application reads a failed run's detail, so it reaches the interface as
// one error and never again among the log lines.
// Every line written is valid UTF-8 (the application stops reading at the
// first line that is not). Never write a key or token through this class.
#pragma once
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace orvy::worker {

enum class ProgressMode { json, plain, off };

// ORVY_PROGRESS: "json" → json, "off" → off, anything else (or unset) → plain.
ProgressMode progress_mode_from_env();

class Progress {
 public:
  explicit Progress(ProgressMode mode, int fd = 2, int out_fd = 1) : mode_(mode), fd_(fd), out_fd_(out_fd) {}

  // One progress line. `fraction` is clamped to 0..1 (a non-finite value is
  // left out); an empty `message` is left out; `extra` members follow.
  // Thread-safe; each line goes out in one write.
  void report(std::string_view stage, std::optional<double> fraction, std::string_view message = {},
              const Json& extra = Json::object());

  // Like report, but drops a line of the same stage that comes sooner than
  // 250 ms after the last one and moved the fraction by less than 0.01.
  void report_often(std::string_view stage, double fraction, std::string_view message = {},
                    const Json& extra = Json::object());

  // A failure the user should read: a finished sentence.
  void error(std::string_view sentence);

  // A plain line (a warning or a note) in every mode.
  void note(std::string_view text);

  ProgressMode mode() const { return mode_; }

 private:
  void write_line(std::string line, int fd = -1);

  ProgressMode mode_;
  int fd_, out_fd_;
  std::mutex mu_;
  std::string last_stage_;
  double last_fraction_ = -1;
  std::chrono::steady_clock::time_point last_at_{};
};

// Words for whoever looks into a failure (a tool's or library's own text, a
// path), not for the user: in json mode a {"stage":"log"} record, which the
// application keeps in the run's log; a plain line in plain mode; nothing
// when off. Never a plain line in json mode, where such lines are read as
// the failure itself. Cut to 1000 bytes, so that it goes out in one write.
void log_detail(std::string_view text);

}  // namespace orvy::worker
