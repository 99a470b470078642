// hear-engines: speech engines for another worker, forked one a request on
// the control socket it passed at descriptor 3 (see
// speech/engine_processes.h). Not for people to run.
#include "speech/engine_processes.h"
#include "verbs.h"

namespace orvy::worker {

int hear_engines_verb(const VerbArgs& args) {
  if (!args.empty()) return 2;
  auto make = english_speech_engine();
  if (!make) {
    const SpeechEngineFactory refuse = [&make]() -> Result<std::unique_ptr<SpeechEngine>> { return fail(make.error()); };
    return serve_engines(refuse);
  }
  return serve_engines(*make);
}

}  // namespace orvy::worker
