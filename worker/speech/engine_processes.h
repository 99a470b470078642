// Speech engines in processes of their own. One process loads the model
// and forks a process per engine, so the model's pages are shared between
// them and an engine costs little more than what its search writes (about
// 22 MiB against about 95 MiB for an engine of its own). Each engine talks
// over a socket pair: the worker sends a stretch's samples, the engine
// answers with its words.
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
  // Starts `program` (this worker) with `hear-engines` for `count` engines,
  // the last `low` of them at the lowest priority. The model loads
  // meanwhile, and the engines become ready one after another in the order
  // they are taken (each copies the pages its hearing will write before the
  // next starts, so that they do not all copy them at once on their first
  // stretch); the first stretch an engine is given waits for it. Fails with
  // the system's words.
  static Result<std::unique_ptr<EngineProcesses>> start(const std::filesystem::path& program, int count, int low);
  // Closes every engine not handed out and ends the processes. Engines
  // handed out must be gone before.
  ~EngineProcesses();
  EngineProcesses(const EngineProcesses&) = delete;
  EngineProcesses& operator=(const EngineProcesses&) = delete;

  // Engine `k` (0 ≤ k < count); each is handed out once. Its recognise()
  // fails with the model's sentence when the model did not load, or with a
  // sentence when its process is gone. Never fails itself for a valid `k`.
  Result<std::unique_ptr<SpeechEngine>> take(int k);

  // Hands out engines `first`, `first` + 1, … one a call (then fails);
  // valid while this object lives.
  SpeechEngineFactory factory(int first = 0);

 private:
  EngineProcesses() = default;
  std::mutex mu_;
  Child server_;
  std::vector<int> fds_;  // ours, per engine; -1 once handed out
};

// How many engines to hear with when nothing else runs beside them: one a
// core, at most eight (each costs about 22 MiB beside the shared model).
int engines_a_core();

// The engines' side (the `hear-engines` verb's body): serves `count`
// engines made by `make` on the socket descriptors 3 … 3 + count - 1, the
// last `low` at the lowest priority, until the worker closes them. Answers
// 0, or 1 when the model did not load (each engine then tells the worker
// why). The process is to end then: the model is not freed.
int serve_engines(int count, int low, const SpeechEngineFactory& make);

}  // namespace orvy::worker
