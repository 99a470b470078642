// A listing's rows kept between calls while the library holds the same data.
// A connection to orvy.db stays open for it, so that PRAGMA data_version
// tells whether any other connection (a command, the worker, another copy of
// Orvy) has committed anything since the rows were read, and the file's
// identity tells whether the library at the work folder's path is still the
// file they were read from. Everything else a listing shows (files on disk,
// the settings, prepared media) is looked at afresh by each call.
#pragma once
#include <sys/types.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/result.h"
#include "library/library_db.h"

namespace orvy::library {

// What a listing keeps: its query's rows and those of a second query it
// needs beside them.
struct ListingRows {
  StoredRows rows;
  StoredRows more;
};

// The rows of `sql` with :forgotten bound to `forgotten`, and those of
// `members_sql` (the reels' members) when the library has reels. Fails with
// SQLite's words when a statement cannot be prepared or stepped.
Result<ListingRows> read_rows_and_members(const Db& db, const std::string& sql, const std::string& forgotten,
                                          const char* members_sql);

class KeptListing {
 public:
  // The rows as `read` answers them on a connection to the library, for the
  // query parameters `key`; the kept ones, unread, when the library is the
  // same file with no commit since they were read and `key` is the same.
  // Null when there is no library file. Fails as opening the library fails
  // ("cannot open {}: {}"), or with `read`'s failure (nothing is kept then).
  // A call that comes while another uses the kept connection reads on a
  // connection of its own, keeping nothing, rather than wait.
  Result<std::shared_ptr<const ListingRows>> rows(const std::string& key,
                                                  const std::function<Result<ListingRows>(const Db&)>& read);

  // Drops the connection and the rows. Never fails.
  void clear();

 private:
  std::mutex mutex_;
  std::optional<Db> db_;
  std::string path_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  std::optional<int64_t> version_;  // the connection's data version when the rows were read
  std::string key_;
  std::shared_ptr<const ListingRows> rows_;
};

// One kept listing per command, for the life of the app.
struct KeptLibraryListing : KeptListing {
  static std::unique_ptr<KeptLibraryListing> make_default() { return std::make_unique<KeptLibraryListing>(); }
};
struct KeptCutsMade : KeptListing {
  static std::unique_ptr<KeptCutsMade> make_default() { return std::make_unique<KeptCutsMade>(); }
};

}  // namespace orvy::library
