/*
 * Turns a job id into a decoded request or the first reason to refuse it. The id is checked before
 * the file system is touched, then the file is opened, its metadata examined, its contents read up
 * to a limit, decoded, and matched against the id. The metadata comes from the open descriptor, so
 * the file examined is the file read, even if the name is replaced meanwhile. Failures are
 * returned as values, which message() turns into sentences.
 */
#include "agent/AgentInbox.h"
#include "agent/AgentPaths.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace pelorin::agent {

namespace {

// Closes the file on each of the early returns in load.
struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

// Changes only A to Z, independent of the locale; other bytes stay as they are.
std::string asciiLowered(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

} // namespace

std::string_view message(AgentInboxFailure failure) {
    switch (failure) {
    case AgentInboxFailure::missing: return "No request file was found for this job.";
    case AgentInboxFailure::notRegularFile: return "The request file is not a regular file.";
    case AgentInboxFailure::notOwnedByUser: return "The request file is not owned by the current user.";
    case AgentInboxFailure::tooLarge: return "The request file is larger than 1 MB.";
    case AgentInboxFailure::unreadable: return "The request file could not be read.";
    case AgentInboxFailure::malformed: return "The request file is not a valid agent request.";
    case AgentInboxFailure::jobMismatch: return "The request file is for a different job.";
    case AgentInboxFailure::writableByOthers: return "The request file can be changed by other users.";
    }
    // Reached only by a value outside the enumerators; a new failure needs its own case above or
    // it yields an empty sentence.
    return {};
}

std::variant<AgentRequest, AgentInboxFailure> AgentInbox::load(std::string_view jobID,
                                                               const std::filesystem::path& directory) {
    return load(jobID, directory, static_cast<std::uint32_t>(::geteuid()));
}

std::variant<AgentRequest, AgentInboxFailure> AgentInbox::load(std::string_view jobID,
                                                               const std::filesystem::path& directory,
                                                               std::uint32_t effectiveUID) {
    // Only a valid id (hex digits and dashes) ever becomes a file name.
    if (!AgentPaths::isValidJobID(jobID)) return AgentInboxFailure::malformed;
    auto path = directory / (std::string(jobID) + ".json");

    Descriptor file;
    // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer; the regular-file test
    // below then refuses it. O_NOCTTY keeps a terminal from becoming the controlling one.
    file.fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (file.fd < 0) {
        // ELOOP is how O_NOFOLLOW reports a symbolic link as the last component.
        if (errno == ELOOP) return AgentInboxFailure::notRegularFile;
        if (errno == ENOENT) return AgentInboxFailure::missing;
        return AgentInboxFailure::unreadable;
    }

    struct stat st {};
    if (::fstat(file.fd, &st) != 0) return AgentInboxFailure::unreadable;
    if (!S_ISREG(st.st_mode)) return AgentInboxFailure::notRegularFile;
    // The owner is compared with the id passed in, which the shorter overload fills with the
    // process's own.
    if (st.st_uid != effectiveUID) return AgentInboxFailure::notOwnedByUser;
    // A file anyone may rewrite could change between the client's write and this read.
    if (st.st_mode & S_IWOTH) return AgentInboxFailure::writableByOthers;
    // Refuses by the recorded size before reading anything: 1,048,576 bytes pass, one more does
    // not.
    if (st.st_size > maxBytes) return AgentInboxFailure::tooLarge;

    std::string data;
    std::vector<char> buffer(chunkBytes);
    while (true) {
        ssize_t n = ::read(file.fd, buffer.data(), buffer.size());
        if (n < 0) return AgentInboxFailure::unreadable;
        if (n == 0) break;
        // The limit is tested after each chunk, so at most 1,048,576 + 65,536 = 1,114,112 bytes
        // are ever collected.
        data.append(buffer.data(), static_cast<std::size_t>(n));
        // Holds also for a file that grew after fstat.
        if (data.size() > static_cast<std::size_t>(maxBytes)) return AgentInboxFailure::tooLarge;
    }

    AgentRequest request;
    try {
        request = AgentProtocol::makeDecoder().decode<AgentRequest>(data);
    } catch (const std::exception&) {
        // Any decoding exception becomes a plain result, whatever its cause, so the caller learns
        // only that the request was malformed.
        return AgentInboxFailure::malformed;
    }
    // The contents must name the same job as the file: "AB-12" inside matches the id "ab-12",
    // while "ab-13" is refused.
    if (asciiLowered(request.job) != asciiLowered(jobID)) return AgentInboxFailure::jobMismatch;
    return request;
}

} // namespace pelorin::agent
