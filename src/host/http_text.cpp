// HTTP text helpers of the loopback server.
#include "host/http_text.h"

#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <utility>

#include <fmt/format.h>

namespace orvy::host {

// Reads each character once, so the & of an entity just written is not escaped again; the text
// "&lt;" itself comes out as "&amp;lt;". An apostrophe passes through as it is, so the value
// belongs between double quotes.
std::string html_attribute(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// The result is a view into `header`, good only while that text lives. The first cookie of the
// name wins, names are matched with their case, and an empty value is found while a missing cookie
// gives nothing.
std::optional<std::string_view> cookie_value(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    size_t end = header.find(';');
    std::string_view item = header.substr(0, end);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    // The size test comes first so that item[name.size()] exists. For the name "sid" the item
    // "sid2=x" fails, because a '2' stands where the '=' must be.
    if (item.size() > name.size() && item.substr(0, name.size()) == name && item[name.size()] == '=')
      return item.substr(name.size() + 1);
    // Without this break, end + 1 would wrap to 0, nothing would be removed, and the loop would
    // not end.
    if (end == std::string_view::npos) break;
    header.remove_prefix(end + 1);
  }
  return std::nullopt;
}

// Works like cookie_value but trims no blanks. In "a=&b" the value of a is empty, while b, having
// no '=', counts as absent.
std::optional<std::string_view> query_value(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    size_t end = query.find('&');
    std::string_view item = query.substr(0, end);
    if (item.size() > name.size() && item.substr(0, name.size()) == name && item[name.size()] == '=')
      return item.substr(name.size() + 1);
    if (end == std::string_view::npos) break;
    query.remove_prefix(end + 1);
  }
  return std::nullopt;
}

// The sizes are compared first because sodium_memcmp reads a.size() bytes from both texts and
// would run past a shorter `b`.
bool equal_in_constant_time(std::string_view a, std::string_view b) {
  return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Decodes in one pass, so "%2541" becomes "%41" and not "A". A '+' stays a plus.
std::optional<std::string> percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // Both digits must lie inside the text: "%4" is refused here, "%41" just fits.
    if (i + 2 >= s.size()) return std::nullopt;
    int hi = hex(s[i + 1]), lo = hex(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    char c = static_cast<char>(hi * 16 + lo);
    // An encoded NUL would end the text early wherever it is used as a C string.
    if (c == '\0') return std::nullopt;
    out += c;
    // Steps over the two digits; the loop's own ++i steps over the percent sign.
    i += 2;
  }
  return out;
}

// Two kinds of refusal leave here: nothing for a header that is to be ignored, and `unsatisfiable`
// for a well-formed range that holds no byte of the file.
std::optional<ByteRange> parse_range(std::string_view header, uint64_t size) {
  constexpr std::string_view prefix = "bytes=";
  if (header.substr(0, prefix.size()) != prefix) return std::nullopt;
  std::string_view spec = header.substr(prefix.size());
  if (spec.find(',') != std::string_view::npos) return std::nullopt;  // several ranges: the whole file
  auto trim = [](std::string_view v) {
    while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
    while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
    return v;
  };
  spec = trim(spec);
  size_t dash = spec.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  auto number = [](std::string_view v) -> std::optional<uint64_t> {
    // Nineteen digits fit in 64 bits, so the sum below cannot overflow. A longer number makes the
    // whole header ignored, even when its extra digits are leading zeros.
    if (v.empty() || v.size() > 19) return std::nullopt;
    uint64_t n = 0;
    for (char c : v) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + static_cast<uint64_t>(c - '0');
    }
    return n;
  };
  std::string_view a = trim(spec.substr(0, dash)), b = trim(spec.substr(dash + 1));
  const ByteRange unsatisfiable{size, 0, false};
  if (a.empty()) {  // the last n bytes
    auto n = number(b);
    if (!n) return std::nullopt;
    // An empty file must stop here, or size - 1 below would wrap around.
    if (*n == 0 || size == 0) return unsatisfiable;
    // Asking for more than there is gives the whole file: "bytes=-500" of 200 bytes gives 0 to
    // 199, of 1000 bytes 500 to 999.
    uint64_t len = std::min(*n, size);
    return ByteRange{size - len, size - 1, true};
  }
  auto first = number(a);
  if (!first) return std::nullopt;
  // The 0 for an empty file only avoids the wrap of size - 1; the check of `first` below refuses
  // any range of such a file.
  uint64_t last = size == 0 ? 0 : size - 1;
  if (!b.empty()) {
    auto l = number(b);
    // A backward range such as "bytes=5-2" is malformed, not unsatisfiable, so it gives nothing.
    if (!l || *l < *first) return std::nullopt;
    // An end past the file is cut to its last byte: "bytes=900-2000" of 1000 bytes gives 900 to
    // 999.
    last = std::min(*l, last);
  }
  if (*first >= size) return unsatisfiable;
  return ByteRange{*first, last, true};
}

