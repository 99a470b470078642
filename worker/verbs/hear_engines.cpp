// hear-engines <count> [--low N]: speech engines for another worker, on the
// sockets it passed at descriptors 3 … 3 + count - 1 (see
// speech/engine_processes.h). Not for people to run.
#include <charconv>
#include <string>

#include "speech/engine_processes.h"
#include "verbs.h"

namespace orvy::worker {

namespace {

bool whole_number(const std::string& text, int& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

int hear_engines_verb(const VerbArgs& args) {
  int count = 0, low = 0;
  if (args.empty() || !whole_number(args[0], count) || count < 1 || count > 64) return 2;
  if (args.size() == 3 && args[1] == "--low") {
    if (!whole_number(args[2], low) || low < 0 || low >= count) return 2;
  } else if (args.size() != 1) {
    return 2;
  }
  auto make = english_speech_engine();
  if (!make) {
    const SpeechEngineFactory refuse = [&make]() -> Result<std::unique_ptr<SpeechEngine>> { return fail(make.error()); };
    return serve_engines(count, low, refuse);
  }
  return serve_engines(count, low, *make);
}

}  // namespace orvy::worker
