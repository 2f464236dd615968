#include "platform/CrashPoint.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Reaches "a", "b", "a", "a" in a child process with the given settings; returns how many points
// it passed before it was killed, or -1 when it ran to the end.
int pointsPassed(const char* killAt, const char* testing) {
    int fds[2];
    if (::pipe(fds) != 0) return -2;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        ::setenv("PELORIN_TESTING", testing, 1);
        ::setenv("PELORIN_TEST_KILL_AT", killAt, 1);
        for (const char* point : {"a", "b", "a", "a"}) {
            pelorin::platform::crashPoint(point);
            (void)!::write(fds[1], "x", 1);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    int passed = 0;
    char c;
    while (::read(fds[0], &c, 1) == 1) ++passed;
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL ? passed : -1;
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
