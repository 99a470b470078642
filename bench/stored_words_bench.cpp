// Measures the words a listening run stores: each kind of recorded speech of
// bench/speech_material.h (clean, telephone band, noisy; the material tuned
// on and the material held out) is put in a video, and the worker's
// `process` verb makes a cut of it as the speech preset asks (listening,
// every moment heard); the words are those its moments hold in the library
// it writes, in the moments' order. They are scored against all that was
// said, beside Debian's plain pocketsphinx_continuous with its default
// settings on the same video's sound: content words kept (words that are not
// function words like "the", "to", "is"), words right, and words heard that
// were not said.
//
// Beside them, this build's engines hear the same video's stretches whole,
// as bench/listen_bench does ("whole"): what a run stores of the words it
// hears, against all of them.
//
// ORVY_BENCH_BEFORE names a second worker (an older build, say) run on the
// same videos in turns with this build's, which goes first alternating round
// by round; each run's time is given, so that the two are compared under
// the same load. A run's words are the same every round (it says so when
// not).
//
//   [ORVY_BENCH_BEFORE=<worker>] build/bench/stored_words_bench [--kind WORD] [--sound NAME] [--rounds N] [--words]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "analysis/video_signals.h"
#include "core/process.h"
#include "long_video.h"
#include "speech/transcriber.h"
#include "speech_material.h"
#include "store/statement.h"

using namespace orvy;
using namespace orvy::bench;
namespace fs = std::filesystem;

namespace {

// The words the moments of the library in `work` hold, in the moments' order.
std::vector<std::string> stored_words(const fs::path& work) {
  auto db = worker::Connection::open(work / "orvy.db", worker::OpenMode::read_only);
  if (!db) die("the run left no library in " + work.string() + ": " + db.error());
  worker::Statement st(db->handle(), "SELECT transcript FROM segments ORDER BY start_ms");
  std::vector<std::string> out;
  size_t moments = 0, heard = 0;
  while (st.row()) {
    ++moments;
    if (st.column_null(0)) continue;
    ++heard;
    std::istringstream in(st.column_text(0));
    for (std::string w; in >> w;) out.push_back(w);
  }
  if (st.failed()) die("could not read the moments: " + st.error());
  if (moments == 0 || heard != moments) die(fmt::format("the run heard {} of its {} moments", heard, moments));
  return out;
}

// The words this build's engines hear in the stretches of `video`'s sound
// as a run cuts them, each heard whole.
std::vector<std::string> whole_stretches(const fs::path& video) {
  auto ffmpeg = worker::find_media_tool("ffmpeg"), ffprobe = worker::find_media_tool("ffprobe");
  if (!ffmpeg || !ffprobe) die("ffmpeg and ffprobe are needed");
  worker::Progress quiet(worker::ProgressMode::off);
  auto sources = worker::open_sources(*ffprobe, {video.string()}, quiet);
  if (!sources) die(sources.error());
  std::string kept;
  auto signals = worker::analyse_video(*ffmpeg, sources->front(), {}, {}, &kept);
  if (!signals) die(signals.error());
  auto engines = worker::english_speech_engine();
  if (!engines) die(engines.error());
  auto words = worker::transcribe_stream(
      signals->speech, [&](const auto& sink) -> Result<void> { return sink(kept), Result<void>{}; }, *engines, 4);
  if (!words) die(words.error());
  std::vector<std::string> out;
  for (const auto& w : *words) out.push_back(w.text);
  return out;
}

struct Worker {
  std::string name;
  fs::path path;
};

struct Outcome {
  std::vector<std::string> words;
  std::vector<double> seconds;  // each round's
  bool same = true;             // the same words every round
};

std::string spread(const std::vector<double>& s) {
  if (s.empty()) return "-";
  const auto [lo, hi] = std::minmax_element(s.begin(), s.end());
  double sum = 0;
  for (double x : s) sum += x;
  return fmt::format("{:.1f} s ({:.1f}-{:.1f})", sum / static_cast<double>(s.size()), *lo, *hi);
}

}  // namespace

