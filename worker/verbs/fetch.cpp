// fetch: downloads a video from an http or https link into the output
// folder's "From links" folder, with progress (stages tool, fetch, done with
// `path`, error). Only http and https are spoken, also on redirects, and a
// link from outside is never followed onto this computer or its network.
// Messages name the site, never the whole link, which may carry a token.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/socket.h>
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

// The most a link may bring: hours of 4K footage fit well within it, and a
// download that runs on past it is filling the disk, not fetching a video.
constexpr curl_off_t kMaxVideoBytes = 20'000'000'000;
constexpr std::string_view kTooBig =
    "That video is larger than Orvy downloads from a link (20 GB at most). Download it yourself, then open the file.";
constexpr long kMaxRedirects = 10;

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

// True for an address on this computer or a network of its own: loopback,
// private and shared ranges, link-local, unique-local, unspecified,
// multicast and reserved ones (IPv4 inside IPv6 is judged as IPv4).
bool is_inner_address(const sockaddr* a) {
  auto inner_v4 = [](uint32_t ip) {
    const uint8_t b0 = ip >> 24, b1 = (ip >> 16) & 0xff;
    return b0 == 0 || b0 == 10 || b0 == 127 || b0 >= 224 || (b0 == 100 && (b1 & 0xc0) == 64) ||
           (b0 == 169 && b1 == 254) || (b0 == 172 && (b1 & 0xf0) == 16) || (b0 == 192 && b1 == 168);
  };
  if (a->sa_family == AF_INET) return inner_v4(ntohl(reinterpret_cast<const sockaddr_in*>(a)->sin_addr.s_addr));
  if (a->sa_family != AF_INET6) return true;
  const in6_addr& v6 = reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr;
  const uint8_t* b = v6.s6_addr;
  if (IN6_IS_ADDR_V4MAPPED(&v6) || IN6_IS_ADDR_V4COMPAT(&v6))
    return inner_v4(uint32_t(b[12]) << 24 | uint32_t(b[13]) << 16 | uint32_t(b[14]) << 8 | b[15]);
  return IN6_IS_ADDR_UNSPECIFIED(&v6) || IN6_IS_ADDR_LOOPBACK(&v6) || b[0] == 0xff || (b[0] & 0xfe) == 0xfc ||
         (b[0] == 0xfe && (b[1] & 0x80) == 0x80);
}

// The addresses a host name (or an address written as one) stands for, as
// texts curl takes in CURLOPT_RESOLVE; `inner` is set when any of them is
// inner. Nothing when the name does not resolve here (a proxy may know it).
std::optional<std::vector<std::string>> host_addresses(const std::string& host, bool& inner) {
  std::string name = host;
  if (name.size() > 1 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0) return std::nullopt;
  std::vector<std::string> out;
  for (addrinfo* a = found; a; a = a->ai_next) {
    inner = inner || is_inner_address(a->ai_addr);
    char text[INET6_ADDRSTRLEN] = {0};
    const void* raw = a->ai_family == AF_INET ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr)
                                              : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr);
    if (::inet_ntop(a->ai_family, raw, text, sizeof text))
      out.push_back(a->ai_family == AF_INET6 ? fmt::format("[{}]", text) : std::string(text));
  }
  ::freeaddrinfo(found);
  return out;
}

struct Download {
  Download(Progress& p, CURL* c, const Link& l) : progress(p), curl(c), link(l) {}
  Progress& progress;
  CURL* curl;
  const Link& link;
  int fd = -1;
  std::string disposition;    // file name offered by the site, from the last response
  long status = 0;            // of the response being read
  bool started = false;       // the body began
  bool web_page = false;      // the body is a web page, not a video
  bool too_big = false;       // more than kMaxVideoBytes, said or sent
  curl_off_t written = 0;
  int write_errno = 0;
  size_t name_limit = kNameBytes;  // the most bytes the file's name may take
  std::string name;           // file name chosen when the body began
  std::string title;          // shown while downloading
  std::chrono::steady_clock::time_point last_unknown{};
};

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* d = static_cast<Download*>(user);
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {  // a new response (after a redirect)
    d->disposition.clear();
    auto sp = line.find(' ');
    d->status = sp == std::string_view::npos ? 0 : std::atol(std::string(line.substr(sp + 1, 3)).c_str());
  }
  std::string lower = ascii_lower(line.substr(0, std::min<size_t>(line.size(), 20)));
  if (lower.starts_with("content-disposition:")) d->disposition = disposition_name(d->curl, trim_ws(line.substr(20)));
  return size * n;
}

