// Sending a clip to the user's TikTok inbox, where the user finishes the
// post: open an inbox upload with a chunk plan, send the chunks, then look at
// the publish status until the video reaches the inbox.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "host/command.h"
#include "social/world.h"

namespace orvy::social {

// How a clip of `size` bytes goes up: chunks of `chunk_size`, the last one
// running to the end of the file.
struct TiktokChunks {
  uint64_t chunk_size = 0;
  uint64_t count = 0;
};

// Under 5 MiB one chunk; else chunks of min(size, 10 MiB), ⌊size ÷ chunk⌋ of
// them. REQUIRES: size > 0.
TiktokChunks tiktok_chunk_plan(uint64_t size);

// The user's text for an answer TikTok refused (by `error.code`, whatever the
// status); "access_token_invalid" also forgets the TikTok sign-in.
std::string tiktok_error_text(const World& world, long status, const Json& body, std::string_view what);

// The user's text for a publish TikTok reports as failed. Never fails.
std::string tiktok_fail_reason_text(const std::optional<std::string>& fail_reason);

// Uploads the clip to the inbox and answers {url "", note}, or the text the
// user reads. Sends `orvy://posting` progress as "tiktok".
Result<Json> post_tiktok(const World& world, std::string_view path);

// Command: argument path.
Result<Json> post_to_tiktok(host::CommandCall& call);

}  // namespace orvy::social
