#include "shell/reveal.h"

#include <sys/stat.h>

#include <vector>

#include "core/paths.h"
#include "host/app.h"
#include "host/opener.h"
#include "places/work_dir.h"
#include "settings/output_dir.h"
#include "social/service_urls.h"

namespace orvy::shell {

namespace fs = std::filesystem;

namespace {

bool entry_exists(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

bool is_folder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// What reveal shows: the path itself, or with `nearest` its closest existing
// folder when it is gone (the output and work folders are made when missing).
// The folders Orvy writes to: the work folder, and the output folder when it
// passes the folder check (one stored before the check, such as the home
// folder, is not one of them).
std::vector<fs::path> written_folders() {
  std::vector<fs::path> folders{places::resolve_work_dir()};
  if (auto output = settings::checked_output_dir()) folders.push_back(std::move(*output));
  return folders;
}

fs::path choose_target(const fs::path& path, bool nearest) {
  if (!nearest || entry_exists(path)) return path;
  for (const fs::path& folder : written_folders()) {
    if (same_components(path, folder)) {
      std::error_code ec;
      fs::create_directories(path, ec);  // a failure shows up as "no longer there" below
      return path;
    }
  }
  for (fs::path p = path.parent_path(); !p.empty(); p = p.parent_path()) {
    if (is_folder(p)) return p;
    if (p == p.parent_path()) break;
  }
  return path;
}

bool inside_written_folders(const fs::path& canonical_target) {
  for (const fs::path& folder : written_folders()) {
    auto canonical = canonical_or_none(folder);
    if (canonical && is_within(canonical_target, *canonical)) return true;
  }
  return false;
}

struct KnownPage {
  std::string_view which;
  std::string (*address)();
};

const KnownPage kKnownPages[] = {
    {"changelog", [] { return fmt::format("{}/changelog", social::site_base_url()); }},
    {"google-access", [] { return std::string("https://myaccount.google.com/connections"); }},
    {"youtube-terms", [] { return std::string("https://www.youtube.com/t/terms"); }},
    {"stock-key", [] { return std::string("https://pixabay.com/api/docs/"); }},
};

}  // namespace

Result<Json> reveal(host::CommandCall& call) {
  auto path = call.arg<std::string>("path");
  if (!path) return fail(path.error());
  auto nearest = call.opt<bool>("nearest");
  if (!nearest) return fail(nearest.error());

  fs::path target = choose_target(*path, nearest->value_or(false));
  auto canonical = canonical_or_none(target);
  if (!canonical) return fail(fmt::format("{} is no longer there.", path_text(target)));
  if (!inside_written_folders(*canonical)) return fail("That file is outside the folders Orvy writes to.");

  host::Opener& opener = call.app().service<host::Opener>();
  auto opened = is_folder(*canonical) ? opener.open(canonical->string()) : opener.show_in_folder(*canonical);
  if (!opened) return fail(fmt::format("The folder would not open. ({})", opened.error()));
  return Json(nullptr);
}

Result<Json> open_known_page(host::CommandCall& call) {
  auto which = call.arg<std::string>("which");
  if (!which) return fail(which.error());
  for (const auto& page : kKnownPages) {
    if (page.which != *which) continue;
    std::string address = page.address();
    if (auto opened = host::open_with_system(call.app(), address); !opened)
      return fail(host::browser_failure(opened.error(), address));
    return Json(nullptr);
  }
  return fail("Orvy has no such page to open.");
}

}  // namespace orvy::shell
