/*
 * Finds out whether Files has loaded this program's menu module, switches the menu through a flag
 * file, and keeps the desktop entry that answers the program's URL scheme. Contact with the system
 * goes through the functions of one Environment. Longer work enters one queue, where a job keeps
 * its turn until it calls `finished`. A query reads the flag, then polls processes and the
 * scheme's handler until this copy counts as loaded or time runs out. The result goes to the main
 * thread, which owns the cached state and refresh's waiting callbacks, so refresh and cached
 * belong on that thread.
 */
#include "filesmenu/FilesMenu.h"

#include "menumodel/FilesMenuShared.h"
#include "platform/Dispatch.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/ProcessInfo.h"
#include "platform/UniqueFd.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

#ifndef PELORIN_FILES_EXTENSION_DIR
// The folder in which the module is looked for and compared with what Files maps; a build for
// another system sets its own.
#define PELORIN_FILES_EXTENSION_DIR "/usr/lib/x86_64-linux-gnu/nautilus/extensions-4"
#endif
#ifndef PELORIN_FILES_EXTENSION_SUBDIR
// Joined to an installation prefix in moduleOf, so it must stay relative: an absolute path would
// replace the prefix instead of extending it.
#define PELORIN_FILES_EXTENSION_SUBDIR "lib/x86_64-linux-gnu/nautilus/extensions-4"
#endif
#ifndef PELORIN_BUILD_MODULE_SUBDIR
// Joined to the folder of the running program to find the module in a build tree.
#define PELORIN_BUILD_MODULE_SUBDIR "src/extension"
#endif

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace pelorin::filesmenu::FilesMenu {

namespace fs = std::filesystem;

namespace {

// Newlines are not in the set, since the lines passed here come from getline. Text of blanks alone
// gives an empty string.
std::string trimmed(std::string_view s) {
    const auto begin = s.find_first_not_of(" \t\r");
    if (begin == std::string_view::npos) return {};
    const auto end = s.find_last_not_of(" \t\r");
    return std::string(s.substr(begin, end - begin + 1));
}

// substr stops at the end of the text, so a text shorter than the prefix simply compares unequal.
bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }
bool endsWith(std::string_view s, std::string_view suffix) {
    // The size test has to come first: with a shorter text the subtraction would wrap round and
    // substr would throw.
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Resolves links in the part of the path that exists and keeps the rest, so the path of a removed
// program still gets a comparable form. Where that fails, only dots and double slashes are tidied.
// Programs of desktop entries and this program's own path both pass through here, which is why
// they can be compared as plain strings.
std::string standardised(const std::string& path) {
    std::error_code ec;
    const fs::path resolved = fs::weakly_canonical(path, ec);
    return ec ? fs::path(path).lexically_normal().string() : resolved.string();
}

// Where `program` is found along PATH (the shell's default when PATH is not set), the first
// executable one; nothing when no folder of it holds one.
std::optional<fs::path> onPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::istringstream folders(path ? path : "/usr/local/bin:/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        // An empty element of PATH stands for the current folder in a shell; here it is skipped.
        if (folder.empty()) continue;
        fs::path candidate = fs::path(folder) / program;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

} // namespace

// ---- Pure parts

namespace {

// Inode numbers repeat from one file system to the next, so only the two together tell a file.
struct FileIdentity {
    dev_t device;
    ino_t inode;
};

// Whether a line of /proc/<pid>/maps ("address perms offset major:minor inode path") maps this
// file: by the device and inode the kernel lists, or, where those are a layered file system's
// inner ones, by what the listed path is now.
bool mapsFile(std::string_view line, const FileIdentity& file) {
    std::istringstream fields{std::string(line)};
    std::string address, perms, offset, device;
    unsigned long long inode = 0;
    // Inode 0 marks memory with no file behind it, such as the heap or the stack.
    if (!(fields >> address >> perms >> offset >> device >> inode) || inode == 0) return false;
    unsigned major = 0, minor = 0;
    char colon = 0;
    std::istringstream numbers(device);
    // The kernel writes both device numbers in hexadecimal, so "08:12" means 8 and 18, while the
    // inode before was read as decimal.
    if ((numbers >> std::hex >> major >> colon >> minor) && colon == ':' && inode == file.inode &&
        major == ::major(file.device) && minor == ::minor(file.device))
        return true;
    // The path is the rest of the line and may hold spaces; a replaced file ends in " (deleted)"
    // and names nothing.
    const auto slash = line.find('/');
    if (slash == std::string_view::npos) return false;
    struct stat info {};
    const std::string path(line.substr(slash));
    return ::stat(path.c_str(), &info) == 0 && info.st_dev == file.device && info.st_ino == file.inode;
}

} // namespace

// Walks through the text of "gio mime". A heading sets the section, and the indented lines after
// it belong to that section until the next line that is not indented.
MimeListing parseMimeListing(std::string_view output) {
    MimeListing listing;
    enum class Section { none, registered, other } section = Section::none;
    std::istringstream lines{std::string(output)};
    std::string line;
    while (std::getline(lines, line)) {
        // Removed so that the exact comparison with the heading below still holds for lines that
        // end in a carriage return.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        if (line.front() == '\t' || line.front() == ' ') {
            // Indented ids under any other heading are passed over. An id that appears twice is
            // kept once, at its first place.
            if (section == Section::registered) {
                const std::string id = trimmed(line);
                if (!id.empty() &&
                    std::find(listing.registered.begin(), listing.registered.end(), id) == listing.registered.end())
                    listing.registered.push_back(id);
            }
            continue;
        }
        // Every line that is not indented ends the section, also one that none of the tests below
        // knows.
        section = Section::none;
        if (startsWith(line, "Default application for")) {
            // The type is quoted with marks the C locale cannot print; the id follows the last ": ".
            const auto colon = line.rfind(": ");
            // Searching from the end skips any ": " earlier in the line. Without such a line, or
            // with nothing after the mark, defaultID stays empty.
            if (colon != std::string::npos) {
                const std::string id = trimmed(std::string_view(line).substr(colon + 2));
                if (!id.empty()) listing.defaultID = id;
            }
        } else if (line == "Registered applications:") {
            section = Section::registered;
        } else if (endsWith(line, "applications:")) {
            // Tested after the exact match, because "Registered applications:" ends in the same
            // word.
            section = Section::other;
        }
    }
    return listing;
}

// Pairs each registered id with the program its entry starts and says whether it is the default.
// Ids without a known program are left out. Two ids may lead to the same program;
// appexPathsToUnregister sorts that out.
std::vector<Registration> registrations(
    const MimeListing& listing, const std::function<std::optional<std::string>(const std::string&)>& programOf) {
    std::vector<Registration> out;
    for (const std::string& id : listing.registered) {
        const auto program = programOf ? programOf(id) : std::nullopt;
        if (!program || program->empty()) continue;
        out.push_back({listing.defaultID && *listing.defaultID == id, *program});
    }
    return out;
}

Loaded loaded(const std::vector<std::string>& runningExecutables, const std::string& ownExecutable) {
    // This copy wins wherever it stands in the list, even behind another one.
    if (std::find(runningExecutables.begin(), runningExecutables.end(), ownExecutable) != runningExecutables.end())
        return Loaded::ours();
    // Only a path with the expected ending counts as another copy, and it is reported without that
    // ending. Paths without it are passed over, so a list made of those gives none.
    for (const std::string& path : runningExecutables)
        if (endsWith(path, loadedSuffix)) return Loaded::other(path.substr(0, path.size() - loadedSuffix.size()));
    return Loaded::none();
}

bool isInstalledLocation(const std::string& path, const std::string& home) {
    // The slashes at the end keep out neighbours such as "/usr2/x". An empty home has to be
    // excluded, or "/.local/" at the root would count as installed.
    return startsWith(path, "/usr/") || startsWith(path, "/opt/") ||
           (!home.empty() && startsWith(path, home + "/.local/"));
}

// Lists each other program once and never `ours`. From an installed copy all others go; from any
// other copy only those whose program no longer exists. With /a present and /b gone, an installed
// copy returns both and another one just /b.
std::vector<std::string> appexPathsToUnregister(const std::vector<Registration>& registrations, const std::string& ours,
                                                bool oursIsInstalled,
                                                const std::function<bool(const std::string&)>& exists) {
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (const Registration& r : registrations) {
        if (r.appexPath == ours || !seen.insert(r.appexPath).second) continue;
        if (oursIsInstalled || !exists(r.appexPath)) out.push_back(r.appexPath);
    }
    return out;
}

namespace {

// A word the shell takes as it stands, or the word in single quotes.
std::string shellWord(const std::string& word) {
    // An empty word is not plain, so it comes out as two quotes instead of vanishing from the
    // command.
    const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](unsigned char c) {
        // The parameter is unsigned because isalnum is undefined for the negative values a char
        // can have for bytes above 127.
        return std::isalnum(c) || std::string_view("/._-+:@%,=").find(static_cast<char>(c)) != std::string_view::npos;
    });
    if (plain) return word;
    std::string out = "'";
    // A quote cannot stand inside single quotes, so it closes them, adds an escaped quote and
    // opens them again: it's becomes 'it'\''s'.
    for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

} // namespace

