// library: makes sure the library database <work>/orvy.db is there in its
// newest layout, creating it when missing and adding what an older one lacks.
// The application asks for this when it has something to record before any
// run has written the library.
#include "folders.h"
#include "store/library_db.h"
#include "progress.h"
#include "verbs.h"

namespace orvy::worker {

int library_verb(const VerbArgs& args) {
  Progress progress(progress_mode_from_env());
  if (!args.empty()) return progress.error("library takes no arguments."), 2;
  auto db = open_library_for_writing(resolve_work_dir());
  if (!db) return progress.error(db.error()), 1;
  return 0;
}

}  // namespace orvy::worker
