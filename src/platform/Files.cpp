/*
 * Reads, writes, moves and hashes files so that a crash or failure while a file is replaced leaves
 * the old or the new content under its name, never a part. Replacing goes in a fixed order: a
 * uniquely named sibling is written and fsynced, renamed over the target, and then the folder is
 * fsynced, because the rename itself lasts only once its folder is on disk. Reading and file
 * hashing go through openRegular, which refuses whatever is not a regular file. Failed system
 * calls surface as FileError with their errno. The write, fsync and rename helpers share two
 * process-wide counters, through which a test makes one chosen operation fail.
 */
#include "platform/Files.h"

#include "platform/CrashPoint.h"
#include "platform/UniqueFd.h"
#include "platform/Url.h"
#include "platform/Uuid.h"

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>

#ifndef RENAME_NOREPLACE
// The kernel's value for the flag, for C library headers that lack it. moveNoReplace makes the
// system call directly, so the number is all it needs.
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace pelorin::platform::files {
namespace fs = std::filesystem;

// The base is built first, so the message reads op and path before they are moved into the
// members.
FileError::FileError(std::string op, fs::path path, int err)
    : std::runtime_error(op + " failed for " + path.string() + ": " + std::strerror(err)), op_(std::move(op)),
      path_(std::move(path)), err_(err) {}

// Takes the message ready made, for refusals where the text of err would not tell the reason; err
// is still kept.
FileError::FileError(std::string op, fs::path path, int err, const std::string& text)
    : std::runtime_error(text), op_(std::move(op)), path_(std::move(path)), err_(err) {}

namespace {

// Pipes, sockets, devices and the rest share EINVAL; only a folder and an oversized file have a
// fitting errno of their own.
int errnoOf(NotAFileError::Kind kind) {
    switch (kind) {
    case NotAFileError::Kind::folder: return EISDIR;
    case NotAFileError::Kind::tooLarge: return EFBIG;
    default: return EINVAL;
    }
}

std::string notAFileText(NotAFileError::Kind kind, const fs::path& path, std::uint64_t limit) {
    if (kind == NotAFileError::Kind::tooLarge)
        return "open failed for " + path.string() + ": larger than " + std::to_string(limit) + " bytes";
    return "open failed for " + path.string() + ": not a regular file";
}

} // namespace

// path is copied, not moved, into the base: the message text is built from it in the same call,
// and the order of arguments is unspecified.
NotAFileError::NotAFileError(Kind kind, fs::path path, std::uint64_t limit)
    : FileError("open", path, errnoOf(kind), notAFileText(kind, path, limit)), kind_(kind), limit_(limit) {}

// Empty for tooLarge, which is a regular file and has no type to name, so a caller must word that
// case itself.
std::string_view NotAFileError::typeName() const {
    switch (kind_) {
    case Kind::folder: return "a folder";
    case Kind::pipe: return "a named pipe";
    case Kind::socket: return "a socket";
    case Kind::device: return "a device";
    case Kind::other: return "not a regular file";
    case Kind::tooLarge: return "";
    }
    return "";
}

namespace {

// Expects a mode already known not to be a regular file's, which would come out as other. Never
// gives tooLarge, which depends on the size.
NotAFileError::Kind kindOf(mode_t mode) {
    using K = NotAFileError::Kind;
    return S_ISDIR(mode)                    ? K::folder
           : S_ISFIFO(mode)                 ? K::pipe
           : S_ISSOCK(mode)                 ? K::socket
           : S_ISCHR(mode) || S_ISBLK(mode) ? K::device
                                            : K::other;
}

// Opens `path` for reading without blocking (a FIFO with no writer would wait for one) and keeps it
// only when it is a regular file within `maxBytes`; then reads block as usual.
UniqueFd openRegular(const fs::path& path, std::uint64_t maxBytes, std::uint64_t* size = nullptr) {
    // The type is known only after opening, so the flags must suit anything: O_NOCTTY keeps a
    // terminal device from becoming the process's controlling terminal.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.fd < 0) {
        if (errno == ENXIO) throw NotAFileError(NotAFileError::Kind::socket, path); // a socket cannot be opened
        throw FileError("open", path, errno);
    }
    struct stat st {};
    // Asks the open descriptor, not the path, so the file checked is the file read even if the
    // name is moved to another one meanwhile.
    if (::fstat(fd.fd, &st) != 0) throw FileError("stat", path, errno);
    if (!S_ISREG(st.st_mode)) throw NotAFileError(kindOf(st.st_mode), path);
    // The limit itself is allowed: with maxBytes 100, a file of 100 bytes passes and one of 101
    // throws.
    if (static_cast<std::uint64_t>(st.st_size) > maxBytes)
        throw NotAFileError(NotAFileError::Kind::tooLarge, path, maxBytes);
    if (size) *size = static_cast<std::uint64_t>(st.st_size);
    const int flags = ::fcntl(fd.fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd.fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

// The number of the operation to fail, counted from 1; 0 means no fault. Both counters serve the
// whole process, so operations on other threads count too.
std::atomic<int> gFailAt{0};
std::atomic<int> gCount{0};

// Counts one fallible operation and reports whether the injected fault fires for it.
bool injectedFault() {
    // The increment and its result are one atomic step, so no two threads get the same number and
    // the fault fires for one operation only.
    const int n = ++gCount;
    const int at = gFailAt.load();
    return at > 0 && n == at;
}

// Counts as one operation however many write calls it takes, even for size 0. write may accept
// less than asked: of 10 bytes it may take 4, and the loop goes on with the remaining 6.
void writeAll(int fd, const char* data, std::size_t size, const fs::path& path) {
    if (injectedFault()) throw FileError("write", path, EIO);
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw FileError("write", path, errno);
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

void fsyncFd(int fd, const fs::path& path) {
    if (injectedFault()) throw FileError("fsync", path, EIO);
    if (::fsync(fd) != 0) throw FileError("fsync", path, errno);
}

fs::path tempSibling(const fs::path& path) { return temporarySibling(path); }

// A bare name such as "a.txt" has an empty parent, which cannot be opened; "." stands for the same
// folder.
fs::path parentOf(const fs::path& p) {
    fs::path parent = p.parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

void renameChecked(const fs::path& from, const fs::path& to) {
    if (injectedFault()) throw FileError("rename", to, EIO);
    if (::rename(from.c_str(), to.c_str()) != 0) throw FileError("rename", to, errno);
}

} // namespace

// Accepts exactly one path component. A NUL is refused because the name would end there once
// passed as a C string. The length is not checked.
bool isFileName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

// Cuts a long name to limit bytes and appends a hash of the whole name, so that two long names
// with the same beginning stay apart. The limit must be at least 17 for the result to fit.
std::string shortenedName(std::string_view name, std::size_t limit) {
    constexpr std::size_t hashPart = 1 + 16; // "-" and 16 hexadecimal digits
    if (name.size() <= limit) return std::string(name);
    // With limit 100, 83 bytes of the name stay and 17 follow. If byte 83 is the second byte of a
    // two-byte character, the cut moves back to 82 and the result has 99 bytes.
    std::size_t cut = limit > hashPart ? limit - hashPart : 0;
    // Between two characters of a UTF-8 name: never on a continuation byte.
    if (url::validUtf8(name))
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    return std::string(name.substr(0, cut)) + "-" + sha256(name).substr(0, 16);
}

// The same path gives the same stem, so it can be passed to sweepTemporaries as namePrefix. A name
// that already has the prefix does not get a second one. The room kept free holds the dot, the 36
// characters of the UUID and the suffix, so the finished name stays within maximumNameBytes.
std::string temporaryStem(const fs::path& path) {
    std::string name = path.filename().string();
    if (name.rfind(temporaryPrefix, 0) != 0) name = std::string(temporaryPrefix) + name;
    // ".<UUID>" and the suffix follow.
    return shortenedName(name, maximumNameBytes - 1 - 36 - temporarySuffix.size());
}

// In the same folder as path, because rename cannot cross file systems. The UUID keeps writers of
// the same path from meeting on one temporary file.
fs::path temporarySibling(const fs::path& path) {
    return path.parent_path() / (temporaryStem(path) + "." + makeUuid() + std::string(temporarySuffix));
}

bool isTemporaryName(std::string_view name) {
    // The size test comes first: it keeps the subtraction below from wrapping and the prefix and
    // suffix from overlapping in a short name.
    return name.size() > temporaryPrefix.size() + temporarySuffix.size() &&
           name.substr(0, temporaryPrefix.size()) == temporaryPrefix &&
           name.substr(name.size() - temporarySuffix.size()) == temporarySuffix;
}

std::vector<fs::path> sweepTemporaries(const fs::path& folder, std::chrono::seconds minimumAge,
                                       std::string_view namePrefix) {
    std::vector<fs::path> removed;
    if (namePrefix.empty()) namePrefix = temporaryPrefix;
    const auto now = fs::file_time_type::clock::now();
    std::error_code ec;
    // The error_code forms do not throw: a folder that cannot be opened or read further ends the
    // sweep with what was removed so far.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!isTemporaryName(name) || name.rfind(namePrefix, 0) != 0) continue;
        std::error_code e2;
        // Looks at the entry itself, so a link or folder that bears a temporary name is left
        // alone.
        if (!fs::is_regular_file(it->symlink_status(e2)) || e2) continue;
        const auto changed = fs::last_write_time(it->path(), e2);
        // A young file may still be in use by its writer. With a minimum age of 3600 seconds, one
        // changed 600 seconds ago stays, as does one dated in the future.
        if (e2 || now - changed < minimumAge) continue;
        // remove gives false when the file was already gone, so the list names only what this
        // sweep took away.
        if (fs::remove(it->path(), e2)) removed.push_back(it->path());
    }
    std::sort(removed.begin(), removed.end());
    return removed;
}

bool folderReachable(const fs::path& folder) noexcept {
    struct stat st {};
    return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

DurableFile::DurableFile(fs::path path, unsigned mode) : path_(std::move(path)) {
    // O_EXCL makes an existing name, even a dangling link, an error instead of overwriting it. The
    // umask may narrow mode.
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd_ < 0) throw FileError("create", path_, errno);
}

// Closes without fsync and leaves the file in place: only commit() makes the content durable.
DurableFile::~DurableFile() {
    if (fd_ >= 0) ::close(fd_);
}

void DurableFile::write(const void* data, std::size_t size) {
    if (fd_ < 0) throw FileError("write", path_, EBADF);
    writeAll(fd_, static_cast<const char*>(data), size, path_);
}

void DurableFile::commit() {
    if (fd_ < 0) throw FileError("close", path_, EBADF);
    fsyncFd(fd_, path_);
    // Given up before close, so the destructor cannot close the same number again after a failed
    // close, when it may already belong to another file.
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) throw FileError("close", path_, errno);
}

void writeNewDurable(const fs::path& path, std::span<const std::uint8_t> bytes, unsigned mode) {
    DurableFile file(path, mode);
    file.write(bytes.data(), bytes.size());
    file.commit();
}

// Arms one fault, counting from here. In writeAtomic the operations are write 1, fsync 2, rename 3
// and folder fsync 4, so failNth(3) fails the rename and the target keeps its old content.
void FaultInjection::failNth(int n) {
    gCount = 0;
    gFailAt = n;
}
void FaultInjection::reset() {
    // Disarmed before the count restarts, so an operation running in between cannot meet the old
    // number.
    gFailAt = 0;
    gCount = 0;
}
// Counts with no fault armed too, so a test can run once to learn how many operations there are
// and then fail each in turn.
int FaultInjection::operationsSoFar() { return gCount.load(); }

void syncDirectory(const fs::path& dir) {
    // Adding "x" and taking the parent evens out the spellings: "a" and "a/" both open "a", and an
    // empty path opens ".".
    UniqueFd fd(::open(parentOf(dir / "x").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.fd < 0) throw FileError("open folder", dir, errno);
    fsyncFd(fd.fd, dir);
}

// Works from the top down by recursion: for "a/b/c" with only "a" present, it goes up to "a", then
// makes "a/b" and "a/b/c".
void createDirectories(const fs::path& dir, unsigned mode) {
    if (dir.empty()) return;
    std::error_code ec;
    if (fs::is_directory(dir, ec)) return;
    // The parent of "/" is "/" again; the empty path ends the recursion there.
    createDirectories(dir.parent_path() == dir ? fs::path() : dir.parent_path(), mode);
    // Another thread or process may make the folder between the check and mkdir, so EEXIST is no
    // failure.
    if (::mkdir(dir.c_str(), mode) != 0 && errno != EEXIST) throw FileError("mkdir", dir, errno);
}

bool createOutputFolder(const fs::path& folder) noexcept {
    try {
        createDirectories(folder, 0777);
    } catch (const std::exception&) {
        // Told by the answer below and, for the user, by the first write into it.
    }
    // Asked afresh, because createDirectories also returns normally when something other than a
    // folder has taken the name.
    std::error_code ec;
    return fs::is_directory(folder, ec);
}

// Must run before the folders are made; the list then serves removeFoldersLeftEmpty. For "/a/b/c"
// with only "/a" present it gives "/a/b/c" and "/a/b". A dangling link counts as present, and so
// does a step that cannot be looked at.
std::vector<fs::path> missingFolders(const fs::path& folder) {
    std::vector<fs::path> missing;
    std::error_code ec;
    for (fs::path p = folder; p.has_relative_path(); p = p.parent_path()) {
        if (fs::symlink_status(p, ec).type() != fs::file_type::not_found) break;
        missing.push_back(p);
    }
    return missing;
}

void removeFoldersLeftEmpty(const std::vector<fs::path>& made) noexcept {
    try {
        // Each after the folders inside it, so a parent emptied by them goes too.
        std::vector<fs::path> deepestFirst;
        for (const fs::path& folder : made) deepestFirst.push_back(folder.lexically_normal());
        // Counts path components, "/" included: "/a/b" has 3 and "/a" has 2, so "/a/b" goes first.
        // Normalizing beforehand keeps "." and ".." steps from adding depth.
        const auto depth = [](const fs::path& p) { return std::distance(p.begin(), p.end()); };
        std::stable_sort(deepestFirst.begin(), deepestFirst.end(),
                         [&](const fs::path& a, const fs::path& b) { return depth(a) > depth(b); });
        // rmdir refuses a folder that still holds anything, so no content can be lost; its
        // failures are ignored.
        for (const fs::path& folder : deepestFirst) ::rmdir(folder.c_str());
    } catch (const std::exception&) {
        // Out of memory: the folders stay, as any that cannot be taken away.
    }
}

namespace {

// The owner and mode of one item, not following a final link.
bool writableByOthers(const struct stat& st) {
    // An owner can change the mode at will, so an owner other than root counts whatever the mode
    // says. Root's item with mode 0775 gives true for group 50 and false for group 0.
    if (st.st_uid != 0) return true;
    if (st.st_mode & S_IWOTH) return true;
    return (st.st_mode & S_IWGRP) && st.st_gid != 0;
}

// Checks each step, since whoever can write to a folder can swap what lies in it: for "/usr/bin/x"
// it looks at "/usr", "/usr/bin", "/usr/bin/x" and last "/". Doubled or trailing slashes make
// empty steps, which are skipped.
bool anyStepChangeable(const std::string& path) {
    std::string prefix;
    std::size_t start = 0;
    while (start <= path.size()) {
        const auto slash = path.find('/', start);
        const auto end = slash == std::string::npos ? path.size() : slash;
        if (end > start) {
            prefix += "/" + path.substr(start, end - start);
            struct stat st {};
            if (::lstat(prefix.c_str(), &st) != 0) return true; // what cannot be looked at cannot be vouched for
            // A link's own mode means nothing; its owner and its folder decide who may change it.
            if (S_ISLNK(st.st_mode) ? st.st_uid != 0 : writableByOthers(st)) return true;
        }
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    struct stat root {};
    return ::stat("/", &root) != 0 || writableByOthers(root);
}

} // namespace

// Answers true whenever it cannot tell, as for a relative path, whose meaning depends on the
// current folder.
bool changeableWithoutAdministrator(const std::string& path) {
    if (path.empty() || path[0] != '/') return true;
    if (anyStepChangeable(path)) return true;
    char real[PATH_MAX];
    if (!::realpath(path.c_str(), real)) return true;
    // The first walk judges the links, this one the folders they lead to. Root's link "/opt/tool"
    // to "/home/u/tool" passes the first walk, but "/home/u" owned by uid 1000 is found here.
    return anyStepChangeable(real);
}

// Different spellings of one existing folder, through links or "..", give the same text, such as
// "inode 2049:131". A missing folder is known by its path instead, so its identity changes once it
// is made.
std::string folderIdentity(const fs::path& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return "inode " + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    std::error_code ec;
    const fs::path canonical = fs::weakly_canonical(folder, ec);
    return (ec ? folder : canonical).string();
}

void writeAtomic(const fs::path& path, std::string_view bytes, unsigned mode) {
    const fs::path tmp = tempSibling(path);
    {
        UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
        if (fd.fd < 0) throw FileError("create", tmp, errno);
        try {
            // The umask may have narrowed the mode; the caller's mode is what it asked for.
            ::fchmod(fd.fd, mode);
            writeAll(fd.fd, bytes.data(), bytes.size(), tmp);
            // Must come before the rename: otherwise a crash could leave the new name on content
            // that never reached the disk.
            fsyncFd(fd.fd, tmp);
        } catch (...) {
            ::unlink(tmp.c_str());
            throw;
        }
    }
    crashPoint("atomic.written"); // a kill here leaves the temporary file for the sweeps
    try {
        renameChecked(tmp, path);
    } catch (...) {
        ::unlink(tmp.c_str());
        throw;
    }
    // A failure here throws with the new content already in place, so an exception does not prove
    // that the old content is still there.
    syncDirectory(parentOf(path));
}

void writeAtomic(const fs::path& path, std::span<const std::uint8_t> bytes, unsigned mode) {
    writeAtomic(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), mode);
}

// False means that the target exists and nothing was moved.
bool moveNoReplace(const fs::path& from, const fs::path& to) {
    if (injectedFault()) throw FileError("rename", to, EIO);
    // The kernel checks and renames in one step; a separate check beforehand would let another
    // process create the target in between.
    if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
        if (errno == EEXIST) return false;
        if (errno != EINVAL && errno != ENOSYS) throw FileError("rename", to, errno);
        // File systems without renameat2 flags: link fails when the name exists.
        if (::link(from.c_str(), to.c_str()) != 0) {
            if (errno == EEXIST) return false;
            throw FileError("link", to, errno);
        }
        // Until this succeeds the file has both names, so a crash here leaves one too many rather
        // than none.
        if (::unlink(from.c_str()) != 0) throw FileError("unlink", from, errno);
    }
    // The target's folder goes first, so that the new name is on disk before the loss of the old
    // one is.
    syncDirectory(parentOf(to));
    if (parentOf(from) != parentOf(to)) syncDirectory(parentOf(from));
    return true;
}

// There is no fallback to copying: between two file systems the rename fails and throws.
void moveReplacing(const fs::path& from, const fs::path& to) {
    renameChecked(from, to);
    syncDirectory(parentOf(to));
    if (parentOf(from) != parentOf(to)) syncDirectory(parentOf(from));
}

bool copyDurable(const fs::path& from, const fs::path& to, bool replace) {
    UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.fd < 0) throw FileError("open", from, errno);
    struct stat st {};
    if (::fstat(in.fd, &st) != 0) throw FileError("stat", from, errno);
    const fs::path tmp = tempSibling(to);
    {
        // Takes over the permission bits only; set-user-ID, set-group-ID and sticky bits are
        // dropped.
        UniqueFd out(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 0777));
        if (out.fd < 0) throw FileError("create", tmp, errno);
        try {
            std::unique_ptr<char[]> buf(new char[1 << 20]);
            for (;;) {
                const ssize_t n = ::read(in.fd, buf.get(), 1 << 20);
                if (n < 0) {
                    if (errno == EINTR) continue;
                    throw FileError("read", from, errno);
                }
                if (n == 0) break;
                // Each chunk counts as one operation for FaultInjection, so the count grows with
                // the file's size.
                writeAll(out.fd, buf.get(), static_cast<std::size_t>(n), tmp);
            }
            fsyncFd(out.fd, tmp);
        } catch (...) {
            ::unlink(tmp.c_str());
            throw;
        }
    }
    try {
        if (replace) {
            moveReplacing(tmp, to);
            return true;
        }
        // A taken target shows only after the whole copy, because the check must be one step with
        // the move.
        if (!moveNoReplace(tmp, to)) {
            ::unlink(tmp.c_str());
            return false;
        }
    } catch (...) {
        ::unlink(tmp.c_str());
        throw;
    }
    return true;
}

