/*
 * Turns stages, fractions and messages into single lines and writes them straight to file
 * descriptors. Reports are shaped by the mode and vanish when it is off, while errors and notes
 * are written in every mode. All of them end in one write routine, whose mutex keeps lines of the
 * same object from mixing and also guards the memory used to thin out frequent reports.
 */
#include "progress.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>

#include "core/paths.h"
#include "core/text.h"

namespace orvy::worker {

ProgressMode progress_mode_from_env() {
  auto v = env_var("ORVY_PROGRESS");
  if (v && *v == "json") return ProgressMode::json;
  if (v && *v == "off") return ProgressMode::off;
  return ProgressMode::plain;
}

void Progress::write_line(std::string line, int fd) {
  if (fd < 0) fd = fd_;
  // One line, one write: the reader splits at line feeds, so an embedded one
  // would cut a record in two.
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  // Added after the loop above, so the record's own line feed is not blanked. A short write
  // resumes at the first unsent byte, with the lock still held.
  line += '\n';
  std::lock_guard lock(mu_);
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // nobody is listening; the work goes on
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

void Progress::report(std::string_view stage, std::optional<double> fraction, std::string_view message,
                      const Json& extra) {
  if (mode_ == ProgressMode::off) return;
  bool has_fraction = fraction.has_value() && std::isfinite(*fraction);
  double f = has_fraction ? std::clamp(*fraction, 0.0, 1.0) : 0.0;
  std::string msg = lossy_utf8(message);
  if (mode_ == ProgressMode::json) {
    Json line = Json::object();
    line["stage"] = lossy_utf8(stage);
    if (has_fraction) line["fraction"] = std::round(f * 10000.0) / 10000.0;
    if (!msg.empty()) line["message"] = msg;
    // The record's own three names win over the same names in extra, even when the fraction or
    // message was left out.
    for (auto it = extra.begin(); it != extra.end(); ++it)
      if (it.key() != "stage" && it.key() != "fraction" && it.key() != "message") line[it.key()] = it.value();
    // Values in extra have not been through lossy_utf8; with the replace handler, bad bytes in
    // them do not make dump throw.
    write_line(line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    return;
  }
  std::string text = lossy_utf8(stage);
  if (has_fraction) text += fmt::format(" {:.0f}%", f * 100.0);
  if (!msg.empty()) text += ": " + msg;
  write_line(std::move(text));
}

void Progress::report_often(std::string_view stage, double fraction, std::string_view message, const Json& extra) {
  auto now = std::chrono::steady_clock::now();
  {
    // This scope must end before report is called, because write_line locks the same non-recursive
    // mutex.
    std::lock_guard lock(mu_);
    bool same_stage = last_stage_ == stage;
    if (same_stage && std::abs(fraction - last_fraction_) < 0.01 && now - last_at_ < std::chrono::milliseconds(250))
      return;
    // Remembered only for lines let through, so small steps add up: after 0.500, 0.505 is dropped
    // soon after, but 0.511 passes.
    last_stage_ = std::string(stage);
    last_fraction_ = fraction;
    last_at_ = now;
  }
  report(stage, fraction, message, extra);
}

void Progress::error(std::string_view sentence) {
  std::string text = lossy_utf8(sentence);
  if (mode_ == ProgressMode::json) {
    Json line = Json::object();
    line["stage"] = "error";
    line["message"] = text;
    write_line(line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    write_line(std::move(text), out_fd_);
    return;
  }
  write_line(std::move(text));
}

void Progress::note(std::string_view text) { write_line(lossy_utf8(text)); }

void log_detail(std::string_view text) {
  constexpr size_t kMost = 1000;
  Progress(progress_mode_from_env()).report("log", std::nullopt, text.substr(0, kMost));
}

}  // namespace orvy::worker
