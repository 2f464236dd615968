#include "platform/CrashPoint.h"
#include "testkit/HoldPoints.h"
#include "testkit/Process.h"
#include "testkit/Testkit.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <thread>

namespace {

// Reaches "a", "b", "a", "a" in a child process with the given settings; returns how many points
// it passed before it was killed, or -1 when it ran to the end.
int pointsPassed(const char* killAt, const char* testing) {
    const auto child =
        pelorin::testkit::Process::fork(
            [] {
                for (const char* point : {"a", "b", "a", "a"}) {
                    pelorin::platform::crashPoint(point);
                    (void)!::write(1, "x", 1);
                }
                return 0;
            },
            {.environment = {std::string("PELORIN_TESTING=") + testing, std::string("PELORIN_TEST_KILL_AT=") + killAt}})
            .wait(std::chrono::minutes(1));
    return child.signal == SIGKILL ? static_cast<int>(child.output.size()) : -1;
}

} // namespace

TEST(CrashPoint, KillsAtTheNamedPointAndOccurrenceOnlyUnderTests) {
    struct Case {
        const char* killAt;
        const char* testing;
        int passed;
    };
    const Case cases[] = {
        {"a", "1", 0},    {"b", "1", 1},  {"a#1", "1", 0}, {"a#2", "1", 2}, {"a#3", "1", 3},
        {"a#4", "1", -1}, {"c", "1", -1}, {"a", "0", -1},  {"", "1", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.killAt) + " testing=" + c.testing);
        EXPECT_EQ(pointsPassed(c.killAt, c.testing), c.passed);
    }
}

// A hold waits at its point, and only there, until the test releases it; the kill switch beside
// it still counts its own point.
TEST(CrashPoint, HoldsAtTheNamedOccurrenceUntilReleased) {
    pelorin::testkit::TempDir dir;
    const auto release = dir / "release";
    auto child = pelorin::testkit::Process::fork(
        [] {
            for (const char* point : {"a", "b", "a", "b"}) {
                pelorin::platform::crashPoint(point);
                (void)!::write(1, "x", 1);
            }
            return 0;
        },
        {.environment = {"PELORIN_TESTING=1", "PELORIN_TEST_HOLD_AT=a#2", "PELORIN_TEST_HOLD_FILE=" + release.string(),
                         "PELORIN_TEST_KILL_AT=c"}});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!std::filesystem::exists(release.string() + ".reached") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(std::filesystem::exists(release.string() + ".reached"));
    EXPECT_TRUE(child.running());
    EXPECT_EQ(child.output(), "xx");
    pelorin::testkit::writeText(release, "");
    const auto ended = child.wait(std::chrono::minutes(1));
    EXPECT_EQ(ended.status, 0);
    EXPECT_EQ(ended.output, "xxxx");
}

// Several points held at once, each at its own visit: each one reached is listed, as it was
// asked for, and the one release lets all go on. The test kit's helper sets and reads them.
TEST(CrashPoint, HoldsAtEachListedPointUntilTheRelease) {
    using pelorin::testkit::HoldPoints;
    auto walk = [] {
        for (const char* point : {"a", "b", "a", "a"}) {
            pelorin::platform::crashPoint(point);
            (void)!::write(1, "x", 1);
        }
        return 0;
    };
    HoldPoints holds({"b", "a#3", "c"});
    auto child = pelorin::testkit::Process::fork(walk, {.environment = {"PELORIN_TESTING=1"}});
    ASSERT_TRUE(holds.awaitReached("b"));
    EXPECT_EQ(child.output(), "x");
    EXPECT_FALSE(holds.reached("a#3"));
    holds.release();
    const auto ended = child.wait(std::chrono::minutes(1));
    EXPECT_EQ(ended.status, 0);
    EXPECT_EQ(ended.output, "xxxx");
    EXPECT_TRUE(holds.reached("a#3")); // reached after the release, and passed
    EXPECT_FALSE(holds.reached("c"));

    // Outside tests nothing holds.
    HoldPoints outside({"a"});
    EXPECT_EQ(pelorin::testkit::Process::fork(walk, {.environment = {"PELORIN_TESTING=0"}})
                  .wait(std::chrono::minutes(1))
                  .output,
              "xxxx");
    EXPECT_FALSE(outside.reached("a"));
}