int main(int argc, char** argv) {
  std::string only, only_sound;
  int rounds = 1;
  bool detail = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--kind" && i + 1 < argc) only = argv[++i];
    else if (a == "--sound" && i + 1 < argc) only_sound = argv[++i];
    else if (a == "--rounds" && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
    else if (a == "--words") detail = true;
    else {
      std::fprintf(stderr, "usage: stored_words_bench [--kind WORD] [--sound NAME] [--rounds N] [--words]\n");
      return 2;
    }
  }
  std::string tmpl = (fs::temp_directory_path() / "orvy-stored-words-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return 1;
  const fs::path dir = tmpl;
  std::vector<Worker> workers = {{"after", fs::path(ORVY_BUILD_DIR) / "pipeline" / "orvy"}};
  if (const char* before = std::getenv("ORVY_BENCH_BEFORE"); before && *before) workers.push_back({"before", before});
  const bool two = workers.size() > 1;
  auto env = worker_environment(dir);
  env.push_back("ORVY_PROGRESS=off");

  std::printf("content words kept (words right, heard wrong); run times, mean (least-most) of %d round%s\n\n", rounds,
              rounds == 1 ? "" : "s");
  std::printf("%-26s %5s %6s   %-22s %-22s %-22s %-22s   %s\n", "kind", "min", "words", two ? "run before" : "",
              "run", "whole", "plain", "run time");
  each_kind(dir, only, only_sound, [&](const Material& material, Sound kind, const std::vector<std::string>& said,
                                      const fs::path& video, double seconds) {
    std::map<std::string, Outcome> got;
    for (int round = 0; round < rounds; ++round)
      for (size_t turn = 0; turn < workers.size(); ++turn) {
        const Worker& w = workers[(turn + static_cast<size_t>(round)) % workers.size()];
        ProcessOptions process;
        process.argv = {w.path.string(), "process", video.string(), "--project-folder", "--no-draft",
                        "--duration", "60s", "--prefer", "speech", "--stills", "6", "--transcribe", "--use-premade"};
        process.env = env;
        bool ok = false;
        std::string err;
        const double took = timed(process, ok, &err);
        if (!ok) die(w.name + " worker failed: " + err);
        auto words = stored_words(dir / "work");
        Outcome& o = got[w.name];
        if (round > 0 && words != o.words) o.same = false;
        o.words = std::move(words);
        o.seconds.push_back(took);
        std::error_code ec;
        fs::remove_all(dir / "work", ec);
        fs::remove_all(dir / "out", ec);
      }
    std::vector<std::string> plain;
    for (const auto& h : plain_hears(video)) plain.push_back(h.text);
    const auto whole = whole_stretches(video);
    auto cell = [&](const std::vector<std::string>& heard, bool same) {
      const Score s = scored(said, heard);
      return fmt::format("{:5.1f}% ({:5.1f}%, {:3}){}", percent(s.content_right, s.content), percent(s.right, s.said),
                         s.wrong(), same ? " " : "!");
    };
    const std::string name = material.name + ", " + sound_name(kind);
    std::string times = spread(got["after"].seconds);
    if (two) times = "before " + spread(got["before"].seconds) + ", after " + times;
    std::printf("%-26s %5.1f %6zu   %-22s %-22s %-22s %-22s   %s%s\n", name.c_str(),
                seconds / 60, said.size(),
                two ? cell(got["before"].words, got["before"].same).c_str() : "",
                cell(got["after"].words, got["after"].same).c_str(), cell(whole, true).c_str(),
                cell(plain, true).c_str(), times.c_str(),
                material.tuned ? "   (tuned on)" : "");
    if (detail) {
      for (const auto& [who, o] : got) {
        std::string text;
        for (const auto& x : o.words) text += " " + x;
        std::printf("  %s:%s\n", who.c_str(), text.c_str());
      }
      std::string text;
      for (const auto& x : whole) text += " " + x;
      std::printf("  whole:%s\n", text.c_str());
      text.clear();
      for (const auto& x : plain) text += " " + x;
      std::printf("  plain:%s\n", text.c_str());
    }
    std::fflush(stdout);
  });
  std::printf("(! : the run's words were not the same every round)\n");
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
