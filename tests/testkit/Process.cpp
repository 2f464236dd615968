/*
 * Starts children by posix_spawn or fork, sends their output to files in a temporary folder and
 * collects how they ended. A start leaves either a pid or a startFailure_. Once result_ is set the
 * child has been reaped and its pid may belong to someone else, so the methods that signal, kill
 * or reap look at result_ first. running() and wait() reap and record through reaped(), while
 * awaitEnd() first looks without reaping and calls wait() after the child has ended. As output
 * goes to files rather than pipes, a child does not block when nobody reads it.
 */
#include "testkit/Process.h"

#include "testkit/Testkit.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace pelorin::testkit {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The folder holding what the child prints (and what it reads), removed with the Process.
struct Process::Files {
    TempDir dir;
    fs::path input() const { return dir / "input"; }
    fs::path output() const { return dir / "output"; }
    fs::path errors() const { return dir / "errors"; }
};

namespace {

std::vector<std::string> childEnvironment(const ProcessOptions& options) {
    std::vector<std::string> env;
    if (options.inheritEnvironment)
        for (char** e = environ; *e; ++e) env.emplace_back(*e);
    for (const auto& entry : options.environment) {
        // The name keeps its '=', so that "HOME=/tmp/a" replaces "HOME=…" and leaves "HOMEPAGE=…"
        // alone.
        const std::string name = entry.substr(0, entry.find('=') + 1);
        std::erase_if(env, [&](const std::string& e) { return e.rfind(name, 0) == 0; });
        env.push_back(entry);
    }
    return env;
}

// The program a name stands for on the child's PATH (a name with a slash stands for itself).
std::optional<std::string> programPath(const std::string& name, const std::vector<std::string>& env) {
    if (name.find('/') != std::string::npos) return name;
    std::string path = "/usr/local/bin:/usr/bin:/bin";
    for (const auto& e : env)
        if (e.rfind("PATH=", 0) == 0) path = e.substr(5);
    std::size_t from = 0;
    // The bound includes path.size() so that an empty last entry is tried too: for "/bin:" the
    // second round starts at 5, finds nothing up to the end and looks in ".".
    while (from <= path.size()) {
        const std::size_t to = std::min(path.find(':', from), path.size());
        const fs::path candidate = fs::path(to > from ? path.substr(from, to - from) : ".") / name;
        // access() also grants X_OK for a folder that may be searched, hence the second test.
        if (::access(candidate.c_str(), X_OK) == 0 && !fs::is_directory(candidate)) return candidate.string();
        from = to + 1;
    }
    return std::nullopt;
}

bool endedWithin(pid_t pid, Clock::time_point until) {
    // A process descriptor tells of the end without polling; waitpid below reaps it.
    if (const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); fd >= 0) {
        int ready = 0;
        while (true) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            pollfd p{fd, POLLIN, 0};
            // A negative timeout would make poll wait without end. Past the deadline it becomes 0,
            // which still sees a child that has already ended; the upper bound keeps the value
            // within an int.
            ready = ::poll(&p, 1, static_cast<int>(std::clamp<long long>(left, 0, 1 << 30)));
            if (ready >= 0 || errno != EINTR) break;
        }
        ::close(fd);
        return ready == 1;
    }
    // Without one (a kernel before 5.3, no descriptor left): a look that leaves it to be reaped.
    // waitpid takes no WNOWAIT and fails every look; waitid takes it.
    while (Clock::now() < until) {
        // Zeroed because waitid also returns 0 when nothing has ended yet; an si_pid still 0 then
        // tells that case from a real end.
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT | __WALL) == 0 &&
            info.si_pid == pid)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Call it before the child is reaped, while its pid cannot have been reused. The negative pid
// addresses the group, which has the child's own number. A forked child makes that group itself,
// so for a moment it can be reached by its pid alone.
void killGroup(pid_t pid) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL); // in case it left the group
}

} // namespace

Process::Process() : files_(std::make_unique<Files>()) {}

// The source is left with pid_ and input_ at -1; otherwise both destructors would close the same
// descriptor and kill the same child.
Process::Process(Process&& other) noexcept
    : files_(std::move(other.files_)), pid_(std::exchange(other.pid_, -1)), input_(std::exchange(other.input_, -1)),
      result_(std::move(other.result_)), startFailure_(std::move(other.startFailure_)) {}

