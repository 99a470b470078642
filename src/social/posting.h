// The frame every posting command shares: the check that a file may be
// posted, the answer record, the `orvy://posting` progress event, the
// encoders for form bodies, query strings and URNs in paths, reading a clip
// piece by piece, and the texts for the platforms' error answers.
#pragma once
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "host/http_client.h"
#include "social/world.h"

namespace orvy::host {
struct HttpResponse;
}

namespace orvy::social {

inline constexpr const char* kPostingEvent = "orvy://posting";
inline constexpr const char* kClipGone = "The clip's file isn't there any more.";
inline constexpr const char* kClipEmpty = "The clip's file is empty.";
inline constexpr const char* kClipUnreadable = "Orvy couldn't read the clip's file.";

// Checks that the file at `path` may be posted: it exists, has a postable
// kind (mp4, mov, m4v, jpg, jpeg, png) and lies inside Orvy's output or work
// folder or in the web view's asset scope. Answers the canonical path, which
// is the one to read; fails with "The clip's file isn't there any more." or
// "Orvy only posts clips it made, and this file is outside Orvy's folders."
Result<std::filesystem::path> open_clip_for_posting(const World& world, std::string_view path);

// {url, note}; a missing note is written as null. Never fails.
Json post_result(std::string url, std::optional<std::string> note);

// Sends `orvy://posting` {platform, stage, fraction} to every page. `destination`
// is the interface's key (facebook, reels, tiktok, shorts, linkedin). Never fails.
void emit_posting(const World& world, std::string_view destination, std::string_view stage, double fraction);

// One posting command's progress: calls emit_posting with its destination.
class PostingProgress {
 public:
  PostingProgress(const World& world, std::string destination) : world_(world), destination_(std::move(destination)) {}
  void operator()(std::string_view stage, double fraction) const {
    emit_posting(world_, destination_, stage, fraction);
  }

 private:
  const World& world_;
  std::string destination_;
};

// Bytes A–Z, a–z, 0–9, "-", ".", "_", "~" kept; every other byte as "%XX"
// (capital hex). Never fails.
std::string percent_encode(std::string_view text);
// "k=v" pairs, each side percent-encoded, joined by "&" in the given order. Never fails.
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs);
// A Graph API POST of `form`, url-encoded, with the Graph request time limit
// (60 s). Never fails.
host::HttpRequest graph_form_post(std::string url, const std::vector<std::pair<std::string, std::string>>& form);
// Every ":" written as "%3A". Never fails.
std::string urn_escape(std::string_view urn);

// True when every byte is printable ASCII or a tab (how a header value must
// look before it is used). Never fails.
bool printable_ascii(std::string_view text);
// True for a non-empty run of letters, digits, "_" and "-" (identifiers from
// a platform that go into a path). Never fails.
bool plain_identifier(std::string_view text);

// True for a non-empty run of the digits 0–9 (a Graph API object id). Never fails.
bool graph_id(std::string_view text);

// The member reached by following `keys` through nested objects, or null
// when a step is missing or not an object. Never fails.
const Json* json_at(const Json& root, std::initializer_list<const char*> keys);

// The user's text for a Graph API error answer of `platform` (facebook or
// instagram) refusing `what`. Code 190 also forgets the platform's sign-in.
std::string meta_error_text(const World& world, const host::HttpResponse& answer, std::string_view platform,
                            std::string_view what);
// For a status look of the Graph API, whose answer is otherwise read for its
// body alone: the text that ends the post when the answer says the sign-in no
// longer works (status 401 or Graph code 190: signed out, and the sign-in is
// forgotten unless it renews; status 403: not allowed to post); nothing otherwise.
std::optional<std::string> graph_look_refusal(const World& world, const host::HttpResponse& answer,
                                              std::string_view platform);

// The user's text for a LinkedIn error answer refusing `what`. Status 401
// also forgets the LinkedIn sign-in.
std::string linkedin_error_text(const World& world, const host::HttpResponse& answer, std::string_view what);

// The answer's body as JSON; discarded when it is incomplete or not JSON. Never fails.
Json answer_json(const host::HttpResponse& answer);

// The whole clip in memory. Fails with "The clip's file isn't there any
// more." when it cannot be read and "The clip's file is empty." when empty.
Result<std::string> read_whole_clip(const std::filesystem::path& path);

// A clip opened for reading ranges of it; closed when dropped.
class ClipReader {
 public:
  // Fails with "Orvy couldn't read the clip's file."
  static Result<ClipReader> open(const std::filesystem::path& path);
  ClipReader(ClipReader&& other) noexcept;
  ClipReader& operator=(ClipReader&&) = delete;
  ~ClipReader();
  // Exactly `length` bytes from `offset` into `into` (replacing it). Fails
  // with "Orvy couldn't read the clip's file." also when the file is shorter.
  Result<void> read(uint64_t offset, uint64_t length, std::string& into);

 private:
  explicit ClipReader(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace orvy::social
