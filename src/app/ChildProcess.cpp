/*
 * Spawns a program with its output and errors on pipes, then loops over three steps: drain the
 * pipes, check whether the child has ended, wait up to 20 ms for more. Draining during the wait
 * matters, because a child that fills a pipe blocks and cannot exit. When the loop ends, an
 * overdue child is killed and reaped, the remaining output is read, and the wait status becomes
 * one number.
 */
#include "app/ChildProcess.h"

#include "platform/UniqueFd.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace pelorin::app {

namespace {

// Reads what is there now; false once the other end is closed.
bool readAvailable(int fd, std::string& into) {
    char buffer[4096];
    // Repeats until the pipe is empty, so output longer than the buffer arrives in one call. This
    // needs O_NONBLOCK on the descriptor: a blocking read after the last byte would wait for more.
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) into.append(buffer, static_cast<std::size_t>(n));
        else if (n < 0 && errno == EINTR) continue;
        else return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

} // namespace

ChildProcess::Result ChildProcess::run(const std::vector<std::string>& arguments, const Options& options) {
    Result result;
    if (arguments.empty()) return result;
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return result;
    platform::UniqueFd outRead(out[0]), outWrite(out[1]);
    if (::pipe2(err, O_CLOEXEC) != 0) return result;
    platform::UniqueFd errRead(err[0]), errWrite(err[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // dup2 makes copies without close-on-exec, so 1 and 2 stay open in the program while the
    // original pipe ends close there.
    posix_spawn_file_actions_adddup2(&actions, outWrite.fd, 1);
    posix_spawn_file_actions_adddup2(&actions, options.mergeErrors ? outWrite.fd : errWrite.fd, 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (options.ownGroup) {
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        // Group 0 makes the child lead a new group numbered like its pid, which is why the kill
        // below can address the group as -pid.
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    // argv points into these strings, so the copy must stay unchanged until the spawn call has
    // returned.
    std::vector<std::string> copy = arguments;
    std::vector<char*> argv;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int failed = options.searchPath ? ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ)
                                          : ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // Only the child holds the writing ends now: the pipes end when it (and what it started) does.
    ::close(outWrite.release());
    ::close(errWrite.release());
    if (failed) return result;
    result.started = true;
    ::fcntl(outRead.fd, F_SETFL, O_NONBLOCK);
    ::fcntl(errRead.fd, F_SETFL, O_NONBLOCK);

    const auto until = options.deadline ? std::optional(std::chrono::steady_clock::now() + *options.deadline)
                                        : std::nullopt;
    int status = 0;
    bool exited = false;
    bool outOpen = true, errOpen = true;
    while (!exited) {
        if (outOpen) outOpen = readAvailable(outRead.fd, result.output);
        if (errOpen) errOpen = readAvailable(errRead.fd, result.errors);
        const pid_t reaped = ::waitpid(pid, &status, WNOHANG);
        if (reaped == pid || (reaped < 0 && errno != EINTR)) {
            exited = true;
            break;
        }
        // Tested after waitpid, so a child that has already ended is not reported as timed out.
        if (until && std::chrono::steady_clock::now() >= *until) break;
        pollfd fds[2] = {{outRead.fd, POLLIN, 0}, {errRead.fd, POLLIN, 0}};
        ::poll(fds, 2, 20);
    }
    if (!exited) {
        ::kill(options.ownGroup ? -pid : pid, SIGKILL);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        result.timedOut = true;
    }
    // What it printed last, as long as nothing it started still holds the pipe.
    readAvailable(outRead.fd, result.output);
    readAvailable(errRead.fd, result.errors);
    // An exit with 3 gives 3; an end by SIGKILL (signal 9) gives 128 + 9 = 137.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

} // namespace pelorin::app
