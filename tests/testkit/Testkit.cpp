/*
 * Fixtures here change process-wide state or the disk in their constructors and put it back in
 * their destructors; free functions poll the main queue, rerun the test binary and handle whole
 * text files. TempHome and TempDir own a folder made by mkdtemp and delete it when they end.
 * TempHome and ScopedEnv record the old environment values before overwriting them, so overlapping
 * scopes must end in reverse order of creation for the first values to return.
 */
#include "testkit/Testkit.h"

#include "platform/Dispatch.h"
#include "platform/Settings.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>

namespace pelorin::testkit {
namespace fs = std::filesystem;

namespace {
fs::path makeTemp(const char* pattern, const fs::path& in = fs::temp_directory_path()) {
    // mkdtemp overwrites the XXXXXX in place, so it needs a writable copy of the pattern, which
    // afterwards holds the real folder name.
    std::string tmpl = (in / pattern).string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    return tmpl;
}

// Whether another user may pass through every folder down to `folder`.
bool othersMayEnter(const fs::path& folder) {
    std::error_code ec;
    // parent_path only edits text, so symbolic links are resolved first; /tmp/a is then checked as
    // /tmp/a, /tmp and /, and the root ends the loop.
    const fs::path real = fs::canonical(folder, ec);
    if (ec) return false;
    for (fs::path p = real;; p = p.parent_path()) {
        struct stat st {};
        if (::stat(p.c_str(), &st) != 0 || !(st.st_mode & S_IXOTH)) return false;
        if (p == p.root_path()) return true;
    }
}

fs::path makeTempOthersMayEnter(const char* pattern) {
    for (const fs::path& in : {fs::temp_directory_path(), fs::path("/tmp")}) {
        if (!othersMayEnter(in)) continue;
        // mkdtemp gives the folder mode 0700, so it must be opened to 0755 before another user can
        // list or enter it.
        fs::path made = makeTemp(pattern, in);
        ::chmod(made.c_str(), 0755);
        return made;
    }
    throw std::runtime_error("no temporary folder that other users may enter");
}
} // namespace

TempHome::TempHome() : root_(makeTemp("pelorin-home-XXXXXX")) {
    for (const char* var : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
        const char* v = std::getenv(var);
        // nullopt records a variable that was unset, as distinct from one set to an empty string,
        // so the destructor knows to unset it again.
        saved_[var] = v ? std::optional<std::string>(v) : std::nullopt;
    }
    for (const char* sub : {"data", "config", "cache", "run"}) fs::create_directories(root_ / sub);
    ::chmod((root_ / "run").c_str(), 0700);
    ::setenv("HOME", root_.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (root_ / "cache").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
    platform::Settings::setStandard(nullptr);
    // A program started in a test home never checks for updates on its own (tests that check
    // turn this on and point PELORIN_UPDATE_FEED at a local server).
    platform::Settings(root_ / "config" / "Pelorin" / "defaults.json")
        .set("PelorinCheckForUpdatesAutomatically", false);
}

TempHome::~TempHome() {
    for (const auto& [var, value] : saved_) {
        if (value) ::setenv(var.c_str(), value->c_str(), 1);
        else ::unsetenv(var.c_str());
    }
    platform::Settings::setStandard(nullptr);
    // The error_code overload reports a failed deletion instead of throwing, since an exception
    // leaving a destructor would end the test process.
    std::error_code ec;
    fs::remove_all(root_, ec);
}

TempDir::TempDir(Reach reach)
    : path_(reach == Reach::otherUsers ? makeTempOthersMayEnter("pelorin-test-XXXXXX")
                                       : makeTemp("pelorin-test-XXXXXX")) {}
TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
    // The value is copied into a string because the pointer from getenv may not survive the setenv
    // or unsetenv below.
    if (const char* v = std::getenv(name_.c_str())) saved_ = v;
    if (value) ::setenv(name_.c_str(), value->c_str(), 1);
    else ::unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
    if (saved_) ::setenv(name_.c_str(), saved_->c_str(), 1);
    else ::unsetenv(name_.c_str());
}

bool runMainUntil(const std::function<bool()>& done, std::chrono::milliseconds bound) {
    platform::markMainThread();
    const auto end = std::chrono::steady_clock::now() + bound;
    // The condition is tested before the clock, so one that already holds succeeds even with a
    // zero bound. The pause comes only after a drain that returned 0.
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        if (platform::drainMain() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

ProcessResult runSelf(const std::string& gtestFilter, const std::vector<std::string>& extraEnvironment,
                      std::chrono::milliseconds deadline) {
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    Process child = Process::start({self, "--gtest_filter=" + gtestFilter},
                                   {.environment = extraEnvironment, .inheritOutput = true});
    if (!child.started()) throw std::runtime_error("cannot start " + self);
    return child.wait(deadline);
}

void writeText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    // A file that cannot be opened yields an empty string, the same result as an empty file.
    ss << in.rdbuf();
    return ss.str();
}

fs::path sourceDir() {
    if (const char* v = std::getenv("PELORIN_SOURCE_DIR"); v && *v) return v;
    return fs::current_path();
}

} // namespace pelorin::testkit
