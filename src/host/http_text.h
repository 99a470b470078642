// The text of HTTP as the loopback server reads and writes it: escapes,
// byte ranges, types, cookies and queries. No transport here.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvy::host {

// Decodes %XX escapes once. Nothing for a bad escape or an encoded NUL.
std::optional<std::string> percent_decode(std::string_view s);

// A single byte range of a file of `size` bytes from a Range header value:
// nothing when the header does not ask for one range (serve the whole file);
// {start, end} inclusive; or {size, 0} as "unsatisfiable".
struct ByteRange {
  uint64_t first;
  uint64_t last;
  bool satisfiable;
};
std::optional<ByteRange> parse_range(std::string_view header, uint64_t size);

// The MIME type for a file name's extension ("application/octet-stream" when unknown).
std::string mime_type_for(std::string_view name);

// What reading `text` as JSON would build, found without building it:
// the deepest nesting of arrays and objects, and an upper bound of the values
// (brackets and commas inside strings do not count). Never fails.
struct MessageShape {
  size_t depth = 0;
  size_t values = 0;
};
MessageShape message_shape(std::string_view text);

// The text of the member `name` of the JSON object that `text` holds, found
// without reading the other members' values, so that a message whose other
// parts do not read (an unpaired surrogate escape, a number beyond a
// double's range) can still be answered by its id. Nothing when `text` is not
// an object, or holds no such member before the first thing that is not JSON
// at all. A name written with escapes is not matched.
std::optional<std::string_view> top_level_member(std::string_view text, std::string_view name);

// True when an Accept-Encoding header value accepts `coding` (a q of 0 refuses it).
bool accepts_encoding(std::string_view header, std::string_view coding);

// Compares two texts in time that depends only on their lengths.
bool equal_in_constant_time(std::string_view a, std::string_view b);

// `s` with & < > " written as HTML entities, for an attribute value. Never fails.
std::string html_attribute(std::string_view s);

// The value of one cookie in a Cookie header, or nothing.
std::optional<std::string_view> cookie_value(std::string_view header, std::string_view name);

// The value of one query parameter (not decoded), or nothing.
std::optional<std::string_view> query_value(std::string_view query, std::string_view name);

// The largest request body the loopback server reads.
inline constexpr uint64_t kRequestBodyLimit = 64 * 1024;

// True when `said` (the first bytes of a request) holds a whole request head
// that announces no body: a request that is all there and can be answered at
// once. One that announces a body might never send it. Never fails.
bool whole_request_without_body(std::string_view said);

// True when a Host header names our own server on `port` (127.0.0.1 or
// localhost), exactly. Never fails.
bool host_allowed(std::string_view host, uint16_t port);
// True when an Origin header is our own page's origin on `port`. Never fails.
bool origin_allowed(std::string_view origin, uint16_t port);
// True when a request for a local file comes from our own page, told by its
// Sec-Fetch-Site header, else its Origin, else its Referer (each nothing when
// not sent); false when it sends none of them. Never fails.
bool same_origin_fetch(std::optional<std::string_view> fetch_site, std::optional<std::string_view> origin,
                       std::optional<std::string_view> referer, uint16_t port);

}  // namespace orvy::host
