// The lock that tells whether an agent job is alive in some process: held while its holder runs,
// free once the holder let go or was killed, whatever pid came after it.
#include "agent/AgentJobLock.h"

#include "testkit/Process.h"
#include "testkit/Testkit.h"

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

#include <chrono>
#include <thread>

extern char** environ;

using namespace pelorin;
using namespace pelorin::agent;
namespace fs = std::filesystem;

namespace {

const std::string job = "0F3C2B1A-9D8E-4F70-A1B2-C3D4E5F60718";

// Another process holding the job's lock file (util-linux flock), as a running Pelorin does.
testkit::Process holdInAnotherProcess(const fs::path& file) {
    // --no-fork: the process holding the lock is the one whose pid comes back.
    return testkit::Process::start({"/usr/bin/flock", "--exclusive", "--no-fork", file.string(), "/bin/sleep", "600"});
}

// Waits for a condition the other process brings about (a guard against a hang, not a measure).
bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

} // namespace

TEST(AgentJobLock, isHeldFromItsTakingToItsRelease) {
    testkit::TempDir state;
    EXPECT_FALSE(AgentJobLock::held(state.path(), job)); // no file: nobody runs it
    {
        auto taken = AgentJobLock::tryAcquire(state.path(), job);
        ASSERT_TRUE(taken.lock);
        EXPECT_FALSE(taken.heldByOther);
        // One file for every spelling of the id.
        std::string lower = job;
        for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ(taken.lock->path(), state.path() / (lower + ".lock"));
        EXPECT_TRUE(AgentJobLock::held(state.path(), lower));
        // The file names its holder, for file systems without locks.
        EXPECT_EQ(testkit::readText(taken.lock->path()).rfind(std::to_string(::getpid()) + " ", 0), 0u);

        const auto again = AgentJobLock::tryAcquire(state.path(), job);
        EXPECT_FALSE(again.lock);
        EXPECT_TRUE(again.heldByOther);
    }
    EXPECT_FALSE(fs::exists(AgentJobLock::file(state.path(), job)));
    EXPECT_FALSE(AgentJobLock::held(state.path(), job));
    EXPECT_TRUE(AgentJobLock::tryAcquire(state.path(), job).lock);

    // A folder that cannot hold the file is neither a lock nor a holder.
    const auto nowhere = AgentJobLock::tryAcquire(state.path() / "missing", job);
    EXPECT_FALSE(nowhere.lock);
    EXPECT_FALSE(nowhere.heldByOther);
}

TEST(AgentJobLock, aHolderKilledWithSIGKILLLeavesItsFileButNoLock) {
    testkit::TempDir state;
    const fs::path file = AgentJobLock::file(state.path(), job);
    testkit::Process holder = holdInAnotherProcess(file);
    ASSERT_TRUE(holder.started());
    ASSERT_TRUE(eventually([&] { return AgentJobLock::held(state.path(), job); }));
    EXPECT_TRUE(AgentJobLock::tryAcquire(state.path(), job).heldByOther);
    EXPECT_TRUE(AgentJobLock::fileHeld(file));

    holder.signal(SIGKILL);
    holder.wait(std::chrono::seconds(60));
    EXPECT_TRUE(fs::exists(file));
    EXPECT_FALSE(AgentJobLock::held(state.path(), job));
    auto settler = AgentJobLock::tryAcquire(state.path(), job);
    ASSERT_TRUE(settler.lock);
    // While it settles, another looker sees the job taken.
    EXPECT_TRUE(AgentJobLock::tryAcquire(state.path(), job).heldByOther);
}
