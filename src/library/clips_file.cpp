/*
 * Turns the stored text of a clip list into typed records, and typed records into the interface
 * form. Reading takes two passes: the parser builds a JSON tree while a callback tracks the open
 * containers to catch repeated keys and too deep nesting, then the read functions walk that tree
 * from the root down and copy it into records. The walk carries a path such as clips[0].score, and
 * its first fault is thrown with that path and turned into a failed Result at the entry point.
 * Writing is a separate walk over the records that can't be refused. Calls share no state, so a
 * new stored key has to be added to the key table, its read function and the writer alike.
 */
#include "library/clips_file.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <set>

#include "core/strict_json.h"

namespace orvy::library {

namespace {

// The records of the stored form, and what a container nested in one is.
enum class Shape { File, Clip, ChosenBy, Parts, Broll, Saved, Found, Poster, Post, ClipArray, BrollArray, Free };

// Repeated keys are looked for in records alone: the two array shapes have no keys of their own,
// and what is inside a Free container is not ours to judge.
bool is_record(Shape s) { return s != Shape::ClipArray && s != Shape::BrollArray && s != Shape::Free; }

// Has to list the same keys the read functions look up. A key that is read but not listed here
// could be given twice without the list being refused, while a key that is in neither place may
// repeat freely.
bool known_key(Shape s, std::string_view key) {
  auto in = [&](std::initializer_list<std::string_view> keys) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
  };
  switch (s) {
    case Shape::File:
      return in({"file_hash", "sources", "duration_s", "made_at", "chosen_by", "teaser_ends_s", "ad_reads", "joins",
                 "asked", "clips"});
    case Shape::Clip:
      return in({"start_s", "end_s", "hook_s", "type", "title", "other_titles", "reason", "score", "parts", "broll",
                 "said", "cut_words", "pauses", "music", "saved", "kept", "found", "words", "poster", "edited_at",
                 "post", "mine", "new"});
    case Shape::ChosenBy: return in({"picker", "model", "cost_usd", "detail", "from"});
    case Shape::Parts: return in({"hook", "flow", "payoff", "stands_alone"});
    case Shape::Broll: return in({"at_s", "end_s", "what", "words", "use"});
    case Shape::Saved: return in({"path", "captions", "at", "notes"});
    case Shape::Found: return in({"start_s", "end_s", "title"});
    case Shape::Poster: return in({"path", "cx", "looked"});
    case Shape::Post: return in({"to", "text", "when", "posted", "skip", "cover_s", "coverS"});
    default: return false;
  }
}

// Picks the shape from the key alone, before the value's type is known. Members left as Free, such
// as `music` or a post's `text`, have no repeat check on the keys inside them.
Shape member_shape(Shape parent, std::string_view key) {
  switch (parent) {
    case Shape::File:
      if (key == "chosen_by") return Shape::ChosenBy;
      if (key == "clips") return Shape::ClipArray;
      return Shape::Free;
    case Shape::Clip:
      if (key == "parts") return Shape::Parts;
      if (key == "broll") return Shape::BrollArray;
      if (key == "saved") return Shape::Saved;
      if (key == "found") return Shape::Found;
      if (key == "poster") return Shape::Poster;
      if (key == "post") return Shape::Post;
      return Shape::Free;
    default: return Shape::Free;
  }
}

// Free passes down to its children, so everything below a Free container stays unchecked, however
// deep it goes.
Shape element_shape(Shape parent) {
  if (parent == Shape::ClipArray) return Shape::Clip;
  if (parent == Shape::BrollArray) return Shape::Broll;
  return Shape::Free;
}

// The one fault that makes a list unreadable, thrown inside this file only.
struct Unreadable {
  // The bare reason with its path; parse_clips_file wraps it in the sentence the user sees.
  std::string why;
};

// Being noreturn lets the checks below go straight on to use the value after a failed test. It
// must run under the try in parse_clips_file, which is where the exception is caught.
[[noreturn]] void unreadable(std::string why) { throw Unreadable{std::move(why)}; }

// Words for the value that was found, for use in a message: 5 gives "number `5`" and true gives
// "boolean `true`". Strings are dumped with the replace handler, because the strict one throws on
// bad UTF-8 and would put another exception in place of the fault being described.
std::string kind_of(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return fmt::format("number `{}`", v.dump());
    case Json::value_t::string: return "string " + v.dump(-1, ' ', false, Json::error_handler_t::replace);
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

// For a first clip with "score": "high" this gives: invalid type: string "high", expected a number
// at clips[0].score.
[[noreturn]] void wrong_type(const Json& v, std::string_view expected, const std::string& where) {
  unreadable(fmt::format("invalid type: {}, expected {} at {}", kind_of(v), expected, where));
}

// An empty `where` stands for the root, so a top key gets no leading dot: "" and "joins" give
// "joins", while "clips[0]" and "score" give "clips[0].score".
std::string at(const std::string& where, std::string_view key) {
  return where.empty() ? std::string(key) : fmt::format("{}.{}", where, key);
}
// Indexes count from 0, so the third clip is "clips[2]"; a number inside a span adds a second
// index, as in "ad_reads[0][1]".
std::string at(const std::string& where, size_t index) { return fmt::format("{}[{}]", where, index); }

// A member of a record object, or nullptr when absent.
const Json* member(const Json& object, std::string_view key) {
  // The answer points into the parsed tree, so it is good only as long as that tree lives. Callers
  // check that the value is an object first, because a lookup in anything else finds nothing and
  // would look like an absent key.
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Refuses just an absent key. A null gets through here and is then refused by the number or text
// check around the call, so the message tells the two cases apart.
const Json& required(const Json& object, std::string_view key, const std::string& where) {
  const Json* v = member(object, key);
  if (!v) unreadable(fmt::format("missing field `{}` at {}", key, where.empty() ? "the top" : where));
  return *v;
}

// Whole numbers are taken as well as fractions and become doubles. There is no range check, so a
// negative time is passed on as it is.
double number(const Json& v, const std::string& where) {
  if (!v.is_number()) wrong_type(v, "a number", where);
  return v.get<double>();
}
std::string text(const Json& v, const std::string& where) {
  if (!v.is_string()) wrong_type(v, "a string", where);
  return v.get<std::string>();
}
// Takes true and false and nothing else; 0, 1 and "true" are refused.
bool flag(const Json& v, const std::string& where) {
  if (!v.is_boolean()) wrong_type(v, "a boolean", where);
  return v.get<bool>();
}
// Hands back the same value it was given, so the check can wrap a use in one expression without
// copying the list.
const Json& array(const Json& v, const std::string& where) {
  if (!v.is_array()) wrong_type(v, "a sequence", where);
  return v;
}
// `name` goes into the message only, as in "expected struct Poster".
const Json& object(const Json& v, std::string_view name, const std::string& where) {
  if (!v.is_object()) wrong_type(v, fmt::format("struct {}", name), where);
  return v;
}

// Members by kind: `_or` ones take a default when absent but refuse null;
// `opt_` ones read null as absent.
double number_or(const Json& o, std::string_view key, double fallback, const std::string& where) {
  const Json* v = member(o, key);
  return v ? number(*v, at(where, key)) : fallback;
}
std::string text_or(const Json& o, std::string_view key, const std::string& where) {
  const Json* v = member(o, key);
  return v ? text(*v, at(where, key)) : std::string();
}
bool flag_or(const Json& o, std::string_view key, bool fallback, const std::string& where) {
  const Json* v = member(o, key);
  return v ? flag(*v, at(where, key)) : fallback;
}
std::optional<double> opt_number(const Json& o, std::string_view key, const std::string& where) {
  const Json* v = member(o, key);
  // Null has to be caught before number(), which would refuse it.
  if (!v || v->is_null()) return std::nullopt;
  return number(*v, at(where, key));
}
std::optional<std::string> opt_text(const Json& o, std::string_view key, const std::string& where) {
  const Json* v = member(o, key);
  if (!v || v->is_null()) return std::nullopt;
  return text(*v, at(where, key));
}
// Copies the whole subtree, so the record doesn't depend on the parsed tree. Absent and null
// become the same thing here.
Json any_or_null(const Json& o, std::string_view key) {
  const Json* v = member(o, key);
  return v ? *v : Json(nullptr);
}

// An absent key gives an empty list, but null is refused because it is not a sequence. One element
// that isn't a string makes the whole file unreadable, with its index in the path.
std::vector<std::string> texts_or_empty(const Json& o, std::string_view key, const std::string& where) {
  std::vector<std::string> out;
  const Json* v = member(o, key);
  if (!v) return out;
  const std::string here = at(where, key);
  const Json& list = array(*v, here);
  for (size_t i = 0; i < list.size(); ++i) out.push_back(text(list[i], at(here, i)));
  return out;
}

std::vector<double> numbers_or_empty(const Json& o, std::string_view key, const std::string& where) {
  std::vector<double> out;
  const Json* v = member(o, key);
  if (!v) return out;
  const std::string here = at(where, key);
  const Json& list = array(*v, here);
  for (size_t i = 0; i < list.size(); ++i) out.push_back(number(list[i], at(here, i)));
  return out;
}

// Each entry must be an array of exactly two numbers: [[1, 2.5]] gives one span, and [[1, 2, 3]]
// fails with "invalid length 3". The numbers are not compared, so callers can't count on the start
// coming before the end.
std::vector<Span> spans_or_empty(const Json& o, std::string_view key, const std::string& where) {
  std::vector<Span> out;
  const Json* v = member(o, key);
  if (!v) return out;
  const std::string here = at(where, key);
  const Json& list = array(*v, here);
  for (size_t i = 0; i < list.size(); ++i) {
    const std::string one = at(here, i);
    const Json& pair = array(list[i], one);
    if (pair.size() != 2) unreadable(fmt::format("invalid length {}, expected a span of 2 numbers at {}", pair.size(), one));
    out.push_back({number(pair[0], at(one, 0)), number(pair[1], at(one, 1))});
  }
  return out;
}

// A word is stored as a triple without keys to name its parts: [1.2, 1.5, "hi"] becomes start 1.2,
// end 1.5 and text "hi". The length is checked first, so the three lookups stay within the array.
std::vector<Word> words_or_empty(const Json& o, const std::string& where) {
  std::vector<Word> out;
  const Json* v = member(o, "words");
  if (!v) return out;
  const std::string here = at(where, "words");
  const Json& list = array(*v, here);
  for (size_t i = 0; i < list.size(); ++i) {
    const std::string one = at(here, i);
    const Json& word = array(list[i], one);
    if (word.size() != 3) unreadable(fmt::format("invalid length {}, expected a word of 3 elements at {}", word.size(), one));
    out.push_back({number(word[0], at(one, 0)), number(word[1], at(one, 1)), text(word[2], at(one, 2))});
  }
  return out;
}

// Takes whatever keys the object has and checks the values alone. The std::map puts them in byte
// order, whatever order they were stored in.
std::map<std::string, std::string> text_map_or_empty(const Json& o, std::string_view key, const std::string& where) {
  std::map<std::string, std::string> out;
  const Json* v = member(o, key);
  if (!v) return out;
  const std::string here = at(where, key);
  if (!v->is_object()) wrong_type(*v, "a map", here);
  for (auto it = v->begin(); it != v->end(); ++it) out[it.key()] = text(it.value(), at(here, it.key()));
  return out;
}

// A record that may be null: nothing when absent or null.
const Json* opt_record(const Json& o, std::string_view key, std::string_view name, const std::string& where) {
  const Json* v = member(o, key);
  // Null is answered before object() sees it, since that would refuse it. Callers then leave their
  // optional field empty.
  if (!v || v->is_null()) return nullptr;
  return &object(*v, name, at(where, key));
}

// Every key here may be left out, so an empty object is a valid record.
ChosenBy read_chosen_by(const Json& o, const std::string& where) {
  ChosenBy c;
  c.picker = text_or(o, "picker", where);
  c.model = opt_text(o, "model", where);
  c.cost_usd = number_or(o, "cost_usd", 0, where);
  c.detail = opt_text(o, "detail", where);
  c.from = opt_text(o, "from", where);
  return c;
}

// All four numbers are required once the record is there. The braces fill ClipParts by position
// and all its fields are doubles, so a changed order here or in the struct would still compile and
// mix them up.
ClipParts read_parts(const Json& o, const std::string& where) {
  return {number(required(o, "hook", where), at(where, "hook")), number(required(o, "flow", where), at(where, "flow")),
          number(required(o, "payoff", where), at(where, "payoff")),
          number(required(o, "stands_alone", where), at(where, "stands_alone"))};
}

BrollIdea read_broll(const Json& o, const std::string& where) {
  BrollIdea b;
  b.at_s = number(required(o, "at_s", where), at(where, "at_s"));
  b.end_s = number(required(o, "end_s", where), at(where, "end_s"));
  b.what = text(required(o, "what", where), at(where, "what"));
  b.words = text_or(o, "words", where);
  // An idea stored without `use` counts as used, the same default as in the struct.
  b.use = flag_or(o, "use", true, where);
  return b;
}

SavedClip read_saved(const Json& o, const std::string& where) {
  SavedClip s;
  s.path = text(required(o, "path", where), at(where, "path"));
  s.captions = opt_text(o, "captions", where);
  s.at = text_or(o, "at", where);
  s.notes = texts_or_empty(o, "notes", where);
  return s;
}

Found read_found(const Json& o, const std::string& where) {
  Found f;
  f.start_s = number(required(o, "start_s", where), at(where, "start_s"));
  f.end_s = number(required(o, "end_s", where), at(where, "end_s"));
  f.title = opt_text(o, "title", where);
  return f;
}

Poster read_poster(const Json& o, const std::string& where) {
  Poster p;
  p.path = text(required(o, "path", where), at(where, "path"));
  // The fallbacks repeat the defaults of the Poster struct; change both together, or a poster read
  // from a file will differ from one made in code.
  p.cx = number_or(o, "cx", 0.5, where);
  p.looked = flag_or(o, "looked", false, where);
  return p;
}

Post read_post(const Json& o, const std::string& where) {
  Post p;
  p.to = texts_or_empty(o, "to", where);
  p.text = text_map_or_empty(o, "text", where);
  p.when = opt_text(o, "when", where);
  p.posted = text_map_or_empty(o, "posted", where);
  p.skip = flag_or(o, "skip", false, where);
  // The two names were checked as one key while parsing, so at most one is here.
  p.cover_s = member(o, "cover_s") ? opt_number(o, "cover_s", where) : opt_number(o, "coverS", where);
  return p;
}

// The start and the end are all a clip itself must have. A nested record may be absent, but one
// that is present must have its own required keys, or the whole list fails. With several faults
// the message names the first in the order of these reads, not the first in the file.
ClipSuggestion read_clip(const Json& o, const std::string& where) {
  ClipSuggestion c;
  c.start_s = number(required(o, "start_s", where), at(where, "start_s"));
  c.end_s = number(required(o, "end_s", where), at(where, "end_s"));
  c.hook_s = opt_number(o, "hook_s", where);
  c.type = opt_text(o, "type", where);
  c.title = opt_text(o, "title", where);
  c.other_titles = texts_or_empty(o, "other_titles", where);
  c.reason = opt_text(o, "reason", where);
  c.score = opt_number(o, "score", where);
  if (const Json* v = opt_record(o, "parts", "ClipParts", where)) c.parts = read_parts(*v, at(where, "parts"));
  if (const Json* v = member(o, "broll"); v && !v->is_null()) {
    const std::string here = at(where, "broll");
    const Json& list = array(*v, here);
    // Makes the list exist before anything is added, so a stored [] stays an empty list and is not
    // taken for absent. The interface form keeps them apart as [] and null.
    c.broll.emplace();
    for (size_t i = 0; i < list.size(); ++i)
      c.broll->push_back(read_broll(object(list[i], "BrollIdea", at(here, i)), at(here, i)));
  }
  c.said = text_or(o, "said", where);
  c.cut_words = spans_or_empty(o, "cut_words", where);
  c.pauses = spans_or_empty(o, "pauses", where);
  c.music = any_or_null(o, "music");
  if (const Json* v = opt_record(o, "saved", "SavedClip", where)) c.saved = read_saved(*v, at(where, "saved"));
  c.kept = flag_or(o, "kept", false, where);
  if (const Json* v = opt_record(o, "found", "Found", where)) c.found = read_found(*v, at(where, "found"));
  c.words = words_or_empty(o, where);
  if (const Json* v = opt_record(o, "poster", "Poster", where)) c.poster = read_poster(*v, at(where, "poster"));
  c.edited_at = opt_text(o, "edited_at", where);
  if (const Json* v = opt_record(o, "post", "Post", where)) c.post = read_post(*v, at(where, "post"));
  c.mine = flag_or(o, "mine", false, where);
  c.is_new = flag_or(o, "new", false, where);
  return c;
}

ClipsFile read_file(const Json& root) {
  // An empty path, so that faults in top members are named by key alone.
  const std::string top;
  // Called for its check; the lookups below need an object.
  object(root, "ClipsFile", "the top");
  ClipsFile f;
  f.file_hash = text(required(root, "file_hash", top), "file_hash");
  f.sources = texts_or_empty(root, "sources", top);
  f.duration_s = number_or(root, "duration_s", 0, top);
  f.made_at = text_or(root, "made_at", top);
  // An absent `chosen_by` leaves the defaults, but null is refused here, unlike the nested records
  // of a clip that go through opt_record.
  if (const Json* v = member(root, "chosen_by")) f.chosen_by = read_chosen_by(object(*v, "ChosenBy", "chosen_by"), "chosen_by");
  f.teaser_ends_s = opt_number(root, "teaser_ends_s", top);
  f.ad_reads = spans_or_empty(root, "ad_reads", top);
  f.joins = numbers_or_empty(root, "joins", top);
  f.asked = any_or_null(root, "asked");
  if (const Json* v = member(root, "clips")) {
    const Json& list = array(*v, "clips");
    for (size_t i = 0; i < list.size(); ++i) f.clips.push_back(read_clip(object(list[i], "ClipSuggestion", at("clips", i)), at("clips", i)));
  }
  return f;
}

// Parses one JSON value and notes the first known key given twice in a record.
Result<Json> parse_checking_repeats(std::string_view input) {
  // One container the parser is inside of. The vector of these works as a stack that follows the
  // nesting, with the innermost last.
  struct Open {
    Shape shape;
    std::string key;  // the key whose value comes next (objects only)
    // Kept per container, so two clips can both have a `title` without it counting as a repeat.
    std::set<std::string> seen;
  };
  std::vector<Open> open;
  // Held until parsing is over rather than thrown, so a syntax fault later in the text is reported
  // ahead of the repeat.
  std::string repeated;
  // Reads the parent from the top of the stack, so it has to run before the new container is
  // pushed. With nothing open, the value is the root and is treated as the file record.
  auto child_shape = [&] {
    if (open.empty()) return Shape::File;
    const Open& parent = open.back();
    return parent.shape == Shape::ClipArray || parent.shape == Shape::BrollArray || parent.shape == Shape::Free
               ? element_shape(parent.shape)
               : member_shape(parent.shape, parent.key);
  };
  // A type of its own, outside the library's exceptions, so the catch below can tell depth from
  // bad syntax.
  struct TooDeep {};
  // Runs for each parse event as the text is read. The root container arrives with depth 0, so
  // kJsonDepthLimit containers may nest and the next one inside them ends the parse.
  auto callback = [&](int depth, Json::parse_event_t event, Json& parsed) {
    // The reader counts the containers around one; `music` and `asked` are
    // carried as written, so only this bounds how deep they go.
    if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
        depth >= kJsonDepthLimit)
      throw TooDeep{};
    switch (event) {
      case Json::parse_event_t::object_start: open.push_back({child_shape(), {}, {}}); break;
      case Json::parse_event_t::array_start: {
        Shape s = child_shape();
        // An array can't be a record, so one found where a record belongs, such as "parts": [1],
        // is tracked as Free. The read pass refuses it later with a proper path.
        open.push_back({s == Shape::ClipArray || s == Shape::BrollArray ? s : Shape::Free, {}, {}});
        break;
      }
      case Json::parse_event_t::object_end:
      case Json::parse_event_t::array_end:
        if (!open.empty()) open.pop_back();
        break;
      case Json::parse_event_t::key: {
        if (open.empty()) break;
        Open& o = open.back();
        // Noted for unknown keys too, before the checks that may leave early. Otherwise an unknown
        // member coming after `clips` would take its shape from that older key.
        o.key = parsed.get<std::string>();
        if (!is_record(o.shape) || !known_key(o.shape, o.key)) break;
        // Both spellings share one entry in `seen`, so cover_s followed by coverS is a repeat. The
        // message names the spelling that came second, here coverS.
        std::string name = o.shape == Shape::Post && o.key == "coverS" ? "cover_s" : o.key;
        // insert() answers false when the name was already there; the test on `repeated` keeps the
        // first one found.
        if (!o.seen.insert(name).second && repeated.empty()) repeated = o.key;
        break;
      }
      default: break;
    }
    // Answering false would drop the value from the tree.
    return true;
  };
  Json value;
  try {
    // The whole input has to be one value: empty text, or anything but white space after the
    // closing brace, is a parse error and goes to the catch below.
    value = Json::parse(input.begin(), input.end(), callback, /*allow_exceptions=*/true);
  } catch (const Json::exception& e) {
    // Drop the library's "[json.exception.parse_error.101] " tag; the rest says what and where.
    std::string what = e.what();
    // rfind from position 0 tests the start of the text alone, and close + 2 steps over both the
    // bracket and the space.
    if (auto close = what.find("] "); what.rfind("[json.exception.", 0) == 0 && close != std::string::npos)
      what.erase(0, close + 2);
    return fail(what);
  } catch (const TooDeep&) {
    return fail(too_deep_json_text());
  }
  if (!repeated.empty()) return fail(fmt::format("duplicate field `{}`", repeated));
  return value;
}

// JSON can't write infinity or NaN, so those become null and the answer stays valid.
Json number_json(double x) { return std::isfinite(x) ? Json(x) : Json(nullptr); }
// The interface form doesn't tell an absent number from one that isn't finite: both are null.
Json number_json(const std::optional<double>& x) { return x ? number_json(*x) : Json(nullptr); }
Json text_json(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }

Json spans_json(const std::vector<Span>& spans) {
  Json out = Json::array();
  for (const auto& s : spans) out.push_back(Json::array({number_json(s[0]), number_json(s[1])}));
  return out;
}

// Writes every member even when it has no value, as null, an empty list or a default, so the
// interface gets the same keys for each clip. The assignments follow the fixed member order, so a
// new member needs its place chosen with care.
Json clip_json(const ClipSuggestion& c) {
  Json o = Json::object();
  o["startS"] = number_json(c.start_s);
  o["endS"] = number_json(c.end_s);
  o["hookS"] = number_json(c.hook_s);
  // The one member renamed beyond its letter case: stored as `type`, answered as `kind`.
  o["kind"] = text_json(c.type);
  o["title"] = text_json(c.title);
  o["otherTitles"] = c.other_titles;
  o["reason"] = text_json(c.reason);
  o["score"] = number_json(c.score);
  if (c.parts) {
    o["parts"] = Json{{"hook", number_json(c.parts->hook)},
                      {"flow", number_json(c.parts->flow)},
                      {"payoff", number_json(c.parts->payoff)},
                      {"standsAlone", number_json(c.parts->stands_alone)}};
  } else {
    o["parts"] = nullptr;
  }
  if (c.broll) {
    Json list = Json::array();
    for (const auto& b : *c.broll)
      list.push_back(Json{{"atS", number_json(b.at_s)},
                          {"endS", number_json(b.end_s)},
                          {"what", b.what},
                          {"words", b.words},
                          {"use", b.use}});
    o["broll"] = std::move(list);
  } else {
    o["broll"] = nullptr;
  }
  o["said"] = c.said;
  o["cutWords"] = spans_json(c.cut_words);
  o["pauses"] = spans_json(c.pauses);
  // Passed on untouched, so any keys inside keep the spelling they were stored with.
  o["music"] = c.music;
  if (c.saved) {
    o["saved"] = Json{{"path", c.saved->path},
                      {"captions", text_json(c.saved->captions)},
                      {"at", c.saved->at},
                      {"notes", c.saved->notes}};
  } else {
    o["saved"] = nullptr;
  }
  o["kept"] = c.kept;
  if (c.found) {
    o["found"] = Json{{"startS", number_json(c.found->start_s)},
                      {"endS", number_json(c.found->end_s)},
                      {"title", text_json(c.found->title)}};
  } else {
    o["found"] = nullptr;
  }
  Json words = Json::array();
  // The same triple form as stored: start, end, text.
  for (const auto& w : c.words) words.push_back(Json::array({number_json(w.start), number_json(w.end), w.text}));
  o["words"] = std::move(words);
  o["poster"] = poster_json(c.poster);
  o["editedAt"] = text_json(c.edited_at);
  if (c.post) {
    // Started as objects because a plain Json is null: with empty maps the answer must be {} and
    // not null. The map keys are copied as they are, without a change to camelCase.
    Json text = Json::object(), posted = Json::object();
    for (const auto& [k, v] : c.post->text) text[k] = v;
    for (const auto& [k, v] : c.post->posted) posted[k] = v;
    o["post"] = Json{{"to", c.post->to},           {"text", std::move(text)}, {"when", text_json(c.post->when)},
                     {"posted", std::move(posted)}, {"skip", c.post->skip},    {"coverS", number_json(c.post->cover_s)}};
  } else {
    o["post"] = nullptr;
  }
  o["mine"] = c.mine;
  o["new"] = c.is_new;
  return o;
}

}  // namespace

std::string unreadable_clips_text(std::string_view why) {
  return fmt::format("Orvy couldn't read the clips it suggested last time. Find clips again to replace them. ({})", why);
}

Result<ClipsFile> parse_clips_file(std::string_view text) {
  // Syntax, depth and repeats are settled before any field is read. A list that gives `sources`
  // twice and lacks `file_hash` is therefore reported for the repeat.
  auto value = parse_checking_repeats(text);
  if (!value) return fail(unreadable_clips_text(value.error()));
  try {
    // The record holds its own copies of all it needs, so the tree can go when this returns.
    return read_file(*value);
  } catch (const Unreadable& u) {
    return fail(unreadable_clips_text(u.why));
  }
}

Json poster_json(const std::optional<Poster>& poster) {
  if (!poster) return nullptr;
  // A braced list of pairs that each begin with a string is built as an object, not as an array of
  // arrays. clip_json and any other caller get the same form from here.
  return Json{{"path", poster->path}, {"cx", number_json(poster->cx)}, {"looked", poster->looked}};
}

Json clips_file_json(const ClipsFile& list) {
  Json o = Json::object();
  o["fileHash"] = list.file_hash;
  o["sources"] = list.sources;
  o["durationS"] = number_json(list.duration_s);
  o["madeAt"] = list.made_at;
  Json chosen = Json{{"picker", list.chosen_by.picker},
                     {"model", text_json(list.chosen_by.model)},
                     {"costUsd", number_json(list.chosen_by.cost_usd)},
                     {"detail", text_json(list.chosen_by.detail)}};
  // The exception to writing null for what is missing: without a value the `from` key is left out
  // altogether.
  if (list.chosen_by.from) chosen["from"] = *list.chosen_by.from;
  o["chosenBy"] = std::move(chosen);
  o["teaserEndsS"] = number_json(list.teaser_ends_s);
  o["adReads"] = spans_json(list.ad_reads);
  Json joins = Json::array();
  // Goes through number_json one by one, so a value that isn't finite becomes null in its place
  // and the others keep their positions.
  for (double j : list.joins) joins.push_back(number_json(j));
  o["joins"] = std::move(joins);
  o["asked"] = list.asked;
  Json clips = Json::array();
  // Clips keep their stored order, so an index here is the same as in the file.
  for (const auto& c : list.clips) clips.push_back(clip_json(c));
  o["clips"] = std::move(clips);
  return o;
}

}  // namespace orvy::library
