#include "testkit/Process.h"

#include "testkit/Testkit.h"

#include <gtest/gtest.h>

#include <linux/filter.h>
#include <linux/seccomp.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <fcntl.h>
#include <iterator>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace pelorin::testkit {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(Process, RunsAProgramFromAnArgumentVectorAndKeepsWhatItPrints) {
    TempDir dir;
    writeText(dir / "tool", "#!/bin/sh\necho found\n");
    fs::permissions(dir / "tool", fs::perms::owner_all);
    writeText(dir / "notes.txt", "not a program");
    struct Case {
        std::vector<std::string> arguments;
        ProcessOptions options;
        bool started;
        int status;
        std::string output, errors;
    };
    const std::vector<Case> cases{
        {{"sh", "-c", "printf out; printf err >&2; exit 3"}, {}, true, 3, "out", "err"},
        {{"sh", "-c", "printf out; printf err >&2"}, {.mergeErrors = true}, true, 0, "outerr", ""},
        // One argument stays one argument: nothing in it is run.
        {{"printf", "%s", "$(id); `id`"}, {}, true, 0, "$(id); `id`", ""},
        {{"sh", "-c", "kill -TERM $$"}, {}, true, 128 + SIGTERM, "", ""},
        {{"cat"}, {.input = "fed\n"}, true, 0, "fed\n", ""},
        {{"cat"}, {}, true, 0, "", ""}, // standard input is empty
        {{"pwd"}, {.directory = dir.path()}, true, 0, dir.path().string() + "\n", ""},
        {{"sh", "-c", "printf \"$A $HOME\""}, {.environment = {"A=a", "HOME=/elsewhere"}}, true, 0, "a /elsewhere", ""},
        {{"/bin/sh", "-c", "printf \"$HOME|$PATH\""},
         {.environment = {"PATH=/x"}, .inheritEnvironment = false},
         true,
         0,
         "|/x",
         ""},
        // A bare name is looked up on the child's PATH, not this process's.
        {{"tool"}, {.environment = {"PATH=" + dir.path().string()}}, true, 0, "found\n", ""},
        // One that cannot start says why where its errors would be.
        {{"no-such-program-anywhere"}, {}, false, -1, "", "no-such-program-anywhere is not on the child's PATH"},
        {{(dir / "notes.txt").string()},
         {},
         false,
         -1,
         "",
         "could not start " + (dir / "notes.txt").string() + ": Permission denied"},
        {{}, {}, false, -1, "", "nothing to start"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.empty() ? "(nothing)" : c.arguments.back());
        const ProcessResult r = runProcess(c.arguments, 60s, c.options);
        EXPECT_EQ(r.started, c.started);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.output, c.output);
        EXPECT_EQ(r.errors, c.errors);
    }
}

// A child that inherits the output writes where this process does (a child test's failures land
// in the parent test's log), for a started program as for a forked copy.
TEST(Process, InheritedOutputIsThisProcesssOwn) {
    TempDir dir;
    const fs::path log = dir / "log";
    std::fflush(nullptr);
    const int saved = ::dup(1);
    const int file = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(file, 0);
    ::dup2(file, 1);
    ::close(file);
    const ProcessResult started = runProcess({"sh", "-c", "printf started"}, 60s, {.inheritOutput = true});
    Process forked = Process::fork(
        [] {
            std::printf(" forked");
            return 0;
        },
        {.inheritOutput = true});
    const ProcessResult copy = forked.wait(60s);
    ::dup2(saved, 1);
    ::close(saved);
    EXPECT_EQ(started.status, 0);
    EXPECT_EQ(copy.status, 0);
    EXPECT_EQ(started.output, "");
    EXPECT_EQ(readText(log), "started forked");
}

