// The analysis worker `orvy`: `orvy <verb> <arguments>…` or `orvy --version`.
#include <csignal>
#include <cstdio>

#include <fmt/format.h>
#include <string_view>

#include "folders.h"
#include "lifeline.h"
#include "verbs/process.h"
#include "progress.h"
#include "store/leftovers.h"
#include "verbs.h"
#include "verbs/clips.h"
#include "verbs/mcp.h"
#include "verbs/propose.h"
#include "verbs/restill.h"
#include "verbs/save_clips.h"
#include "verbs/share.h"
#include "verbs/suggest.h"

namespace {

struct Verb {
  std::string_view name;
  int (*run)(const orvy::worker::VerbArgs&);
};

// One line per verb; the body lives in the file named after it.
constexpr Verb kVerbs[] = {
    {"prepare", orvy::worker::prepare_verb},
    {"guess-kind", orvy::worker::guess_kind_verb},
    {"fetch", orvy::worker::fetch_verb},
    {"process", orvy::worker::process_verb},
    {"mcp", orvy::worker::mcp_verb},
    {"share", orvy::worker::share_verb},
    {"hold", orvy::worker::hold_verb},
    {"propose", orvy::worker::propose_verb},
    {"detect", orvy::worker::detect_verb},
    {"match", orvy::worker::match_verb},
    {"restill", orvy::worker::restill_verb},
    {"library", orvy::worker::library_verb},
    {"hear-engines", orvy::worker::hear_engines_verb},
    {"clips", orvy::worker::clips_verb},
    {"clip-previews", orvy::worker::clip_previews_verb},
    {"save-clips", orvy::worker::save_clips_verb},
    {"recut", orvy::worker::recut_verb},
    {"hook-lines", orvy::worker::hook_lines_verb},
    {"broll-ideas", orvy::worker::broll_ideas_verb},
    {"broll-looks", orvy::worker::broll_looks_verb},
};

constexpr std::string_view kVersion = "orvy 0.3.8";

}  // namespace

int main(int argc, char** argv) {
  using namespace orvy::worker;
  // A reader that goes away must not end the work half-way: writes then fail
  // quietly instead of raising SIGPIPE. (Children get default signals back.)
  std::signal(SIGPIPE, SIG_IGN);
  end_with_the_app();
  std::string_view first = argc > 1 ? argv[1] : "";
  if (first == "--version" || first == "-V") {
    std::printf("%.*s\n", static_cast<int>(kVersion.size()), kVersion.data());
    return 0;
  }
  for (const auto& verb : kVerbs) {
    if (verb.name != first) continue;
    // What a run that was killed left (its scratch, its part files) goes
    // now: a worker starts soon after a cancel, while the application may
    // not be started again for days.
    clear_leftovers(resolve_work_dir());
    VerbArgs args(argv + 2, argv + argc);
    return verb.run(args);
  }
  std::string names;
  for (const auto& verb : kVerbs) names += (names.empty() ? "" : ", ") + std::string(verb.name);
  Progress progress(progress_mode_from_env());
  if (first.empty())
    progress.error(fmt::format("Tell Orvy what to do: one of {}, or --version.", names));
  else
    progress.error(fmt::format("Orvy does not know how to \"{}\". It knows {}, and --version.", first, names));
  return 2;
}
