// fetch: downloads a video from an http or https link into the output
// folder's "From links" folder, with progress (stages tool, fetch, done with
// `path`, error). Only http and https are spoken, also on redirects. Messages
// name the site, never the whole link, which may carry a token.
#include <curl/curl.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "core/folder_name.h"
#include "core/paths.h"
#include "core/process.h"
#include "core/text.h"
#include "folders.h"
#include "media_tools.h"
#include "progress.h"
#include "verbs.h"

namespace orvy::worker {

namespace {

constexpr std::string_view kNotALink = "That isn't a link. It should start with http:// or https://.";
constexpr std::string_view kDefaultMessage = "downloading the video";

const char* const kVideoExtensions[] = {"mp4", "mov", "mkv", "avi", "m4v", "mts", "m2ts", "webm"};

struct Link {
  std::string url;
  std::string host;
  std::string path;  // the link's path, still percent-encoded
};

// Parses and checks a link: http or https only, no white space anywhere.
std::optional<Link> read_link(std::string_view text) {
  std::string t = trim_ws(lossy_utf8(text));
  for (size_t i = 0; i < t.size();) {
    if (is_white_space(next_scalar(t, i))) return std::nullopt;
  }
  std::string lower = ascii_lower(t);
  if (!lower.starts_with("http://") && !lower.starts_with("https://")) return std::nullopt;
  CURLU* u = curl_url();
  if (!u) return std::nullopt;
  std::optional<Link> out;
  if (curl_url_set(u, CURLUPART_URL, t.c_str(), 0) == CURLUE_OK) {
    char *scheme = nullptr, *host = nullptr, *path = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
      std::string s = scheme;
      if (s == "http" || s == "https") {
        out = Link{t, host, ""};
        if (curl_url_get(u, CURLUPART_PATH, &path, 0) == CURLUE_OK) out->path = path;
      }
    }
    curl_free(scheme);
    curl_free(host);
    curl_free(path);
  }
  curl_url_cleanup(u);
  return out;
}

bool has_video_extension(const std::string& name) {
  auto dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  std::string ext = ascii_lower(name.substr(dot + 1));
  for (const char* e : kVideoExtensions)
    if (ext == e) return true;
  return false;
}

std::string extension_for(std::string_view content_type) {
  std::string t = ascii_lower(content_type);
  if (t.starts_with("video/quicktime")) return ".mov";
  if (t.starts_with("video/webm")) return ".webm";
  if (t.starts_with("video/x-matroska")) return ".mkv";
  if (t.starts_with("video/x-msvideo")) return ".avi";
  if (t.starts_with("video/mp2t")) return ".mts";
  return ".mp4";
}

// A file name made safe: no separators or control characters, no leading dot,
// at most 120 characters; "video" when nothing is left.
std::string safe_file_name(std::string_view raw) {
  std::string in = lossy_utf8(raw), out;
  for (size_t i = 0; i < in.size();) {
    char32_t c = next_scalar(in, i);
    if (c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0)) continue;
    if (c == '/' || c == '\\') c = '-';
    append_utf8(out, c);
  }
  out = trim_ws(out);
  while (!out.empty() && (out.front() == '.' || out.front() == ' ')) out.erase(0, 1);
  out = trim_ws(cut_scalars(out, 120));
  return out.empty() ? "video" : out;
}

// The most bytes a name in `folder` may take, leaving room for the " (2)"
// that a taken name gets: Orvy's own limit, or less where the folder's file
// system allows less.
size_t name_limit_in(const fs::path& folder) {
  const long most = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  constexpr long kNumbering = 6;  // " (999)"
  if (most > 0 && most - kNumbering < static_cast<long>(kNameBytes)) return static_cast<size_t>(std::max(16L, most - kNumbering));
  return kNameBytes;
}

std::string unescape(CURL* curl, std::string_view text) {
  int n = 0;
  char* raw = curl_easy_unescape(curl, text.data(), static_cast<int>(text.size()), &n);
  std::string out = raw ? std::string(raw, static_cast<size_t>(n)) : std::string(text);
  curl_free(raw);
  return out;
}

// filename*=UTF-8''… (percent-encoded) or filename="…" of a Content-Disposition header.
std::string disposition_name(CURL* curl, std::string_view value) {
  std::string lower = ascii_lower(value);
  if (auto at = lower.find("filename*="); at != std::string::npos) {
    std::string_view rest = value.substr(at + 10);
    rest = rest.substr(0, rest.find(';'));
    if (auto q = rest.find("''"); q != std::string_view::npos) return unescape(curl, trim_ws(rest.substr(q + 2)));
  }
  if (auto at = lower.find("filename="); at != std::string::npos) {
    std::string_view rest = value.substr(at + 9);
    if (!rest.empty() && rest.front() == '"') {
      rest.remove_prefix(1);
      return std::string(rest.substr(0, rest.find('"')));
    }
    return trim_ws(rest.substr(0, rest.find(';')));
  }
  return {};
}

