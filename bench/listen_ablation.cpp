// Finds where the worker's listening and Debian's plain command line part
// ways, one difference at a time. Each kind of speech of
// bench/speech_material.h is put in a video as the other listening
// benchmarks do; its sound is read and cut into stretches as a run reads and
// cuts it. The same engine and model then hear it in several ways, each
// named by what sets it apart:
//   - as pocketsphinx_continuous hears a file (its default settings, one
//     stream over the whole sound in pieces of 2048 samples, an utterance
//     ended wherever the engine's own voice detector hears a pause);
//   - as the worker hears it (its settings, each stretch a stream of its
//     own, given whole after the sound before it runs through the front
//     end, as fewarm=3 below);
//   - and any way in between, named with the switches below.
// The command line itself is run too, on the same sound, as the check that
// the first way is the command line's.
//
//   build/bench/listen_ablation [--kind WORD] [--sound NAME] [--threads N] [--words] [--no-cli] WAY...
//
// A WAY is a list of parts joined by '+':
//   plain      the engine's default settings (the model's own feature
//              settings among them); otherwise the worker's settings
//   vad        one stream over the whole sound, cut by the engine's voice
//              detector as the command line does; otherwise the stretches
//              the worker cuts
//   onestream  the stretches heard in order as utterances of one stream (the
//              channel's estimates carrying over); otherwise each its own
//   live       each stretch given in pieces of 2048 samples, as it arrives
//              (the engine then normalises as it goes); otherwise whole
//   pad=S      S seconds more sound on either side of each stretch
//   gap=S      as pad=S, but never more than half the pause to the next or
//              the last stretch, so that no sound is heard twice
//   warm=S     before each stretch of a stream of its own, the S seconds of
//              sound before it heard as an utterance whose words are let go
//   fewarm=S   as warm=S, but the sound before is only run through the
//              engine's front end (its noise estimates), not searched;
//              fewarm=self runs the stretch itself through it first,
//              fewarm=back the stretch backwards, fewarm=head:S its first S
//              seconds
//   S=NAME=V   the engine's setting NAME set to V (e.g. S=-maxhmmpf=30000)
//   cut=vad    the stretches are where the engine's front end alone, run
//              once over the whole sound with its default voice detector,
//              keeps the sound (each heard as a stretch would be);
//              cut=union the worker's stretches and those, joined where they
//              meet; cut=widen each of the worker's stretches widened to
//              the detector's pieces it meets
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <pocketsphinx.h>
#include <sphinxbase/err.h>
#include <sphinxbase/fe.h>

#include "analysis/video_signals.h"
#include "speech/front_end.h"
#include "speech/transcriber.h"
#include "speech_material.h"

using namespace orvy;
using namespace orvy::worker;
using namespace orvy::bench;
namespace fs = std::filesystem;

