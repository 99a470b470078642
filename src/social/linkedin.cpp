/*
 * Posts a clip to LinkedIn in one blocking pass that stops at the first error and returns its
 * text. post_linkedin checks the file and the sign-in locally, registers the upload, and has
 * read_plan turn the answer into byte ranges. It sends those ranges in order and hands their ETags
 * back when finalising, then looks at the video's status until it is available or time is up, and
 * creates the post. plain_linkedin_urn guards the URNs that end up in addresses, and
 * linkedin_commentary escapes the text.
 */
#include "social/linkedin.h"

#include <unicode/uchar.h>

#include <filesystem>

#include "core/text.h"
#include "host/app.h"
#include "host/http_client.h"
#include "social/posting.h"
#include "social/sign_ins.h"

namespace orvy::social {

namespace {

constexpr auto kApiTimeout = std::chrono::seconds(60);
// Longer than kApiTimeout because a part carries the video's bytes, while the API calls carry
// small JSON bodies.
constexpr auto kPartTimeout = std::chrono::seconds(300);
// Checked before each look, with kLookEvery slept after it. If answers take no time, looks fall at
// 0, 3, up to 117 seconds: 40 in all.
constexpr auto kLookLimit = std::chrono::seconds(120);
constexpr auto kLookEvery = std::chrono::seconds(3);
// Counted in Unicode scalars by cut_scalars, not in bytes.
constexpr size_t kTitleLimit = 200;

constexpr const char* kUnreachable = "LinkedIn couldn't be reached. Check the internet connection.";
constexpr const char* kNotUnderstood = "LinkedIn's answer wasn't one this version understands.";
constexpr const char* kNotStarted = "LinkedIn didn't start the upload. Try again.";

// Both ends are inclusive, so a part holds last_byte + 1 - first_byte bytes: 0 to 39999 is 40000
// bytes.
struct UploadPart {
  std::string url;
  uint64_t first_byte = 0;
  uint64_t last_byte = 0;
};

// What the register answer says and finalising needs again: the video's URN and the token go back
// unchanged, and the part ids are sent in the order of parts.
struct UploadPlan {
  std::string video;
  std::vector<UploadPart> parts;
  std::string token;
};

// Decides how far a hashtag reaches. It goes by Unicode properties, so "Ü" and "日" count while "_"
// and "!" do not.
bool alphanumeric(char32_t c) {
  auto type = u_charType(static_cast<UChar32>(c));
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) || type == U_DECIMAL_DIGIT_NUMBER ||
         type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::optional<uint64_t> json_u64(const Json* v) {
  // The JSON parser stores whole numbers from 0 up as unsigned, so -1, 5.0 and "5" all give
  // nothing, as does a missing key passed as null.
  if (v && v->is_number_unsigned()) return v->get<uint64_t>();
  return std::nullopt;
}

// The plan in the register answer; every range lies inside the file.
std::optional<UploadPlan> read_plan(const Json& body, uint64_t size) {
  // contains comes first because operator[] on a const JSON object must not be given a missing
  // key.
  if (!body.is_object() || !body.contains("value") || !body["value"].is_object()) return std::nullopt;
  const Json& value = body["value"];
  auto text = [&](const Json& o, const char* key) -> std::optional<std::string> {
    auto it = o.find(key);
    if (it == o.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  UploadPlan plan;
  auto video = text(value, "video");
  auto token = text(value, "uploadToken");
  auto list = value.find("uploadInstructions");
  if (!video || !token || list == value.end() || !list->is_array()) return std::nullopt;
  // Checked here because the status looks put this URN into their path.
  if (!plain_linkedin_urn(*video, "video")) return std::nullopt;
  for (const auto& item : *list) {
    if (!item.is_object()) return std::nullopt;
    auto url = text(item, "uploadUrl");
    auto first = json_u64(item.contains("firstByte") ? &item["firstByte"] : nullptr);
    auto last = json_u64(item.contains("lastByte") ? &item["lastByte"] : nullptr);
    // For an 80000-byte clip, 0 to 79999 passes, while a last byte of 80000 or a range of 10 to 9
    // refuses the whole plan. The part's length, last + 1 - first, relies on this: it can neither
    // wrap below zero nor overflow.
    if (!url || !first || !last || *first > *last || *last >= size) return std::nullopt;
    plan.parts.push_back({std::move(*url), *first, *last});
  }
  plan.video = std::move(*video);
  plan.token = std::move(*token);
  return plan;
}

// ETags arrive quoted, but the ids sent when finalising are bare: "etag-0" in quotes becomes
// etag-0.
std::string strip_quotes(std::string_view s) {
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return std::string(s);
}

bool ok_status(long status) { return status >= 200 && status <= 299; }

}  // namespace

bool plain_linkedin_urn(std::string_view urn, std::string_view kind) {
  if (!urn.starts_with("urn:li:")) return false;
  // 7 is the length of "urn:li:". From "urn:li:video:C5F10AQ" this leaves "video:C5F10AQ", with
  // the colon at 5, so the kind is "video" and the id "C5F10AQ".
  urn.remove_prefix(7);
  size_t colon = urn.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  std::string_view got = urn.substr(0, colon);
  for (char c : got)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  // An empty kind accepts a URN of any kind, which the posted URN needs: it may be a share or a
  // ugcPost.
  if (!kind.empty() && got != kind) return false;
  return plain_identifier(urn.substr(colon + 1));
}

std::string linkedin_commentary(std::string_view text) {
  static constexpr std::string_view kReserved = "()*<>@[\\]_{|}~";
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    size_t at = i;
    // next_scalar moves i past the character it reads, so at keeps the start for copying the
    // original bytes below.
    char32_t c = next_scalar(text, i);
    if (c == '#') {
      size_t peek = i;
      // Reads ahead through peek and leaves i alone, so the character after "#" is still there for
      // the loop that copies the tag.
      if (i < text.size() && alphanumeric(next_scalar(text, peek))) {
        out += '#';
        while (i < text.size()) {
          size_t next = i;
          // The first character outside the tag is left for the outer loop, which escapes it if
          // needed. In "#a#b" the second "#" therefore starts a tag of its own, and "#_x" becomes
          // "\#\_x".
          if (!alphanumeric(next_scalar(text, next))) break;
          out.append(text.substr(i, next - i));
          i = next;
        }
      } else {
        out += "\\#";
      }
      continue;
    }
    // The range test must come before the cast: U+0128 cut down to one byte is 0x28, which is "("
    // and would get a wrong backslash.
    if (c < 0x80 && kReserved.find(static_cast<char>(c)) != std::string_view::npos) out += '\\';
    out.append(text.substr(at, i - at));
  }
  return out;
}

Result<Json> post_linkedin(const World& world, const LinkedinPost& post) {
  auto clip = open_clip_for_posting(world, post.path);
  if (!clip) return fail(clip.error());
  auto sign_in = usable_access_token(world, "linkedin");
  if (!sign_in) return fail(sign_in.error());
  auto client = world.new_http_client();
  std::error_code ec;
  // The error_code form returns an error instead of throwing if the file disappears after it was
  // opened for the check.
  uint64_t size = std::filesystem::file_size(*clip, ec);
  if (ec) return fail(kClipGone);
  if (ascii_lower(clip->extension().string()) != ".mp4") return fail("LinkedIn takes MP4 videos only.");
  if (size < kLinkedinSmallest || size > kLinkedinLargest) return fail("LinkedIn takes videos from 75 KB to 500 MB.");

  const std::string author = "urn:li:person:" + sign_in->member_id;
  const std::string& api = world.endpoints.linkedin_api;
  auto api_request = [&](std::string method, std::string path, std::optional<nlohmann::json> body) {
    host::HttpRequest r;
    r.method = std::move(method);
    r.url = api + path;
    r.headers = {{"Authorization", "Bearer " + sign_in->access_token},
                 {"linkedin-version", "202609"},
                 {"x-restli-protocol-version", "2.0.0"}};
    if (body) {
      r.headers.emplace_back("Content-Type", "application/json");
      // Text that is not valid UTF-8 gets replacement characters; the default handler would throw.
      r.body = body->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    r.timeout = kApiTimeout;
    return r;
  };

  // Created after the local checks, so a clip refused for its kind or size sends no progress
  // event.
  PostingProgress progress(world, "linkedin");
  progress("uploading", 0.0);
  nlohmann::json register_body = {{"initializeUploadRequest",
                                   {{"fileSizeBytes", size},
                                    {"owner", author},
                                    {"uploadCaptions", false},
                                    {"uploadThumbnail", false}}}};
  auto registered = client->send(api_request("POST", "/rest/videos?action=initializeUpload", register_body));
  if (!registered) return fail(kUnreachable);
  if (!ok_status(registered->status)) return fail(linkedin_error_text(world, *registered, "the upload"));
  Json plan_body = answer_json(*registered);
  auto plan = plan_body.is_discarded() ? std::nullopt : read_plan(plan_body, size);
  if (!plan) return fail(kNotUnderstood);
  // The clip's bytes go only to LinkedIn's own upload hosts.
  for (const auto& part : plan->parts)
    if (!url_on_list(part.url, world.endpoints.linkedin_upload_origins, world.endpoints.https_only))
      return fail(kNotStarted);

  auto reader = ClipReader::open(*clip);
  if (!reader) return fail(reader.error());
  nlohmann::json part_ids = nlohmann::json::array();
  {
    // Built apart from api_request so that the bearer token is not sent along to the upload hosts.
    // One request serves all parts, with its body and url replaced on each turn.
    host::HttpRequest upload;
    upload.method = "PUT";
    upload.headers = {{"content-type", "application/octet-stream"}};
    upload.timeout = kPartTimeout;
    for (const auto& part : plan->parts) {
      if (auto read = reader->read(part.first_byte, part.last_byte + 1 - part.first_byte, upload.body); !read)
        return fail(read.error());
      upload.url = part.url;
      auto answer = client->send(upload);
      if (!answer) return fail(kUnreachable);
      if (!ok_status(answer->status)) return fail(linkedin_error_text(world, *answer, "part of the video"));
      auto etag = answer->header("etag");
      if (!etag || !printable_ascii(*etag)) return fail("LinkedIn didn't confirm part of the video. Try again.");
      part_ids.push_back(strip_quotes(*etag));
      // Uploading fills the first 0.9 of the bar. After bytes 0 to 39999 of 100000 it stands at
      // 0.36.
      progress("uploading", static_cast<double>(part.last_byte + 1) / static_cast<double>(size) * 0.9);
    }
  }

  nlohmann::json finalize_body = {
      {"finalizeUploadRequest", {{"uploadToken", plan->token}, {"uploadedPartIds", part_ids}, {"video", plan->video}}}};
  auto finalized = client->send(api_request("POST", "/rest/videos?action=finalizeUpload", finalize_body));
  if (!finalized) return fail(kUnreachable);
  if (!ok_status(finalized->status)) return fail(linkedin_error_text(world, *finalized, "the video"));

  progress("processing", 0.92);
  const auto looking_since = world.clock->monotonic();
  while (world.clock->monotonic() - looking_since < kLookLimit) {
    auto look = client->send(api_request("GET", "/rest/videos/" + urn_escape(plan->video), std::nullopt));
    // A dropped connection ends the post here, unlike a refused look, which is tried again.
    if (!look) return fail(kUnreachable);
    // A refused look is looked at again until the time is up: the post
    // itself then decides, and LinkedIn's answer to it says what is wrong.
    if (ok_status(look->status)) {
      Json state = answer_json(*look);
      std::string status;
      if (state.is_object() && state.contains("status") && state["status"].is_string())
        status = state["status"].get<std::string>();
      // Any other status, or a body that isn't the expected JSON, leads to another wait. Running
      // out of time leaves the loop the same way as this break, and the post is sent regardless.
      if (status == "AVAILABLE") break;
      if (status == "PROCESSING_FAILED") {
        if (state.contains("processingFailureReason") && state["processingFailureReason"].is_string())
          return fail(fmt::format("LinkedIn couldn't use the video: {}",
                                  state["processingFailureReason"].get<std::string>()));
        return fail("LinkedIn couldn't use the video.");
      }
    }
    world.clock->sleep(kLookEvery);
  }

  progress("posting", 0.97);
  nlohmann::json media = {{"id", plan->video}};
  if (post.title) {
    // Trimmed before cutting, so leading spaces don't use up the 200. A title of spaces alone is
    // left out of the post.
    std::string title = cut_scalars(trim_ws(*post.title), kTitleLimit);
    if (!title.empty()) media["title"] = title;
  }
  nlohmann::json post_body = {
      {"author", author},
      {"commentary", linkedin_commentary(post.text)},
      {"content", {{"media", media}}},
      {"distribution",
       {{"feedDistribution", "MAIN_FEED"},
        {"targetEntities", nlohmann::json::array()},
        {"thirdPartyDistributionChannels", nlohmann::json::array()}}},
      {"isReshareDisabledByAuthor", false},
      {"lifecycleState", "PUBLISHED"},
      {"visibility", "PUBLIC"},
  };
  auto posted = client->send(api_request("POST", "/rest/posts", post_body));
  if (!posted) return fail(kUnreachable);
  if (!ok_status(posted->status)) return fail(linkedin_error_text(world, *posted, "the post"));

  auto urn = posted->header("x-restli-id");
  std::string url = fmt::format("{}/feed/", world.endpoints.linkedin_site);
  // By now the post exists, so a missing or odd URN must not turn into an error: the answer falls
  // back to the feed. The URN goes into the address unescaped, hence the strict check.
  if (urn && printable_ascii(*urn) && plain_linkedin_urn(*urn)) url = fmt::format("{}/feed/update/{}/", world.endpoints.linkedin_site, *urn);
  progress("done", 1.0);
  return post_result(url, std::nullopt);
}

Result<Json> post_to_linkedin(host::CommandCall& call) {
  LinkedinPost post;
  auto path = call.arg<std::string>("path");
  if (!path) return fail(path.error());
  auto text = call.arg<std::string>("text");
  if (!text) return fail(text.error());
  // A title that isn't given is fine, but one that can't be read still fails the command, before
  // anything is posted.
  auto title = call.opt<std::string>("title");
  if (!title) return fail(title.error());
  post.path = std::move(*path);
  post.text = std::move(*text);
  post.title = std::move(*title);
  return post_linkedin(world_of(call.app()), post);
}

}  // namespace orvy::social
