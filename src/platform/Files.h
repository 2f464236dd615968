// Durable file operations: atomic replacement, moves that never replace, copies, hashing.
#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace pelorin::platform::files {

// Raised by every operation here; what() names the operation, the path and strerror.
class FileError : public std::runtime_error {
public:
    FileError(std::string op, std::filesystem::path path, int err);
    const std::string& operation() const { return op_; }
    const std::filesystem::path& path() const { return path_; }
    int code() const { return err_; }

protected:
    FileError(std::string op, std::filesystem::path path, int err, const std::string& text);

private:
    std::string op_;
    std::filesystem::path path_;
    int err_;
};

// What the readers below refuse before reading a byte: anything but a regular file (a folder, a
// named pipe, a socket, a device), and a file larger than the caller's cap. A named pipe or a
// device is opened without blocking, so it never holds the reader up.
class NotAFileError : public FileError {
public:
    enum class Kind { folder, pipe, socket, device, other, tooLarge };
    NotAFileError(Kind kind, std::filesystem::path path, std::uint64_t limit = 0);
    Kind kind() const { return kind_; }
    std::uint64_t limit() const { return limit_; } // the cap, for tooLarge
    // "a folder", "a named pipe", "a socket", "a device", "not a regular file"; empty for tooLarge.
    std::string_view typeName() const;

private:
    Kind kind_;
    std::uint64_t limit_;
};

// Test hook: when set, the N-th (1-based) write, fsync or rename performed through this file
// fails with EIO. Zero disables. Counting is process-wide.
struct FaultInjection {
    static void failNth(int n);
    static void reset();
    static int operationsSoFar();
};

// The longest file name the usual Linux file systems (ext4, btrfs, XFS, tmpfs) take, in bytes.
inline constexpr std::size_t maximumNameBytes = 255;

// Whether `name` can name one entry of a folder: not empty, not "." or "..", and without "/" or
// NUL. Every other byte is the name's own (a backslash is an ordinary character here).
bool isFileName(std::string_view name);

// A file name of at most `limit` bytes (17 or more) that stands for `name`: the name itself when it
// fits, else as much of its start as fits, "-" and 16 hexadecimal digits of the SHA-256 of the
// whole name, so that two long names that start alike still differ. A UTF-8 name is cut between
// characters, never inside one; any other name at a byte.
std::string shortenedName(std::string_view name, std::size_t limit);

// Every temporary file the program makes is named ".pelorin-<what it stands in for>.<UUID>.tmp"
// (a name that already starts with ".pelorin-" is not prefixed twice; one too long for a file name
// is shortened), so a sweep finds what a killed process left, and only that.
inline constexpr std::string_view temporaryPrefix = ".pelorin-";
inline constexpr std::string_view temporarySuffix = ".tmp";
// The temporary sibling that stands in for `path` while it is written.
std::filesystem::path temporarySibling(const std::filesystem::path& path);
// What the names of the temporary siblings of `path` start with, before ".<UUID>.tmp".
std::string temporaryStem(const std::filesystem::path& path);
// Whether a file name has the temporary prefix and suffix.
bool isTemporaryName(std::string_view name);
// Removes the regular files in `folder` whose names are temporary, begin with `namePrefix` (the
// temporary prefix when empty) and were last changed at least `minimumAge` ago. Returns their
// paths. Never fails; a folder that cannot be listed yields nothing.
std::vector<std::filesystem::path> sweepTemporaries(const std::filesystem::path& folder,
                                                    std::chrono::seconds minimumAge = std::chrono::seconds(0),
                                                    std::string_view namePrefix = {});

// A new file written from start to end and flushed to stable storage before it counts as
// written: every byte is checked, and a short write, a full disk or a failed fsync or close is
// a FileError. The file is created exclusively (an existing path is an error); the writer never
// removes it, whoever asked for the path does.
class DurableFile {
public:
    explicit DurableFile(std::filesystem::path path, unsigned mode = 0644);
    ~DurableFile();
    DurableFile(const DurableFile&) = delete;
    DurableFile& operator=(const DurableFile&) = delete;
    void write(const void* data, std::size_t size);
    // fsync, then close; a failure of either is reported.
    void commit();
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    int fd_ = -1;
};

