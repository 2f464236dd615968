// Child processes for tests: a program from an argument vector (never a shell string) or a forked
// copy of the test running a function, each in a process group of its own, its standard output
// and error kept in files, waited for with a deadline past which the whole group is killed.
// A Process is owned by one thread at a time; its destructor kills and reaps a child still running.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pelorin::testkit {

struct ProcessOptions {
    // "NAME=value" entries added to this process's environment (replacing the same names), or,
    // with inheritEnvironment false, the child's whole environment.
    std::vector<std::string> environment;
    bool inheritEnvironment = true;
    // Where it starts (else this process's current folder).
    std::optional<std::filesystem::path> directory;
    // What it reads on standard input (else nothing: /dev/null).
    std::optional<std::string> input;
    // Standard input is a pipe held open until closeInput() or the end, for a child that lives
    // until its input ends.
    bool holdInput = false;
    // Standard error into the standard output's file.
    bool mergeErrors = false;
    // Standard output and error are this process's, not kept (a child running test cases whose
    // failures belong in this test's log).
    bool inheritOutput = false;
};

struct ProcessResult {
    bool started = false;
    bool timedOut = false; // still running at the deadline: killed with its group
    int status = -1;       // the exit status, or 128 + the signal that ended it (-1: not started)
    int signal = 0;        // the signal that ended it, 0 when it exited
    std::string output;    // standard output (with standard error when merged)
    std::string errors;    // standard error
};

class Process {
public:
    // The exit status of a forked child whose function threw.
    static constexpr int threw = 125;

    // Starts a program; a name without a slash is looked up on the child's PATH. started() tells
    // whether it could be started.
    static Process start(const std::vector<std::string>& arguments, const ProcessOptions& options = {});
    // Runs `body` in a forked copy of this process and ends it with body's return value (or
    // `threw`). The copy reports only through its status, its output and the files it leaves:
    // test assertions in it reach no one. Meant for children that crash on purpose.
    static Process fork(const std::function<int()>& body, const ProcessOptions& options = {});

    Process(Process&& other) noexcept;
    Process& operator=(Process&& other) noexcept;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process();

    bool started() const { return pid_ > 0; }
    // Why it could not be started (empty when it was): a failure names it instead of an empty
    // output, as a program busy being rebuilt or a system out of processes leaves it.
    const std::string& startFailure() const { return startFailure_; }
    pid_t pid() const { return pid_; }
    // Whether it has not ended yet (reaps it when it has).
    bool running();
    // Sends a signal to the process itself (not its group); false when it is gone.
    bool signal(int number) const;
    // Ends standard input (holdInput).
    void closeInput();

    // Waits for it to end, at most `deadline`; past it the process group is killed and the result
    // says timedOut. Waiting again gives the same result. One never started gives status -1 and
    // its startFailure() as its errors.
    ProcessResult wait(std::chrono::milliseconds deadline);
    // Waits for it to end, at most `deadline`, and leaves it running past it; whether it ended.
    bool awaitEnd(std::chrono::milliseconds deadline);
    // Standard output and error so far.
    std::string output() const;
    std::string errors() const;
    // Waits until standard output holds `text`; false when the process ended or `deadline`
    // passed without it.
    bool awaitOutput(const std::string& text, std::chrono::milliseconds deadline);

private:
    Process();
    struct Files;
    void reaped(int waitStatus);
    std::unique_ptr<Files> files_;
    pid_t pid_ = -1;
    int input_ = -1;
    std::optional<ProcessResult> result_;
    std::string startFailure_;
};

// Starts a program and waits for it (see Process::start and Process::wait).
ProcessResult runProcess(const std::vector<std::string>& arguments, std::chrono::milliseconds deadline,
                         const ProcessOptions& options = {});

// Waits for a process that is not this one's child (one a bus or another program started) to
// end; false when it still runs after `deadline`.
bool awaitProcessEnd(pid_t pid, std::chrono::milliseconds deadline);

} // namespace pelorin::testkit
