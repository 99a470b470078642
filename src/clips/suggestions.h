// Suggestions for one clip, asked of the worker directly (outside the run
// slot): opening lines (hooks), b-roll shot ideas, and stock pictures for
// those shots. Lines and ideas are written into the clip in its list.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "host/command.h"

namespace orvy::clips {

// The last line of `text` (lines end at "\n", a "\r" before it dropped;
// each trimmed) that parses as JSON, counted from the end. Never fails.
std::optional<Json> last_json_line(std::string_view text);

// Cleans the lines (blanks collapsed, trimmed, cut to 120 characters, empty
// ones dropped, at most four) and stores them in the clip at those times: the
// first becomes its title when it has none, the rest its other titles.
// Answers the saved list in the interface's form, or an error text.
Result<Json> store_hook_lines(const std::string& file_hash, double start_s, double end_s,
                              const std::vector<std::string>& lines);

// Stores up to three readable shot ideas of `shots` as the clip's b-roll
// (an empty list too). Answers the saved list, or an error text.
Result<Json> store_broll_ideas(const std::string& file_hash, double start_s, double end_s, const Json& shots);

// The worker's arguments for `broll-looks`: the hash, the shape and the first
// twelve shots as "--shot=U::S::W". REQUIRES: shots read by read_broll_asks.
struct BrollAsk {
  std::string what;
  double seconds = 0;
  bool use = false;
};
std::vector<std::string> broll_looks_args(const std::string& file_hash, const std::vector<BrollAsk>& shots,
                                          const std::string& shape);

// Commands.
Result<Json> suggest_hooks(host::CommandCall& call);  // `hook-lines`, stored as titles
Result<Json> suggest_broll(host::CommandCall& call);  // `broll-ideas`, stored as the clip's b-roll
Result<Json> broll_looks(host::CommandCall& call);    // `broll-looks`, answered as the worker gives it

}  // namespace orvy::clips