std::string notInstalledHint(const std::optional<std::string>& ownModule, bool changeableWithoutAdministrator,
                             const std::string& extensionFolder) {
    const std::string lead = "Pelorin’s Files extension isn’t installed on this computer.";
    // Three texts: no module to add, a module to copy, or a module to link. Both paths in the
    // commands pass through shellWord, so spaces in them survive the shell.
    if (!ownModule)
        return lead + " This copy of Pelorin has no " + std::string(moduleName) +
               " to add: install Pelorin with its files-extension component (see Pelorin’s README), then restart "
               "Files.";
    // With the slash at the end the commands take the target as a folder only, and fail when it is
    // missing instead of creating a file of that name.
    const std::string folder = shellWord(extensionFolder + "/");
    if (changeableWithoutAdministrator)
        return lead + " An administrator copies it into Files’ folder once with “sudo install -m 644 " +
               shellWord(*ownModule) + " " + folder +
               "” (a copy, since this one can be changed without an administrator; see Pelorin’s README), then "
               "restart Files.";
    return lead + " An administrator links it into Files’ folder once with “sudo ln -s " + shellWord(*ownModule) + " " +
           folder + "” (see Pelorin’s README), then restart Files.";
}

std::string notInstalledHint() {
    Environment& env = environment();
    const auto module = env.ownModule ? env.ownModule() : std::nullopt;
    // When the check is missing the module is taken as changeable, which leads to the text about
    // copying. Without a module the value plays no part.
    const bool changeable = !module || !env.changeableWithoutAdministrator ||
                            env.changeableWithoutAdministrator(*module);
    return notInstalledHint(module, changeable, env.extensionFolder);
}

