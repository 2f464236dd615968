#include "batch/FolderBatchWalker.h"

#include "platform/Files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace pelorin::batch::FolderBatchWalker {
namespace fs = std::filesystem;

namespace {

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

std::string lastComponent(const Path& p) {
    if (p == p.root_path()) return p.string();
    return p.filename().string();
}

Path stripTrailingSeparator(Path p) {
    std::string s = p.string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return Path(s);
}

// Opens a folder for listing without following a link at its last component.
DirHandle openFolder(int parentFd, const char* name) {
    const int fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return nullptr;
    DIR* d = ::fdopendir(fd);
    if (d == nullptr) {
        ::close(fd);
        return nullptr;
    }
    return DirHandle(d);
}

// The entry's own type, never through a link; DT_UNKNOWN when it cannot be read.
unsigned char entryType(int dirFd, const dirent* e) {
    if (e->d_type != DT_UNKNOWN) return e->d_type;
    struct stat st {};
    if (::fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return DT_UNKNOWN;
    if (S_ISDIR(st.st_mode)) return DT_DIR;
    if (S_ISREG(st.st_mode)) return DT_REG;
    if (S_ISLNK(st.st_mode)) return DT_LNK;
    return DT_UNKNOWN;
}

// Hidden, as the desktop's file managers read it ("." and ".." among them): no walk lists it.
bool hidden(const char* name) { return name[0] == '.'; }

// An entry reached without passing through a link is already canonical, so only the entry itself
// needs checking (its folders were checked on the way down); a link is resolved first.
bool entryExcluded(const Path& entry, bool isLink, const std::set<Path>& destinations) {
    if (destinations.empty()) return false;
    if (isLink) return isExcluded(entry, destinations);
    return destinations.count(entry) > 0;
}

void walkTree(const Path& root, const std::set<Path>& destinations, std::vector<Path>& files, DirHandle rootDir) {
    // Depth-first, holding open only the folders on the current branch (each opened relative to
    // its parent, never through a link), so a link loop cannot make the walk revisit a folder.
    struct Level {
        Path path;
        DirHandle dir;
    };
    std::vector<Level> stack;
    stack.push_back({root, std::move(rootDir)});
    while (!stack.empty()) {
        Level& current = stack.back();
        const int fd = ::dirfd(current.dir.get());
        const dirent* e = ::readdir(current.dir.get());
        if (e == nullptr) { // the end, or an error inside the listing: passed over silently
            stack.pop_back();
            continue;
        }
        if (hidden(e->d_name)) continue;
        const unsigned char type = entryType(fd, e);
        Path entry = current.path / e->d_name;
        if (type == DT_DIR) {
            if (entryExcluded(entry, false, destinations)) continue; // prune the whole subtree
            if (DirHandle sub = openFolder(fd, e->d_name)) stack.push_back({std::move(entry), std::move(sub)});
            continue;
        }
        if (!entryExcluded(entry, type == DT_LNK || type == DT_UNKNOWN, destinations))
            files.push_back(std::move(entry));
    }
}

void sortPlain(std::vector<Path>& files) {
    // std::string compares as unsigned bytes, which for UTF-8 is Unicode scalar order.
    std::sort(files.begin(), files.end(), [](const Path& a, const Path& b) { return a.native() < b.native(); });
}

} // namespace

Path canonicalLocation(const Path& path) {
    std::error_code ec;
    Path absolute = fs::absolute(path, ec);
    if (ec) absolute = path;
    Path c = fs::weakly_canonical(absolute, ec);
    if (ec) c = absolute.lexically_normal();
    return stripTrailingSeparator(c);
}

bool isExcluded(const Path& path, const std::set<Path>& destinations) {
    if (destinations.empty()) return false;
    const Path c = canonicalLocation(path);
    if (destinations.count(c)) return true;
    Path p = c.parent_path();
    while (p != p.root_path() && !p.empty()) {
        if (destinations.count(p)) return true;
        p = p.parent_path();
    }
    return destinations.count(p.empty() ? Path("/") : p) > 0;
}

std::optional<std::string> destinationRejection(const Path& input, const Path& destination) {
    const Path i = canonicalLocation(input);
    const Path d = canonicalLocation(destination);
    const std::string name = lastComponent(d);
    if (i == d) {
        return "“" + name + "” is the folder you are enlarging. " +
               "Enlarged copies must go somewhere else, or a re-run would read its own output. " +
               "Choose or create a different folder — an “Enlarged” subfolder is fine.";
    }
    if (isExcluded(i, {d})) {
        return "“" + name + "” contains the folder you are enlarging, " +
               "so every photo in it would be excluded from the batch. " +
               "Choose a destination that is not above your input folder.";
    }
    return std::nullopt;
}

std::optional<std::string> destinationWriteRefusal(const Path& destination) {
    // A folder not made yet is made where its nearest existing parent is.
    Path folder = destination;
    std::error_code ec;
    while (!fs::exists(folder, ec) && folder.has_parent_path() && folder.parent_path() != folder)
        folder = folder.parent_path();
    const Path probe = platform::files::temporarySibling(folder / "write-check");
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    int error = fd < 0 ? errno : 0;
    if (fd >= 0) {
        ::close(fd);
        // Outputs are staged and then renamed: a folder that keeps what it was given is refused too.
        if (::unlink(probe.c_str()) != 0) error = errno;
    }
    if (error == 0) return std::nullopt;
    return "Pelorin can’t create files in “" + lastComponent(canonicalLocation(destination)) + "” (" +
           std::strerror(error) + "), so nothing could be saved there. Choose another destination folder.";
}

WalkResult walkDetailed(const Path& inputFolder, bool recurse, const std::vector<Path>& destinations) {
    std::set<Path> d;
    for (const auto& dest : destinations) d.insert(canonicalLocation(dest));
    const Path root = canonicalLocation(inputFolder);
    const std::string name = lastComponent(root);
    auto fail = [](std::string sentence) { return WalkResult{{}, std::move(sentence)}; };

    struct stat st {};
    if (::stat(root.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return fail("“" + name + "” is no longer there. Choose the folder again.");
    } else if (!S_ISDIR(st.st_mode)) {
        return fail("“" + name + "” is not a folder.");
    }
    if (isExcluded(root, d)) {
        auto sentence = destinationRejection(root, destinations.front());
        return fail(sentence ? *sentence
                             : "This folder is inside the destination, so it is excluded from its own batch.");
    }

    // The root is canonical, so opening it cannot pass through a link.
    DirHandle dir = openFolder(AT_FDCWD, root.c_str());
    const int openError = errno;
    WalkResult result;
    if (recurse) {
        if (!dir) return fail("Cannot read “" + name + "”. Choose it again or check access.");
        walkTree(root, d, result.files, std::move(dir));
    } else {
        if (!dir) {
            return fail("Cannot read “" + name + "”. Choose it again or check access. (" + std::strerror(openError) +
                        ")");
        }
        const int fd = ::dirfd(dir.get());
        for (;;) {
            errno = 0;
            const dirent* e = ::readdir(dir.get());
            if (e == nullptr) {
                if (errno != 0) {
                    return fail("Cannot read “" + name + "”. Choose it again or check access. (" +
                                std::strerror(errno) + ")");
                }
                break;
            }
            if (hidden(e->d_name)) continue;
            // Regular files only; folders, links and the rest stay out, said of those named like
            // photos.
            const bool regular = entryType(fd, e) == DT_REG;
            Path entry = root / e->d_name;
            if (regular) {
                if (!entryExcluded(entry, false, d)) result.files.push_back(std::move(entry));
            } else if (auto verdict = classifySource(entry, nullptr, false);
                       verdict.kind == SourceVerdict::Kind::skip && !isExcluded(entry, d)) {
                result.leftOut.push_back({std::move(entry), std::move(verdict.reason)});
            }
        }
    }
    sortPlain(result.files);
    std::sort(result.leftOut.begin(), result.leftOut.end(),
              [](const LeftOut& a, const LeftOut& b) { return a.path.native() < b.path.native(); });
    return result;
}

std::vector<Path> walk(const Path& inputFolder, bool recurse, const std::vector<Path>& destinations) {
    return walkDetailed(inputFolder, recurse, destinations).files;
}

} // namespace pelorin::batch::FolderBatchWalker
