// The loopback server's reading of request text: Range headers against a
// file size, %-escapes in paths, cookies, queries and Accept-Encoding, and
// the shape of an IPC message found without reading it. The input's first
// eight bytes are the file size; the rest is the header or path.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "host/http_text.h"

using namespace orvy::host;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint64_t file_size = 0;
  if (size >= 8) {
    std::memcpy(&file_size, data, 8);
    data += 8;
    size -= 8;
  }
  std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto r = parse_range(text, file_size)) {
    if (r->satisfiable && !(r->first <= r->last && r->last < file_size)) std::abort();
  }
  if (auto decoded = percent_decode(text)) {
    // An escape never makes a NUL; one written as it is comes through.
    bool raw_nul = text.find('\0') != std::string_view::npos;
    if ((!raw_nul && decoded->find('\0') != std::string::npos) || decoded->size() > text.size()) std::abort();
  }
  (void)mime_type_for(text);
  (void)accepts_encoding(text, "br");
  (void)accepts_encoding(text, "gzip");
  if (auto v = cookie_value(text, "orvy_session")) {
    if (v->data() < text.data() || v->data() + v->size() > text.data() + text.size()) std::abort();
  }
  if (auto v = query_value(text, "token")) {
    if (v->data() < text.data() || v->data() + v->size() > text.data() + text.size()) std::abort();
  }
  (void)html_attribute(text);
  (void)message_shape(text);
  if (auto id = top_level_member(text, "id")) {
    if (id->data() < text.data() || id->data() + id->size() > text.data() + text.size()) std::abort();
  }
  return 0;
}
