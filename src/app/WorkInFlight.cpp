/*
 * Turns counts and flags of running work into a yes-or-no answer and into sentences for the user;
 * both methods test the same five fields, so lines() comes back empty exactly when empty() is
 * true.
 */
#include "app/WorkInFlight.h"

namespace pelorin::app {

bool WorkInFlight::empty() const {
    return !exportRunning && exportsWaiting <= 0 && agentJobs <= 0 && busCalls <= 0 && !noticesPending;
}

std::vector<std::string> WorkInFlight::lines() const {
    std::vector<std::string> out;
    // `many` brings its own leading space: 3 waiting exports give "3 more exports are waiting."
    auto count = [](int n, const char* one, const std::string& many) {
        return n == 1 ? std::string(one) : std::to_string(n) + many;
    };
    if (exportRunning) out.push_back("An export is running.");
    if (exportsWaiting > 0)
        out.push_back(count(exportsWaiting, "1 more export is waiting.", " more exports are waiting."));
    if (agentJobs > 0)
        out.push_back(count(agentJobs, "1 job from a script is running.", " jobs from scripts are running."));
    if (busCalls > 0)
        out.push_back(count(busCalls, "1 automation call is being answered.", " automation calls are being answered."));
    if (noticesPending) out.push_back("A notification is on its way.");
    return out;
}

} // namespace pelorin::app
