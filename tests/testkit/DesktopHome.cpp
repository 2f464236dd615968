#include "testkit/DesktopHome.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace pelorin::testkit {
namespace fs = std::filesystem;

DesktopHome::DesktopHome() {
    for (const char* var : {"XDG_DATA_DIRS", "XDG_CONFIG_DIRS"}) {
        const char* v = std::getenv(var);
        saved_.emplace_back(var, v ? std::optional<std::string>(v) : std::nullopt);
    }
    fs::create_directories(home.root() / "system-data");
    fs::create_directories(home.root() / "system-config");
    ::setenv("XDG_DATA_DIRS", (home.root() / "system-data").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (home.root() / "system-config").c_str(), 1);
}

DesktopHome::~DesktopHome() {
    for (const auto& [var, value] : saved_) {
        if (value) ::setenv(var.c_str(), value->c_str(), 1);
        else ::unsetenv(var.c_str());
    }
}

void DesktopHome::switchFilesMenuOn() const {
    writeText(home.dataHome() / "com.pelorin.shared" / "finder-menu-enabled", "");
}

void DesktopHome::registerSchemeHandler(const std::string& desktopFile, const std::string& text) const {
    const fs::path applications = home.dataHome() / "applications";
    writeText(applications / desktopFile, text);
    writeText(applications / "mimeinfo.cache", "[MIME Cache]\nx-scheme-handler/pelorin=" + desktopFile + ";\n");
}

void DesktopHome::registerPelorin(const fs::path& program) const {
    std::string entry = readText(sourceDir() / "resources" / "com.pelorin.app.desktop");
    for (const std::string key : {"Exec=pelorin", "TryExec=pelorin"}) {
        const auto at = entry.find("\n" + key);
        if (at == std::string::npos) throw std::runtime_error("the desktop entry has no " + key);
        entry.replace(at + 1, key.size(), key.substr(0, key.find('=') + 1) + program.string());
    }
    registerSchemeHandler("com.pelorin.app.desktop", entry);
    // The entry is D-Bus activatable: the desktop starts the program through the bus, which
    // finds this service (a bus started later in this home reads it).
    writeText(home.dataHome() / "dbus-1" / "services" / "com.pelorin.app.service",
              "[D-BUS Service]\nName=com.pelorin.app\nExec=" + program.string() + " --dbus-activated\n");
}

ProgramRun DesktopHome::run(const std::vector<std::string>& arguments, int timeoutSeconds) const {
    const fs::path output = home.root() / "program-output.txt";
    std::vector<char*> argv;
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ProgramRun result;
    if (rc != 0) return result;
    // The program's end is awaited on a process descriptor, bounded by the time given.
    if (const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); fd >= 0) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutSeconds * 1000) != 1) ::kill(pid, SIGKILL);
        ::close(fd);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.output = readText(output);
    return result;
}

} // namespace pelorin::testkit