std::optional<std::string> moduleOf(const std::string& ownExecutable,
                                    const std::function<bool(const std::string&)>& exists) {
    // For /opt/p/lib/pelorin/pelorin the folder is /opt/p/lib/pelorin and the prefix /opt/p; the
    // module is then looked for under that prefix.
    const fs::path folder = fs::path(ownExecutable).parent_path();
    std::vector<fs::path> candidates;
    // Installed: <prefix>/lib/pelorin/pelorin.
    if (folder.filename() == "pelorin" && folder.parent_path().filename() == "lib")
        candidates.push_back(folder.parent_path().parent_path() / PELORIN_FILES_EXTENSION_SUBDIR / moduleName);
    // The build tree: the program at its top, the module where its target builds it.
    candidates.push_back(folder / PELORIN_BUILD_MODULE_SUBDIR / moduleName);
    // The installed place, where there is one, stands first in the list and so wins over the build
    // tree.
    for (const fs::path& candidate : candidates)
        if (exists && exists(candidate.lexically_normal().string())) return candidate.lexically_normal().string();
    return std::nullopt;
}

std::string otherCopyHint(const std::string& appPath, const std::string& ownExecutable, const std::string& home) {
    std::string shortened = appPath;
    // With home /home/u, "/home/u/b" becomes "~/b". The slash in the test keeps "/home/u2/b" as it
    // is.
    if (!home.empty() && (appPath == home || startsWith(appPath, home + "/")))
        shortened = "~" + appPath.substr(home.size());
    if (isInstalledLocation(ownExecutable, home))
        return "Files is still using another copy of Pelorin (" + shortened +
               "). It switches to this one the next time Files restarts — log out and back in, or move that copy to "
               "the Trash.";
    return "Files is using the Pelorin in " + shortened +
           ". Install this copy and open it from there to use it for the Files menu.";
}