// A DurableFile holding `bytes`, committed.
void writeNewDurable(const std::filesystem::path& path, std::span<const std::uint8_t> bytes, unsigned mode = 0644);

// Temporary sibling → write → fsync → rename over `path` → fsync of the folder.
// The file is created with `mode` from the start (no window with wider permissions).
void writeAtomic(const std::filesystem::path& path, std::string_view bytes, unsigned mode = 0644);
void writeAtomic(const std::filesystem::path& path, std::span<const std::uint8_t> bytes, unsigned mode = 0644);

// Moves `from` to `to` only if `to` does not exist (renameat2 RENAME_NOREPLACE, fallback
// link+unlink), then fsyncs both folders. Returns false when `to` exists; throws on other errors.
bool moveNoReplace(const std::filesystem::path& from, const std::filesystem::path& to);

// rename(2) that replaces, then fsync of the folder(s).
void moveReplacing(const std::filesystem::path& from, const std::filesystem::path& to);

// Copies bytes to a temporary sibling of `to`, fsyncs, then moves into place without replacing
// (returns false when `to` exists) or replacing (when `replace`).
bool copyDurable(const std::filesystem::path& from, const std::filesystem::path& to, bool replace = false);

// fsync of a folder (used after creating or removing entries).
void syncDirectory(const std::filesystem::path& dir);

// Creates the folder and its parents with `mode` for the ones created.
void createDirectories(const std::filesystem::path& dir, unsigned mode = 0755);

// Creates a folder that outputs go into, with its parents, as `mkdir -p` does (the umask decides
// the mode). Never throws: a folder that cannot be made is reported by the first write into it.
// Returns whether the folder exists afterwards.
bool createOutputFolder(const std::filesystem::path& folder) noexcept;

// The folders that making `folder` would add, innermost first: itself, then each missing parent
// (empty when it is there). Asked before createOutputFolder, it names what that call made.
std::vector<std::filesystem::path> missingFolders(const std::filesystem::path& folder);

// Takes away folders made for outputs that were left empty, in any order given (each is tried
// after the folders inside it); a folder that holds anything stays, and with it every folder
// around it.
void removeFoldersLeftEmpty(const std::vector<std::filesystem::path>& made) noexcept;

// Whether `folder` can be reached now: it exists and is a folder. The folder of a drive or share
// that is not mounted cannot.
bool folderReachable(const std::filesystem::path& folder) noexcept;

// One text for every way of reaching a folder: its device and inode when it exists (links and
// bind mounts agree), else its path with links resolved. Two planned outputs are one file exactly
// when their folders' texts and their names are equal.
std::string folderIdentity(const std::filesystem::path& folder);

// Whether a user other than root could change what `path` names: the file or a folder above
// it, along the path as given and along its links resolved, is not root's alone (a build tree,
// /tmp). What cannot be looked at counts as changeable. For what root or every user would run.
bool changeableWithoutAdministrator(const std::string& path);

inline constexpr std::uint64_t noSizeLimit = UINT64_MAX;

// What stands at `path` when it is there and is no regular file (links followed); nothing for a
// regular file or a path that cannot be looked at.
std::optional<NotAFileError::Kind> notARegularFile(const std::filesystem::path& path);

// Whole regular file as bytes, at most `maxBytes` of them; throws FileError (NotAFileError for
// anything else, or a larger file).
std::string readFile(const std::filesystem::path& path, std::uint64_t maxBytes = noSizeLimit);
std::vector<std::uint8_t> readBytes(const std::filesystem::path& path, std::uint64_t maxBytes = noSizeLimit);

// Streaming SHA-256 (1 MiB chunks) of a regular file as 64 lower-case hex digits; throws as readFile.
std::string sha256File(const std::filesystem::path& path);
std::string sha256(std::string_view bytes);
std::string sha256(std::span<const std::uint8_t> bytes);
std::string toHex(std::span<const std::uint8_t> bytes);

} // namespace pelorin::platform::files
