// Posting a clip as an Instagram Reel through the Graph API: make a media
// container, send the file to it, wait until it is ready, publish it and ask
// for the Reel's permalink.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "core/result.h"
#include "host/command.h"
#include "social/world.h"

namespace orvy::social {

struct InstagramPost {
  std::string path;
  std::string caption;
  std::optional<uint32_t> cover_ms;  // the cover frame's offset; nothing: 1 s
};

// Uploads and publishes the clip and answers {url (the Reel's permalink, else
// Instagram's home page), note null}, or the text the user reads. Sends
// `orvy://posting` progress as "reels".
Result<Json> post_instagram(const World& world, const InstagramPost& post);

// Command: arguments path, caption, coverMs.
Result<Json> post_to_instagram(host::CommandCall& call);

}  // namespace orvy::social