ProcessScan scanProcesses(const fs::path& procRoot, uid_t uid, std::string_view processName, const fs::path& module) {
    ProcessScan scan;
    // The file the entry in Files' folder stands for, through a link or not: Files maps the
    // link's target, so only the files themselves can be compared, never their paths.
    std::optional<FileIdentity> entry;
    // When the module is missing, `entry` stays empty: processes are still counted, but none of
    // them can be mapping it.
    if (struct stat info{}; ::stat(module.c_str(), &info) == 0) entry = FileIdentity{info.st_dev, info.st_ino};
    std::error_code ec;
    // The error code ends the loop instead of an exception, and the counts so far are returned.
    for (fs::directory_iterator it(procRoot, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Under /proc only the folders named by a number are processes.
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        struct stat info {};
        // Leaves out other users' processes and those that ended between the listing and this
        // look.
        if (::stat(it->path().c_str(), &info) != 0 || info.st_uid != uid) continue;
        std::ifstream comm(it->path() / "comm");
        std::string command;
        // The kernel keeps at most 15 characters in comm, so a longer name passed in would never
        // match.
        if (!std::getline(comm, command) || command != processName) continue;
        ++scan.filesProcesses;
        if (!entry) continue;
        std::ifstream maps(it->path() / "maps");
        std::string line;
        while (std::getline(maps, line)) {
            // The module usually takes up several lines of the map; the break makes each process
            // count once.
            if (mapsFile(line, *entry)) {
                ++scan.mappingModule;
                break;
            }
        }
    }
    return scan;
}

// Gives nothing when the file cannot be opened or its main group has no Exec line. Otherwise the
// result holds the program's path and whether the entry carries Pelorin's mark.
std::optional<DesktopEntry> readDesktopEntry(const fs::path& file) {
    std::ifstream in(file);
    if (!in) return std::nullopt;
    DesktopEntry entry;
    bool inMain = false;
    bool sawExec = false;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.front() == '[') {
            // Groups for further actions have Exec lines of their own, which must not be taken for
            // the program.
            inMain = line == "[Desktop Entry]";
            continue;
        }
        if (!inMain) continue;
        if (startsWith(line, std::string(entryMark) + "="))
            entry.marked = trimmed(line.substr(entryMark.size() + 1)) == "true";
        // Only the first Exec line counts; the flag also tells at the end whether there was one.
        if (!startsWith(line, "Exec=") || sawExec) continue;
        sawExec = true;
        std::string exec = trimmed(line.substr(5));
        std::string word;
        // A quoted program runs to the next quote and may hold spaces: "/opt/a b/p" %U gives
        // /opt/a b/p. An unquoted one ends at the first space.
        if (!exec.empty() && exec.front() == '"') {
            const auto close = exec.find('"', 1);
            word = exec.substr(1, close == std::string::npos ? std::string::npos : close - 1);
        } else {
            word = exec.substr(0, exec.find(' '));
        }
        // A bare name is looked up along PATH so that it can be compared with full paths. One that
        // is not found stays a bare name and is not resolved against the current folder.
        if (!word.empty() && word.find('/') == std::string::npos)
            if (const auto found = onPath(word)) word = found->string();
        entry.program = word.find('/') == std::string::npos ? word : standardised(word);
    }
    if (!sawExec) return std::nullopt;
    return entry;
}

// ---- Real collaborators