bool is_redirect(long status) { return status >= 300 && status < 400; }

void body_begins(Download& d) {
  d.started = true;
  curl_off_t said = -1;
  if (curl_easy_getinfo(d.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &said) == CURLE_OK && said > kMaxVideoBytes) {
    d.too_big = true;
    return;
  }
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
  if (is_redirect(d->status)) return size * n;  // a redirect's own page: followed, not kept
  if (!d->started) body_begins(*d);
  if (d->web_page || d->too_big) return 0;  // stops the transfer
  size_t left = size * n;
  if (d->written + static_cast<curl_off_t>(left) > kMaxVideoBytes) {
    d->too_big = true;
    return 0;
  }
  d->written += static_cast<curl_off_t>(left);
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
  if (d.too_big) return std::string(kTooBig);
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

// The file a download is written to. Where the file system can, it has no
// name until it is kept: a download that fails, is cancelled or is killed
// leaves nothing behind. Elsewhere it is a hidden ".orvy-download-….part",
// locked while it is written, which the next download clears once unlocked.
class PartFile {
 public:
  static Result<PartFile> make(const fs::path& folder) {
    PartFile part;
    part.fd_ = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
    if (part.fd_ >= 0) return part;
    std::string tmp = (folder / ".orvy-download-XXXXXX.part").string();
    part.fd_ = ::mkostemps(tmp.data(), 5, O_CLOEXEC);
    if (part.fd_ < 0) return fail(os_error_text(errno));
    part.named_ = tmp;
    ::fchmod(part.fd_, 0644);
    ::flock(part.fd_, LOCK_EX);
    return part;
  }
  PartFile(PartFile&& o) noexcept : fd_(std::exchange(o.fd_, -1)), named_(std::exchange(o.named_, std::nullopt)) {}
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;
  ~PartFile() { drop(); }

  int fd() const { return fd_; }
  // A path other programs (ffprobe) can open it by.
  std::string path() const { return named_ ? named_->string() : fmt::format("/proc/{}/fd/{}", ::getpid(), fd_); }

  // Writes it out to the disk. Answers 0 or the errno.
  int finish() {
    if (::fsync(fd_) != 0 && errno != EINVAL) return errno;
    return 0;
  }

  // Keeps it as <folder>/<name>, or "<stem> (2)<ext>" and so on when the
  // name is taken; never replaces a file.
  Result<fs::path> keep(const fs::path& folder, const std::string& name) {
    auto dot = name.rfind('.');
    std::string stem = name.substr(0, dot), ext = dot == std::string::npos ? "" : name.substr(dot);
    const std::string self = fmt::format("/proc/self/fd/{}", fd_);
    for (int n = 1; n < 1000; ++n) {
      fs::path target = folder / (n == 1 ? name : fmt::format("{} ({}){}", stem, n, ext));
      if (!named_) {
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0) return target;
        if (errno == EEXIST) continue;
        return fail(os_error_text(errno));
      }
      if (::renameat2(AT_FDCWD, named_->c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
        named_.reset();
        return target;
      }
      if (errno == EEXIST) continue;
      if (errno != EINVAL && errno != ENOSYS) return fail(os_error_text(errno));
      // A file system without no-replace renames: a hard link fails on a taken name too.
      if (::link(named_->c_str(), target.c_str()) == 0) {
        ::unlink(named_->c_str());
        named_.reset();
        return target;
      }
      if (errno != EEXIST) return fail(os_error_text(errno));
    }
    return fail("every name for it is taken");
  }

  // Gives it up: a named part is removed.
  void drop() {
    if (named_) ::unlink(named_->c_str());
    named_.reset();
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }

 private:
  PartFile() = default;
  int fd_ = -1;
  std::optional<fs::path> named_;
};

// Removes the part files of downloads that were stopped (a cancelled run is
// killed): a part that nobody holds locked is nobody's any more.
void remove_stale_downloads(const fs::path& folder) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    std::string n = entry.path().filename().string();
    if (!n.starts_with(".orvy-download-") || !n.ends_with(".part")) continue;
    int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) continue;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) ::unlink(entry.path().c_str());
    ::close(fd);
  }
}

