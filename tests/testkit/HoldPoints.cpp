/*
 * Passes hold points and a release file's path to programs through two environment variables, then
 * talks to them through files in a temporary folder: release.reached lists the points met, and
 * release lets them go on.
 */
#include "testkit/HoldPoints.h"

#include <sstream>
#include <thread>

namespace pelorin::testkit {
namespace fs = std::filesystem;

HoldPoints::HoldPoints(const std::vector<std::string>& points) {
    std::string list;
    // "render#2" and "agent.resolve#2" give "render#2,agent.resolve#2".
    for (const auto& point : points) list += (list.empty() ? "" : ",") + point;
    at_.emplace("PELORIN_TEST_HOLD_AT", list);
    file_.emplace("PELORIN_TEST_HOLD_FILE", (folder_ / "release").string());
}

HoldPoints::~HoldPoints() {
    // The variables go before the release, so a program started from here on inherits no points.
    at_.reset();
    file_.reset();
    release();
}

bool HoldPoints::reached(const std::string& point) const {
    std::istringstream lines(fs::exists(folder_ / "release.reached") ? readText(folder_ / "release.reached") : "");
    for (std::string line; std::getline(lines, line);)
        if (line == point) return true;
    return false;
}

bool HoldPoints::awaitReached(const std::string& point, std::chrono::milliseconds bound) const {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!reached(point)) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

void HoldPoints::release() {
    if (!fs::exists(folder_ / "release")) writeText(folder_ / "release", "");
}

} // namespace pelorin::testkit
