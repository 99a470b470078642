/*
 * Reads per-video people caches, SQLite databases that may still be growing, and sums them up for
 * a file or a reel. A hash is first resolved into its member videos; the scan state then walks
 * those members, opens each cache through a memo and reads its stage, frame count and length. Meta
 * values are stored as text: read_cache_meta fetches them, and read_decimal and cache_meta_number
 * turn them into saturated integers. Cache readers answer a failure with nothing, so one bad cache
 * doesn't stop the rest, while resolve_members passes errors on to its caller.
 */
#include "people/people_cache.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <limits>

#include <fmt/format.h>

#include "core/file_hash_text.h"
#include "core/saturating.h"
#include "core/text.h"
#include "places/work_dir.h"

namespace orvy::people {

namespace fs = std::filesystem;

namespace {

// Ordered from least to most advanced: people_scan_state compares positions in this array, so a
// new word must go at its place in the sequence. Position 1 is also used by number as the
// fallback, here and in stage_index.
constexpr std::array<std::string_view, 5> kStages = {"none", "detecting", "tracking", "embedding", "done"};

// A word that isn't listed counts as position 1, "detecting", so it passes neither for finished
// nor for not started.
size_t stage_index(std::string_view word) {
  for (size_t i = 0; i < kStages.size(); ++i)
    if (kStages[i] == word) return i;
  return 1;
}

// A signed decimal integer with an optional sign and digits only.
std::optional<int64_t> read_plain_integer(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // from_chars takes a leading minus but no plus, so the plus is removed first.
  if (text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // Stopping before the end means other text follows, so "2.0" and "2a" are refused, as is a value
  // outside int64.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// One frame looked at every 500 ms, rounded up.
int64_t expected_frames(int64_t duration_ms) {
  // 1,250 ms gives 2 + 1 = 3 frames and 1,000 ms gives 2. Testing the remainder, rather than
  // adding 499 before dividing, can't overflow for very long durations.
  return duration_ms < 1 ? 0 : duration_ms / 500 + (duration_ms % 500 != 0 ? 1 : 0);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A decimal number: an optional sign, digits with an optional fraction (or
// a fraction alone) and an optional exponent; nothing else, so "inf", "nan"
// and hex forms are not numbers. A value too large for a double reads as
// the infinity of its sign, one too small as zero.
std::optional<double> read_decimal(std::string_view t) {
  // The form is checked by hand before from_chars converts it, because from_chars alone would
  // accept "inf" and "nan". The digit positions and counts kept on the way serve the out-of-range
  // case below.
  size_t i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  const size_t number_at = i;
  const size_t int_at = i;
  while (i < t.size() && is_digit(t[i])) ++i;
  const size_t int_digits = i - int_at;
  size_t frac_at = i, frac_digits = 0;
  if (i < t.size() && t[i] == '.') {
    frac_at = ++i;
    while (i < t.size() && is_digit(t[i])) ++i;
    frac_digits = i - frac_at;
  }
  if (int_digits + frac_digits == 0) return std::nullopt;
  int64_t exponent = 0;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    bool exponent_negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) exponent_negative = t[i++] == '-';
    const size_t exp_at = i;
    // The cap keeps a very long exponent from overflowing int64 while leaving it far beyond what a
    // double can hold.
    for (; i < t.size() && is_digit(t[i]); ++i) exponent = std::min<int64_t>(exponent * 10 + (t[i] - '0'), 1'000'000'000);
    if (i == exp_at) return std::nullopt;
    if (exponent_negative) exponent = -exponent;
  }
  if (i != t.size()) return std::nullopt;
  double v = 0;
  // Starts after the sign, as from_chars refuses a plus; a minus is put back on return.
  auto [end, ec] = std::from_chars(t.data() + number_at, t.data() + t.size(), v);
  if (end != t.data() + t.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Out of range one way or the other: the place of the first significant
    // digit says which.
    int64_t place = 0;
    bool found = false;
    // place is the power of ten of the first nonzero digit: 2 for "345", -3 for "0.001". Its sum
    // with the exponent tells too large from too small: "1e400" gives 0 + 400 and becomes
    // infinity, "0.001e-400" gives -403 and becomes zero.
    for (size_t k = 0; k < int_digits && !found; ++k)
      if (t[int_at + k] != '0') place = static_cast<int64_t>(int_digits - k) - 1, found = true;
    for (size_t k = 0; k < frac_digits && !found; ++k)
      if (t[frac_at + k] != '0') place = -static_cast<int64_t>(k) - 1, found = true;
    v = found && place + exponent > 0 ? HUGE_VAL : 0.0;
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  return negative ? -v : v;
}

// Nothing means the count couldn't be read, as distinct from the 0 of an empty table;
// people_scan_state treats the two alike.
std::optional<int64_t> count_frames(const CacheDb& cache) {
  auto stmt = cache.prepare("SELECT COUNT(*) FROM frames");
  if (!stmt) return std::nullopt;
  auto row = stmt->step();
  if (!row || !*row) return std::nullopt;
  auto n = stmt->integer(0);
  if (!n) return std::nullopt;
  return *n;
}

}  // namespace

bool is_cache_hash(std::string_view hash) { return is_file_hash(hash); }

std::optional<CacheDb> open_people_cache(std::string_view hash) {
  // The hash names a file: only the fingerprint form may do that.
  if (!is_cache_hash(hash)) return std::nullopt;
  const fs::path path = places::resolve_work_dir() / "cache" / "people" / fmt::format("{}.sqlite", hash);
  std::error_code ec;
  (void)fs::status(path, ec);
  if (ec || !fs::exists(path, ec)) return std::nullopt;
  auto opened = library::open_read_only_db(path, 250);
  if (!opened) return std::nullopt;
  CacheDb cache = std::move(*opened);
  auto version = read_cache_meta(cache, "version");
  if (!version) return std::nullopt;
  // The whole text must be an integer: " 2 " and "+2" pass, but "2.0" doesn't, although
  // cache_meta_number would read it as 2.
  auto number = read_plain_integer(trim_ws(*version));
  if (!number || *number != 2) return std::nullopt;
  return cache;
}

// Only the start of the text is compared, so `why` must arrive without a prefix for these two
// cases to be recognised.
std::string cache_failure_text(const std::string& why) {
  // The toolkit's texts for a value of another type and SQLite's for a
  // missing table or column.
  if (!why.starts_with("Invalid column type") && !why.starts_with("no such")) return why;
  return "Orvy couldn't read what it found of the people in this video. Look for people again to replace it.";
}

const CacheDb* PeopleCacheMemo::get(const std::string& hash) {
  auto it = open_.find(hash);
  // A failed open is stored as an empty optional, so the hash isn't tried again. Map entries stay
  // in place as others are added, so pointers handed out earlier remain valid for the memo's
  // lifetime.
  if (it == open_.end()) it = open_.emplace(hash, open_people_cache(hash)).first;
  return it->second ? &*it->second : nullptr;
}

std::optional<std::string> read_cache_meta(const CacheDb& cache, std::string_view key) {
  auto stmt = cache.prepare("SELECT value FROM meta WHERE key = ?1");
  if (!stmt || !stmt->bind(1, key)) return std::nullopt;
  auto row = stmt->step();
  if (!row || !*row) return std::nullopt;
  auto text = stmt->text(0);
  if (!text) return std::nullopt;
  return *text;
}

std::optional<int64_t> read_cache_meta_number(const CacheDb& cache, std::string_view key) {
  auto text = read_cache_meta(cache, key);
  if (!text) return std::nullopt;
  return cache_meta_number(*text);
}

std::optional<int64_t> cache_meta_number(std::string_view text) {
  auto v = read_decimal(trim_ws(lossy_utf8(text)));
  if (!v) return std::nullopt;
  if (std::isnan(*v)) return 0;
  // Both bounds are powers of two that a double holds exactly, whereas the largest int64 isn't.
  // Values at or past them, infinities included, must be caught here because casting them would be
  // undefined.
  if (*v >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (*v <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(std::trunc(*v));
}

std::pair<uint32_t, uint32_t> read_cache_dimensions(const CacheDb& cache) {
  auto side = [&](std::string_view key) -> uint32_t {
    auto v = read_cache_meta_number(cache, key);
    if (!v || *v <= 0) return 0;
    return static_cast<uint32_t>(std::min<int64_t>(*v, std::numeric_limits<uint32_t>::max()));
  };
  return {side("width"), side("height")};
}

Result<ResolvedMembers> resolve_members(std::string_view hash) {
  ResolvedMembers out;
  library::LibraryOpen opened = library::open_library_db();
  if (opened.state() == library::LibraryOpen::State::Failed) return fail(opened.error());
  if (opened.state() == library::LibraryOpen::State::NoDatabase) {
    // With no library file, the same membership reader runs on an empty in-memory database, so its
    // fallback for an unknown hash applies here too. `library` stays empty in the result.
    auto memory = library::open_memory_db();
    if (!memory) return fail(memory.error());
    auto members = library::load_reel_members(*memory, hash);
    if (!members) return fail(members.error());
    out.members = std::move(*members);
    return out;
  }
  library::Db db = std::move(opened.db());
  auto members = library::load_reel_members(db, hash);
  if (!members) return fail(members.error());
  out.members = std::move(*members);
  if (library::reels_tables_exist(db)) {
    if (auto stmt = db.prepare("SELECT file_hash, duration_ms FROM reel_members WHERE reel_hash = ?1");
        stmt && stmt->bind(1, hash)) {
      // Durations are a help, not a requirement: a failed query or unreadable row just leaves that
      // member out of the map, and people_scan_state falls back to other sources.
      for (;;) {
        auto row = stmt->step();
        if (!row || !*row) break;
        auto file = stmt->text(0);
        auto duration = stmt->integer(1);
        if (file && duration) out.member_durations[*file] = *duration;
      }
    }
  }
  // Moved last, since the queries above still use db and their statement has to be gone by now.
  out.library = std::move(db);
  return out;
}

std::vector<std::string> collect_member_hashes(const library::ReelMembers& members) {
  std::vector<std::string> out;
  out.reserve(members.members.size());
  for (const auto& m : members.members) out.push_back(m.file_hash);
  return out;
}

// Adds up frames over all members before dividing, so long videos weigh more than short ones. A
// finished member of 10 s (20 of 20 frames) and one of 10 s still detecting with 5 frames give 25
// / 40 = 0.625 and the state "detecting".
PeopleScanState people_scan_state(const ResolvedMembers& resolved) {
  PeopleCacheMemo memo;
  std::vector<std::string> words;
  int64_t scanned_sum = 0, expected_sum = 0;
  for (const auto& hash : collect_member_hashes(resolved.members)) {
    auto d = resolved.member_durations.find(hash);
    std::optional<int64_t> duration;
    if (d != resolved.member_durations.end()) duration = d->second;
    const CacheDb* cache = memo.get(hash);
    if (!cache) {
      words.push_back("none");
      // An unscanned member still adds to the expected total when its duration is known, which
      // holds the share below 1 until it is scanned.
      expected_sum = saturating_add(expected_sum, duration ? expected_frames(*duration) : 0);
      continue;
    }
    std::string word = "detecting";
    if (auto s = read_cache_meta(*cache, "state"))
      if (std::find(kStages.begin(), kStages.end(), *s) != kStages.end()) word = *s;
    const int64_t count = count_frames(*cache).value_or(0);
    int64_t expected;
    // Sources in order of preference: the cache's own frame count, its duration, the reel's
    // duration, and last the rows present, which makes the member count as fully looked at.
    if (auto f = read_cache_meta_number(*cache, "frames")) expected = *f;
    else if (auto dm = read_cache_meta_number(*cache, "duration_ms")) expected = expected_frames(*dm);
    else if (duration) expected = expected_frames(*duration);
    else expected = count;
    // A finished member counts in full even if it has fewer rows than expected. Otherwise the rows
    // are capped, so a surplus in one member can't hide what another lacks.
    const int64_t scanned = word == "done" ? expected : std::min(expected, count);
    words.push_back(word);
    scanned_sum = saturating_add(scanned_sum, scanned);
    expected_sum = saturating_add(expected_sum, expected);
  }
  PeopleScanState out;
  // When no member has got past "none", or there are no members, the default state stands; this
  // also keeps `best` from indexing past the array below.
  if (!std::all_of(words.begin(), words.end(), [](const std::string& w) { return w == "none"; })) {
    size_t best = kStages.size();
    for (const auto& w : words) {
      // Once some member has a cache, one without counts as "detecting", so a partly scanned reel
      // doesn't read as "none".
      size_t i = w == "none" ? 1 : stage_index(w);
      if (i < best) best = i;
    }
    out.state = std::string(kStages[best]);
  }
  out.scanned = expected_sum < 1
                    ? 0.0
                    : std::clamp(static_cast<double>(scanned_sum) / static_cast<double>(expected_sum), 0.0, 1.0);
  return out;
}

Json scan_state_json(const PeopleScanState& state) {
  return Json{{"state", state.state}, {"scanned", state.scanned}};
}

std::optional<std::string> thumb_data_url(const std::optional<std::string>& bytes) {
  if (!bytes || bytes->empty()) return std::nullopt;
  // The length macro includes room for the closing NUL that sodium_bin2base64 writes: 3 bytes need
  // 4 characters + 1. The resize below drops it from the URL.
  std::string b64(sodium_base64_ENCODED_LEN(bytes->size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(b64.data(), b64.size(), reinterpret_cast<const unsigned char*>(bytes->data()), bytes->size(),
                    sodium_base64_VARIANT_ORIGINAL);
  b64.resize(std::strlen(b64.c_str()));
  return "data:image/jpeg;base64," + b64;
}

std::optional<std::string> tracklet_thumb(const CacheDb& cache, int64_t id) {
  auto stmt = cache.prepare("SELECT thumb FROM tracklets WHERE id = ?1");
  if (!stmt || !stmt->bind(1, id)) return std::nullopt;
  auto row = stmt->step();
  if (!row || !*row) return std::nullopt;
  return thumb_data_url(stmt->blob(0));
}

}  // namespace orvy::people
