// What the interface reads of a prepared video: its status (proxy, strip,
// audio peaks) and pieces of the proxy while the worker is still writing it.
#pragma once
#include <optional>
#include "core/result.h"
#include "host/command.h"

namespace orvy::media {

// Command `media` {fileHash} → {ready, rotation, duration_s, proxy_path,
// strip_path, strip, peaks, peaks_hz}: from a version-2 manifest whose proxy
// exists, else the early strip, else the empty status. Never fails.
Result<Json> media(host::CommandCall& call);

// Command `growing_preview` {fileHash, offset, max} → raw bytes: the current
// length of proxy.part.mp4 (8 bytes, little-endian) and then up to
// min(max, 4 MiB) bytes from `offset`. Eight zero bytes when there is no such
// file yet. Fails only for a malformed hash or a failed seek or read.
Result<host::Bytes> growing_preview(host::CommandCall& call);
// The same answer when it can be given without waiting on the disk: the
// file's path and the piece's bytes already cached, the piece at most 1 MiB.
// Nothing when it cannot; never waits.
std::optional<Result<host::Bytes>> growing_preview_now(host::CommandCall& call);

}  // namespace orvy::media
