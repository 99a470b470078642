// Folder and file names made from the user's text. The application and the
// worker both name project folders with it, so a name always gives the same
// folder on both sides.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace orvy {

// The most bytes of a name Orvy makes for a file or folder. File systems take
// 255 bytes a name; what is added to a name after it is made (" (2)", ".mp4",
// "_still_01.jpg", ".orvy-part", a render's scratch suffix) fits in the rest.
inline constexpr size_t kNameBytes = 200;

// The user's name made safe for a folder or file name: control characters
// and direction marks, embeddings and overrides dropped, the nine characters < > : " / \ | ? * made "-", white space
// trimmed, trailing dots and blanks stripped, reserved device names refused,
// cut to 120 characters and to kNameBytes bytes (between two characters).
// Nothing when no usable name remains. Never fails.
std::optional<std::string> sanitize_folder_name(std::string_view text);

// `name` in at most `max_bytes` bytes: the part before its last dot is cut
// short at a character and its extension (when it has one of up to 16
// bytes) is kept. Never fails.
std::string fit_file_name(std::string_view name, size_t max_bytes);

}  // namespace orvy
