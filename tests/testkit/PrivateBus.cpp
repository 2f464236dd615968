#include "testkit/PrivateBus.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace pelorin::testkit {

PrivateBus::PrivateBus(const std::optional<std::filesystem::path>& configFile) {
    if (const char* v = std::getenv("DBUS_SESSION_BUS_ADDRESS")) previous_ = v;
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    std::vector<std::string> args{"dbus-run-session"};
    if (configFile) args.push_back("--config-file=" + configFile->string());
    // The child prints the address, then waits for its stdin to close.
    for (const char* a : {"--", "sh", "-c", "printf '%s\\n' \"$DBUS_SESSION_BUS_ADDRESS\"; exec cat >/dev/null"})
        args.emplace_back(a);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, "dbus-run-session", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    keepAlive_ = in[1];
    if (rc != 0) {
        ::close(out[0]);
        throw std::runtime_error("cannot run dbus-run-session");
    }
    pid_ = pid;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') address_ += c;
    ::close(out[0]);
    if (address_.empty()) {
        stop();
        throw std::runtime_error("dbus-run-session gave no bus address");
    }
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
}

void PrivateBus::stop() {
    if (keepAlive_ >= 0) ::close(keepAlive_);
    keepAlive_ = -1;
    if (pid_ > 0) {
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    pid_ = -1;
}

PrivateBus::~PrivateBus() {
    stop();
    if (previous_) ::setenv("DBUS_SESSION_BUS_ADDRESS", previous_->c_str(), 1);
    else ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

} // namespace pelorin::testkit
