/*
 * Works out where files live, reading environment variables first and falling back to the home
 * folder, the installed layout or the source tree. The base-directory functions only build paths,
 * while runtimeDir also creates its folder and checks its type, owner and mode before returning
 * it. Resources and models share one lookup of the installed data folder, derived from the
 * executable's own location.
 */
#include "platform/Paths.h"

#include "platform/Uuid.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <pwd.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#ifndef PELORIN_SOURCE_ROOT
#define PELORIN_SOURCE_ROOT ""
#endif

namespace pelorin::platform::paths {
namespace fs = std::filesystem;

namespace {

// An empty HOME counts as unset; the password database is asked next, and the root folder is the
// last resort.
fs::path home() {
    if (const char* h = std::getenv("HOME"); h && *h) return h;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/";
}

// XDG variables must be absolute; relative ones are ignored as the base directory rules say.
fs::path xdg(const char* var, const char* fallback) {
    if (const char* v = std::getenv(var); v && *v == '/') return v;
    return home() / fallback;
}

fs::path ensurePrivateDir(const fs::path& dir) {
    // The mkdir error is saved because lstat may overwrite errno. An existing folder also makes
    // mkdir fail, so the checks below decide, not this result.
    const int made = ::mkdir(dir.c_str(), 0700) == 0 ? 0 : errno;
    const std::string advice = "; remove it, or set XDG_RUNTIME_DIR to a private folder.";
    struct stat st {};
    // lstat does not follow links, so a symbolic link under this name fails the folder test even
    // when it leads to a folder.
    if (::lstat(dir.c_str(), &st) != 0)
        throw RuntimeDirError("the run-time folder " + dir.string() + " cannot be created (" + std::strerror(made) +
                              ").");
    if (!S_ISDIR(st.st_mode))
        throw RuntimeDirError("the run-time folder " + dir.string() + " is not a folder" + advice);
    if (st.st_uid != ::getuid())
        throw RuntimeDirError("the run-time folder " + dir.string() + " belongs to another user" + advice);
    // mkdir's mode applies only to a folder it creates, so an existing one is narrowed here: 0755
    // & 077 is 055, not zero, and the mode is set to 0700.
    if ((st.st_mode & 077) != 0) ::chmod(dir.c_str(), 0700);
    return dir;
}

// The data folder of the installed layout the running executable belongs to, when it does.
std::optional<fs::path> runningInstallation() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return installedDataDir(exe, [](const fs::path& dir) {
        std::error_code e;
        return fs::is_directory(dir, e);
    });
}

} // namespace

fs::path dataHome() { return xdg("XDG_DATA_HOME", ".local/share"); }
fs::path configHome() { return xdg("XDG_CONFIG_HOME", ".config"); }
fs::path cacheHome() { return xdg("XDG_CACHE_HOME", ".cache"); }

fs::path runtimeDir() {
    if (const char* v = std::getenv("XDG_RUNTIME_DIR"); v && *v == '/') {
        std::error_code ec;
        if (fs::is_directory(v, ec)) return ensurePrivateDir(fs::path(v) / "pelorin");
    }
    // The user id in the name keeps users of the shared /tmp from colliding.
    return ensurePrivateDir(fs::path("/tmp") / ("pelorin-" + std::to_string(::getuid())));
}

fs::path appSupport() { return dataHome() / "Pelorin"; }
fs::path sharedContainer() { return dataHome() / "com.pelorin.shared"; }
fs::path defaultsFile() { return configHome() / "Pelorin" / "defaults.json"; }

std::optional<fs::path> installedDataDir(const fs::path& executable,
                                         const std::function<bool(const fs::path&)>& isDirectory) {
    // <prefix>/lib/pelorin/pelorin (the program) and <prefix>/libexec/pelorin/pelorin (the client).
    const fs::path folder = executable.parent_path();
    // For /usr/lib/pelorin/pelorin the folder is /usr/lib/pelorin, the kind is "lib" and the data
    // folder becomes /usr/share/pelorin.
    const fs::path kind = folder.parent_path().filename();
    if (folder.filename() != "pelorin" || (kind != "lib" && kind != "libexec")) return std::nullopt;
    fs::path data = folder.parent_path().parent_path() / "share" / "pelorin";
    if (!isDirectory(data)) return std::nullopt;
    return data;
}

fs::path resourcesDir() {
    // The override is read on each call, ahead of the cached lookup, so it still takes effect
    // after the installation has been found.
    if (const char* v = std::getenv("PELORIN_RESOURCES"); v && *v) return v;
    // Computed once: the executable does not move while it runs.
    static const std::optional<fs::path> installed = runningInstallation();
    if (installed) return *installed;
    return fs::path(PELORIN_SOURCE_ROOT) / "resources";
}

fs::path modelsDir() {
    if (const char* v = std::getenv("PELORIN_MODELS"); v && *v) return v;
    static const std::optional<fs::path> installed = runningInstallation();
    if (installed) return *installed / "models";
    return fs::path(PELORIN_SOURCE_ROOT) / "models";
}

// Goes through runtimeDir, so a call can create the run-time folder and can throw RuntimeDirError;
// creating the file itself is left to the caller.
fs::path privateTempPath(const std::string& stem) { return runtimeDir() / (stem + "-" + makeUuid() + ".tmp"); }

} // namespace pelorin::platform::paths
