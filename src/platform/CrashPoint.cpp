#include "platform/CrashPoint.h"

#include "platform/ProcessInfo.h"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

namespace pelorin::platform {
namespace {

// Whether `name` is the point `wanted` ("<name>" or "<name>#<n>") names, at the occurrence it
// names; `reached` counts that point's visits.
bool isTheOccurrence(const char* wanted, const char* name, std::atomic<long>& reached) {
    std::string_view at(wanted);
    long occurrence = 1;
    if (auto hash = at.find('#'); hash != std::string_view::npos) {
        occurrence = std::strtol(wanted + hash + 1, nullptr, 10);
        at = at.substr(0, hash);
    }
    if (at != name) return false;
    return reached.fetch_add(1) + 1 == occurrence;
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

} // namespace

void crashPoint(const char* name) {
    if (!process::runningUnderTests()) return;
    // Only the one named point is ever counted, so one counter for each serves.
    if (const char* wanted = std::getenv("PELORIN_TEST_KILL_AT")) {
        static std::atomic<long> reached{0};
        if (isTheOccurrence(wanted, name, reached)) std::raise(SIGKILL);
    }
    const char* held = std::getenv("PELORIN_TEST_HOLD_AT");
    const char* release = std::getenv("PELORIN_TEST_HOLD_FILE");
    if (held && release && *release) {
        static std::atomic<long> reached{0};
        if (!isTheOccurrence(held, name, reached)) return;
        const std::string file(release);
        if (std::FILE* marker = std::fopen((file + ".reached").c_str(), "w")) std::fclose(marker);
        while (!exists(file)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace pelorin::platform
