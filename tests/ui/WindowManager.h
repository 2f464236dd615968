// metacity on the test's X server, for window tests that run with a window manager as well as
// without one.
#pragma once
#include "testkit/Process.h"
#include "ui/WindowTestKit.h"

#include <chrono>
#include <optional>
#include <string>

namespace pelorin::ui::test {

// Whether metacity can be started here.
inline bool metacityInstalled() {
    return testkit::runProcess({"sh", "-c", "command -v metacity"}, std::chrono::minutes(1)).status == 0;
}

// Starts metacity into `wm`; true once it manages the screen (it has put up its check window on
// the root).
inline bool startMetacity(std::optional<testkit::Process>& wm) {
    wm.emplace(testkit::Process::start({"metacity", "--replace", "--sm-disable"}));
    return waitFor(
        [] {
            return testkit::runProcess({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, std::chrono::minutes(1))
                       .output.find("window id") != std::string::npos;
        },
        60000);
}

} // namespace pelorin::ui::test
