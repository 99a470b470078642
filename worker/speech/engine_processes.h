// Speech engines in processes of their own. One process loads the model
// and forks a process per engine as engines are asked for, so the model's
// pages are shared between them and an engine costs little more than what
// its search writes (about 22 MiB against about 95 MiB for an engine of its
// own); an engine's process ends when the engine is dropped, so engines
// that wait for work need hold no memory. Each engine talks over a socket
// pair: the worker sends a stretch's samples, the engine answers with its
// words.
#pragma once
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "core/process.h"
#include "core/result.h"
#include "speech/transcriber.h"

namespace orvy::worker {

class EngineProcesses {
 public:
  // Starts `program` (this worker) with `hear-engines`. The model loads
  // meanwhile; the first stretch an engine is given waits for it. Fails
  // with the system's words.
  static Result<std::unique_ptr<EngineProcesses>> start(const std::filesystem::path& program);
  // Ends the process that makes engines once every engine handed out is
  // gone; engines handed out must be dropped before.
  ~EngineProcesses();
  EngineProcesses(const EngineProcesses&) = delete;
  EngineProcesses& operator=(const EngineProcesses&) = delete;

  // A new engine in a process of its own, at the lowest priority when `low`
  // (it hears only on what other work leaves of the processor).
  // Engines become ready in the order they are taken, at most two at a time
  // (each copies the pages its hearing will write before it hears, so that
  // they do not all copy them at once on their first stretch). Its
  // recognise() fails with the model's sentence when the model did not
  // load, or with a sentence when its process is gone. Never fails itself;
  // thread-safe.
  Result<std::unique_ptr<SpeechEngine>> take(bool low = false);

  // Hands out a new engine a call, as take(low); valid while this object
  // lives.
  SpeechEngineFactory factory(bool low = false);

 private:
  EngineProcesses() = default;
  std::mutex mu_;
  Child server_;
  int control_ = -1;  // engines are asked for here, their sockets passed along
};

// How many engines to hear with when nothing else runs beside them: one a
// core, at most eight (each costs about 22 MiB beside the shared model).
int engines_a_core();

// The engines' side (the `hear-engines` verb's body): forks an engine made
// by `make` for each socket the worker passes over the control socket at
// descriptor 3, until the worker closes it and every engine has ended.
// Answers 0, or 1 when the model did not load (each engine then tells the
// worker why). The process is to end then: the model is not freed.
int serve_engines(const SpeechEngineFactory& make);

}  // namespace orvy::worker
