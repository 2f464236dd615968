#include "platform/CrashPoint.h"

#include "platform/ProcessInfo.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <string_view>

namespace pelorin::platform {

void crashPoint(const char* name) {
    const char* wanted = std::getenv("PELORIN_TEST_KILL_AT");
    if (!wanted || !process::runningUnderTests()) return;
    std::string_view at(wanted);
    long occurrence = 1;
    if (auto hash = at.find('#'); hash != std::string_view::npos) {
        occurrence = std::strtol(wanted + hash + 1, nullptr, 10);
        at = at.substr(0, hash);
    }
    if (at != name) return;
    // Only the one named point is ever counted, so one counter serves.
    static std::atomic<long> reached{0};
    if (reached.fetch_add(1) + 1 == occurrence) std::raise(SIGKILL);
}

} // namespace pelorin::platform
