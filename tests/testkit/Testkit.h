// Shared test helpers: a temporary home with XDG folders, one environment variable for a scope,
// running the main queue until a condition holds, and small file helpers.
#pragma once
#include "testkit/Process.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace pelorin::testkit {

// A fresh temporary HOME with XDG_DATA_HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME and
// XDG_RUNTIME_DIR inside it; the previous environment and the standard Settings come back
// on destruction. Its defaults turn automatic update checks off. Not thread-safe: one per test.
class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path dataHome() const { return root_ / "data"; }
    std::filesystem::path configHome() const { return root_ / "config"; }
    std::filesystem::path runtimeDir() const { return root_ / "run"; }

private:
    std::filesystem::path root_;
    std::map<std::string, std::optional<std::string>> saved_;
};

// A fresh empty temporary folder, removed on destruction.
class TempDir {
public:
    // Who may enter it. `otherUsers`: a step run as another user (inRestrictedProcess) reaches it,
    // read and enter. It lies in TMPDIR when every folder above lets others through; a TMPDIR
    // private to the user (as libpam-tmpdir makes it) lets no one through, so it then lies in
    // /tmp, which everyone may enter. Nothing above it is opened.
    enum class Reach { owner, otherUsers };
    explicit TempDir(Reach reach = Reach::owner);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Sets (or, with nullopt, unsets) an environment variable for one scope; the previous value
// comes back on destruction. Not thread-safe: the environment is the process's.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::optional<std::string>& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> saved_;
};

// Marks the calling thread as the main one and drains the platform main queue until `done`
// holds (answers reach the code under test there); false when `bound` passed first, which only a
// hang reaches.
bool runMainUntil(const std::function<bool()>& done, std::chrono::milliseconds bound = std::chrono::minutes(5));

// Runs this test binary again in a child process with only the cases `gtestFilter` selects and
// the environment plus `extraEnvironment` ("NAME=value"); its output goes to this test's. How it
// ended (killed at `deadline`, which only a hung child reaches).
ProcessResult runSelf(const std::string& gtestFilter, const std::vector<std::string>& extraEnvironment,
                      std::chrono::milliseconds deadline = std::chrono::minutes(10));

void writeText(const std::filesystem::path& path, const std::string& text);
std::string readText(const std::filesystem::path& path);
// The repository root (PELORIN_SOURCE_DIR, else the current folder).
std::filesystem::path sourceDir();

} // namespace pelorin::testkit
