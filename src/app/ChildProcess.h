// Runs a helper program (pkexec, a login shell, systemctl, gio) from an argument vector, never a
// shell string, with standard input closed; collects what it prints and ends it at a deadline.
// Blocks the calling thread; any thread.
#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace pelorin::app {

struct ChildProcess {
    ChildProcess() = delete;

    struct Options {
        bool searchPath = true;   // the program's name is looked up on PATH
        bool mergeErrors = false; // standard error into the output (else kept apart)
        bool ownGroup = false;    // a process group of its own, ended whole at the deadline
        std::optional<std::chrono::milliseconds> deadline;
    };
    struct Result {
        bool started = false;
        bool timedOut = false; // killed at the deadline
        int status = -1;       // exit status, 128 + signal
        std::string output;
        std::string errors;
    };
    static Result run(const std::vector<std::string>& arguments, const Options& options);
};

} // namespace pelorin::app
