#include "platform/CrashPoint.h"

#include "platform/ProcessInfo.h"

#include <sys/stat.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace pelorin::platform {
namespace {

// A point as the variables name it: "<name>" or "<name>#<n>" (its n-th visit; the first when
// no number is given).
struct Point {
    std::string_view name;
    long occurrence = 1;
};

Point pointOf(std::string_view entry) {
    Point point{entry.substr(0, entry.find('#'))};
    if (point.name.size() < entry.size()) {
        const auto number = entry.substr(point.name.size() + 1);
        std::from_chars(number.data(), number.data() + number.size(), point.occurrence);
    }
    return point;
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// The entry of the hold list `held` that names this visit of `name` (each listed point's visits
// counted apart, from the first visit under this release file: a test process sets new holds for
// each case); empty when none does.
std::string heldEntry(std::string_view held, const char* name, const std::string& file) {
    static std::mutex mutex;
    static std::map<std::string, long, std::less<>> visits;
    static std::string countedFor;
    std::lock_guard lock(mutex);
    if (file != countedFor) {
        visits.clear();
        countedFor = file;
    }
    long* visit = nullptr;
    for (std::string_view rest = held; !rest.empty();) {
        const auto comma = rest.find(',');
        const std::string_view entry = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        const Point point = pointOf(entry);
        if (point.name != name) continue;
        if (!visit) {
            visit = &visits[name];
            ++*visit;
        }
        if (*visit == point.occurrence) return std::string(entry);
    }
    return {};
}

} // namespace

void crashPoint(const char* name) {
    if (!process::runningUnderTests()) return;
    // Only the one named point is ever counted, so one counter for each serves.
    if (const char* wanted = std::getenv("PELORIN_TEST_KILL_AT")) {
        static std::atomic<long> reached{0};
        const Point point = pointOf(wanted);
        if (point.name == name && reached.fetch_add(1) + 1 == point.occurrence) std::raise(SIGKILL);
    }
    const char* held = std::getenv("PELORIN_TEST_HOLD_AT");
    const char* release = std::getenv("PELORIN_TEST_HOLD_FILE");
    if (held && release && *release) {
        const std::string file(release);
        const std::string entry = heldEntry(held, name, file);
        if (entry.empty()) return;
        if (std::FILE* marker = std::fopen((file + ".reached").c_str(), "a")) {
            std::fputs((entry + "\n").c_str(), marker);
            std::fclose(marker);
        }
        // A test that ended removes the release file's folder with it: nothing is left to wait for.
        const std::string folder = file.substr(0, file.find_last_of('/') + 1);
        while (!exists(file) && (folder.empty() || exists(folder)))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace pelorin::platform
