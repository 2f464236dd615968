/*
 * Tries the two openers in turn and stops at the first that starts, ends in time and exits with 0.
 */
#include "app/LinkOpener.h"

#include "app/ChildProcess.h"

namespace pelorin::app {

bool openLink(const std::string& url) {
    for (const std::vector<std::string>& opener : {std::vector<std::string>{"gio", "open", url}, {"xdg-open", url}}) {
        const auto run = ChildProcess::run(opener, {.deadline = std::chrono::seconds(10)});
        if (run.started && !run.timedOut && run.status == 0) return true;
    }
    return false;
}

} // namespace pelorin::app