struct Download {
  Download(Progress& p, CURL* c, const Link& l) : progress(p), curl(c), link(l) {}
  Progress& progress;
  CURL* curl;
  const Link& link;
  int fd = -1;
  std::string disposition;    // file name offered by the site, from the last response
  bool started = false;       // the body began
  bool web_page = false;      // the body is a web page, not a video
  int write_errno = 0;
  size_t name_limit = kNameBytes;  // the most bytes the file's name may take
  std::string name;           // file name chosen when the body began
  std::string title;          // shown while downloading
  std::chrono::steady_clock::time_point last_unknown{};
};

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* d = static_cast<Download*>(user);
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) d->disposition.clear();  // a new response (after a redirect)
  std::string lower = ascii_lower(line.substr(0, std::min<size_t>(line.size(), 20)));
  if (lower.starts_with("content-disposition:")) d->disposition = disposition_name(d->curl, trim_ws(line.substr(20)));
  return size * n;
}

void body_begins(Download& d) {
  d.started = true;
  char* type = nullptr;
  curl_easy_getinfo(d.curl, CURLINFO_CONTENT_TYPE, &type);
  std::string content_type = type ? type : "";
  std::string lower = ascii_lower(content_type);
  if (lower.starts_with("text/html") || lower.starts_with("application/xhtml")) {
    d.web_page = true;
    return;
  }
  std::string name = d.disposition;
  if (name.empty()) {
    // The last part of the address the video came from, after any redirects.
    char* where = nullptr;
    curl_easy_getinfo(d.curl, CURLINFO_EFFECTIVE_URL, &where);
    std::string path = d.link.path;
    if (where)
      if (auto final_link = read_link(where)) path = final_link->path;
    if (auto slash = path.rfind('/'); slash != std::string::npos) path = path.substr(slash + 1);
    name = unescape(d.curl, path);
  }
  if (name.empty()) name = d.link.host;
  name = safe_file_name(name);
  if (!has_video_extension(name)) name += extension_for(content_type);
  // The name is settled before the video comes, so a name too long for the
  // folder never costs a whole download.
  name = fit_file_name(name, d.name_limit);
  d.name = name;
  d.title = name.substr(0, name.rfind('.'));
  d.progress.report("fetch", 0.0, d.title);
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* d = static_cast<Download*>(user);
  if (!d->started) body_begins(*d);
  if (d->web_page) return 0;  // stops the transfer
  size_t left = size * n;
  while (left > 0) {
    ssize_t w = ::write(d->fd, data, left);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) {
      d->write_errno = errno;
      return 0;
    }
    data += w;
    left -= static_cast<size_t>(w);
  }
  return size * n;
}

int on_progress(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
  auto* d = static_cast<Download*>(user);
  if (!d->started || d->web_page) return 0;
  std::string_view message = d->title.empty() ? kDefaultMessage : std::string_view(d->title);
  if (total > 0) {
    d->progress.report_often("fetch", static_cast<double>(now) / static_cast<double>(total), message);
  } else {
    auto t = std::chrono::steady_clock::now();
    if (t - d->last_unknown >= std::chrono::seconds(1)) {
      d->last_unknown = t;
      d->progress.report("fetch", std::nullopt, message, Json{{"bytes", static_cast<long long>(now)}});
    }
  }
  return 0;
}

std::string failure_text(CURLcode rc, long status, const Download& d, const char* detail) {
  const std::string& host = d.link.host;
  if (d.web_page)
    return fmt::format("That link leads to a web page on {}, not to a video file. Orvy can download links that point "
                       "straight at a video.",
                       host);
  if (d.write_errno)
    return fmt::format("Orvy couldn't save the video. ({})", os_error_text(d.write_errno));
  if (rc == CURLE_HTTP_RETURNED_ERROR) {
    if (status == 404 || status == 410) return fmt::format("That link leads nowhere ({} answered {}).", host, status);
    if (status == 401 || status == 403)
      return fmt::format("That video is private or for members only ({} answered {}).", host, status);
    return fmt::format("{} would not hand over the video (it answered {}).", host, status);
  }
  std::string why = detail && *detail ? detail : curl_easy_strerror(rc);
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
      return fmt::format("Orvy couldn't reach {}. ({})", host, why);
    case CURLE_UNSUPPORTED_PROTOCOL:
      return fmt::format("That link leads nowhere Orvy can follow: {} sends it on to something other than a web address.",
                         host);
    case CURLE_TOO_MANY_REDIRECTS:
      return fmt::format("That link leads nowhere: {} sends it round in circles.", host);
    default:
      return fmt::format("The download from {} stopped partway. ({})", host, why);
  }
}

