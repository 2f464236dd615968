/*
 * Reads facts about the machine and this process from system calls, /proc, /etc/os-release and the
 * cgroup v2 files. Nothing is cached, so each call reads its source again. The two machine memory
 * figures are combined with the cgroup's limit, and an unreadable source gives a neutral value
 * such as zero, an empty string or nothing instead of an exception.
 */
#include "platform/ProcessInfo.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <malloc.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <thread>
#include <unistd.h>

namespace pelorin::platform::process {

namespace {
std::string osRelease(const std::string& key) {
    for (const char* file : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::ifstream in(file);
        std::string line;
        while (std::getline(in, line)) {
            // Matching at the start and including the "=" keeps similar keys apart: NAME does not
            // match PRETTY_NAME=, nor VERSION_ID a line beginning VERSION=.
            if (line.rfind(key + "=", 0) != 0) continue;
            std::string v = line.substr(key.size() + 1);
            // Strips one matching pair of quotes; the length check leaves a lone quote character
            // as it is.
            if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
                v = v.substr(1, v.size() - 2);
            return v;
        }
        // The first file that opens settles the answer, even when it lacks the key; the second is
        // read only when the first cannot be opened.
        if (in.is_open()) break;
    }
    return {};
}

// cgroup v2 memory.max for this process ("max" means unlimited).
std::uint64_t cgroupLimit() {
    // The v2 entry begins with "0::", so a line "0::/user.slice" leads to
    // /sys/fs/cgroup/user.slice/memory.max.
    std::ifstream cg("/proc/self/cgroup");
    std::string line, path;
    while (std::getline(cg, line))
        if (line.rfind("0::", 0) == 0) path = line.substr(3);
    std::ifstream in("/sys/fs/cgroup" + path + "/memory.max");
    std::string v;
    // No limit is expressed as the largest value, so a caller taking the smaller of two figures
    // needs no special case.
    if (!(in >> v) || v == "max") return std::numeric_limits<std::uint64_t>::max();
    try {
        return std::stoull(v);
    } catch (...) {
        return std::numeric_limits<std::uint64_t>::max();
    }
}

std::uint64_t cgroupUsage() {
    std::ifstream cg("/proc/self/cgroup");
    std::string line, path;
    while (std::getline(cg, line))
        if (line.rfind("0::", 0) == 0) path = line.substr(3);
    std::ifstream in("/sys/fs/cgroup" + path + "/memory.current");
    std::uint64_t v = 0;
    in >> v;
    return v;
}
} // namespace

std::string osName() {
    std::string n = osRelease("NAME");
    return n.empty() ? "Linux" : n;
}
std::string osVersion() { return osRelease("VERSION_ID"); }

std::string kernelRelease() {
    utsname u{};
    return ::uname(&u) == 0 ? u.release : "";
}

std::string hostName() {
    // The buffer is zeroed and its last byte withheld from gethostname, so the text ends in a NUL
    // even if the name is cut short.
    char buf[256] = {};
    return ::gethostname(buf, sizeof buf - 1) == 0 ? buf : "";
}

unsigned processorCount() {
    const unsigned n = std::thread::hardware_concurrency();
    // hardware_concurrency may return 0 when the count is unknown; callers get at least 1.
    return n == 0 ? 1 : n;
}

std::uint64_t physicalMemory() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long size = ::sysconf(_SC_PAGE_SIZE);
    // Both factors are widened before multiplying, so the product is not limited to the range of
    // long.
    std::uint64_t total = pages > 0 && size > 0 ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(size)
                                                : 0;
    const std::uint64_t limit = cgroupLimit();
    return limit < total ? limit : total;
}

std::uint64_t availableMemory() {
    std::ifstream in("/proc/meminfo");
    std::string key;
    std::uint64_t kb = 0;
    std::string unit;
    std::uint64_t available = 0;
    while (in >> key >> kb) {
        // Consumes the rest of the line, with or without a "kB" unit, so the next read starts at a
        // key.
        std::getline(in, unit);
        if (key == "MemAvailable:") {
            available = kb * 1024;
            break;
        }
    }
    const std::uint64_t limit = cgroupLimit();
    if (limit != std::numeric_limits<std::uint64_t>::max()) {
        const std::uint64_t used = cgroupUsage();
        // Usage can exceed the limit, and the unsigned subtraction would then wrap to a huge
        // number. With a limit of 4 GiB, 3 GiB used and 6 GiB available, the result is 1 GiB.
        const std::uint64_t room = used < limit ? limit - used : 0;
        if (room < available) available = room;
    }
    return available;
}

std::uint64_t residentMemory() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) != 0) continue;
        std::istringstream fields(line.substr(6));
        std::uint64_t kb = 0;
        return fields >> kb ? kb * 1024 : 0;
    }
    return 0;
}

void returnFreeMemory() { ::malloc_trim(0); }

std::string executablePath() {
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    // readlink does not end its result with a NUL, so the string is built from the returned
    // length.
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : "";
}

std::optional<std::uint64_t> startTime(long pid) {
    if (pid <= 0) return std::nullopt;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name in parentheses may hold anything: the fields start after its last ')'.
    const auto close = text.rfind(')');
    // A process that does not exist leaves the text empty, which ends here because no parenthesis
    // is found.
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(text.substr(close + 1));
    std::string field;
    // State is field 3 and the start time field 22 of the whole line.
    for (int i = 3; i < 22; ++i)
        if (!(fields >> field)) return std::nullopt;
    // The loop has consumed fields 3 to 21, nineteen in all, so the next value is the start time.
    std::uint64_t ticks = 0;
    if (!(fields >> ticks)) return std::nullopt;
    return ticks;
}

bool runningUnderTests() {
    const char* v = std::getenv("PELORIN_TESTING");
    return v && std::string(v) == "1";
}

bool sessionBusAvailable() {
    // A set address is accepted without connecting; the socket is looked for only when the address
    // is unset or empty.
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return true;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        struct stat st {};
        return ::stat((std::string(runtime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
    }
    return false;
}

} // namespace pelorin::platform::process
