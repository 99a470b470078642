#include "core/strict_json.h"

#include <set>
#include <vector>

namespace orvy {

Result<Json> parse_json_strict(std::string_view text) {
  // One set of member names per open object; the reader hands us every key
  // before its value, so a repeat is seen at once.
  std::vector<std::set<std::string>> open_objects;
  std::string duplicate;
  auto callback = [&](int, Json::parse_event_t event, Json& parsed) {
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
  }
  if (!duplicate.empty()) return fail(fmt::format("duplicate field `{}`", duplicate));
  return value;
}

}  // namespace orvy
