// Showing made files and folders in the file manager, and opening known pages.
#pragma once
#include "core/result.h"
#include "host/command.h"

namespace orvy::shell {

// Arguments: path (text), nearest (boolean, optional). Shows a file selected in
// its folder, or opens a folder, but only inside the output or work folder.
// Answers null or an error text.
Result<Json> reveal(host::CommandCall& call);

// Argument: which ("changelog", "google-access", "youtube-terms", "stock-key").
// Opens that page in the browser and waits a moment for the opener's answer;
// answers null or an error text (when the browser would not open, one that
// ends with the page's address).
Result<Json> open_known_page(host::CommandCall& call);

}  // namespace orvy::shell
