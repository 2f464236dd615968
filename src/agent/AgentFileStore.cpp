/*
 * Builds folder chains and replaces whole documents with plain POSIX calls. A write goes through a
 * temporary file in a fixed order: data, sync, mode, rename, folder sync; until the rename,
 * readers of the destination still see the old contents. The writer does not create the parent
 * folder, so ensureDirectory has to come first where it may be missing. Failures surface as
 * AgentError, and descriptors are closed by a scope guard on the way out.
 */
#include "agent/AgentFileStore.h"
#include "agent/AgentError.h"

#include "platform/Uuid.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace pelorin::agent {

namespace {

// Takes the error number by value because building the message may change errno; zero or a
// negative number is reported as EIO.
[[noreturn]] void throwPosix(const char* operation, const std::filesystem::path& path, int err) {
    if (err <= 0) err = EIO;
    throw AgentError(AgentErrorKind::posix, std::string(operation) + " “" + path.string() + "”: " + std::strerror(err),
                     {}, err);
}

// Closes its descriptor on every exit, exceptions included; -1 means nothing to close. It must not
// be copied, or the same number would be closed twice.
struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

// Creates missing parents first. For /a/b/c with only /a present, it recurses to /a, returns, then
// makes b and c. stat follows links, so a link to a folder counts as one.
void makeDirectory(const std::filesystem::path& dir) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) throwPosix("Cannot create the folder", dir, ENOTDIR);
        return;
    }
    if (errno != ENOENT) throwPosix("Cannot create the folder", dir, errno);
    auto parent = dir.parent_path();
    // The second test ends the recursion at the root, whose parent is itself.
    if (!parent.empty() && parent != dir) makeDirectory(parent);
    // EEXIST means someone else created the entry after the stat above, which is accepted.
    if (::mkdir(dir.c_str(), AgentFileStore::directoryMode) != 0 && errno != EEXIST)
        throwPosix("Cannot create the folder", dir, errno);
}

} // namespace

void AgentFileStore::ensureDirectory(const std::filesystem::path& directory) {
    auto dir = directory.lexically_normal();
    // "a/b/" has an empty last component and becomes "a/b"; "/" has no relative part and stays.
    if (dir.has_relative_path() && !dir.has_filename()) dir = dir.parent_path(); // trailing "/"
    makeDirectory(dir);
    if (::chmod(dir.c_str(), directoryMode) != 0) throwPosix("Cannot set the permissions of", dir, errno);
}

void AgentFileStore::writeAtomically(std::string_view data, const std::filesystem::path& destination) {
    auto parent = destination.parent_path();
    // The temporary file sits in the destination's folder because rename cannot cross file
    // systems.
    auto temporary = parent / ("." + destination.filename().string() + "." + platform::makeUuid() + ".tmp");

    auto failWrite = [&](bool created) {
        if (created) ::unlink(temporary.c_str());
        throw AgentError(AgentErrorKind::fileWriteUnknown,
                         "The file “" + destination.filename().string() + "” couldn’t be saved.", {}, 512);
    };

    Descriptor file;
    file.fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, fileMode);
    if (file.fd < 0) failWrite(false);
    std::size_t written = 0;
    while (written < data.size()) {
        ssize_t n = ::write(file.fd, data.data() + written, data.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            failWrite(true);
        }
        // A write may take only part of the data: after 4 of 10 bytes, the next call starts at
        // offset 4 with 6 left.
        written += static_cast<std::size_t>(n);
    }
    // Syncing before the rename keeps a crash from leaving the new name on data that never reached
    // the disk.
    if (::fsync(file.fd) != 0) failWrite(true);
    // The umask may only have narrowed the mode; set it exactly.
    if (::fchmod(file.fd, fileMode) != 0) {
        // Saved first, since unlink may overwrite errno.
        int err = errno;
        ::unlink(temporary.c_str());
        throwPosix("Cannot set the permissions of", temporary, err);
    }
    ::close(file.fd);
    // Disarms the guard; the number may already belong to a file opened by another thread.
    file.fd = -1;

    if (::rename(temporary.c_str(), destination.c_str()) != 0) {
        int err = errno;
        ::unlink(temporary.c_str());
        throwPosix("Cannot move the file into place at", destination, err);
    }
    // Best effort: the document is in place; a folder that cannot be synced is no failure of the write.
    Descriptor folder;
    folder.fd = ::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder.fd >= 0) ::fsync(folder.fd);
}

} // namespace pelorin::agent
