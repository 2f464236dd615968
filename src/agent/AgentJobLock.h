// Whether an agent job is alive in some process: the process that runs a job holds an exclusive
// lock on state/<job>.lock for as long as the job runs. The kernel drops the lock when that
// process ends, however it ends (kill -9, out of memory), so a lock nobody holds is a job nobody
// runs, whatever process has since been given the same pid. Whoever settles a job that is not
// alive takes the same lock first, so an owner and a settler, or two settlers, never write the
// job's result at once.
//
// Where the file system has no locks (ENOLCK and the like), the file's record of its holder
// (pid, the process's start time, the boot) decides instead: the job is alive while that very
// process runs.
//
// A value that owns its descriptor; move-only. Safe from any thread, one owner at a time.
#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace pelorin::agent {

class AgentJobLock {
public:
    // What trying the lock came to: the lock taken, or held by a live process, or neither (the
    // folder cannot hold the file).
    struct Attempt;

    // The lock of `jobID` (any case) in `stateDirectory`, taken without waiting.
    static Attempt tryAcquire(const std::filesystem::path& stateDirectory, const std::string& jobID);
    // Whether a live process holds it; never creates or removes anything. A missing file is a
    // lock nobody holds.
    static bool held(const std::filesystem::path& stateDirectory, const std::string& jobID);
    // Whether a lock file (state/<job>.lock) is held; for the clean-up, which sees only names.
    static bool fileHeld(const std::filesystem::path& lockFile);
    // state/<job in lower case>.lock: one file for every spelling of the id.
    static std::filesystem::path file(const std::filesystem::path& stateDirectory, const std::string& jobID);
    static constexpr const char* extension = ".lock";

    AgentJobLock(AgentJobLock&& other) noexcept;
    AgentJobLock& operator=(AgentJobLock&& other) noexcept;
    AgentJobLock(const AgentJobLock&) = delete;
    AgentJobLock& operator=(const AgentJobLock&) = delete;
    // Removes the file, then lets go of the lock.
    ~AgentJobLock();

    const std::filesystem::path& path() const { return path_; }

private:
    AgentJobLock(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
    void release() noexcept;

    std::filesystem::path path_;
    int fd_ = -1;
};

struct AgentJobLock::Attempt {
    std::optional<AgentJobLock> lock;
    bool heldByOther = false;
};

} // namespace pelorin::agent
