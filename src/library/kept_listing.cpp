#include "library/kept_listing.h"

#include <sys/stat.h>

#include "library/reel_members.h"

namespace orvy::library {

Result<ListingRows> read_rows_and_members(const Db& db, const std::string& sql, const std::string& forgotten,
                                          const char* members_sql) {
  ListingRows out;
  auto keep_all = [](Statement& stmt, StoredRows& into) -> Result<void> {
    for (;;) {
      auto row = stmt.step();
      if (!row) return fail(row.error());
      if (!*row) break;
      into.keep(stmt);
    }
    into.finish();
    return {};
  };
  auto stmt = db.prepare(sql);
  if (!stmt) return fail(stmt.error());
  if (auto b = stmt->bind(":forgotten", forgotten); !b) return fail(b.error());
  if (auto kept = keep_all(*stmt, out.rows); !kept) return fail(kept.error());
  if (reels_tables_exist(db)) {
    auto members = db.prepare(members_sql);
    if (!members) return fail(members.error());
    if (auto kept = keep_all(*members, out.more); !kept) return fail(kept.error());
  }
  return out;
}

void KeptListing::clear() {
  std::lock_guard lock(mutex_);
  db_.reset();
  rows_.reset();
  version_.reset();
}

Result<std::shared_ptr<const ListingRows>> KeptListing::rows(
    const std::string& key, const std::function<Result<ListingRows>(const Db&)>& read) {
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock()) {
    // Another call is using the kept connection: this one reads on its own
    // rather than wait for it.
    LibraryOpen opened = open_library_db();
    if (opened.state() == LibraryOpen::State::NoDatabase) return std::shared_ptr<const ListingRows>{};
    if (opened.state() == LibraryOpen::State::Failed) return fail(opened.error());
    auto answered = read(opened.db());
    if (!answered) return fail(answered.error());
    return std::make_shared<const ListingRows>(std::move(*answered));
  }
  const std::string path = library_db_path().string();
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    db_.reset();
    rows_.reset();
    return std::shared_ptr<const ListingRows>{};
  }
  if (!db_ || path != path_ || st.st_dev != device_ || st.st_ino != inode_) {
    // Another file (or none kept yet): a connection to this one, kept only
    // when the file it opened is the one looked at.
    db_.reset();
    rows_.reset();
    version_.reset();
    LibraryOpen opened = open_library_db_at(path);
    if (opened.state() == LibraryOpen::State::NoDatabase) return std::shared_ptr<const ListingRows>{};
    if (opened.state() == LibraryOpen::State::Failed) return fail(opened.error());
    db_ = std::move(opened.db());
    path_ = path;
    device_ = st.st_dev;
    inode_ = st.st_ino;
    struct stat again {};
    if (::stat(path.c_str(), &again) != 0 || again.st_dev != st.st_dev || again.st_ino != st.st_ino) {
      // Replaced while it was opened: answered once, kept for nothing.
      auto answered = read(*db_);
      db_.reset();
      if (!answered) return fail(answered.error());
      return std::make_shared<const ListingRows>(std::move(*answered));
    }
  }
  // Taken before the rows are read: a commit after this moves it on, and the
  // next call reads again.
  auto version = query_integer(*db_, "PRAGMA data_version");
  if (!version || !*version) {
    db_.reset();
    rows_.reset();
    if (!version) return fail(version.error());
    return fail("cannot read the library's data version");
  }
  if (rows_ && version_ == **version && key_ == key) return rows_;
  rows_.reset();
  auto answered = read(*db_);
  // The pages read stay in the connection's cache until another listing
  // reads them again: by then they may well have changed.
  db_->release_memory();
  if (!answered) {
    version_.reset();
    return fail(answered.error());
  }
  rows_ = std::make_shared<const ListingRows>(std::move(*answered));
  version_ = **version;
  key_ = key;
  return rows_;
}

}  // namespace orvy::library
