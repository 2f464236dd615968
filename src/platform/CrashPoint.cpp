#include "platform/CrashPoint.h"

#include "platform/ProcessInfo.h"

#include <sys/stat.h>

#include <atomic>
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
        const std::string entry(rest.substr(0, comma));
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        if (entry.substr(0, entry.find('#')) != name) continue;
        if (!visit) {
            visit = &visits[name];
            ++*visit;
        }
        std::atomic<long> before{*visit - 1};
        if (isTheOccurrence(entry.c_str(), name, before)) return entry;
    }
    return {};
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
