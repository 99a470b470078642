/*
 * Finds stored texts that mention a name, and replaces them, in two places: the JSON clip lists in
 * the work folder and three path columns of the database. The find functions match loosely, by a
 * part of the text in any letter case, and return the stored spelling; the rewrite functions take
 * a PathMapping and match whole texts only. The two stores share no transaction, so
 * rewrite_clip_lists returns the old text of each list it changed, and restore_clip_lists can undo
 * it if a later step fails.
 */
#include "library/naming.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "core/files.h"
#include "core/paths.h"
#include "core/process.h"
#include "core/strict_json.h"
#include "core/text.h"
#include "library/clip_list_lock.h"
#include "places/work_dir.h"
#include "settings/settings.h"

namespace orvy::library {

namespace fs = std::filesystem;

namespace {

// The three stored path columns, always visited in this order.
struct PathColumn {
  // Both names are formatted straight into SQL, since a table or column name cannot be bound as a
  // parameter. They must stay constants of this file.
  std::string_view table;
  std::string_view column;
};
constexpr std::array<PathColumn, 3> kPathColumns = {{
    {"runs", "cut_path"},
    {"runs", "output_dir"},
    {"stills", "output_path"},
}};

// The clip lists directly inside `folder`: entries whose extension is exactly "json".
std::vector<fs::path> clip_list_entries(const fs::path& folder) {
  std::vector<fs::path> out;
  for (const auto& name : list_folder_names(folder)) {
    // The comparison is exact: "a.JSON" is passed over, ".json" has no extension at all, and a
    // temporary "a.json.editing-12" has the extension "editing-12", so it is not taken for a list.
    if (name_extension(name) == std::optional<std::string>("json")) out.push_back(folder / name);
  }
  return out;
}

// The needle must already be in lower case. The value is inserted as it was written, not lowered,
// because a mapping built from it has to equal the stored text byte for byte.
void collect_strings(const nlohmann::json& value, const std::string& needle_lower, std::set<std::string>& out) {
  if (value.is_string()) {
    const auto& s = value.get_ref<const std::string&>();
    if (unicode_lower(s).find(needle_lower) != std::string::npos) out.insert(s);
  } else if (value.is_array() || value.is_object()) {
    for (const auto& item : value) collect_strings(item, needle_lower, out);
  }
}

// Replaces string values equal to a mapping key; answers whether any changed.
bool replace_strings(nlohmann::json& value, const PathMapping& mapping) {
  // Each string is looked up once and its new text is not looked up again: with a to b and b to c
  // in the mapping, a becomes b.
  if (value.is_string()) {
    auto found = mapping.find(value.get_ref<const std::string&>());
    if (found == mapping.end()) return false;
    value = found->second;
    return true;
  }
  // The recursive call stands left of the ||, so the items after the first changed one are still
  // visited.
  bool changed = false;
  if (value.is_array() || value.is_object())
    for (auto& item : value) changed = replace_strings(item, mapping) || changed;
  return changed;
}

// Puts back clip lists; the caller holds the clip-list lock.
void put_back_locked(const std::vector<ClipListBackup>& backups) {
  // A list that cannot be written is reported and the loop goes on, so one failure does not keep
  // the others from being put back.
  for (const auto& backup : backups) {
    if (auto w = write_clip_list_text(backup.path, backup.text); !w)
      std::fprintf(stderr, "could not put %s back: %s\n", path_text(backup.path).c_str(), w.error().c_str());
  }
}

}  // namespace

int64_t runs_through_for(std::string_view file_hash) {
  settings::Settings s = settings::load_settings();
  auto found = s.forgotten.find(std::string(file_hash));
  return found == s.forgotten.end() ? 0 : found->second.runs_through;
}

std::vector<fs::path> clip_list_folders() {
  fs::path work = places::resolve_work_dir();
  return {work / "clips" / "deleted", work / "clips"};
}

std::vector<std::string> list_folder_names(const fs::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return out;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    // An error midway ends the listing but keeps the names already found.
    if (ec) break;
    out.push_back(path_text(it->path().filename()));
  }
  return out;
}