// Where a link may lead. A link to this computer or its network (a camera or
// a NAS at home) may lead on within it; a link from outside may not be sent
// there, whichever way its redirects go.
struct Leads {
  bool inner_allowed = false;
  curl_slist* pinned = nullptr;  // names resolved and checked here, so curl connects only there
  ~Leads() { curl_slist_free_all(pinned); }

  // Nothing when `link` may be fetched; else why not. `host` is the site
  // that sent it there (for the message).
  std::optional<std::string> refuse(const Link& link, const std::string& from_host) {
    if (inner_allowed) return std::nullopt;
    bool inner = false;
    auto addresses = host_addresses(link.host, inner);
    if (inner)
      return fmt::format("That link leads nowhere Orvy will follow: {} sends it on to an address on this computer "
                         "or your own network.",
                         from_host);
    if (addresses && !addresses->empty() && link.host.front() != '[') {
      CURLU* u = curl_url();
      char* port = nullptr;
      std::string port_text = link.url.starts_with("https") ? "443" : "80";
      if (u && curl_url_set(u, CURLUPART_URL, link.url.c_str(), 0) == CURLUE_OK &&
          curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK)
        port_text = port;
      curl_free(port);
      curl_url_cleanup(u);
      std::string joined;
      for (const auto& a : *addresses) joined += (joined.empty() ? "" : ",") + a;
      pinned = curl_slist_append(pinned, fmt::format("{}:{}:{}", link.host, port_text, joined).c_str());
    }
    return std::nullopt;
  }
};

}  // namespace

namespace {

// Why a fetch does not start, and its exit status.
struct Refusal {
  std::string text;
  int code;
};

// The one link of the command line.
std::expected<Link, Refusal> read_fetch_args(const VerbArgs& args) {
  std::optional<std::string> url;
  bool update = false;
  for (const auto& a : args) {
    if (a == "--update")
      update = true;
    else if (a.starts_with("--"))
      return std::unexpected(Refusal{fmt::format("fetch does not take the option {}.", a), 2});
    else if (!url)
      url = a;
    else
      return std::unexpected(Refusal{"fetch takes one link at a time.", 2});
  }
  if (update)
    return std::unexpected(
        Refusal{"Orvy downloads links with its own built-in downloader, so there is no separate link reader to "
                "update. Nothing was changed.",
                1});
  auto link = url ? read_link(*url) : std::nullopt;
  if (!link) return std::unexpected(Refusal{std::string(kNotALink), 2});
  return *link;
}

// <output>/From links, made when missing, without what failed downloads left.
Result<fs::path> links_folder() {
  fs::path folder = resolve_output_dir() / "From links";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(fmt::format("Orvy couldn't make the folder {}. ({})", path_text(folder), os_error_text(ec.value())));
  remove_stale_downloads(folder);
  return folder;
}

// How the transfer goes: http(s) only, redirects looked at here, a stall of a
// minute ends it, and the answer goes through `d`.
void set_up_transfer(CURL* curl, Download& d, char* detail) {
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are followed here, one by one, so each is looked at first.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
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
}

// What following the link came to: curl's code and the last HTTP status, or
// why a hop was refused.
struct Transfer {
  CURLcode rc = CURLE_OK;
  long status = 0;
  std::optional<std::string> refused;
};

// Fetches `link`, following at most kMaxRedirects redirects, each one looked
// at (and its address pinned in `leads`) before it is followed.
Transfer follow_link(CURL* curl, const Link& link, Leads& leads) {
  Transfer t;
  Link at = link;
  std::string sent_by = at.host;  // the site whose answer led here
  for (long hops = 0;; ++hops) {
    if ((t.refused = leads.refuse(at, sent_by))) return t;
    curl_easy_setopt(curl, CURLOPT_RESOLVE, leads.pinned);
    curl_easy_setopt(curl, CURLOPT_URL, at.url.c_str());
    t.rc = curl_easy_perform(curl);
    t.status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &t.status);
    char* next = nullptr;
    if (t.rc != CURLE_OK || !is_redirect(t.status) ||
        curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &next) != CURLE_OK || !next)
      break;
    if (hops + 1 > kMaxRedirects) {
      t.rc = CURLE_TOO_MANY_REDIRECTS;
      break;
    }
    auto onward = read_link(next);
    if (!onward) {
      t.rc = CURLE_UNSUPPORTED_PROTOCOL;
      break;
    }
    sent_by = at.host;
    at = std::move(*onward);
  }
  return t;
}

