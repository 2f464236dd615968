/*
 * Runs real programs through ChildProcess::run and compares what comes back with a table of
 * expectations, then gives a slow child a deadline it must overrun.
 */
#include "app/ChildProcess.h"

#include <gtest/gtest.h>

namespace pelorin::app {
namespace {

using namespace std::chrono_literals;

TEST(ChildProcess, RunsFromAnArgumentVectorAndCollectsWhatItPrints) {
    struct Case {
        std::vector<std::string> arguments;
        ChildProcess::Options options;
        bool started;
        // A child ended by a signal reports 128 plus the signal number, so the TERM row expects
        // 143.
        int status;
        std::string output, errors;
    };
    const std::vector<Case> cases{
        {{"sh", "-c", "printf out; printf err >&2; exit 3"}, {}, true, 3, "out", "err"},
        {{"sh", "-c", "printf out; printf err >&2"}, {.mergeErrors = true}, true, 0, "outerr", ""},
        // One argument stays one argument: nothing in it is run.
        {{"printf", "%s", "$(touch /nonexistent/canary); `id`"}, {}, true, 0, "$(touch /nonexistent/canary); `id`", ""},
        {{"sh", "-c", "kill -TERM $$"}, {}, true, 128 + 15, "", ""},
        {{"no-such-program-anywhere"}, {}, false, -1, "", ""},
        {{"sh"}, {.searchPath = false}, false, -1, "", ""},
        {{"sh", "-c", "read line"}, {}, true, 1, "", ""}, // standard input is empty
    };
    for (const auto& c : cases) {
        const auto r = ChildProcess::run(c.arguments, c.options);
        EXPECT_EQ(r.started, c.started) << c.arguments[0];
        // When nothing was started, only `started` is compared; the -1 in those rows is not
        // checked.
        if (!c.started) continue;
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.status, c.status) << c.arguments.back();
        EXPECT_EQ(r.output, c.output);
        EXPECT_EQ(r.errors, c.errors);
    }
    // Sleeping 30 s against a limit of 100 ms leaves no doubt that the deadline ended the wait,
    // and the child still counts as started.
    const auto late = ChildProcess::run({"sleep", "30"}, {.deadline = 100ms});
    EXPECT_TRUE(late.started);
    EXPECT_TRUE(late.timedOut);
}

} // namespace
} // namespace pelorin::app