std::string mime_type_for(std::string_view name) {
  static const std::pair<std::string_view, std::string_view> types[] = {
      {"html", "text/html; charset=utf-8"}, {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"}, {"css", "text/css; charset=utf-8"},
      {"json", "application/json"}, {"txt", "text/plain; charset=utf-8"},
      {"svg", "image/svg+xml"}, {"png", "image/png"}, {"jpg", "image/jpeg"}, {"jpeg", "image/jpeg"},
      {"webp", "image/webp"}, {"gif", "image/gif"}, {"ico", "image/x-icon"},
      {"woff", "font/woff"}, {"woff2", "font/woff2"}, {"ttf", "font/ttf"},
      {"mp4", "video/mp4"}, {"m4v", "video/mp4"}, {"mov", "video/quicktime"}, {"webm", "video/webm"},
      {"mkv", "video/x-matroska"}, {"avi", "video/x-msvideo"}, {"mts", "video/mp2t"}, {"m2ts", "video/mp2t"},
      {"insv", "video/mp4"}, {"lrv", "video/mp4"},
      {"mp3", "audio/mpeg"}, {"m4a", "audio/mp4"}, {"aac", "audio/aac"}, {"wav", "audio/wav"},
      {"flac", "audio/flac"}, {"ogg", "audio/ogg"}, {"opus", "audio/ogg"},
  };
  // Only the part after the last dot counts. A dot before the last slash belongs to a directory,
  // so "v1.2/readme" has no extension.
  size_t dot = name.rfind('.');
  size_t slash = name.rfind('/');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return "application/octet-stream";
  std::string ext(name.substr(dot + 1));
  // The table's keys are in lower case, so "CLIP.MP4" finds its type only after this.
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (auto& [e, t] : types)
    if (e == ext) return std::string(t);
  return "application/octet-stream";
}

// One flat pass without recursion, so deep nesting costs no stack. For {"a":[1,2]} it counts two
// brackets and a comma, which makes 4 values at depth 2. An empty [] counts as 2 values, hence
// only an upper bound.
MessageShape message_shape(std::string_view text) {
  MessageShape shape;
  size_t depth = 0, separators = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      // Skips the escaped character, so that an escaped quote does not end the string.
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
      continue;
    }
    switch (c) {
      case '"': in_string = true; break;
      case '[':
      case '{':
        ++separators;
        shape.depth = std::max(shape.depth, ++depth);
        break;
      case ']':
      case '}':
        // A stray closing bracket must not wrap the unsigned depth round to a huge number.
        if (depth > 0) --depth;
        break;
      case ',': ++separators; break;
      default: break;
    }
  }
  // Every value but the outermost follows an opening bracket or a comma.
  shape.values = separators + 1;
  return shape;
}

// Walks the members in order and returns a view into `text` for the first one that matches. What
// follows that member is not looked at, so damage further on does not hide it.
std::optional<std::string_view> top_level_member(std::string_view text, std::string_view name) {
  size_t i = 0;
  auto skip_space = [&] {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
  };
  // Past a string whose opening quote is at i; false when it never ends.
  auto skip_string = [&] {
    for (++i; i < text.size(); ++i) {
      if (text[i] == '\\') ++i;
      else if (text[i] == '"') {
        ++i;
        return true;
      }
    }
    return false;
  };
  skip_space();
  if (i >= text.size() || text[i] != '{') return std::nullopt;
  ++i;
  for (;;) {
    skip_space();
    if (i >= text.size() || text[i] != '"') return std::nullopt;
    size_t key_from = i + 1;
    if (!skip_string()) return std::nullopt;
    // `i` is already past the closing quote: in {"id":7} it is 5 and key_from is 2, which gives a
    // length of 2.
    std::string_view key = text.substr(key_from, i - 1 - key_from);
    skip_space();
    if (i >= text.size() || text[i] != ':') return std::nullopt;
    ++i;
    skip_space();
    // The value runs to the comma or brace that closes it at this level.
    size_t value_from = i, depth = 0;
    while (i < text.size()) {
      char c = text[i];
      if (c == '"') {
        // skip_string leaves `i` behind the closing quote, so the ++i below must not run as well.
        if (!skip_string()) return std::nullopt;
        continue;
      }
      if (c == '[' || c == '{') ++depth;
      else if (c == ']' || c == '}') {
        if (depth == 0) {
          if (c == ']') return std::nullopt;
          break;
        }
        --depth;
      } else if (c == ',' && depth == 0) {
        break;
      }
      ++i;
    }
    // A value that nothing closes is not trusted, even under the right name: {"id":7 without its
    // brace gives nothing.
    if (i >= text.size()) return std::nullopt;
    std::string_view value = text.substr(value_from, i - value_from);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\n' || value.back() == '\r'))
      value.remove_suffix(1);
    if (key == name) return value;
    if (text[i] == '}') return std::nullopt;
    ++i;  // past the comma
  }
}

