// Suggestions for one clip, each answered as one JSON line on standard output:
//   hook-lines <path>… --start S --end E    {"lines": [...]} (+ "detail")
//   broll-ideas <path>… --start S --end E   {"shots": [...]} (+ "detail")
//   broll-looks --hash=H --shape=S --shot=U::S::W …   {"looks": [{image, credit, error}…]}
// Lines and ideas come from the AI service when ANTHROPIC_API_KEY is set,
// else from the clip's own words. Looks come from the stock service whose
// key the worker was given. What a service answers is kept as plain text and
// never interpreted; no key, token or request body is ever written out.
#include "verbs/suggest.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "analysis/video_signals.h"
#include "core/failure_text.h"
#include "core/file_hash_text.h"
#include "core/hash.h"
#include "core/paths.h"
#include "core/text.h"
#include "files.h"
#include "folders.h"
#include "media_tools.h"
#include "progress.h"
#include "services/web.h"
#include "store/clip_list.h"

namespace orvy::worker {

namespace {

// Turns one clip, or a list of wanted shots, into suggestions and prints them as JSON on standard
// output. The hook-line and idea verbs check the range, get the clip's words, and either send
// those to the AI service or cut them into phrases locally. The looks verb searches a stock
// service shot by shot and keeps the pictures it finds on disk. A service that fails is reported
// inside the answer with exit code 0; code 2 means bad arguments and code 1 that the clip's words
// could not be had.
constexpr std::string_view kAiUrl = "https://api.anthropic.com/v1/messages";
constexpr std::string_view kAiModel = "claude-3-5-haiku-latest";
constexpr std::string_view kPexelsUrl = "https://api.pexels.com/videos/search";
constexpr std::string_view kPixabayUrl = "https://pixabay.com/api/videos/";
// Length limit for service messages and failure texts that end up in an answer.
constexpr size_t kDetailCap = 200;

// The replace handler swaps invalid UTF-8 for the replacement character, where the default would
// throw. The flush hands the line over at once, even when standard output is a pipe.
void answer(const Json& j) {
  std::string line = j.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

// A variable that is empty or just white space counts as unset, so a blank key leads to the
// keyless path and not to a refused request.
std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  std::string s = trim_ws(lossy_utf8(v));
  if (s.empty()) return std::nullopt;
  return s;
}

// Paths and options may come in any order, and a repeated option keeps its last value. A
// successful result has at least one path and 0 <= start < end, which the clamps in broll_ideas
// depend on.
Result<ClipAsk> parse_clip_ask(const VerbArgs& args) {
  ClipAsk a;
  bool start = false, end = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& x = args[i];
    if (x != "--start" && x != "--end") {
      if (x.starts_with("--")) return fail(fmt::format("Orvy does not know the option {}.", lossy_utf8(x)));
      a.paths.push_back(x);
      continue;
    }
    if (i + 1 >= args.size()) return fail(fmt::format("The option {} needs a value.", x));
    const std::string& v = args[++i];
    double t = 0;
    // from_chars may stop early, so the end of the text is checked too: "12.5s" reads as 12.5 but
    // stops at the s and is refused. It also accepts "inf" and "nan", which isfinite turns away.
    auto [stop, ec] = std::from_chars(v.data(), v.data() + v.size(), t);
    if (ec != std::errc() || stop != v.data() + v.size() || !std::isfinite(t) || t < 0)
      return fail(fmt::format("The option {} takes seconds, not \"{}\".", x, lossy_utf8(v)));
    (x == "--start" ? a.start_s : a.end_s) = t;
    (x == "--start" ? start : end) = true;
  }
  if (a.paths.empty()) return fail("Name the video the clip is from.");
  if (!start || !end || a.end_s <= a.start_s) return fail("Give the clip's --start and --end, the end after the start.");
  return a;
}

// The words of the clip: from its list when it has them there, else heard now.
Result<std::vector<Word>> words_of(const ClipAsk& a, Progress& progress) {
  auto ffprobe = find_media_tool("ffprobe");
  if (!ffprobe) return fail(ffprobe.error());
  auto ffmpeg = find_media_tool("ffmpeg");
  if (!ffmpeg) return fail(ffmpeg.error());
  // The sources are opened before the list is looked up, because the list's path is made from
  // their key.
  auto sources = open_sources(*ffprobe, a.paths, progress);
  if (!sources) return fail(sources.error());
  std::vector<Word> words;
  // A list that is absent or cannot be read is no failure here; the words are then heard from the
  // video.
  if (auto list = read_clip_list(clip_list_path(resolve_work_dir(), sources_key(*sources))); list && *list) {
    for (const Json& clip : (**list)["clips"]) {
      // Times match within 5 ms, which allows for rounding on the command line: 12.344 finds a
      // clip stored at 12.3412, 12.35 does not. A missing time reads as -1 and cannot match, since
      // the asked times are not negative.
      if (!clip.is_object() || std::abs(clip.value("start_s", -1.0) - a.start_s) >= 0.005 ||
          std::abs(clip.value("end_s", -1.0) - a.end_s) >= 0.005)
        continue;
      // Entries have the form [start, end, text], and misshapen ones are passed over. The 0.05 s
      // of slack keeps words that lean slightly over the clip's edges.
      if (clip.value("words", Json()).is_array())
        for (const Json& w : clip["words"])
          if (w.is_array() && w.size() == 3 && w[0].is_number() && w[1].is_number() && w[2].is_string() &&
              w[0].get<double>() >= a.start_s - 0.05 && w[1].get<double>() <= a.end_s + 0.05)
            words.push_back({w[2].get<std::string>(), w[0].get<double>(), w[1].get<double>()});
      // The first matching clip decides. If it has no usable words, the empty result leads on to
      // listening.
      break;
    }
  }
  if (!words.empty()) return words;
  // Heard in the member video the clip starts in.
  double offset = 0;
  // Clip times run over the sources laid end to end, and offset is where the present one begins.
  // With sources of 60 s and 40 s, a clip from 70 to 80 s is heard at 10 to 20 s of the second,
  // and 60 is added back to its words.
  for (const Source& s : *sources) {
    double length = s.facts.picture_duration_s();
    // The last source also takes a start beyond the total length.
    if (a.start_s < offset + length || &s == &sources->back()) {
      auto engines = english_speech_engine();
      // Without a speech engine or a sound track the result is no words and no error, which the
      // callers answer with an empty list and a detail.
      if (!engines || !s.facts.has_audio) return words;
      progress.report("listen", 0.0, "Listening to the clip");
      // The stretch is cut at the end of this source: in a first source of 60 s, a clip from 55 to
      // 70 s is heard from 55 to 60 s.
      auto heard = words_in_stretch(*ffmpeg, s.path, a.start_s - offset, std::min(a.end_s, offset + length) - offset, *engines);
      if (!heard) return fail(heard.error());
      for (Word& w : *heard) words.push_back({w.text, w.start_s + offset, w.end_s + offset});
      return words;
    }
    offset += length;
  }
  return words;
}

// Stretches of speech split at the longest pauses, at most `count` of them.
std::vector<std::vector<Word>> phrases_of(const std::vector<Word>& words, size_t count) {
  std::vector<size_t> breaks;  // a phrase starts at each
  std::vector<std::pair<double, size_t>> gaps;
  for (size_t i = 1; i < words.size(); ++i) gaps.emplace_back(words[i].start_s - words[i - 1].end_s, i);
  // A stable sort lets the earlier of two equal pauses win, so the same words give the same
  // phrases.
  std::stable_sort(gaps.begin(), gaps.end(), [](const auto& x, const auto& y) { return x.first > y.first; });
  // Making count phrases takes count - 1 breaks. With pauses of 0.1, 0.9 and 0.4 s between four
  // words and a count of 3, the breaks fall before the third and fourth words, giving phrases of
  // two, one and one.
  for (size_t k = 0; k + 1 < count && k < gaps.size(); ++k) breaks.push_back(gaps[k].second);
  // Back into word order, as binary_search below needs a sorted range.
  std::sort(breaks.begin(), breaks.end());
  std::vector<std::vector<Word>> out(1);
  for (size_t i = 0; i < words.size(); ++i) {
    if (std::binary_search(breaks.begin(), breaks.end(), i) && !out.back().empty()) out.emplace_back();
    out.back().push_back(words[i]);
  }
  // With no words the starting phrase stays empty; removing it means callers can use front() and
  // back() on what they get.
  if (out.back().empty()) out.pop_back();
  return out;
}

std::string joined(const std::vector<Word>& words, size_t limit = SIZE_MAX) {
  std::string s;
  for (size_t i = 0; i < words.size() && i < limit; ++i) s += (s.empty() ? "" : " ") + words[i].text;
  return s;
}

// The first JSON object inside `text` (a model may wrap it in words).
Json object_in(const std::string& text) {
  // Takes the span from the first opening brace to the last closing one. Without such a span the
  // result is null, and a span that does not parse gives a discarded value; neither passes the
  // caller's is_object test.
  size_t a = text.find('{'), b = text.rfind('}');
  if (a == std::string::npos || b == std::string::npos || b < a) return Json();
  return Json::parse(text.substr(a, b - a + 1), nullptr, false);
}

// Asks the AI service; answers the object its reply holds, or a detail.
Result<Json> ask_ai(const std::string& key, const std::string& prompt, size_t max_tokens) {
  Json body = {{"model", kAiModel},
               {"max_tokens", max_tokens},
               {"messages", Json::array({Json{{"role", "user"}, {"content", prompt}}})}};
  auto reply = web_request(service_url(kAiUrl),
                           {"content-type: application/json", "anthropic-version: 2023-06-01", "x-api-key: " + key},
                           body.dump());
  if (!reply) return fail(fmt::format("the AI service could not be reached ({})", reply.error()));
  // This parse does not throw. The is_object tests must stay ahead of the lookups by key, because
  // such a lookup throws on an array, a string or a discarded value, while on an object held in a
  // mutable value a missing key reads as null.
  Json j = Json::parse(reply->body, nullptr, false);
  if (reply->status != 200) {
    std::string why = j.is_object() && j["error"].is_object() && j["error"]["message"].is_string()
                          ? plain_text(j["error"]["message"].get<std::string>(), kDetailCap)
                          : fmt::format("HTTP {}", reply->status);
    return fail(fmt::format("the AI service said: {}", why));
  }
  // The text parts are joined in order before the object is looked for, so one that is spread over
  // several parts is still read.
  std::string text;
  if (j.is_object() && j["content"].is_array())
    for (const Json& part : j["content"])
      if (part.is_object() && part.value("type", "") == "text" && part["text"].is_string()) text += part["text"].get<std::string>();
  Json inside = object_in(text);
  if (!inside.is_object()) return fail("the AI service answered in a way Orvy could not read");
  return inside;
}

// Gives one line per word, such as "[12.30-12.75] bread", so the model can place its shots by
// these times.
std::string timed_words(const std::vector<Word>& words) {
  std::string s;
  for (const Word& w : words) s += fmt::format("[{:.2f}-{:.2f}] {}\n", w.start_s, w.end_s, w.text);
  return s;
}

int hook_lines(const ClipAsk& a, Progress& progress) {
  auto words = words_of(a, progress);
  if (!words) return progress.error(words.error()), 1;
  // A clip without words is a valid answer, not an error, so the exit code is 0.
  if (words->empty()) return answer({{"lines", Json::array()}, {"detail", "no words in this clip"}}), 0;
  Json lines = Json::array();
  // With a key set, a service failure is final: it goes out as the detail beside an empty list,
  // and the quoted lines further down do not take its place.
  if (auto key = env_text("ANTHROPIC_API_KEY")) {
    progress.report("ask", 0.0, "Asking for opening lines");
    auto reply = ask_ai(*key,
                        "These are the words said in a short social video clip:\n\"" + joined(*words) +
                            "\"\nWrite four short opening lines (hooks) that make people watch it, best first, each "
                            "under twelve words, in the language of the words. Answer only with JSON: "
                            "{\"lines\": [\"...\"]}",
                        400);
    if (!reply) return answer({{"lines", Json::array()}, {"detail", reply.error()}}), 0;
    // Entries that are not text are skipped, and at most eight are kept however many the service
    // sends.
    if ((*reply)["lines"].is_array())
      for (const Json& l : (*reply)["lines"])
        if (l.is_string() && lines.size() < 8) lines.push_back(plain_text(l.get<std::string>(), 120));
    return answer({{"lines", lines}}), 0;
  }
  // Without the AI: lines quoted from what is said, the phrases in order.
  for (const auto& phrase : phrases_of(*words, 4))
    if (phrase.size() >= 3) lines.push_back(plain_text(joined(phrase, 12), 120));
  // When each phrase was under three words, the clip's first twelve words are used, so there is
  // still one line to show.
  if (lines.empty()) lines.push_back(plain_text(joined(*words, 12), 120));
  return answer({{"lines", lines}}), 0;
}

int broll_ideas(const ClipAsk& a, Progress& progress) {
  auto words = words_of(a, progress);
  if (!words) return progress.error(words.error()), 1;
  if (words->empty()) return answer({{"shots", Json::array()}, {"detail", "no words in this clip"}}), 0;
  Json shots = Json::array();
  if (auto key = env_text("ANTHROPIC_API_KEY")) {
    progress.report("ask", 0.0, "Asking for shot ideas");
    auto reply = ask_ai(*key,
                        "These are the words said in a short social video clip, each with its time in seconds:\n" +
                            timed_words(*words) +
                            "Suggest up to three cut-away shots of stock footage that would show what is said. For each "
                            "give at_s and end_s (seconds, within the clip, over the words it illustrates), what "
                            "(a short search for stock footage) and words (the words it covers). Answer only with "
                            "JSON: {\"shots\": [{\"at_s\": 0, \"end_s\": 0, \"what\": \"...\", \"words\": \"...\"}]}",
                        600);
    if (!reply) return answer({{"shots", Json::array()}, {"detail", reply.error()}}), 0;
    if ((*reply)["shots"].is_array())
      for (const Json& s : (*reply)["shots"]) {
        // The value() lookups with a null default let a missing field fail the type test, so an
        // incomplete shot is skipped and the others are kept.
        if (!s.is_object() || !s.value("at_s", Json()).is_number() || !s.value("end_s", Json()).is_number() ||
            !s.value("what", Json()).is_string())
          continue;
        // Holds the service's times inside the clip, start first because it is the lower bound for
        // the end. In a clip from 10 to 20 s, 5 to 30 becomes 10 to 20, and a reversed 18 to 12
        // becomes 18 to 18.
        double at = std::clamp(s["at_s"].get<double>(), a.start_s, a.end_s);
        double end = std::clamp(s["end_s"].get<double>(), at, a.end_s);
        shots.push_back({{"at_s", at}, {"end_s", end}, {"what", plain_text(s["what"].get<std::string>(), 80)},
                         {"words", s.value("words", Json()).is_string() ? plain_text(s["words"].get<std::string>(), 80) : ""},
                         {"use", true}});
      }
    return answer({{"shots", shots}}), 0;
  }
  // Without the AI: one shot over each of three phrases, shown by its longest words.
  for (const auto& phrase : phrases_of(*words, 3)) {
    std::vector<std::string> long_words;
    for (const Word& w : phrase) {
      std::string t = lossy_utf8(w.text);
      // Counts Unicode characters, not bytes: "über" has four although it takes five bytes. A
      // repeated word is taken once, so it cannot fill both places in the search.
      if (count_scalars(t) >= 4 && std::find(long_words.begin(), long_words.end(), t) == long_words.end()) long_words.push_back(t);
    }
    // Longest first, with ties left in spoken order. "we baked fresh sourdough bread" leaves four
    // candidates and gives the search "sourdough baked".
    std::stable_sort(long_words.begin(), long_words.end(), [](const auto& x, const auto& y) { return count_scalars(x) > count_scalars(y); });
    // A phrase of short words gives nothing to search for and is left out, so fewer than three
    // shots, or none, can come back.
    if (long_words.empty()) continue;
    if (long_words.size() > 2) long_words.resize(2);
    std::string what = long_words[0] + (long_words.size() > 1 ? " " + long_words[1] : "");
    shots.push_back({{"at_s", phrase.front().start_s}, {"end_s", phrase.back().end_s}, {"what", plain_text(what, 80)},
                     {"words", plain_text(joined(phrase), 80)}, {"use", true}});
  }
  return answer({{"shots", shots}}), 0;
}

// ---- broll-looks ----

struct LookShot {
  bool use = false;
  double seconds = 0;
  std::string what;
};

struct LooksAsk {
  std::string hash, shape = "16:9";
  std::vector<LookShot> shots;
};

Result<LooksAsk> parse_looks_args(const VerbArgs& args) {
  LooksAsk a;
  for (const std::string& x : args) {
    if (x.starts_with("--hash=")) a.hash = x.substr(7);
    else if (x.starts_with("--shape=")) a.shape = x.substr(8);
    else if (x.starts_with("--shot=")) {
      std::string_view v = std::string_view(x).substr(7);
      // Just the first two separators split the text, so the last field may hold "::" itself:
      // "1::2.5::city::night" gives use, 2.5 seconds and "city::night". If the first separator is
      // missing, p2 takes over npos and one test covers both cases.
      size_t p1 = v.find("::"), p2 = p1 == std::string_view::npos ? p1 : v.find("::", p1 + 2);
      if (p2 == std::string_view::npos) return fail(fmt::format("\"{}\" is not a shot: give U::SECONDS::WHAT.", lossy_utf8(x)));
      LookShot s;
      std::string_view u = v.substr(0, p1), secs = v.substr(p1 + 2, p2 - p1 - 2);
      if (u != "0" && u != "1") return fail(fmt::format("\"{}\" is not a shot: give U::SECONDS::WHAT.", lossy_utf8(x)));
      s.use = u == "1";
      auto [stop, ec] = std::from_chars(secs.data(), secs.data() + secs.size(), s.seconds);
      if (ec != std::errc() || stop != secs.data() + secs.size())
        return fail(fmt::format("\"{}\" is not a shot: give U::SECONDS::WHAT.", lossy_utf8(x)));
      s.what = lossy_utf8(v.substr(p2 + 2));
      a.shots.push_back(std::move(s));
    } else {
      return fail(fmt::format("broll-looks does not know \"{}\".", lossy_utf8(x)));
    }
  }
  // keep_picture builds a folder path from this hash, so its form is checked before the verb does
  // anything else.
  if (!is_file_hash(a.hash)) return fail("Give the video with --hash=<file hash>.");
  // An unknown shape is not refused but becomes 16:9, for which search_stock asks for landscape
  // footage.
  if (a.shape != "9:16" && a.shape != "1:1") a.shape = "16:9";
  return a;
}

struct Found {
  std::string image_url, credit;
};

// The first picture the stock service has for `what`.
Result<Found> search_stock(const std::string& what, const std::string& shape) {
  const std::string orientation = shape == "9:16" ? "portrait" : shape == "1:1" ? "square" : "landscape";
  // The first key that is set picks the service. With both set Pexels is asked, and its failure
  // does not lead on to Pixabay.
  if (auto key = env_text("PEXELS_API_KEY")) {
    auto reply = web_request(service_url(kPexelsUrl) + "?per_page=1&orientation=" + orientation + "&query=" + query_value(what),
                             {"Authorization: " + *key});
    if (!reply) return fail(fmt::format("the stock service could not be reached ({})", reply.error()));
    Json j = Json::parse(reply->body, nullptr, false);
    if (reply->status != 200)
      return fail(fmt::format("the stock service said: {}",
                              j.is_object() && j["error"].is_string() ? plain_text(j["error"].get<std::string>(), kDetailCap)
                                                                     : fmt::format("HTTP {}", reply->status)));
    if (!j.is_object() || !j["videos"].is_array() || j["videos"].empty()) return fail("nothing found");
    const Json& v = j["videos"][0];
    if (!v.is_object() || !v.value("image", Json()).is_string()) return fail("nothing found");
    std::string by = v["user"].is_object() && v["user"]["name"].is_string() ? v["user"]["name"].get<std::string>() : "";
    return Found{v["image"].get<std::string>(), plain_text(by.empty() ? "Pexels" : by + " on Pexels", 80)};
  }
  if (auto key = env_text("PIXABAY_API_KEY")) {
    // This query carries no orientation, so the shape has no effect here, and just the first hit
    // is read. The key travels in the address, not in a header as above.
    auto reply = web_request(service_url(kPixabayUrl) + "?per_page=3&key=" + query_value(*key) + "&q=" + query_value(what), {});
    if (!reply) return fail(fmt::format("the stock service could not be reached ({})", reply.error()));
    Json j = Json::parse(reply->body, nullptr, false);
    // The error body need not be JSON: a JSON string is unwrapped, and anything else is quoted as
    // it came, up to the limit.
    if (reply->status != 200)
      return fail(fmt::format("the stock service said: {}", plain_text(j.is_string() ? j.get<std::string>() : reply->body, kDetailCap)));
    if (!j.is_object() || !j["hits"].is_array() || j["hits"].empty()) return fail("nothing found");
    const Json& hit = j["hits"][0];
    // Takes the first size that has a thumbnail, trying small, then tiny, then medium.
    std::string image;
    if (hit.is_object() && hit["videos"].is_object())
      for (const char* size : {"small", "tiny", "medium"})
        if (hit["videos"][size].is_object() && hit["videos"][size]["thumbnail"].is_string()) {
          image = hit["videos"][size]["thumbnail"].get<std::string>();
          break;
        }
    if (image.empty()) return fail("nothing found");
    // An image was found, so hit is known to be an object here; value() would throw on another
    // type.
    std::string by = hit.value("user", Json()).is_string() ? hit["user"].get<std::string>() : "";
    return Found{image, plain_text(by.empty() ? "Pixabay" : by + " on Pixabay", 80)};
  }
  return fail("no stock key");
}

// The picture, kept under <work>/media/<hash>/broll/ where the interface may show it.
Result<fs::path> keep_picture(const std::string& hash, const std::string& url) {
  // Only pictures on https (or on the test's loopback fake).
  if (!is_fetchable_url(url)) return fail("the picture is not on https");
  const fs::path folder = media_folder_for(resolve_work_dir(), hash) / "broll";
  // The name comes from a hash of the address, so the same picture asked for again lands on the
  // same file, and no part of the service's address enters the path as text.
  const fs::path out = folder / (blake2b_hex(url, 16) + ".jpg");
  std::error_code ec;
  // A file already there is taken as complete without a new request, which relies on the atomic
  // write below.
  if (fs::is_regular_file(out, ec)) return out;
  auto reply = web_request(url, {});
  if (!reply) return fail(fmt::format("the picture could not be fetched ({})", reply.error()));
  if (reply->status != 200 || reply->body.empty()) return fail(fmt::format("the picture could not be fetched (HTTP {})", reply->status));
  // The folder is made once the picture is in hand, so a failed fetch leaves no new folder behind.
  fs::create_directories(folder, ec);
  if (ec) return fail(system_failure_sentence(ec.value()));
  if (auto r = write_file_atomically(out, reply->body); !r) return fail(r.error());
  return out;
}

// Gives one look per shot in the order asked, failed ones included, so the caller can pair looks
// with shots by position.
int broll_looks(const LooksAsk& a, Progress& progress) {
  Json looks = Json::array();
  for (size_t i = 0; i < a.shots.size(); ++i) {
    const LookShot& s = a.shots[i];
    // The fraction counts shots already dealt with: for four shots it runs 0, 0.25, 0.5, 0.75.
    progress.report("looks", static_cast<double>(i) / a.shots.size(), "Looking for stock footage");
    Json look = {{"image", nullptr}, {"credit", nullptr}, {"error", nullptr}};
    const std::string what = plain_text(s.what, 100);
    if (what.empty()) {
      look["error"] = "nothing to look for";
    } else if (auto found = search_stock(what, a.shape); !found) {
      look["error"] = plain_text(found.error(), kDetailCap);
    } else if (auto kept = keep_picture(a.hash, found->image_url); !kept) {
      // The footage was found and just its picture could not be kept, so the credit stays beside
      // the error.
      look["credit"] = found->credit;
      look["error"] = plain_text(kept.error(), kDetailCap);
    } else {
      look["image"] = path_text(*kept);
      look["credit"] = found->credit;
    }
    looks.push_back(std::move(look));
  }
  // Failures sit inside the looks, so the exit code is 0 even when no shot got a picture.
  answer({{"looks", looks}});
  return 0;
}

}  // namespace

// Opens the clip parser to code outside the unnamed namespace, with the same rules the two clip
// verbs apply.
Result<ClipAsk> parse_suggest_args(const VerbArgs& args) { return parse_clip_ask(args); }

int hook_lines_verb(const VerbArgs& args) {
  Progress progress(progress_mode_from_env());
  auto a = parse_clip_ask(args);
  if (!a) return progress.error(a.error()), 2;
  return hook_lines(*a, progress);
}

int broll_ideas_verb(const VerbArgs& args) {
  Progress progress(progress_mode_from_env());
  auto a = parse_clip_ask(args);
  if (!a) return progress.error(a.error()), 2;
  return broll_ideas(*a, progress);
}

int broll_looks_verb(const VerbArgs& args) {
  Progress progress(progress_mode_from_env());
  auto a = parse_looks_args(args);
  if (!a) return progress.error(a.error()), 2;
  return broll_looks(*a, progress);
}

}  // namespace orvy::worker
