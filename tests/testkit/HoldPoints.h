// Steps at which a program under test stands still until the test lets it go on (the hold points
// of platform/CrashPoint.h), so that a test acts at the moment it needs on a machine of any speed:
// while a job runs, before its cancel, before a request is resolved.
//
// The points are in this process's environment for the object's life, so a program started
// meanwhile (by the test, by a client, by a session bus started meanwhile) inherits them; each
// program counts its own visits. Not thread-safe: one per test.
#pragma once
#include "testkit/Testkit.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace pelorin::testkit {

class HoldPoints {
public:
    // Points as PELORIN_TEST_HOLD_AT lists them: "render#2" (the second photo to render),
    // "agent.resolve#2".
    explicit HoldPoints(const std::vector<std::string>& points);
    // Lets every program go on and takes the points out of the environment again.
    ~HoldPoints();
    HoldPoints(const HoldPoints&) = delete;
    HoldPoints& operator=(const HoldPoints&) = delete;

    // Whether a program stands (or stood) at `point`, as listed.
    bool reached(const std::string& point) const;
    // Waits until a program stands at `point`; false when `bound` passed first, which only a hung
    // program takes.
    bool awaitReached(const std::string& point, std::chrono::milliseconds bound = std::chrono::minutes(10)) const;
    // Every program standing at a point goes on, and none stops at one any more.
    void release();

private:
    TempDir folder_;
    std::optional<ScopedEnv> at_, file_;
};

} // namespace pelorin::testkit