bool accepts_encoding(std::string_view header, std::string_view coding) {
  auto trim = [](std::string_view v) {
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    return v;
  };
  auto same = [](std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
  };
  // The q of one item: 1 unless a "q=" parameter says otherwise; 0 (or a
  // value that does not read) refuses.
  auto quality_positive = [&](std::string_view params) {
    while (!params.empty()) {
      size_t semi = params.find(';');
      std::string_view p = trim(params.substr(0, semi));
      if (p.size() >= 2 && (p[0] == 'q' || p[0] == 'Q') && p[1] == '=') {
        std::string_view v = trim(p.substr(2));
        if (v.empty() || (v[0] != '0' && v[0] != '1')) return false;
        // Any character but '0' and '.' makes the value count as positive: "0.5" accepts, "0.000"
        // refuses.
        return v.find_first_not_of("0.") != std::string_view::npos;
      }
      if (semi == std::string_view::npos) break;
      params.remove_prefix(semi + 1);
    }
    return true;
  };
  // Kept apart so that a coding named outright beats "*" in whatever order they come: "gzip;q=0,
  // *" refuses gzip, and "*;q=0, gzip" accepts it.
  std::optional<bool> exact, any;
  while (!header.empty()) {
    size_t comma = header.find(',');
    std::string_view item = header.substr(0, comma);
    size_t semi = item.find(';');
    std::string_view name = trim(item.substr(0, semi));
    std::string_view params = semi == std::string_view::npos ? std::string_view() : item.substr(semi + 1);
    if (same(name, coding)) exact = quality_positive(params);
    else if (name == "*") any = quality_positive(params);
    if (comma == std::string_view::npos) break;
    header.remove_prefix(comma + 1);
  }
  if (exact) return *exact;
  return any.value_or(false);
}

// Looks for the two field names anywhere in the lower-cased head. One that turns up in the path or
// in another field's value also gives false, which only means the request is not treated as
// complete.
bool whole_request_without_body(std::string_view said) {
  size_t end = said.find("\r\n\r\n");
  if (end == std::string_view::npos) return false;
  std::string head(said.substr(0, end));
  std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
  return head.find("content-length") == std::string::npos && head.find("transfer-encoding") == std::string::npos;
}

// The port is part of the match, so a bare "localhost" is refused.
bool host_allowed(std::string_view host, uint16_t port) {
  return host == fmt::format("127.0.0.1:{}", port) || host == fmt::format("localhost:{}", port);
}

bool origin_allowed(std::string_view origin, uint16_t port) {
  return origin == fmt::format("http://127.0.0.1:{}", port) || origin == fmt::format("http://localhost:{}", port);
}

// The first header present decides alone: a refused Sec-Fetch-Site is not rescued by a matching
// Origin or Referer.
bool same_origin_fetch(std::optional<std::string_view> fetch_site, std::optional<std::string_view> origin,
                       std::optional<std::string_view> referer, uint16_t port) {
  // Browsers send "none" when the user opens the address directly. "same-site" is refused, since a
  // page on another port of the same host gets it too.
  if (fetch_site) return *fetch_site == "same-origin" || *fetch_site == "none";
  if (origin) return origin_allowed(*origin, port);
  if (referer) {
    std::string_view r = *referer;
    size_t slash = r.find('/', std::string_view("http://").size());
    return r.starts_with("http://") && slash != std::string_view::npos && origin_allowed(r.substr(0, slash), port);
  }
  return false;
}

}  // namespace orvy::host
