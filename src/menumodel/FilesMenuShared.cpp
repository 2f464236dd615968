/*
 * Finds, reads and decodes the shared menu file. read asks containerPath for the folder, lets
 * readBounded load the bytes and passes them to decode; a missing folder, an unreadable file or a
 * malformed record ends in an empty optional. The directory override is the state shared between
 * calls, and a mutex guards it.
 */
#include "menumodel/FilesMenuShared.h"

#include "platform/Paths.h"
#include "platform/ProcessInfo.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <limits>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace pelorin::filesmenu::FilesMenuShared {
namespace fs = std::filesystem;

namespace {

std::mutex& overrideMutex() {
    static std::mutex m;
    return m;
}
std::optional<fs::path>& overrideSlot() {
    static std::optional<fs::path> slot;
    return slot;
}

// Closes the descriptor on every return path of readBounded; a failed open leaves a negative
// value, which is skipped.
struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd >= 0) ::close(fd);
    }
};

// Reads at most maxFileBytes; nothing when the file is missing, unreadable, larger or not a
// regular file. Opened without blocking: a FIFO in its place must not hang Files' main thread.
std::optional<std::string> readBounded(const fs::path& path) {
    FdCloser f{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    if (f.fd < 0) return std::nullopt;
    struct stat st {};
    // Checked on the open descriptor, so the file examined is the one read, even if the path is
    // replaced meanwhile.
    if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
        static_cast<std::uint64_t>(st.st_size) > maxFileBytes)
        return std::nullopt;
    std::string bytes;
    char buf[16384];
    for (;;) {
        const ssize_t n = ::read(f.fd, buf, sizeof buf);
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        bytes.append(buf, static_cast<std::size_t>(n));
        // The file may grow after fstat, so the limit is enforced on the bytes really read as
        // well.
        if (bytes.size() > maxFileBytes) return std::nullopt;
    }
    return bytes;
}

std::optional<int> integer(const nlohmann::json& v) {
    if (v.is_number_integer()) {
        const auto n = v.get<long long>();
        // A large unsigned value turns negative as long long: 18446744073709551615 becomes -1,
        // which the range test below would accept. It is refused here first.
        if (v.is_number_unsigned() &&
            v.get<unsigned long long>() > static_cast<unsigned long long>(std::numeric_limits<int>::max()))
            return std::nullopt;
        if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max()) return std::nullopt;
        return static_cast<int>(n);
    }
    if (v.is_number_float()) {
        // A whole number written with a fraction or exponent still decodes, as JSON decoders do.
        const double d = v.get<double>();
        if (d == static_cast<double>(static_cast<long long>(d)) && d >= std::numeric_limits<int>::min() &&
            d <= std::numeric_limits<int>::max())
            return static_cast<int>(d);
    }
    return std::nullopt;
}

} // namespace

void setDirectoryOverride(std::optional<fs::path> directory) {
    std::lock_guard lock(overrideMutex());
    overrideSlot() = std::move(directory);
}

std::optional<fs::path> directoryOverride() {
    std::lock_guard lock(overrideMutex());
    return overrideSlot();
}

std::optional<fs::path> containerPath() {
    // The override comes before the test check, so a test that sets one gets a working container
    // while a test without one gets none.
    if (auto dir = directoryOverride()) return dir;
    if (platform::process::runningUnderTests()) return std::nullopt;
    const fs::path dir = platform::paths::sharedContainer();
    // A relative path would depend on the process's current directory.
    if (dir.empty() || !dir.is_absolute()) return std::nullopt;
    return dir;
}

fs::path enabledFlagPath() { return platform::paths::sharedContainer() / std::string(enabledFlagName); }

std::optional<FilesMenuFile> decode(std::string_view bytes) {
    // With exceptions turned off, malformed text gives a discarded value, tested on the next line.
    const auto root = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (root.is_discarded() || !root.is_object()) return std::nullopt;
    const auto version = root.find("version");
    const auto items = root.find("items");
    if (version == root.end() || items == root.end() || !items->is_array()) return std::nullopt;
    FilesMenuFile file;
    const auto v = integer(*version);
    if (!v) return std::nullopt;
    file.version = *v;
    for (const auto& entry : *items) {
        // One bad entry rejects the whole file, so a partial list is not returned; unknown keys
        // are ignored.
        if (!entry.is_object()) return std::nullopt;
        const auto id = entry.find("id");
        const auto title = entry.find("title");
        const auto summary = entry.find("summary");
        if (id == entry.end() || title == entry.end() || summary == entry.end() || !id->is_string() ||
            !title->is_string() || !summary->is_string())
            return std::nullopt;
        file.items.push_back({id->get<std::string>(), title->get<std::string>(), summary->get<std::string>()});
    }
    return file;
}

std::optional<FilesMenuFile> read() {
    const auto container = containerPath();
    if (!container) return std::nullopt;
    const auto bytes = readBounded(*container / std::string(fileName));
    if (!bytes) return std::nullopt;
    return decode(*bytes);
}

} // namespace pelorin::filesmenu::FilesMenuShared
