// Posting a clip as a Reel on the connected Facebook Page through the Graph
// API's three-phase Reels upload: start, send the bytes, finish, then watch
// the status until Facebook says the Reel is ready.
#pragma once
#include <string>

#include "core/result.h"
#include "host/command.h"
#include "social/world.h"

namespace orvy::social {

struct FacebookPost {
  std::string path;
  std::string description;
};

// Uploads and publishes the clip and answers {url (the Reel's page), note},
// or the text the user reads. Once the Reel is published, a status look that
// is refused or unanswered only ends the watch with a note. Sends
// `orvy://posting` progress as "facebook".
Result<Json> post_facebook(const World& world, const FacebookPost& post);

// Command: arguments path, description.
Result<Json> post_to_facebook(host::CommandCall& call);

}  // namespace orvy::social