// Downloads `link` into `part`. Fails with the sentence the user sees.
Result<void> download(const Link& link, Download& d, PartFile& part) {
  Leads leads;  // outlives the transfer: curl reads the addresses it pins
  {
    bool inner = false;
    (void)host_addresses(link.host, inner);
    leads.inner_allowed = inner;
  }
  CURL* curl = curl_easy_init();
  d.curl = curl;
  char detail[CURL_ERROR_SIZE] = {0};
  set_up_transfer(curl, d, detail);
  const Transfer t = follow_link(curl, link, leads);
  auto stop = [&](const std::string& why) -> Result<void> {
    curl_easy_cleanup(curl);
    part.drop();
    return fail(why);
  };
  if (t.refused) return stop(*t.refused);
  if (t.rc == CURLE_OK && !d.started) body_begins(d);  // an empty body
  if (t.rc != CURLE_OK || d.web_page || d.too_big) return stop(failure_text(t.rc, t.status, d, detail));
  if (int e = part.finish(); e != 0) return stop(fmt::format("Orvy couldn't save the video. ({})", os_error_text(e)));
  curl_easy_cleanup(curl);
  return {};
}

// A download that is not a video is of no use to anyone: say so and drop
// it. Else it takes its name in `folder`.
Result<fs::path> keep_video(PartFile& part, const fs::path& folder, const Link& link, const std::string& name) {
  if (auto ffprobe = find_media_tool("ffprobe")) {
    if (auto facts = probe_video(*ffprobe, part.path()); !facts) {
      part.drop();
      return fail(fmt::format("What {} sent isn't a video Orvy can open.", link.host));
    }
  }
  auto kept = part.keep(folder, name);
  part.drop();
  if (!kept) return fail(fmt::format("Orvy couldn't save the video in {}. ({})", path_text(folder), kept.error()));
  return *kept;
}

}  // namespace

int fetch_verb(const VerbArgs& args) {
  Progress progress(progress_mode_from_env());
  auto link = read_fetch_args(args);
  if (!link) return progress.error(link.error().text), link.error().code;

  curl_global_init(CURL_GLOBAL_DEFAULT);
  progress.report("tool", 1.0,
                  fmt::format("built-in downloader (libcurl {})", curl_version_info(CURLVERSION_NOW)->version));
  auto folder = links_folder();
  if (!folder) return progress.error(folder.error()), 1;
  auto part = PartFile::make(*folder);
  if (!part) {
    progress.error(fmt::format("Orvy couldn't save the video in {}. ({})", path_text(*folder), part.error()));
    return 1;
  }
  Download d{progress, nullptr, *link};
  d.fd = part->fd();
  d.name_limit = name_limit_in(*folder);
  if (auto r = download(*link, d, *part); !r) return progress.error(r.error()), 1;
  auto kept = keep_video(*part, *folder, *link, d.name);
  if (!kept) return progress.error(kept.error()), 1;
  Json extra = Json::object();
  extra["path"] = path_text(*kept);
  progress.report("done", 1.0, fmt::format("downloaded {}", d.name), extra);
  return 0;
}

}  // namespace orvy::worker