std::string unicode_lower(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The root locale keeps the result independent of the user's language; under Turkish rules, "I"
  // would become a dotless i and no longer match.
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::set<std::string> find_clip_list_values(const std::vector<fs::path>& folders, std::string_view needle) {
  std::set<std::string> out;
  const std::string needle_lower = unicode_lower(needle);
  for (const auto& folder : folders) {
    for (const auto& path : clip_list_entries(folder)) {
      auto text = read_utf8_file(path);
      // A list that cannot be read or parsed is skipped, so the search still covers the others.
      if (!text) continue;
      nlohmann::json doc = parse_json_bounded<nlohmann::json>(*text);
      if (doc.is_discarded()) continue;
      collect_strings(doc, needle_lower, out);
    }
  }
  return out;
}

std::vector<std::string> find_path_values(const Db& db, std::string_view needle) {
  std::vector<std::string> out;
  for (const auto& col : kPathColumns) {
    if (!table_exists(db, col.table)) continue;
    // instr takes % and _ in a name as plain characters, where LIKE would treat them as wildcards.
    // DISTINCT works within one column, so a text stored in two columns is returned twice.
    auto stmt = db.prepare(fmt::format("SELECT DISTINCT {0} FROM {1} WHERE instr(lower({0}), lower(?1)) > 0",
                                       col.column, col.table));
    if (!stmt || !stmt->bind(1, needle)) continue;
    while (true) {
      auto row = stmt->step();
      if (!row || !*row) break;
      if (auto text = stmt->opt_text(0); text && *text) out.push_back(**text);
    }
  }
  return out;
}

Result<void> write_clip_list_text(const fs::path& path, std::string_view text) {
  if (int e = replace_clips_text(path, text); e != 0)
    return fail(fmt::format("Orvy couldn't update its list of clips. ({})", os_error_text(e)));
  return {};
}

Result<std::vector<ClipListBackup>> rewrite_clip_lists(const std::vector<fs::path>& folders,
                                                       const PathMapping& mapping) {
  // Held until this function returns, so that reading, changing and writing the lists happen under
  // one lock. The failure path therefore calls put_back_locked, not restore_clip_lists, which
  // would ask for the lock again.
  auto lock = clip_list_lock();
  if (!lock) return fail(lock.error());
  std::vector<ClipListBackup> backups;
  for (const auto& folder : folders) {
    for (const auto& path : clip_list_entries(folder)) {
      auto text = read_utf8_file(path);
      if (!text) continue;
      nlohmann::json doc = parse_json_bounded<nlohmann::json>(*text);
      if (doc.is_discarded()) continue;
      if (!replace_strings(doc, mapping)) continue;
      std::string rewritten;
      try {
        rewritten = doc.dump(2);
      } catch (const std::exception&) {
        continue;  // a value that cannot be written back as JSON: leave the list alone
      }
      if (auto w = write_clip_list_text(path, rewritten); !w) {
        put_back_locked(backups);
        return fail(w.error());
      }
      // Added only after the write succeeded, so a failure on the third changed list puts back the
      // first two and leaves the third out.
      backups.push_back({path, std::move(*text)});
    }
  }
  return backups;
}

void restore_clip_lists(const std::vector<ClipListBackup>& backups) {
  // The lists were just written under the same lock: putting them back
  // matters more than waiting out a holder that will not let go.
  auto lock = clip_list_lock();
  if (!lock) std::fprintf(stderr, "putting the clip lists back without their lock: %s\n", lock.error().c_str());
  put_back_locked(backups);
}

Result<void> rewrite_path_values(const Db& db, const PathMapping& mapping) {
  // Every early return below leaves before commit, so a failure on a later pair or column does not
  // leave the earlier updates stored on their own.
  auto tx = Transaction::begin(db);
  if (!tx) return fail(tx.error());
  for (const auto& [old_text, new_text] : mapping) {
    for (const auto& col : kPathColumns) {
      if (!table_exists(db, col.table)) continue;
      auto stmt = db.prepare(fmt::format("UPDATE {1} SET {0} = ?2 WHERE {0} = ?1", col.column, col.table));
      if (!stmt) return fail(stmt.error());
      if (auto b = stmt->bind(1, old_text); !b) return fail(b.error());
      if (auto b = stmt->bind(2, new_text); !b) return fail(b.error());
      if (auto r = stmt->run(); !r) return fail(r.error());
    }
  }
  return tx->commit();
}

bool paths_differ(const fs::path& a, const fs::path& b) {
  // The second test catches texts that differ only in spelling, such as "/a//b" and "/a/b".
  return !(a.native() == b.native() || same_components(a, b));
}

std::optional<std::string> name_extension(std::string_view file_name) {
  size_t dot = file_name.rfind('.');
  // A leading dot alone marks a hidden name, not an extension. "a.tar.gz" gives "gz", while "a."
  // gives an empty text rather than nothing.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return std::string(file_name.substr(dot + 1));
}

std::string name_stem(std::string_view file_name) {
  size_t dot = file_name.rfind('.');
  // Uses the same test as name_extension, so the stem, a dot and the extension always join back
  // into the full name; ".json" is all stem.
  if (dot == std::string_view::npos || dot == 0) return std::string(file_name);
  return std::string(file_name.substr(0, dot));
}

}  // namespace orvy::library
