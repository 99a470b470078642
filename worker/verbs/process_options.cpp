/*
 * Turns a flat list of command-line words into a filled CutOptions, then derives the lengths and
 * render settings that later steps ask for. The parser looks up each word starting with "--" in
 * one static table, whose rows name the field to fill through a pointer to member, so an ordinary
 * option is added as a table row alone. Numeric values go through strict readers that refuse
 * partly numeric text. The remaining functions keep no state and work only on what they are
 * passed.
 */
#include "verbs/process_options.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>

#include <fmt/format.h>

#include "core/text.h"

namespace orvy::worker {

namespace {

// How an option's value is read. A flag stands alone; the other four kinds consume the next
// argument. The integer and ids kinds have fixed destinations, stills and targets, so their rows
// carry no member pointer.
enum class Slot { text, number, integer, flag, ids };

struct OptionSpec {
  Slot slot;
  // Where the value goes; exactly one is used, by slot.
  std::string CutOptions::*text = nullptr;
  std::optional<double> CutOptions::*number = nullptr;
  bool CutOptions::*flag = nullptr;
};

// Built on the first call and shared afterwards. The rows for --transcribe and --no-transcribe
// hold a null pointer because both set the same optional, one to true and one to false, which the
// parser does by name.
const std::map<std::string, OptionSpec, std::less<>>& option_table() {
  using P = CutOptions;
  auto text = [](std::string P::*m) { return OptionSpec{Slot::text, m, nullptr, nullptr}; };
  auto number = [](std::optional<double> P::*m) { return OptionSpec{Slot::number, nullptr, m, nullptr}; };
  auto flag = [](bool P::*m) { return OptionSpec{Slot::flag, nullptr, nullptr, m}; };
  static const std::map<std::string, OptionSpec, std::less<>> table = {
      {"--project-folder", flag(&P::project_folder)},
      {"--project-name", text(&P::project_name)},
      {"--no-draft", flag(&P::no_draft)},
      {"--duration", text(&P::duration)},
      {"--prefer", text(&P::prefer)},
      {"--stills", OptionSpec{Slot::integer}},
      {"--pace", text(&P::pace)},
      {"--joins", text(&P::joins)},
      {"--no-api", flag(&P::no_api)},
      {"--look-for", text(&P::look_for)},
      {"--focus", text(&P::focus)},
      {"--fast", flag(&P::fast)},
      {"--no-cut", flag(&P::no_cut)},
      {"--at", text(&P::at)},
      {"--only-manual", flag(&P::only_manual)},
      {"--targets", OptionSpec{Slot::ids}},
      {"--featuring", text(&P::featuring)},
      {"--mark", flag(&P::mark)},
      {"--no-people", flag(&P::no_people)},
      {"--from", number(&P::from_s)},
      {"--to", number(&P::to_s)},
      {"--no-hwaccel", flag(&P::no_hwaccel)},
      {"--format", text(&P::format)},
      {"--quality", text(&P::quality)},
      {"--size", text(&P::size)},
      {"--sound", text(&P::sound)},
      {"--floor", number(&P::floor)},
      {"--lead-in", number(&P::lead_in)},
      {"--lead-out", number(&P::lead_out)},
      {"--fade-length", number(&P::fade_length)},
      {"--burn-captions", flag(&P::burn_captions)},
      {"--no-vary", flag(&P::no_vary)},
      {"--captions", text(&P::captions)},
      {"--caption-size", text(&P::caption_size)},
      {"--caption-place", text(&P::caption_place)},
      {"--highlight", text(&P::highlight)},
      {"--progress-bar", flag(&P::progress_bar)},
      {"--logo", text(&P::logo)},
      {"--logo-corner", text(&P::logo_corner)},
      {"--logo-size", text(&P::logo_size)},
      {"--end-card", text(&P::end_card)},
      {"--end-text", text(&P::end_text)},
      {"--look", text(&P::look)},
      {"--transcribe", OptionSpec{Slot::flag}},
      {"--no-transcribe", OptionSpec{Slot::flag}},
      {"--name", text(&P::name)},
      {"--premake", flag(&P::premake)},
      {"--use-premade", flag(&P::use_premade)},
  };
  return table;
}

std::optional<double> read_number(std::string_view s) {
  double v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text must be consumed, so "12abc" is refused, and so is an empty string. from_chars
  // accepts "inf" and "nan", hence the separate finiteness test.
  if (ec != std::errc() || p != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::optional<int64_t> read_integer(std::string_view s) {
  int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}
}  // namespace

Result<CutOptions> parse_process_args(const VerbArgs& args) {
  CutOptions o;
  const auto& table = option_table();
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // A single dash does not make an option: "-x" is a source path. A bare "--" does count as one
    // and fails the table lookup.
    if (a.size() < 2 || a.compare(0, 2, "--") != 0) {
      o.paths.push_back(a);
      o.identity.push_back(a);
      continue;
    }
    auto it = table.find(a);
    if (it == table.end()) return fail(fmt::format("Orvy does not know the option {}.", a));
    const OptionSpec& spec = it->second;
    if (spec.slot == Slot::flag) {
      // These two names must be caught before the last branch, since applying their null member
      // pointer would be undefined behaviour.
      if (a == "--transcribe") o.transcribe = true;
      else if (a == "--no-transcribe") o.transcribe = false;
      else o.*(spec.flag) = true;
      // Left out so that the run that makes a cut ahead and the run that uses it end up with equal
      // identities.
      if (a != "--premake" && a != "--use-premade") o.identity.push_back(a);
      continue;
    }
    if (i + 1 >= args.size()) return fail(fmt::format("The option {} needs a value.", a));
    const std::string& v = args[++i];
    o.identity.push_back(a);
    o.identity.push_back(v);
    switch (spec.slot) {
      case Slot::text:
        // A repeated text option keeps its last value, though identity records every occurrence.
        o.*(spec.text) = v;
        break;
      case Slot::number: {
        auto n = read_number(v);
        if (!n) return fail(fmt::format("The option {} takes a number, not \"{}\".", a, lossy_utf8(v)));
        o.*(spec.number) = *n;
        break;
      }
      case Slot::integer: {
        auto n = read_integer(v);
        // The range is checked on the 64-bit value, so the narrowing to int below cannot lose
        // anything.
        if (!n || *n < 0 || *n > 1000)
          return fail(fmt::format("The option {} takes a whole number from 0 to 1000, not \"{}\".", a, lossy_utf8(v)));
        o.stills = static_cast<int>(*n);
        break;
      }
      case Slot::ids: {
        size_t start = 0;
        // Empty pieces are skipped and duplicates kept: "3,,7" gives 3 and 7. After the last piece
        // start becomes size + 1, which ends the loop; an empty value adds no ids. Repeating the
        // option appends to the earlier ids.
        while (start <= v.size()) {
          size_t end = v.find(',', start);
          if (end == std::string::npos) end = v.size();
          auto piece = trim_ws(std::string_view(v).substr(start, end - start));
          if (!piece.empty()) {
            auto id = read_integer(piece);
            if (!id) return fail(fmt::format("The option {} takes ids joined by commas, not \"{}\".", a, lossy_utf8(v)));
            o.targets.push_back(*id);
          }
          start = end + 1;
        }
        break;
      }
      case Slot::flag:
        break;
    }
  }
  if (o.paths.empty()) return fail("Nothing to cut — no source was given.");
  return o;
}

double target_seconds(const std::string& duration, double usable_s) {
  // A negative length counts as zero, which makes the result zero too.
  usable_s = std::max(0.0, usable_s);
  std::optional<double> asked;
  if (duration.size() >= 2 && (duration.back() == 's' || duration.back() == 'm')) {
    // "1.5m" gives 90 seconds. Zero, negative or unreadable amounts leave asked empty and fall
    // through to the automatic length.
    if (auto n = read_number(std::string_view(duration).substr(0, duration.size() - 1)); n && *n > 0)
      asked = duration.back() == 'm' ? *n * 60 : *n;
  }
  // Auto: about a sixth of the source, between 15 s and 90 s.
  double t = asked ? *asked : std::clamp(usable_s / 6.0, 15.0, 90.0);
  // The cap also applies to the automatic length: a 600 s source gives 100, clamped to 90, while a
  // 10 s source is raised to 15 and then cut back to 10.
  return std::min(t, usable_s);
}

// An empty or unknown pace gets the middle length of 4 seconds.
double moment_seconds(const std::string& pace) {
  if (pace == "snappy" || pace == "fast") return 2.5;
  if (pace == "relaxed" || pace == "slow") return 6.0;
  return 4.0;
}

// Fields not copied here keep their RenderOptions defaults, so a new option that the render needs
// must be added by hand. The captions path is among those set later, by write_captions.
RenderOptions render_options_of(const CutOptions& o) {
  RenderOptions r;
  r.format = o.format;
  r.size = o.size;
  r.quality = o.quality;
  r.sound = o.sound;
  r.joins = o.joins;
  r.fade_length = o.fade_length;
  r.fast = o.fast;
  r.progress_bar = o.progress_bar;
  r.logo = o.logo;
  r.logo_corner = o.logo_corner;
  r.logo_size = o.logo_size;
  r.end_card = o.end_card;
  r.end_text = o.end_text;
  return r;
}

}  // namespace orvy::worker