namespace {

const fs::path kModel = "/usr/share/pocketsphinx/model/en-us";

// The worker's own settings, as worker/speech/transcriber.cpp sets them.
const std::vector<std::string> kWorkerSettings = {"-samprate", "16000", "-maxhmmpf", "10000", "-lw",
                                                  "6.5",       "-cmn",  "batch",     "-remove_silence", "no"};

struct Way {
  std::string name;
  bool plain = false, vad = false, one_stream = false, live = false;
  double pad_s = 0, gap_s = 0, warm_s = 0, fe_warm_s = 0, fe_warm_head_s = 0;
  bool fe_warm_self = false, fe_warm_back = false;
  std::string cut;  // "", "vad", "union" or "widen"
  std::vector<std::string> settings;
};

Way way_of(const std::string& text) {
  Way w;
  w.name = text;
  size_t at = 0;
  while (at <= text.size()) {
    size_t plus = text.find('+', at);
    if (plus == std::string::npos) plus = text.size();
    const std::string part = text.substr(at, plus - at);
    at = plus + 1;
    if (part == "plain") w.plain = true;
    else if (part == "worker") w.plain = false, w.fe_warm_s = static_cast<double>(kNoiseLead) / kSpeechRate;
    else if (part == "vad") w.vad = true;
    else if (part == "onestream") w.one_stream = true;
    else if (part == "live") w.live = true;
    else if (part.rfind("gap=", 0) == 0) w.gap_s = std::atof(part.c_str() + 4);
    else if (part.rfind("pad=", 0) == 0) w.pad_s = std::atof(part.c_str() + 4);
    else if (part.rfind("warm=", 0) == 0) w.warm_s = std::atof(part.c_str() + 5);
    else if (part == "fewarm=self") w.fe_warm_self = true;
    else if (part == "fewarm=back") w.fe_warm_back = true;
    else if (part.rfind("fewarm=head:", 0) == 0) w.fe_warm_head_s = std::atof(part.c_str() + 12);
    else if (part.rfind("fewarm=", 0) == 0) w.fe_warm_s = std::atof(part.c_str() + 7);
    else if (part == "cut=vad" || part == "cut=union" || part == "cut=widen") w.cut = part.substr(4);
    else if (part.rfind("S=", 0) == 0) {
      const auto eq = part.find('=', 2);
      if (eq == std::string::npos) die("a setting is S=NAME=VALUE: " + part);
      w.settings.push_back(part.substr(2, eq - 2));
      w.settings.push_back(part.substr(eq + 1));
    } else {
      die("unknown part of a way: " + part);
    }
  }
  return w;
}

struct Decoder {
  ps_decoder_t* ps = nullptr;
  cmd_ln_t* config = nullptr;
  ~Decoder() {
    if (ps) ps_free(ps);
    if (config) cmd_ln_free_r(config);
  }
};

std::mutex& making() {
  static std::mutex mu;
  return mu;
}

std::unique_ptr<Decoder> decoder_for(const Way& way) {
  std::lock_guard turn(making());
  std::vector<std::string> args = {"-hmm", (kModel / "en-us").string(), "-lm", (kModel / "en-us.lm.bin").string(),
                                   "-dict", (kModel / "cmudict-en-us.dict").string(), "-logfn", "/dev/null"};
  if (!way.plain) args.insert(args.end(), kWorkerSettings.begin(), kWorkerSettings.end());
  // Later settings replace earlier ones of the same name.
  for (size_t i = 0; i < way.settings.size(); i += 2) {
    auto same = std::find(args.begin(), args.end(), way.settings[i]);
    if (same != args.end() && (same - args.begin()) % 2 == 0) *(same + 1) = way.settings[i + 1];
    else args.push_back(way.settings[i]), args.push_back(way.settings[i + 1]);
  }
  std::vector<char*> argv{const_cast<char*>("ablation")};
  for (auto& a : args) argv.push_back(a.data());
  auto d = std::make_unique<Decoder>();
  d->config = cmd_ln_parse_r(nullptr, ps_args(), static_cast<int32>(argv.size()), argv.data(), TRUE);
  if (!d->config) die("settings refused in " + way.name);
  d->ps = ps_init(d->config);
  if (!d->ps) die("the model would not load for " + way.name);
  return d;
}

void take_words(ps_decoder_t* ps, std::vector<std::string>& out) {
  for (ps_seg_t* seg = ps_seg_iter(ps); seg; seg = ps_seg_next(seg)) {
    std::string w = ps_seg_word(seg);
    if (w.empty() || w[0] == '<' || w[0] == '[' || w[0] == '+') continue;
    if (auto paren = w.find('('); paren != std::string::npos && paren > 0) w.erase(paren);
    out.push_back(w);
  }
}

// Feeds `x` to the engine, in pieces of 2048 samples when `live`.
void feed(ps_decoder_t* ps, const int16_t* x, size_t n, bool live) {
  if (!live) {
    ps_process_raw(ps, x, n, FALSE, TRUE);
    return;
  }
  for (size_t at = 0; at < n; at += 2048) ps_process_raw(ps, x + at, std::min<size_t>(2048, n - at), FALSE, FALSE);
}

double cpu_now() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// `spans` in order, those that meet or overlap joined into one.
std::vector<SpeechSpan> joined(std::vector<SpeechSpan> spans) {
  std::sort(spans.begin(), spans.end(), [](const auto& a, const auto& b) { return a.from < b.from; });
  std::vector<SpeechSpan> out;
  for (const auto& s : spans)
    if (!out.empty() && s.from <= out.back().to) out.back().to = std::max(out.back().to, s.to);
    else out.push_back(s);
  return out;
}

// The pieces of `x` the front end of an engine with the default settings
// keeps when its voice detector leaves out the silence, the whole sound run
// through it once as one utterance in pieces of 2048 samples, as the engine
// reads a file. The front end names a frame's place only where speech
// starts (the first frame it gives then, the speech kept before it
// included); the frames that follow are the ones after it, until the
// detector hears a pause.
std::vector<SpeechSpan> detector_pieces(const std::vector<int16_t>& x) {
  Way plain;
  plain.name = "plain";
  plain.plain = true;
  auto d = decoder_for(plain);
  fe_t* fe = ps_get_fe(d->ps);
  const int32 shift = cmd_ln_int32_r(d->config, "-frate");
  const size_t step = static_cast<size_t>(kRate / shift);
  const size_t width = static_cast<size_t>(fe_get_output_size(fe));
  constexpr int32 kRows = 256;
  std::vector<mfcc_t> cep(width * kRows);
  std::vector<mfcc_t*> rows(kRows);
  for (size_t i = 0; i < rows.size(); ++i) rows[i] = cep.data() + i * width;
  std::vector<SpeechSpan> out;
  bool in_speech = false;
  size_t next_frame = 0;
  fe_start_utt(fe);
  for (size_t at = 0; at < x.size(); at += 2048) {
    const int16* in = x.data() + at;
    size_t left = std::min<size_t>(2048, x.size() - at);
    while (left > 0) {
      int32 frames = kRows, first = 0;
      const size_t before = left;
      if (fe_process_frames(fe, &in, &left, rows.data(), &frames, &first) < 0) break;
      if (frames > 0) {
        if (out.empty() || !in_speech || first != 0) {
          next_frame = static_cast<size_t>(std::max<int32>(0, first));
          out.push_back({next_frame * step, next_frame * step});
        }
        next_frame += static_cast<size_t>(frames);
        out.back().to = std::min(x.size(), next_frame * step + step);
      }
      in_speech = fe_get_vad_state(fe) != 0;
      if (left == before && frames == 0) break;
    }
  }
  int32 last = 0;
  fe_end_utt(fe, rows[0], &last);
  return joined(std::move(out));
}

double seconds_in(const std::vector<SpeechSpan>& spans) {
  size_t n = 0;
  for (const auto& s : spans) n += s.to - s.from;
  return static_cast<double>(n) / kRate;
}

// The stretches `way` hears: the worker's `spans`, or pieces the detector
// keeps, or both.
std::vector<SpeechSpan> cut_for(const Way& way, const std::vector<int16_t>& x, const std::vector<SpeechSpan>& spans) {
  if (way.cut.empty()) return spans;
  const auto vad = detector_pieces(x);
  std::fprintf(stderr, "  the detector keeps %zu pieces, %.1f s; the worker cuts %zu stretches, %.1f s\n", vad.size(),
               seconds_in(vad), spans.size(), seconds_in(spans));
  if (way.cut == "vad") return vad;
  std::vector<SpeechSpan> all;
  if (way.cut == "union") {
    all = spans;
    all.insert(all.end(), vad.begin(), vad.end());
  } else {
    for (const auto& s : spans) {
      SpeechSpan w = s;
      for (const auto& v : vad)
        if (v.from < s.to && v.to > s.from) w.from = std::min(w.from, v.from), w.to = std::max(w.to, v.to);
      all.push_back(w);
    }
  }
  return joined(std::move(all));
}

// The words heard in `x` the way `way` says, with `threads` engines where
// the stretches are heard apart.
std::vector<std::string> hear(const Way& way, const std::vector<int16_t>& x, const std::vector<SpeechSpan>& stretches,
                              int threads) {
  std::vector<std::string> out;
  const std::vector<SpeechSpan> spans = cut_for(way, x, stretches);
  if (way.vad) {
    // As pocketsphinx_continuous reads a file.
    auto d = decoder_for(way);
    ps_start_utt(d->ps);
    bool started = false;
    for (size_t at = 0; at < x.size(); at += 2048) {
      ps_process_raw(d->ps, x.data() + at, std::min<size_t>(2048, x.size() - at), FALSE, FALSE);
      const bool in_speech = ps_get_in_speech(d->ps);
      if (in_speech && !started) started = true;
      if (!in_speech && started) {
        ps_end_utt(d->ps);
        take_words(d->ps, out);
        ps_start_utt(d->ps);
        started = false;
      }
    }
    ps_end_utt(d->ps);
    if (started) take_words(d->ps, out);
    return out;
  }
  const size_t pad = static_cast<size_t>(way.pad_s * kRate);
  const size_t gap = static_cast<size_t>(way.gap_s * kRate);
  auto piece = [&](size_t k) {
    size_t from = spans[k].from > pad ? spans[k].from - pad : 0;
    size_t to = std::min(x.size(), spans[k].to + pad);
    if (gap > 0) {
      const size_t before = k > 0 ? (spans[k].from - spans[k - 1].to) / 2 : spans[k].from;
      const size_t after = k + 1 < spans.size() ? (spans[k + 1].from - spans[k].to) / 2 : x.size() - spans[k].to;
      from = spans[k].from - std::min(gap, before);
      to = spans[k].to + std::min(gap, after);
    }
    return std::pair{from, std::max(from, to)};
  };
  if (way.one_stream) {
    auto d = decoder_for(way);
    ps_start_stream(d->ps);
    for (size_t k = 0; k < spans.size(); ++k) {
      auto [from, to] = piece(k);
      ps_start_utt(d->ps);
      feed(d->ps, x.data() + from, to - from, way.live);
      ps_end_utt(d->ps);
      take_words(d->ps, out);
    }
    return out;
  }
  std::vector<std::vector<std::string>> found(spans.size());
  std::atomic<size_t> next{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&] {
      auto d = decoder_for(way);
      for (size_t k; (k = next++) < spans.size();) {
        auto [from, to] = piece(k);
        ps_start_stream(d->ps);
        if (const size_t warm = static_cast<size_t>(way.warm_s * kRate); warm > 0 && from > 0) {
          const size_t lead = from > warm ? from - warm : 0;
          ps_start_utt(d->ps);
          feed(d->ps, x.data() + lead, from - lead, way.live);
          ps_end_utt(d->ps);
        }
        if (const size_t fw = static_cast<size_t>(way.fe_warm_s * kRate); fw > 0 && from > 0) {
          const size_t lead = from > fw ? from - fw : 0;
          note_noise(d->ps, x.data() + lead, from - lead);
        }
        if (way.fe_warm_self) note_noise(d->ps, x.data() + from, to - from);
        if (way.fe_warm_head_s > 0)
          note_noise(d->ps, x.data() + from, std::min(to - from, static_cast<size_t>(way.fe_warm_head_s * kRate)));
        if (way.fe_warm_back) {
          std::vector<int16_t> back(x.begin() + static_cast<long>(from), x.begin() + static_cast<long>(to));
          std::reverse(back.begin(), back.end());
          note_noise(d->ps, back.data(), back.size());
        }
        ps_start_utt(d->ps);
        feed(d->ps, x.data() + from, to - from, way.live);
        ps_end_utt(d->ps);
        take_words(d->ps, found[k]);
      }
    });
  for (auto& t : pool) t.join();
  for (auto& f : found) out.insert(out.end(), f.begin(), f.end());
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::string only, only_sound;
  int threads = 4;
  bool detail = false, cli_too = true;
  std::vector<Way> ways;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--kind" && i + 1 < argc) only = argv[++i];
    else if (a == "--sound" && i + 1 < argc) only_sound = argv[++i];
    else if (a == "--threads" && i + 1 < argc) threads = std::max(1, std::atoi(argv[++i]));
    else if (a == "--words") detail = true;
    else if (a == "--no-cli") cli_too = false;
    else if (!a.empty() && a[0] != '-') ways.push_back(way_of(a));
    else {
      std::fprintf(stderr, "usage: listen_ablation [--kind WORD] [--sound NAME] [--threads N] [--words] [--no-cli] WAY...\n");
      return 2;
    }
  }
  if (ways.empty()) ways = {way_of("plain+vad"), way_of("worker")};
  err_set_logfp(nullptr);
  auto ffmpeg = find_media_tool("ffmpeg"), ffprobe = find_media_tool("ffprobe");
  if (!ffmpeg || !ffprobe) die("ffmpeg and ffprobe are needed");
  std::string tmpl = (fs::temp_directory_path() / "orvy-listen-ablation-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return 1;
  const fs::path dir = tmpl;

  std::printf("content words kept (words right, heard wrong) [processor s]\n");
  each_kind(dir, only, only_sound, [&](const Material& material, Sound kind, const std::vector<std::string>& said,
                                      const fs::path& video, double) {
    Progress quiet(ProgressMode::off);
    auto sources = open_sources(*ffprobe, {video.string()}, quiet);
    if (!sources) die(sources.error());
    std::string kept;
    auto signals = analyse_video(*ffmpeg, sources->front(), {}, {}, &kept);
    if (!signals) die(signals.error());
    const auto x = samples(kept);
    auto cell = [&](const std::vector<std::string>& heard, double cpu) {
      const Score s = scored(said, heard);
      return fmt::format("{:5.1f}% {:4}/{:<4} ({:5.1f}%, {:3}) [{:5.1f}]", percent(s.content_right, s.content),
                         s.content_right, s.content, percent(s.right, s.said), s.wrong(), cpu);
    };
    std::printf("\n%s, %s (%.1f min, %zu stretches)%s\n", material.name.c_str(), sound_name(kind),
                static_cast<double>(x.size()) / kRate / 60, signals->speech.size(), material.tuned ? " (tuned on)" : "");
    double cpu_cli = 0;
    std::vector<std::string> cli;
    if (cli_too) {
      for (const auto& h : plain_hears(video, &cpu_cli)) cli.push_back(h.text);
      std::printf("  %-60s %s\n", "pocketsphinx_continuous", cell(cli, cpu_cli).c_str());
    }
    std::fflush(stdout);
    for (const Way& way : ways) {
      const double cpu = cpu_now();
      const auto heard = hear(way, x, signals->speech, threads);
      std::printf("  %-60s %s%s\n", way.name.c_str(), cell(heard, cpu_now() - cpu).c_str(),
                  cli_too && way.vad && way.plain && way.settings.empty() ? (heard == cli ? "  = command line" : "  != command line")
                                                              : "");
      if (detail) {
        std::string text;
        for (const auto& w : heard) text += " " + w;
        std::printf("    %s\n", text.c_str());
      }
      std::fflush(stdout);
    }
  });
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
