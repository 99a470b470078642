// The worker's verbs. Each takes the arguments after the verb and answers the
// process exit status: 0 success, 1 the work failed, 2 the command line was
// wrong. Each lives in a file of its own named after it.
#pragma once
#include <string>
#include <vector>

namespace orvy::worker {

using VerbArgs = std::vector<std::string>;

// prepare <path>… [--force] [--no-hwaccel] [--frames-only]: proxy, thumbnail
// strip and audio peaks under <work>/media/<file_hash>/, or only the first
// frames (verbs/prepare.cpp).
int prepare_verb(const VerbArgs& args);

// guess-kind <path>…: one JSON line {"guess": …} on standard output (verbs/guess_kind.cpp).
int guess_kind_verb(const VerbArgs& args);

// fetch <url> [--update]: downloads an http(s) video (verbs/fetch.cpp).
int fetch_verb(const VerbArgs& args);

// hold <segment_id> --seed t,x0,y0,x1,y1 …: follows a boxed subject through
// one moment and writes its `holds` row (verbs/hold.cpp).
int hold_verb(const VerbArgs& args);

// detect <path>… --from S: the people of each video from S seconds on, into
// its people cache <work>/cache/people/<file_hash>.sqlite (verbs/detect.cpp).
int detect_verb(const VerbArgs& args);

// match <targetId> --count N: the next N tracklets most like a featured
// target, as a new round of target_matches (verbs/match.cpp).
int match_verb(const VerbArgs& args);

// hear-engines: speech engines serving the worker that started it, one a
// request on the control socket it passed (verbs/hear_engines.cpp).
int hear_engines_verb(const VerbArgs& args);

// library: creates <work>/orvy.db when missing and brings it to the newest
// layout (verbs/library.cpp).
int library_verb(const VerbArgs& args);

// recut <run_id> [--look JSON]: renders a run's cut again from its kept
// moments, trims, joins and holds, and records what was rendered (verbs/recut.cpp).
int recut_verb(const VerbArgs& args);

}  // namespace orvy::worker
