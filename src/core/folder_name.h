// Folder and file names made from the user's text. The application and the
// worker both name project folders with it, so a name always gives the same
// folder on both sides.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace orvy {

// The user's name made safe for a folder or file name: control characters
// dropped, the nine characters < > : " / \ | ? * made "-", white space
// trimmed, trailing dots and blanks stripped, reserved device names refused,
// cut to 120 characters. Nothing when no usable name remains. Never fails.
std::optional<std::string> sanitize_folder_name(std::string_view text);

}  // namespace orvy
