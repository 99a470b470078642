// Posts after (or instead of) an upload: deleting a post Orvy made, opening a
// platform's own upload page, and opening a post Orvy made. Addresses are
// recognised by the platforms' own site prefixes, byte for byte.
#pragma once
#include <string>
#include <string_view>

#include "core/result.h"
#include "host/command.h"
#include "social/world.h"

namespace orvy::social {

// Deletes the Facebook Reel or LinkedIn post at `url` (an address a posting
// command answered). Fails with the text the user reads, also for any other
// platform's address ("Delete that post on the platform itself.").
Result<void> delete_post_at(const World& world, std::string_view url);

// The upload or compose page of a destination key (x, linkedin, facebook,
// shorts, tiktok, reels), with `text` added where the page takes it. Fails
// with "Orvy doesn't know that platform."
Result<std::string> upload_page_address(const World& world, std::string_view destination, std::string_view text);

// True when `url` is a post on one of the platforms' own pages that Orvy
// makes posts on. Never fails.
bool is_own_post_address(const World& world, std::string_view url);

// Commands.
Result<Json> delete_post(host::CommandCall& call);
Result<Json> open_upload_page(host::CommandCall& call);
Result<Json> open_post(host::CommandCall& call);

}  // namespace orvy::social
