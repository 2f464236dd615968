#include "agent/AgentJobLock.h"

#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pelorin::agent {

namespace fs = std::filesystem;

namespace {

// Who holds a lock file: enough to tell that very process from a later one with its pid.
struct Holder {
    long pid = 0;
    std::string started; // /proc/<pid>/stat field 22: clock ticks after boot
    std::string boot;    // /proc/sys/kernel/random/boot_id

    std::string text() const { return std::to_string(pid) + " " + started + " " + boot + "\n"; }
};

std::string firstLine(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

std::string bootID() {
    static const std::string id = firstLine("/proc/sys/kernel/random/boot_id");
    return id;
}

// The start time of a process, or nothing when it is gone.
std::optional<std::string> startTime(long pid) {
    const std::string stat = firstLine("/proc/" + std::to_string(pid) + "/stat");
    // The command name (field 2) is in parentheses and may hold anything: count from the last ')'.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    for (int n = 3; n <= 22 && fields >> field; ++n)
        if (n == 22) return field;
    return std::nullopt;
}

Holder self() {
    const long pid = static_cast<long>(::getpid());
    return {pid, startTime(pid).value_or(""), bootID()};
}

std::optional<Holder> readHolder(int fd) {
    char buffer[160] = {};
    const ssize_t n = ::pread(fd, buffer, sizeof buffer - 1, 0);
    if (n <= 0) return std::nullopt;
    std::istringstream in(std::string(buffer, static_cast<std::size_t>(n)));
    Holder h;
    if (!(in >> h.pid >> h.started >> h.boot) || h.pid <= 0) return std::nullopt;
    return h;
}

bool alive(const Holder& h) {
    if (h.boot != bootID()) return false;
    const auto started = startTime(h.pid);
    return started && *started == h.started;
}

void writeHolder(int fd) {
    const std::string text = self().text();
    if (::ftruncate(fd, 0) == 0) (void)!::pwrite(fd, text.data(), text.size(), 0);
}

int flockRetrying(int fd, int operation) {
    int r;
    while ((r = ::flock(fd, operation)) != 0 && errno == EINTR) {}
    return r;
}

bool sameFile(int fd, const fs::path& path) {
    struct stat opened {
    }, named{};
    return ::fstat(fd, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
           opened.st_ino == named.st_ino;
}

// Whether the lock behind an open descriptor is held by a live process.
bool heldThrough(int fd) {
    if (flockRetrying(fd, LOCK_SH | LOCK_NB) == 0) {
        flockRetrying(fd, LOCK_UN);
        return false;
    }
    if (errno == EWOULDBLOCK) return true;
    // No locks on this file system: the record of the holder tells.
    const auto holder = readHolder(fd);
    return holder && alive(*holder);
}

} // namespace

fs::path AgentJobLock::file(const fs::path& stateDirectory, const std::string& jobID) {
    std::string name = jobID;
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return stateDirectory / (name + extension);
}

AgentJobLock::Attempt AgentJobLock::tryAcquire(const fs::path& stateDirectory, const std::string& jobID) {
    const fs::path path = file(stateDirectory, jobID);
    // A holder that lets go removes the file; one opened just before that is no lock at all, so
    // it is opened again (a few times at most: only a release in between makes it differ).
    for (int attempt = 0; attempt < 8; ++attempt) {
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) return {};
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            return {};
        }
        if (flockRetrying(fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK) {
                ::close(fd);
                return {.heldByOther = true};
            }
            // No locks here: a live holder on record keeps it, anyone else's record is stale.
            if (const auto holder = readHolder(fd); holder && alive(*holder)) {
                ::close(fd);
                return {.heldByOther = true};
            }
        }
        if (!sameFile(fd, path)) {
            ::close(fd);
            continue;
        }
        writeHolder(fd);
        return {.lock = AgentJobLock(path, fd)};
    }
    return {};
}

bool AgentJobLock::held(const fs::path& stateDirectory, const std::string& jobID) {
    return fileHeld(file(stateDirectory, jobID));
}

bool AgentJobLock::fileHeld(const fs::path& lockFile) {
    const int fd = ::open(lockFile.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return false;
    const bool result = heldThrough(fd);
    ::close(fd);
    return result;
}

AgentJobLock::AgentJobLock(AgentJobLock&& other) noexcept : path_(std::move(other.path_)), fd_(other.fd_) {
    other.fd_ = -1;
}

AgentJobLock& AgentJobLock::operator=(AgentJobLock&& other) noexcept {
    if (this != &other) {
        release();
        path_ = std::move(other.path_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

AgentJobLock::~AgentJobLock() { release(); }

void AgentJobLock::release() noexcept {
    if (fd_ < 0) return;
    // Removed while still held, so nobody takes a lock on a file that is about to go.
    if (sameFile(fd_, path_)) ::unlink(path_.c_str());
    ::close(fd_);
    fd_ = -1;
}

} // namespace pelorin::agent