// Moves the finished download to <folder>/<name>, or "<stem> (2)<ext>" and so
// on when the name is taken; never replaces a file.
Result<fs::path> keep_as(const fs::path& tmp, const fs::path& folder, const std::string& name) {
  auto dot = name.rfind('.');
  std::string stem = name.substr(0, dot), ext = dot == std::string::npos ? "" : name.substr(dot);
  for (int n = 1; n < 1000; ++n) {
    fs::path target = folder / (n == 1 ? name : fmt::format("{} ({}){}", stem, n, ext));
    if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return target;
    if (errno == EEXIST) continue;
    if (errno != EINVAL && errno != ENOSYS) return fail(os_error_text(errno));
    // A file system without no-replace renames: a hard link fails on a taken name too.
    if (::link(tmp.c_str(), target.c_str()) == 0) {
      ::unlink(tmp.c_str());
      return target;
    }
    if (errno != EEXIST) return fail(os_error_text(errno));
  }
  return fail("every name for it is taken");
}

// Removes what a download that was stopped (a cancelled run is killed) left
// behind; a part file still being written is younger than ten minutes.
void remove_stale_downloads(const fs::path& folder) {
  std::error_code ec;
  auto now = fs::file_time_type::clock::now();
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    std::string n = entry.path().filename().string();
    if (!n.starts_with(".orvy-download-") || !n.ends_with(".part")) continue;
    std::error_code tec;
    auto written = fs::last_write_time(entry.path(), tec);
    if (!tec && now - written > std::chrono::minutes(10)) fs::remove(entry.path(), tec);
  }
}

}  // namespace

int fetch_verb(const VerbArgs& args) {
  Progress progress(progress_mode_from_env());
  std::optional<std::string> url;
  bool update = false;
  for (const auto& a : args) {
    if (a == "--update")
      update = true;
    else if (a.starts_with("--")) {
      progress.error(fmt::format("fetch does not take the option {}.", a));
      return 2;
    } else if (!url)
      url = a;
    else {
      progress.error("fetch takes one link at a time.");
      return 2;
    }
  }
  if (update) {
    progress.error("Orvy downloads links with its own built-in downloader, so there is no separate link reader to "
                   "update. Nothing was changed.");
    return 1;
  }
  auto link = url ? read_link(*url) : std::nullopt;
  if (!link) {
    progress.error(kNotALink);
    return 2;
  }

  curl_global_init(CURL_GLOBAL_DEFAULT);
  progress.report("tool", 1.0, fmt::format("built-in downloader (libcurl {})", curl_version_info(CURLVERSION_NOW)->version));

  fs::path folder = resolve_output_dir() / "From links";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    progress.error(fmt::format("Orvy couldn't make the folder {}. ({})", path_text(folder), ec.message()));
    return 1;
  }
  remove_stale_downloads(folder);
  std::string tmp = (folder / ".orvy-download-XXXXXX.part").string();
  int fd = ::mkstemps(tmp.data(), 5);
  if (fd < 0) {
    progress.error(fmt::format("Orvy couldn't save the video in {}. ({})", path_text(folder), os_error_text(errno)));
    return 1;
  }
  ::fchmod(fd, 0644);

  CURL* curl = curl_easy_init();
  Download d{progress, curl, *link};
  d.fd = fd;
  d.name_limit = name_limit_in(folder);
  char detail[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(curl, CURLOPT_URL, link->url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);  // stalled for a minute: give up
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "Orvy/0.3.8");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, detail);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &d);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &d);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &d);
  CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  if (rc == CURLE_OK && !d.started) body_begins(d);  // an empty body
  bool closed = ::close(fd) == 0;
  if (rc != CURLE_OK || d.web_page || !closed) {
    ::unlink(tmp.c_str());
    std::string why = !closed && rc == CURLE_OK ? fmt::format("Orvy couldn't save the video. ({})", os_error_text(errno))
                                                : failure_text(rc, status, d, detail);
    curl_easy_cleanup(curl);
    progress.error(why);
    return 1;
  }
  curl_easy_cleanup(curl);

  // A download that is not a video is of no use to anyone: say so and drop it.
  if (auto ffprobe = find_media_tool("ffprobe")) {
    if (auto facts = probe_video(*ffprobe, tmp); !facts) {
      ::unlink(tmp.c_str());
      progress.error(fmt::format("What {} sent isn't a video Orvy can open.", link->host));
      return 1;
    }
  }
  auto kept = keep_as(tmp, folder, d.name);
  if (!kept) {
    ::unlink(tmp.c_str());
    progress.error(fmt::format("Orvy couldn't save the video in {}. ({})", path_text(folder), kept.error()));
    return 1;
  }
  Json extra = Json::object();
  extra["path"] = path_text(*kept);
  progress.report("done", 1.0, fmt::format("downloaded {}", d.name), extra);
  return 0;
}

}  // namespace orvy::worker
