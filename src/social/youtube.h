// Posting a clip to YouTube as a Short through YouTube's resumable upload.
#pragma once
#include <string>
#include <string_view>

#include "core/result.h"
#include "host/command.h"
#include "social/world.h"

namespace orvy::host {
struct HttpResponse;
}

namespace orvy::social {

struct YoutubePost {
  std::string path;
  std::string title;
  std::string description;
  std::string fallback_title;
  bool is_private = false;
};

// The pieces a clip goes up in: 8 MiB, the last one holds the rest.
inline constexpr uint64_t kYoutubePiece = 8 * 1024 * 1024;

// `title` without "<" and ">", its words joined by single blanks; else the
// fallback cleaned alike; else "Clip"; cut to 100 characters. Never fails.
std::string youtube_title(std::string_view title, std::string_view fallback);

// The user's text for a YouTube error answer refusing `what`; a 401 also
// forgets the YouTube sign-in.
std::string youtube_error_text(const World& world, const host::HttpResponse& answer, std::string_view what);

// Uploads the clip and answers {url (its Shorts page), note}, or the text the
// user reads. Sends `orvy://posting` progress as "shorts".
Result<Json> post_youtube(const World& world, const YoutubePost& post);

// Command: arguments path, title, description, fallbackTitle, private.
Result<Json> post_to_youtube(host::CommandCall& call);

}  // namespace orvy::social
