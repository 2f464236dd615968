// What keeps the program from ending, in the words of the window that Quit shows while work
// runs: exports, jobs from scripts, bus calls, notices on their way. Pure value type.
#pragma once
#include <string>
#include <vector>

namespace pelorin::app {

struct WorkInFlight {
    bool exportRunning = false;
    int exportsWaiting = 0;
    int agentJobs = 0;
    int busCalls = 0;
    bool noticesPending = false;

    bool empty() const;
    // One sentence per kind of work, in the order above; none when empty.
    std::vector<std::string> lines() const;
    bool operator==(const WorkInFlight&) const = default;
};

} // namespace pelorin::app
