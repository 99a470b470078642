// The settings view: what the interface sees of the settings, the folders in
// use and the state of the user's keys (never the keys themselves).
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "host/command.h"

namespace orvy::host {
class App;
}

namespace orvy::settings {

// The view as one JSON object, members in the interface's order. May move an
// Anthropic key out of settings.json into the keychain on the way. Never fails.
Json build_settings_view(host::App& app);

// The same; without `may_wait` the keys are those kept from earlier calls
// where kept, and an old key in settings.json is left where it is (the next
// call that may wait moves it). Never fails.
Json build_settings_view(host::App& app, bool may_wait);

// The view of build_settings_view(app, may_wait) as compact JSON text; while
// nothing it shows has changed, the text made last time. Never fails.
host::JsonText settings_view_text(host::App& app, bool may_wait);

// The text settings_view_text made last time, when nothing it shows can
// have changed since: no file or folder it was made from (the settings file,
// the work folder's pointer file, user-dirs.dirs, the videos folders, the
// places of a .env file) was touched, as a watch on them tells with one look
// at its queue, each of those files keeps its own stamp (one stat of each),
// Orvy changed no key it shows, and the environment is the same. Nothing
// otherwise, and the caller builds the view where waiting is allowed. Never
// waits.
std::optional<host::JsonText> settings_view_text_now(host::App& app);

// A settings command's answer: the freshly built view after a change that
// succeeded, or the change's message unchanged.
Result<Json> settings_view_reply(host::App& app, const Result<void>& change);

// "···" followed by the last 4 characters of `key` (all of them when fewer).
std::string key_hint(std::string_view key);

// True for "creator" and "highlights" exactly.
bool is_known_mode(std::string_view mode);

}  // namespace orvy::settings