namespace {

std::vector<fs::path> applicationFolders() {
    // The user's own folder comes first, and findEntry stops at the first hit, so a user's entry
    // hides a system entry of the same id.
    std::vector<fs::path> folders{platform::paths::dataHome() / "applications"};
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    // A variable that is set but empty is treated like one that is not set.
    std::istringstream list((dirs && *dirs) ? dirs : "/usr/local/share:/usr/share");
    std::string folder;
    while (std::getline(list, folder, ':'))
        if (!folder.empty()) folders.push_back(fs::path(folder) / "applications");
    return folders;
}

// Runs a program to its end and returns its exit status with all it printed. When it cannot be
// started, the result is returned as it was constructed.
ToolResult runToolReal(const std::vector<std::string>& arguments) {
    ToolResult result;
    if (arguments.empty()) return result;
    int pipeFds[2];
    // Both ends close themselves when the child starts its program, so it keeps only the copies
    // made below as its output and error streams.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return result;
    platform::UniqueFd readEnd(pipeFds[0]);
    platform::UniqueFd writeEnd(pipeFds[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Both streams go into the one pipe, so error messages stand among the output.
    posix_spawn_file_actions_adddup2(&actions, writeEnd.fd, 1);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.fd, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::vector<std::string> env;
    // The caller's language settings are replaced by the C locale, because parseMimeListing looks
    // for the English headings.
    for (char** e = environ; e && *e; ++e)
        if (!startsWith(*e, "LC_ALL=") && !startsWith(*e, "LANG=") && !startsWith(*e, "LANGUAGE="))
            env.emplace_back(*e);
    env.emplace_back("LC_ALL=C");
    std::vector<char*> argv;
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    // The pointers lead into the strings of `env`, which must not change from here until the child
    // has been started.
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // Only the child writes now: the read below ends when it exits.
    ::close(writeEnd.release());
    if (spawned != 0) return result;
    std::string output;
    char buffer[4096];
    for (;;) {
        // The pipe is read to its end before the child is waited for. The other way round, a child
        // that prints more than the pipe holds would block, and so would this function.
        const ssize_t n = ::read(readEnd.fd, buffer, sizeof buffer);
        if (n > 0) output.append(buffer, static_cast<std::size_t>(n));
        else if (n < 0 && errno == EINTR) continue;
        else break;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    // A child ended by a signal has no exit status and gets -1, which callers treat as a failure
    // like any other value but 0.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.output = std::move(output);
    return result;
}

void launchDetached(const std::vector<std::string>& arguments) {
    if (arguments.empty()) return;
    // A grandchild of ours, so nobody has to wait for it.
    const pid_t child = ::fork();
    if (child < 0) return;
    if (child == 0) {
        ::setsid();
        // The child exits at once and its own child goes on alone. If the program cannot be
        // started, control falls through to _exit, so the copy never runs on into the parent's
        // code.
        if (::fork() == 0) {
            std::vector<char*> argv;
            for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execvp(argv[0], argv.data());
        }
        ::_exit(0);
    }
    // Waits for the first child only, which ends right after its fork, so this takes hardly any
    // time and leaves no zombie behind.
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
}

std::optional<DesktopEntry> findEntry(const std::string& id) {
    // An id is a file name. One with a slash could lead out of the applications folders, so it is
    // refused.
    if (id.empty() || id.find('/') != std::string::npos) return std::nullopt;
    for (const fs::path& folder : applicationFolders()) {
        std::error_code ec;
        // The first folder that has the file decides. When that file yields no entry, the folders
        // after it are not tried.
        if (fs::is_regular_file(folder / id, ec)) return readDesktopEntry(folder / id);
    }
    return std::nullopt;
}

// The name depends on the program's path alone, so the same copy writes the same file again
// instead of adding another, and copies in different places do not overwrite each other.
std::string ownEntryID(const std::string& program) {
    return "com.pelorin.app-" + platform::files::sha256(program).substr(0, 12) + ".desktop";
}

std::string ensureOwnEntryReal(const MimeListing& listing, const std::string& program) {
    // An entry already registered for this program is reused, whoever wrote it, and nothing is
    // written then.
    for (const std::string& id : listing.registered)
        if (const auto e = findEntry(id); e && e->program == program) return id;
    const std::string id = ownEntryID(program);
    const fs::path file = platform::paths::dataHome() / "applications" / id;
    std::string quoted = program;
    if (quoted.find_first_of(" \t\"\\$`") != std::string::npos) {
        std::string escaped;
        for (char c : quoted) {
            if (c == '"' || c == '\\' || c == '$' || c == '`') escaped += '\\';
            escaped += c;
        }
        quoted = "\"" + escaped + "\"";
    }
    // The last line is the mark by which removeEntriesOfReal later knows the entry as one it may
    // delete. NoDisplay keeps it out of the application menus.
    const std::string text = "[Desktop Entry]\nType=Application\nName=Pelorin\nExec=" + quoted +
                             " %U\nNoDisplay=true\nTerminal=false\nMimeType=x-scheme-handler/pelorin;\n" +
                             std::string(entryMark) + "=true\n";
    try {
        fs::create_directories(file.parent_path());
        platform::files::writeAtomic(file, text, 0644);
    } catch (const std::exception& error) {
        platform::log::error("finder", std::string("Files menu: cannot write ") + file.string() + ": " + error.what());
    }
    return id;
}

// Looks only in the user's own folder; entries in the system folders stay as they are.
void removeEntriesOfReal(const std::string& program) {
    const fs::path folder = platform::paths::dataHome() / "applications";
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().extension() != ".desktop") continue;
        const auto e = readDesktopEntry(it->path());
        // Only entries Pelorin wrote itself.
        if (!e || !e->marked || e->program != program) continue;
        // A separate error code, because the loop ends when `ec` is set: one file that cannot be
        // removed must not keep the others from being looked at.
        std::error_code removal;
        fs::remove(it->path(), removal);
    }
}

platform::SerialQueue& workQueue() {
    // Never deleted, so work that is still running while the process exits does not find a
    // destroyed queue.
    static auto* queue = new platform::SerialQueue(std::string(queueLabel));
    return *queue;
}

} // namespace

Environment Environment::real() {
    Environment env;
    env.runTool = runToolReal;
    env.launch = launchDetached;
    env.extensionPresent = [] {
        std::error_code ec;
        return fs::is_regular_file(fs::path(PELORIN_FILES_EXTENSION_DIR) / moduleName, ec);
    };
    env.filesInstalled = [] { return onPath("nautilus").has_value(); };
    // Three answers: the file is there, it is surely not there, or it could not be looked up, for
    // instance for lack of permission.
    env.flag = []() -> std::optional<bool> {
        struct stat info {};
        if (::stat(FilesMenuShared::enabledFlagPath().c_str(), &info) == 0) return true;
        if (errno == ENOENT || errno == ENOTDIR) return false;
        return std::nullopt;
    };
    // The file's existence is the setting and its content stays empty. Removing a file that is not
    // there is no error, so switching off twice does no harm.
    env.setFlag = [](bool on) {
        const fs::path flag = FilesMenuShared::enabledFlagPath();
        try {
            if (on) {
                fs::create_directories(flag.parent_path());
                platform::files::writeAtomic(flag, "", 0644);
            } else {
                fs::remove(flag);
            }
        } catch (const std::exception& error) {
            platform::log::error("finder", std::string("Files menu: cannot switch the flag: ") + error.what());
        }
    };
    env.scanFiles = [] {
        return scanProcesses("/proc", ::getuid(), "nautilus", fs::path(PELORIN_FILES_EXTENSION_DIR) / moduleName);
    };
    env.entry = findEntry;
    env.ownExecutable = standardised(platform::process::executablePath());
    env.extensionFolder = PELORIN_FILES_EXTENSION_DIR;
    // The path is copied into the lambda, since `env` is a local that is handed back to the
    // caller.
    env.ownModule = [own = env.ownExecutable] {
        return moduleOf(own, [](const std::string& path) {
            std::error_code ec;
            return fs::is_regular_file(path, ec);
        });
    };
    env.changeableWithoutAdministrator = platform::files::changeableWithoutAdministrator;
    env.ensureOwnEntry = [own = env.ownExecutable](const MimeListing& listing) {
        return ensureOwnEntryReal(listing, own);
    };
    env.removeEntriesOf = removeEntriesOfReal;
    env.exists = [](const std::string& path) {
        std::error_code ec;
        return fs::exists(path, ec);
    };
    const char* home = std::getenv("HOME");
    // Brought into the same form as the program paths, so that tests against the home folder work
    // when it is reached through a link.
    env.home = home ? standardised(home) : std::string();
    env.underTests = [] { return platform::process::runningUnderTests(); };
    env.work = [](std::function<void()> job) { workQueue().async(std::move(job)); };
    env.main = [](std::function<void()> job) { platform::asyncMain(std::move(job)); };
    env.background = [](std::function<void()> job) { platform::ThreadPool::shared().async(std::move(job)); };
    env.clock = platform::Clock::system();
    env.scheduler = platform::Scheduler::system();
    return env;
}

// Built on first use and handed out as a changeable reference, so its functions can be replaced
// one by one.
Environment& environment() {
    static Environment env = Environment::real();
    return env;
}

// ---- The work, one job at a time

namespace {

using Done = std::function<void(State)>;

// Jobs that finish asynchronously (a poll waits on the scheduler) still run one after another.
struct Jobs {
    // Guards both fields below, since jobs are added and taken from different threads.
    std::mutex mutex;
    std::deque<std::function<void(std::function<void()>)>> waiting;
    // True from the first job added until startNext finds the queue empty, also in the gap between
    // two jobs.
    bool running = false;
};
Jobs& jobs() {
    static auto* j = new Jobs();
    return *j;
}

void startNext();

void enqueue(std::function<void(std::function<void()> finished)> job) {
    Jobs& j = jobs();
    {
        std::lock_guard lock(j.mutex);
        j.waiting.push_back(std::move(job));
        // With `running` set, a later startNext is sure to come and will reach this job. Starting
        // another one here would run two jobs at once.
        if (j.running) return;
        j.running = true;
    }
    environment().work([] { startNext(); });
}

void startNext() {
    Jobs& j = jobs();
    std::function<void(std::function<void()>)> job;
    {
        std::lock_guard lock(j.mutex);
        if (j.waiting.empty()) {
            // Cleared under the same lock as the test. With the lock released in between, a job
            // could be added that sees `running` still true and is then never started.
            j.running = false;
            return;
        }
        job = std::move(j.waiting.front());
        j.waiting.pop_front();
    }
    // Runs outside the lock, so a job may add others. It has to call its argument exactly once:
    // never would stall the queue, and twice would let two jobs overlap. The next job goes through
    // the work queue rather than a nested call, so the stack does not grow.
    job([] { environment().work([] { startNext(); }); });
}

MimeListing listing() {
    const ToolResult r = environment().runTool({"gio", "mime", std::string(schemeType)});
    // A failed call gives an empty listing, which looks the same as a scheme nobody answers. Where
    // that difference matters, as in removeOtherCopies, the status is tested directly.
    return r.status == 0 ? parseMimeListing(r.output) : MimeListing{};
}

std::optional<std::string> programOf(const std::string& id) {
    const auto entry = environment().entry ? environment().entry(id) : std::nullopt;
    if (!entry) return std::nullopt;
    return entry->program;
}

// The copies the running Files has loaded the menu for: the default handler's, when a Files
// process maps the module or none runs (Files loads it when it starts).
std::vector<std::string> runningExecutables() {
    Environment& env = environment();
    if (!env.extensionPresent()) return {};
    const ProcessScan scan = env.scanFiles();
    // Files is running but none of its processes maps the module, so nothing is loaded, whatever
    // the default handler is.
    if (scan.filesProcesses > 0 && scan.mappingModule == 0) return {};
    const MimeListing l = listing();
    if (!l.defaultID) return {};
    const auto program = programOf(*l.defaultID);
    if (!program) return {};
    // One element per process that maps the module, and one when no Files is running: 0 gives one
    // element, 3 give three. They all name the default handler's program.
    return std::vector<std::string>(static_cast<std::size_t>(std::max(1, scan.mappingModule)), *program);
}

// "-a": this copy has a desktop entry, and the scheme is associated with it when nothing else
// answers it (GIO lists a handler only once the scheme is associated with it).
void registerOwn() {
    Environment& env = environment();
    if (!env.ensureOwnEntry) return;
    const MimeListing l = listing();
    const std::string id = env.ensureOwnEntry(l);
    // Sets the default only when there is none; taking it over from another copy is left to
    // removeOtherCopies.
    if (!l.defaultID && !id.empty()) env.runTool({"gio", "mime", std::string(schemeType), id});
}

void removeOtherCopies() {
    Environment& env = environment();
    const ToolResult r = env.runTool({"gio", "mime", std::string(schemeType)});
    // Stops before any decision: an empty listing would look like a missing default, and this copy
    // would take the scheme over for no reason.
    if (r.status != 0) return;
    const MimeListing l = parseMimeListing(r.output);
    const auto regs = registrations(l, programOf);
    const bool oursIsInstalled = isInstalledLocation(env.ownExecutable, env.home);
    for (const std::string& path : appexPathsToUnregister(regs, env.ownExecutable, oursIsInstalled, env.exists))
        env.removeEntriesOf(path);
    // Taking over: an installed copy becomes the default; another takes it only when the default
    // is missing or its copy is gone.
    std::optional<std::string> defaultProgram = l.defaultID ? programOf(*l.defaultID) : std::nullopt;
    // A default whose entry cannot be found counts as gone, like one whose program no longer
    // exists.
    const bool defaultGone = !defaultProgram || !env.exists(*defaultProgram);
    if (defaultProgram && *defaultProgram == env.ownExecutable) return;
    if (!oursIsInstalled && !defaultGone) return;
    // The listing is asked for again, because entries may have been removed since the one above.
    const std::string ownID = env.ensureOwnEntry ? env.ensureOwnEntry(listing()) : std::string();
    if (!ownID.empty()) env.runTool({"gio", "mime", std::string(schemeType), ownID});
}

// The full query: the flag, then polls of the process list until ours is loaded or time is up.
void query(double limit, Done done) {
    Environment& env = environment();
    // Like the registry, the flag knows nothing of a module that is not installed: unknown.
    const std::optional<bool> elected = env.extensionPresent() ? env.flag() : std::nullopt;
    if (!elected) {
        if (!env.extensionPresent()) return done(State::unavailable());
        // The flag is read a second time. Still unknown counts as off; a yes this time goes on to
        // the polls.
        if (!env.flag().value_or(false)) return done(State::off());
    } else if (!*elected) {
        return done(State::off());
    }
    // Monotonic time, so a change of the system's clock neither shortens nor stretches the wait.
    // The first poll runs whatever the limit is.
    const double deadline = env.clock->monotonicSeconds() + limit;
    // The slot is held only by whoever runs the next poll (this call, then the scheduled work),
    // so a poll that is never run again frees it.
    auto poll = std::make_shared<std::function<void()>>();
    std::weak_ptr<std::function<void()>> weakPoll = poll;
    *poll = [deadline, done, weakPoll] {
        Environment& e = environment();
        const Loaded l = loaded(runningExecutables(), e.ownExecutable);
        // Tested before the deadline, so even the last poll can still report success. Another copy
        // is reported only once time is up, since Files may yet change over.
        if (l.kind == Loaded::Case::ours) return done(State::on());
        if (e.clock->monotonicSeconds() >= deadline)
            return done(l.kind == Loaded::Case::other ? State::otherCopy(l.appPath) : State::enabledNotLoaded());
        auto again = weakPoll.lock();
        if (!again) return;
        // The scheduler only starts the wait's end; the poll itself goes back to the work queue,
        // because it runs a tool and reads the process list.
        e.scheduler->after(platform::Seconds(pollInterval), [again] { environment().work([again] { (*again)(); }); });
    };
    (*poll)();
}

// A single look without waiting. Another copy in use is not told apart here and shows as enabled
// but not loaded.
State quickState() {
    Environment& env = environment();
    if (!env.extensionPresent()) return State::unavailable();
    if (!env.flag().value_or(false)) return State::off();
    return loaded(runningExecutables(), env.ownExecutable).kind == Loaded::Case::ours ? State::on()
                                                                                      : State::enabledNotLoaded();
}

// Main-thread state.
State gCached = State::unavailable();
// Holds a value while a refresh is under way, even with nobody waiting: an empty list and no list
// mean different things.
std::optional<std::vector<Done>> gRefreshWaiters;

} // namespace

void registerExtension() {
    Environment& env = environment();
    // Does nothing in a test run or while a refresh is already under way.
    if ((env.underTests && env.underTests()) || gRefreshWaiters) return;
    refresh(nullptr, nullptr);
}

void refresh(std::function<void(State)> provisional, std::function<void(State)> completion) {
    Environment& env = environment();
    if (provisional) {
        // The quick look does not wait its turn behind the queued jobs. Its result goes to the
        // caller only and leaves the cached state alone.
        env.background([provisional] {
            const State state = quickState();
            environment().main([provisional, state] { provisional(state); });
        });
    }
    // A second call joins the refresh under way and gets its result, rather than adding another
    // job.
    if (gRefreshWaiters) {
        if (completion) gRefreshWaiters->push_back(std::move(completion));
        return;
    }
    gRefreshWaiters = std::vector<Done>();
    if (completion) gRefreshWaiters->push_back(std::move(completion));
    enqueue([](std::function<void()> finished) {
        // The entry and the default handler are settled before the query, since the query takes
        // the default handler's program for the loaded copy.
        registerOwn();
        removeOtherCopies();
        query(refreshLimit, [finished](State state) {
            environment().main([state] {
                gCached = state;
                // The list is moved out and cleared before anyone is called, so a waiter that
                // calls refresh again starts a new one instead of adding to the list being walked.
                auto waiters = std::move(*gRefreshWaiters);
                gRefreshWaiters.reset();
                for (auto& waiter : waiters) waiter(state);
            });
            // Frees the queue at once, without waiting for the main thread to deliver the state.
            finished();
        });
    });
}

void setEnabled(bool enabled, std::function<void(State)> completion) {
    enqueue([enabled, completion = std::move(completion)](std::function<void()> finished) {
        Environment& env = environment();
        registerOwn();
        // Only switching on takes the scheme over from other copies; switching off leaves them as
        // they are.
        if (enabled) removeOtherCopies();
        // Has to come before the query, which reads this flag first. After switching off it
        // normally ends there without a poll.
        env.setFlag(enabled);
        query(enabled ? switchOnLimit : switchOffLimit, [finished, completion](State state) {
            environment().main([state, completion] {
                gCached = state;
                if (completion) completion(state);
            });
            finished();
        });
    });
}

State cached() { return gCached; }
bool isElected() { return gCached.isElected(); }
bool refreshInFlight() { return gRefreshWaiters.has_value(); }

// Runs the tool and reads the process list on the calling thread, so it can take a while; cached
// answers at once.
bool isLoaded() { return loaded(runningExecutables(), environment().ownExecutable).kind == Loaded::Case::ours; }

// Without the collaborator Files is taken to be installed.
bool filesInstalled() { return !environment().filesInstalled || environment().filesInstalled(); }

void openSettings(std::function<void(State)> completion) {
    enqueue([completion = std::move(completion)](std::function<void()> finished) {
        Environment& env = environment();
        // The running Files has to quit first: a new window alone would come from the old process,
        // which loads modules only as it starts.
        env.runTool({"nautilus", "-q"});
        env.launch({"nautilus", "--new-window"});
        // The new Files loads the module as it starts: the state is looked at again, as after
        // switching on, so whoever shows it stops saying Files has not loaded it.
        query(switchOnLimit, [finished, completion](State state) {
            environment().main([state, completion] {
                gCached = state;
                if (completion) completion(state);
            });
            finished();
        });
    });
}

void resetForTesting() {
    gCached = State::unavailable();
    gRefreshWaiters.reset();
    // The lock covers the queue only. Jobs still waiting are thrown away without being run, so
    // their callbacks are not called.
    std::lock_guard lock(jobs().mutex);
    jobs().waiting.clear();
    jobs().running = false;
}

} // namespace pelorin::filesmenu::FilesMenu
