// Where Pelorin keeps its files on a freedesktop system; every path honours the environment.
#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace pelorin::platform::paths {

// $XDG_DATA_HOME, else $HOME/.local/share.
std::filesystem::path dataHome();
// $XDG_CONFIG_HOME, else $HOME/.config.
std::filesystem::path configHome();
// $XDG_CACHE_HOME, else $HOME/.cache.
std::filesystem::path cacheHome();
// A run-time folder that cannot be used (made by another user, not a folder, not creatable);
// what() is a sentence for the user.
struct RuntimeDirError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// $XDG_RUNTIME_DIR/pelorin (0700), else /tmp/pelorin-<uid>/ (0700); created on first call.
// Throws RuntimeDirError.
std::filesystem::path runtimeDir();
// The application's support folder: dataHome()/Pelorin. Not created here.
std::filesystem::path appSupport();
// The folder shared with the file-manager extension: dataHome()/com.pelorin.shared.
std::filesystem::path sharedContainer();
// The user-defaults file: configHome()/Pelorin/defaults.json.
std::filesystem::path defaultsFile();
// The data folder that belongs to an installed executable: <prefix>/share/pelorin for
// <prefix>/lib/pelorin/pelorin or <prefix>/libexec/pelorin/pelorin, when that folder exists.
// The prefix is the one the files were installed into, whatever the build was configured with.
std::optional<std::filesystem::path> installedDataDir(
    const std::filesystem::path& executable, const std::function<bool(const std::filesystem::path&)>& isDirectory);
// Read-only resources: $PELORIN_RESOURCES, else the installed data folder of the running
// executable, else the source tree's resources/ (a program run from the build tree).
std::filesystem::path resourcesDir();
// Models: $PELORIN_MODELS, else <installed data folder>/models, else the source tree's models/.
std::filesystem::path modelsDir();
// Private temporary file path in runtimeDir() with a unique name (nothing is created).
std::filesystem::path privateTempPath(const std::string& stem);

} // namespace pelorin::platform::paths
