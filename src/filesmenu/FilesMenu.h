// The application's side of the Files extension: whether PelorinFinder.so is installed, switching
// the per-user menu flag on and off, which copy of Pelorin the menu's URLs start (the desktop
// entries for x-scheme-handler/pelorin), and whether Files has actually loaded the module.
//
// Threads: the tool runs, the polls and the process scans happen one job at a time, in the order
// started, on the serial queue "com.pelorin.files-extension"; results come back on the main queue.
// cached() and the refresh in flight are main-thread state. Polls wait on the injected scheduler.
// Nothing throws: a tool that fails counts as an unknown answer.
#pragma once
#include "platform/Clock.h"

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelorin::filesmenu::FilesMenu {

struct State {
    enum class Case { on, enabledNotLoaded, off, unavailable, otherCopy };
    Case kind = Case::unavailable;
    std::string appPath; // otherCopy: that copy's prefix

    static State on() { return {Case::on, {}}; }
    static State enabledNotLoaded() { return {Case::enabledNotLoaded, {}}; }
    static State off() { return {Case::off, {}}; }
    static State unavailable() { return {Case::unavailable, {}}; }
    static State otherCopy(std::string appPath) { return {Case::otherCopy, std::move(appPath)}; }
    // on, enabledNotLoaded and otherCopy: the user switched it on.
    bool isElected() const { return kind == Case::on || kind == Case::enabledNotLoaded || kind == Case::otherCopy; }
    bool operator==(const State&) const = default;
};

// One copy of Pelorin that a desktop entry for the URL scheme starts; elected: the default one.
struct Registration {
    bool elected = false;
    std::string appexPath; // the copy's program
    bool operator==(const Registration&) const = default;
};

// Which copy the running Files has loaded the menu for.
struct Loaded {
    enum class Case { ours, other, none };
    Case kind = Case::none;
    std::string appPath; // other: that copy's prefix
    static Loaded ours() { return {Case::ours, {}}; }
    static Loaded other(std::string appPath) { return {Case::other, std::move(appPath)}; }
    static Loaded none() { return {}; }
    bool operator==(const Loaded&) const = default;
};

inline constexpr std::string_view schemeType = "x-scheme-handler/pelorin";
inline constexpr std::string_view queueLabel = "com.pelorin.files-extension";
// The installed program lives at <prefix>/lib/pelorin/pelorin; another copy is named by its prefix.
inline constexpr std::string_view loadedSuffix = "/lib/pelorin/pelorin";
inline constexpr std::string_view moduleName = "PelorinFinder.so";
// Marks the desktop entries Pelorin writes itself; only those are ever removed.
inline constexpr std::string_view entryMark = "X-Pelorin-Copy";
inline constexpr double pollInterval = 0.4;
inline constexpr double refreshLimit = 1.5;
inline constexpr double switchOnLimit = 6.0;
inline constexpr double switchOffLimit = 0;

inline constexpr std::string_view settingsHint =
    "Files reads its extensions when it starts: restart Files, or log out and back in.";
inline constexpr std::string_view notLoadedHint = "It is switched on, but Files hasn’t loaded it yet.";
// Where GNOME Files itself is missing there is nothing to restart or to add a menu to.
inline constexpr std::string_view filesMissingHint =
    "GNOME Files (nautilus) isn’t installed on this computer, so there is no Files menu to add. Pelorin works "
    "without it: open photos from its own window.";

// Pelorin has no install action: the module goes into Files' system folder with an administrator.
// The status names the line that does it for this copy: a link to its module (the README's way
// for a system prefix) when only root can change that file, else a copy, so Files never loads
// code a user could change; without a module of its own, what to install instead.
std::string notInstalledHint(const std::optional<std::string>& ownModule, bool changeableWithoutAdministrator,
                             const std::string& extensionFolder);
// The same for this copy, from environment().
std::string notInstalledHint();
// This copy's module, where it has one: under an installed program's prefix
// (<prefix>/lib/<multiarch>/nautilus/extensions-4) or in the build tree beside the program.
std::optional<std::string> moduleOf(const std::string& ownExecutable,
                                    const std::function<bool(const std::string&)>& exists);

// ---- Pure parts

// What `gio mime x-scheme-handler/pelorin` printed (LC_ALL=C): the default desktop entry, and the
// registered ones in listing order.
struct MimeListing {
    std::optional<std::string> defaultID;
    std::vector<std::string> registered;
    bool operator==(const MimeListing&) const = default;
};
MimeListing parseMimeListing(std::string_view output);
// The listing's entries as copies, in listing order; entries whose program is unknown are skipped.
std::vector<Registration> registrations(const MimeListing& listing,
                                        const std::function<std::optional<std::string>(const std::string&)>& programOf);
// ours when the list holds the own program exactly; else the first path ending in loadedSuffix,
// as other(prefix); else none.
Loaded loaded(const std::vector<std::string>& runningExecutables, const std::string& ownExecutable);
// Under "/usr/", "/opt/" or home + "/.local/".
bool isInstalledLocation(const std::string& path, const std::string& home);
// The copies whose entries to remove: in order, not ours, each once; every other one when ours is
// installed, else only those whose program is gone.
std::vector<std::string> appexPathsToUnregister(const std::vector<Registration>& registrations, const std::string& ours,
                                                bool oursIsInstalled,
                                                const std::function<bool(const std::string&)>& exists);
// The status sentence for otherCopy.
std::string otherCopyHint(const std::string& appPath, const std::string& ownExecutable, const std::string& home);

// The Files processes of one user under a /proc tree, and how many of them map the module: the
// file that `module` (the entry in Files' folder, a link or a copy) is, compared by device and
// inode, since Files maps a link's target.
struct ProcessScan {
    int filesProcesses = 0;
    int mappingModule = 0;
    bool operator==(const ProcessScan&) const = default;
};
ProcessScan scanProcesses(const std::filesystem::path& procRoot, uid_t uid, std::string_view processName,
                          const std::filesystem::path& module);

// The program a desktop entry file starts (its Exec's first word, looked up on PATH when bare),
// and whether the entry carries Pelorin's mark.
struct DesktopEntry {
    std::string program;
    bool marked = false;
};
std::optional<DesktopEntry> readDesktopEntry(const std::filesystem::path& file);

// ---- Collaborators

struct ToolResult {
    int status = -1; // −1: the tool could not be started
    std::string output;
};

struct Environment {
    // Runs a tool (argument vector, LC_ALL=C) to its end; standard output and error together.
    std::function<ToolResult(const std::vector<std::string>&)> runTool;
    // Starts a program and does not wait for it.
    std::function<void(const std::vector<std::string>&)> launch;
    // PelorinFinder.so is in Files' extension folder.
    std::function<bool()> extensionPresent;
    // GNOME Files (the nautilus program) is installed; absent: taken as installed.
    std::function<bool()> filesInstalled;
    // The per-user flag: on, off, or nothing when it cannot be read.
    std::function<std::optional<bool>()> flag;
    std::function<void(bool)> setFlag;
    std::function<ProcessScan()> scanFiles;
    // The desktop entry with this id, found on the XDG data folders.
    std::function<std::optional<DesktopEntry>(const std::string& desktopID)> entry;
    // Writes this copy's own marked entry (when no entry starts it yet); answers its desktop id.
    std::function<std::string(const MimeListing&)> ensureOwnEntry;
    // Removes the user's marked entries that start this program.
    std::function<void(const std::string& program)> removeEntriesOf;
    std::function<bool(const std::string&)> exists;
    // Files' extension folder, and this copy's module when it has one.
    std::string extensionFolder;
    std::function<std::optional<std::string>()> ownModule;
    // A user other than root could change the file (or a folder above it).
    std::function<bool(const std::string&)> changeableWithoutAdministrator;
    std::string ownExecutable;
    std::string home;
    std::function<bool()> underTests;
    // Executors: the serial work queue, the main queue, a background queue (the quick state).
    std::function<void(std::function<void()>)> work;
    std::function<void(std::function<void()>)> main;
    std::function<void(std::function<void()>)> background;
    std::shared_ptr<platform::Clock> clock;
    std::shared_ptr<platform::Scheduler> scheduler;

    // The machine's: gio, /proc, the XDG folders, the extension folder recorded at build time.
    static Environment real();
};
// Process-wide; replaced by tests before any call.
Environment& environment();

// ---- Operations (main thread)

// At launch: a full refresh with no waiter, unless under the test harness or one is in flight.
void registerExtension();
// `provisional` gets the quick state soon; `completion` the full result. Calls made while a full
// refresh is in flight join it.
void refresh(std::function<void(State)> provisional, std::function<void(State)> completion);
void setEnabled(bool enabled, std::function<void(State)> completion);
State cached();
bool isElected();
bool refreshInFlight();
// Files runs this copy's menu now (a process scan; blocks on the caller's thread).
bool isLoaded();
// GNOME Files is installed here (a look along PATH).
bool filesInstalled();
// "Restart Files": quits Files, then opens a new window of it; then, on the main queue, the state
// once Files loaded the menu (or the switch-on time is up) is kept and given to `completion`.
void openSettings(std::function<void(State)> completion = {});
// Back to the state at process start (tests).
void resetForTesting();

} // namespace pelorin::filesmenu::FilesMenu