Process& Process::operator=(Process&& other) noexcept {
    if (this != &other) {
        Process ended(std::move(*this)); // a child of ours still running ends here
        files_ = std::move(other.files_);
        pid_ = std::exchange(other.pid_, -1);
        input_ = std::exchange(other.input_, -1);
        result_ = std::move(other.result_);
        startFailure_ = std::move(other.startFailure_);
    }
    return *this;
}

Process::~Process() {
    closeInput();
    // A child already reaped is not signalled again, and neither are processes it left in its
    // group.
    if (pid_ > 0 && !result_) {
        killGroup(pid_);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
    }
}

Process Process::start(const std::vector<std::string>& arguments, const ProcessOptions& options) {
    Process process;
    if (arguments.empty()) {
        process.startFailure_ = "nothing to start";
        return process;
    }
    const std::vector<std::string> env = childEnvironment(options);
    const auto program = programPath(arguments[0], env);
    if (!program) {
        process.startFailure_ = arguments[0] + " is not on the child's PATH";
        return process;
    }
    if (options.input) writeText(process.files_->input(), *options.input);
    // Both ends are close-on-exec, so the child keeps just the copy that dup2 makes on descriptor
    // 0. With the writing end open as well, it would not see its own input end.
    int held[2] = {-1, -1};
    if (options.holdInput && ::pipe2(held, O_CLOEXEC) != 0) {
        process.startFailure_ = std::string("no pipe for its input: ") + std::strerror(errno);
        return process;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child changes folder before it executes the program, so a relative program path with a
    // slash counts from this folder.
    if (options.directory) posix_spawn_file_actions_addchdir_np(&actions, options.directory->c_str());
    if (options.holdInput) posix_spawn_file_actions_adddup2(&actions, held[0], 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, options.input ? process.files_->input().c_str() : "/dev/null",
                                         O_RDONLY, 0);
    if (!options.inheritOutput) {
        posix_spawn_file_actions_addopen(&actions, 1, process.files_->output().c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        // File actions run in the order they were added: descriptor 1 is the output file by now,
        // and 2 becomes a copy of it.
        if (options.mergeErrors) posix_spawn_file_actions_adddup2(&actions, 1, 2);
        else
            posix_spawn_file_actions_addopen(&actions, 2, process.files_->errors().c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Group 0 means a new group numbered like the child's pid, which killGroup() relies on.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);

    // posix_spawn wants pointers to writable characters, hence the copies. The pointers are taken
    // once both vectors are complete, as growing them could move the strings.
    std::vector<std::string> args = arguments, envCopy = env;
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : envCopy) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    // The error number is the return value, not errno, and is what strerror gets below.
    const int failed = ::posix_spawn(&pid, program->c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (options.holdInput) {
        ::close(held[0]);
        if (failed) ::close(held[1]);
        else process.input_ = held[1];
    }
    if (!failed) process.pid_ = pid;
    else process.startFailure_ = "could not start " + *program + ": " + std::strerror(failed);
    return process;
}

Process Process::fork(const std::function<int()>& body, const ProcessOptions& options) {
    Process process;
    if (options.input) writeText(process.files_->input(), *options.input);
    // What this process buffered must not come out of the copy too.
    std::fflush(nullptr);
    const std::string input = options.input ? process.files_->input().string() : "/dev/null";
    const std::string output = process.files_->output().string(), errors = process.files_->errors().string();
    const pid_t pid = ::fork();
    if (pid < 0) {
        process.startFailure_ = std::string("could not fork: ") + std::strerror(errno);
        return process;
    }
    if (pid == 0) {
        ::setpgid(0, 0);
        const int in = ::open(input.c_str(), O_RDONLY);
        // A setup step that fails ends the copy with `threw` as well, so that status does not
        // prove that body ran.
        if (in < 0 || ::dup2(in, 0) < 0) ::_exit(threw);
        if (!options.inheritOutput) {
            const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int err = options.mergeErrors ? out : ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(threw);
        }
        // Comes after the opens, so that the paths of the files still count from the parent's
        // folder.
        if (options.directory && ::chdir(options.directory->c_str()) != 0) ::_exit(threw);
        if (!options.inheritEnvironment) ::clearenv();
        for (const auto& entry : options.environment) {
            const auto at = entry.find('=');
            ::setenv(entry.substr(0, at).c_str(), at == std::string::npos ? "" : entry.c_str() + at + 1, 1);
        }
        int status = threw;
        try {
            status = body();
        } catch (...) {}
        // _exit runs no destructors and flushes no streams. A normal return would destroy the
        // copy's Process and remove the folder the parent still reads, so the streams are flushed
        // by hand.
        std::fflush(nullptr);
        ::_exit(status);
    }
    process.pid_ = pid;
    return process;
}

void Process::reaped(int waitStatus) {
    ProcessResult r;
    r.started = true;
    // A child ended by SIGKILL (9) gets status 137, as a shell would report it.
    if (WIFSIGNALED(waitStatus)) {
        r.signal = WTERMSIG(waitStatus);
        r.status = 128 + r.signal;
    } else {
        r.status = WEXITSTATUS(waitStatus);
    }
    result_ = r;
}

bool Process::running() {
    if (pid_ <= 0 || result_) return false;
    int status = 0;
    // With WNOHANG, 0 means still running, and the pid means it ended and has just been reaped, so
    // the status must be recorded now: it cannot be fetched twice.
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) reaped(status);
    return r == 0;
}

// A child that has ended but is not reaped yet still accepts signals, so true does not prove that
// it runs.
bool Process::signal(int number) const { return pid_ > 0 && !result_ && ::kill(pid_, number) == 0; }

void Process::closeInput() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
}

ProcessResult Process::wait(std::chrono::milliseconds deadline) {
    if (pid_ <= 0) return {.errors = startFailure_};
    if (!result_) {
        const bool ended = endedWithin(pid_, Clock::now() + deadline);
        // Killed while still unreaped, so the pid is certain to be ours; the waitpid below then
        // returns soon.
        if (!ended) killGroup(pid_);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
        reaped(status);
        // Set after reaped(), which replaces the whole result.
        result_->timedOut = !ended;
        // The input stays open during the wait: a child that lives until its input ends needs
        // closeInput() beforehand, or it runs into the deadline.
        closeInput();
    }
    // result_ holds no text; the files are read into a copy at each call.
    ProcessResult r = *result_;
    r.output = output();
    r.errors = errors();
    return r;
}

bool Process::awaitEnd(std::chrono::milliseconds deadline) {
    if (pid_ <= 0) return false;
    // The child has ended, so this wait() returns without delay and records its status.
    if (!result_ && endedWithin(pid_, Clock::now() + deadline)) wait(deadline);
    return result_.has_value();
}

std::string Process::output() const { return files_ && fs::exists(files_->output()) ? readText(files_->output()) : ""; }
std::string Process::errors() const { return files_ && fs::exists(files_->errors()) ? readText(files_->errors()) : ""; }

bool Process::awaitOutput(const std::string& text, std::chrono::milliseconds deadline) {
    const auto until = Clock::now() + deadline;
    while (true) {
        if (output().find(text) != std::string::npos) return true;
        // Looked at once more, since the child may have printed the text between the first look
        // and its end.
        if (!running()) return output().find(text) != std::string::npos;
        if (Clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

ProcessResult runProcess(const std::vector<std::string>& arguments, std::chrono::milliseconds deadline,
                         const ProcessOptions& options) {
    return Process::start(arguments, options).wait(deadline);
}

bool awaitProcessEnd(pid_t pid, std::chrono::milliseconds deadline) {
    // waitpid works for children alone; the descriptor of a process becomes readable at its end
    // whoever its parent is.
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) return errno == ESRCH; // already gone
    pollfd p{fd, POLLIN, 0};
    int ready = 0;
    const auto until = Clock::now() + deadline;
    do {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        ready = ::poll(&p, 1, static_cast<int>(std::clamp<long long>(left, 0, 1 << 30)));
    } while (ready < 0 && errno == EINTR);
    ::close(fd);
    return ready == 1;
}

} // namespace pelorin::testkit
