#include "core/strict_json.h"

#include <set>
#include <vector>

namespace orvy {

namespace {

// Thrown from the reader's callback to stop at once, far above the limit.
struct TooDeep {};

// True for the start of a container that lies deeper than the limit. The
// reader gives the number of containers around one as its depth.
bool opens_too_deep(int depth, Json::parse_event_t event) {
  return (event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
         depth >= kJsonDepthLimit;
}

}  // namespace

std::string too_deep_json_text() { return fmt::format("nested deeper than {} levels", kJsonDepthLimit); }

Result<Json> parse_json_strict(std::string_view text) {
  // One set of member names per open object; the reader hands us every key
  // before its value, so a repeat is seen at once.
  std::vector<std::set<std::string>> open_objects;
  std::string duplicate;
  auto callback = [&](int depth, Json::parse_event_t event, Json& parsed) {
    if (opens_too_deep(depth, event)) throw TooDeep{};
    switch (event) {
      case Json::parse_event_t::object_start: open_objects.emplace_back(); break;
      case Json::parse_event_t::object_end:
        if (!open_objects.empty()) open_objects.pop_back();
        break;
      case Json::parse_event_t::key:
        if (!open_objects.empty() && !open_objects.back().insert(parsed.get<std::string>()).second &&
            duplicate.empty())
          duplicate = parsed.get<std::string>();
        break;
      default: break;
    }
    return true;
  };
  Json value;
  try {
    value = Json::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/true);
  } catch (const Json::exception& e) {
    return fail(e.what());
  } catch (const TooDeep&) {
    return fail(too_deep_json_text());
  }
  if (!duplicate.empty()) return fail(fmt::format("duplicate field `{}`", duplicate));
  return value;
}

}  // namespace orvy