// Empty also when stat fails, so an empty answer does not prove that the file exists; opening it
// will tell.
std::optional<NotAFileError::Kind> notARegularFile(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return std::nullopt;
    return kindOf(st.st_mode);
}

std::string readFile(const fs::path& path, std::uint64_t maxBytes) {
    std::uint64_t size = 0;
    UniqueFd fd = openRegular(path, maxBytes, &size);
    std::string out;
    // Only a hint: the loop reads to the end of the file, whatever size was reported.
    out.reserve(static_cast<std::size_t>(size));
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd.fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw FileError("read", path, errno);
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
        // A file that grew after it was measured is refused at the cap, not read without end.
        if (out.size() > maxBytes) throw NotAFileError(NotAFileError::Kind::tooLarge, path, maxBytes);
    }
    return out;
}

std::vector<std::uint8_t> readBytes(const fs::path& path, std::uint64_t maxBytes) {
    const std::string s = readFile(path, maxBytes);
    return {s.begin(), s.end()};
}

namespace {
struct MdCtxDeleter {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxDeleter>;

MdCtx newSha256() {
    // Owned from the start, so the context is freed when the initialisation fails and throws.
    MdCtx ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 unavailable");
    return ctx;
}

std::string finish(EVP_MD_CTX* ctx) {
    std::uint8_t md[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EVP_DigestFinal_ex(ctx, md, &len);
    // SHA-256 gives 32 bytes, hence 64 digits.
    return toHex({md, len});
}
} // namespace

std::string toHex(std::span<const std::uint8_t> bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    // High half first and two digits for each byte, so zeros are kept: 0xA7 gives "a7" and 0x05
    // gives "05".
    for (std::uint8_t b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

std::string sha256(std::string_view bytes) {
    MdCtx ctx = newSha256();
    EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size());
    return finish(ctx.get());
}

std::string sha256(std::span<const std::uint8_t> bytes) {
    return sha256(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Feeds the digest in chunks of up to 1 MiB, so memory use does not grow with the file; the result
// equals sha256 of the whole content.
std::string sha256File(const fs::path& path) {
    UniqueFd fd = openRegular(path, noSizeLimit);
    MdCtx ctx = newSha256();
    std::unique_ptr<char[]> buf(new char[1 << 20]);
    for (;;) {
        const ssize_t n = ::read(fd.fd, buf.get(), 1 << 20);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw FileError("read", path, errno);
        }
        if (n == 0) break;
        EVP_DigestUpdate(ctx.get(), buf.get(), static_cast<std::size_t>(n));
    }
    return finish(ctx.get());
}

} // namespace pelorin::platform::files
