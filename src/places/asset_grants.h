// Growing the web view's asset scope: single files and whole folder trees,
// each also under its real path.
#pragma once
#include <filesystem>
#include <optional>

namespace orvy::host {
class App;
}

namespace orvy::places {

// Allows `path` as a file, and its real path when that differs. Never fails.
void grant_asset_access(host::App& app, const std::filesystem::path& path);

// The same for a caller that has found the real path itself (`real`, as
// resolve_real_path finds it, or `path` when that has none). Never fails.
void grant_asset_access(host::App& app, const std::filesystem::path& path, const std::filesystem::path& real);

// Allows `folder` and everything below it, and its real path when that differs.
// Never fails; a failed grant is reported on standard error.
void grant_asset_folder(host::App& app, const std::filesystem::path& folder);

// Allows the files directly inside `folder` (not its subfolders), also under
// the folder's real path. Never fails.
void grant_asset_folder_files(host::App& app, const std::filesystem::path& folder);

// The real path: symbolic links, "." and ".." resolved for the part that
// exists, followed by the part that does not exist yet. Nothing when none can
// be found or when it equals `path` component by component.
std::optional<std::filesystem::path> resolve_real_path(const std::filesystem::path& path);

}  // namespace orvy::places
