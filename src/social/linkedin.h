// Posting a clip as a video post on the user's LinkedIn feed: register the
// upload, send the parts LinkedIn asks for, finalise, wait for the video and
// create the post.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "host/command.h"
#include "social/world.h"

namespace orvy::social {

struct LinkedinPost {
  std::string path;
  std::string text;
  std::optional<std::string> title;
};

// LinkedIn's size bounds, both inclusive.
inline constexpr uint64_t kLinkedinSmallest = 76'800;
inline constexpr uint64_t kLinkedinLargest = 524'288'000;

// True for "urn:li:{kind}:{id}" with a kind of letters (equal to `kind` when
// given) and an id of letters, digits, "_" and "-": the only URNs that are
// put into an address. Never fails.
bool plain_linkedin_urn(std::string_view urn, std::string_view kind = "");

// `text` in LinkedIn's commentary format: reserved characters get a
// backslash, hashtags stay as they are, a lone "#" is escaped. Never fails.
std::string linkedin_commentary(std::string_view text);

// Uploads and posts the clip and answers {url (the feed update), note null},
// or the text the user reads. Sends `orvy://posting` progress as "linkedin".
Result<Json> post_linkedin(const World& world, const LinkedinPost& post);

// Command: arguments path, text, title.
Result<Json> post_to_linkedin(host::CommandCall& call);

}  // namespace orvy::social
