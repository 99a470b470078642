// The small worker commands around opened media: preparing proxies and
// strips, fetching a linked video, guessing the kind of footage, and asking
// whether the worker is there.
#pragma once
#include "core/result.h"
#include "host/command.h"

namespace orvy::run {

// `prepare_media` {paths, force}: the worker's `prepare` verb through the run
// slot (replaceable, foreground); answers {ok, code, detail}.
Result<Json> prepare_media(host::CommandCall& call);

// `fetch_link` {url, update}: the worker's `fetch` verb for an http(s) link
// through the run slot; answers {ok, code, detail}.
Result<Json> fetch_link(host::CommandCall& call);

// `guess_kind` {paths}: the worker's `guess-kind` verb run directly; answers
// the last JSON line of its output when that is an object with a text
// `guess`, else null.
Result<Json> guess_kind(host::CommandCall& call);

// `pipeline_available`: the worker's path as text, or null.
Result<Json> pipeline_available(host::CommandCall& call);

}  // namespace orvy::run
