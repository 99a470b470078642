/*
 * Finds an embedded file by binary search over the sorted table and expands its Brotli stream into
 * a string of the recorded size.
 */
#include "host/file_table.h"

#include <brotli/decode.h>

#include <algorithm>

namespace orvy::host {

const EmbeddedFile* find_embedded(std::string_view path, std::span<const EmbeddedFile> table) {
  auto it = std::lower_bound(table.begin(), table.end(), path,
                             [](const EmbeddedFile& f, std::string_view p) { return f.path < p; });
  // With "/a" and "/c" in the table, a search for "/b" lands on "/c", hence the second test.
  if (it == table.end() || it->path != path) return nullptr;
  return &*it;
}

Result<std::string> unpack(const EmbeddedFile& file) {
  std::string out(file.size, '\0');
  size_t size = out.size();
  auto rc = BrotliDecoderDecompress(file.packed.size(), reinterpret_cast<const uint8_t*>(file.packed.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data()));
  // A stream shorter than recorded would leave trailing zero bytes, so it fails too.
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || size != file.size)
    return fail(fmt::format("the embedded file {} is damaged", file.path));
  return out;
}

}  // namespace orvy::host