// Past its deadline the child is killed with everything it started.
TEST(Process, KillsTheWholeGroupAtTheDeadline) {
    Process p = Process::start({"sh", "-c", "sleep 600 & echo $!; wait"});
    ASSERT_TRUE(p.awaitOutput("\n", 60s));
    const pid_t grandchild = std::stoi(p.output());
    const ProcessResult r = p.wait(200ms);
    EXPECT_TRUE(r.timedOut);
    EXPECT_EQ(r.signal, SIGKILL);
    EXPECT_EQ(r.status, 128 + SIGKILL);
    EXPECT_TRUE(awaitProcessEnd(grandchild, 60s)) << "what the child started outlived the deadline";
    // Waiting again answers the same.
    EXPECT_TRUE(p.wait(0ms).timedOut);

    // Waiting without a deadline's kill leaves it running.
    Process patient = Process::start({"sh", "-c", "read line; exit 4"}, {.holdInput = true});
    EXPECT_FALSE(patient.awaitEnd(100ms));
    EXPECT_TRUE(patient.running());
    patient.closeInput();
    EXPECT_TRUE(patient.awaitEnd(60s));
    EXPECT_EQ(patient.wait(0ms).status, 4);
}

// Where no process descriptor can be had (pidfd_open fails, as before Linux 5.3), a child's end
// is still seen when it comes, not taken for a hang at the deadline.
TEST(Process, SeesTheEndWithoutAProcessDescriptor) {
    // In a copy of this process whose filter answers pidfd_open as an older kernel does.
    const auto withoutDescriptors = [] {
        sock_filter filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_pidfd_open, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
        if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
            ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
            return 10;
        if (::syscall(SYS_pidfd_open, ::getpid(), 0) >= 0 || errno != ENOSYS) return 11;
        const ProcessResult r = runProcess({"sh", "-c", "exit 3"}, 60s);
        return r.timedOut ? 12 : r.status;
    };
    EXPECT_EQ(Process::fork(withoutDescriptors).wait(10min).status, 3)
        << "10, 11: no filter could be set; 12: the end was not seen";
}

TEST(Process, EndsAChildStillRunningWhenDropped) {
    pid_t pid = -1;
    {
        Process p = Process::start({"sleep", "600"});
        ASSERT_TRUE(p.started());
        pid = p.pid();
        EXPECT_TRUE(p.running());
        Process moved = std::move(p);
        EXPECT_FALSE(p.started());
        EXPECT_EQ(moved.pid(), pid);
    }
    EXPECT_TRUE(awaitProcessEnd(pid, 0ms));
}

TEST(Process, HeldInputLastsUntilClosed) {
    Process p = Process::start({"sh", "-c", "echo ready; cat >/dev/null; echo done"}, {.holdInput = true});
    ASSERT_TRUE(p.awaitOutput("ready\n", 60s));
    EXPECT_TRUE(p.running());
    p.closeInput();
    const ProcessResult r = p.wait(60s);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "ready\ndone\n");
    // Output that never comes is not waited for past the end.
    Process quiet = Process::start({"true"});
    EXPECT_FALSE(quiet.awaitOutput("never", 60s));
}

TEST(Process, ForkedChildrenReportThroughStatusOutputAndSignals) {
    struct Case {
        const char* name;
        std::function<int()> body;
        int status, signal;
        std::string output;
    };
    const std::vector<Case> cases{
        {"returns", [] { return 7; }, 7, 0, ""},
        {"prints", [] { return ::write(1, "x", 1) == 1 ? 0 : 1; }, 0, 0, "x"},
        {"throws", []() -> int { throw std::runtime_error("no"); }, Process::threw, 0, ""},
        {"crashes", [] { return ::raise(SIGKILL); }, 128 + SIGKILL, SIGKILL, ""},
        {"sees its environment", [] { return std::getenv("PELORIN_CHILD") ? 0 : 1; }, 0, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ProcessResult r = Process::fork(c.body, {.environment = {"PELORIN_CHILD=1"}}).wait(60s);
        EXPECT_TRUE(r.started);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.signal, c.signal);
        EXPECT_EQ(r.output, c.output);
    }
    EXPECT_EQ(std::getenv("PELORIN_CHILD"), nullptr) << "the child's environment stays the child's";
}

} // namespace
} // namespace pelorin::testkit
