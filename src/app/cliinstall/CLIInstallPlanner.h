// Installing and removing the `pelorin` command's link ("/usr/local/bin/pelorin" for everyone,
// "~/.local/bin/pelorin" for the user): what is at each place, what installing or uninstalling
// would do there, doing it directly, the exact shell command that does it with administrator
// rights, whether a folder is on a PATH, and the status line. A link is made, replaced or
// removed only where nothing is, or where a link to a copy of Pelorin's client is; anything
// else is reported and never touched.
//
// Pure apart from the file-system calls of classify and the two perform operations; any thread.
#pragma once
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace pelorin::app {

enum class CLIInstallScope { system, user };

// What is at a link path now.
struct CLILinkState {
    enum class Kind { ours, oursStale, foreign, absent };
    Kind kind = Kind::absent;
    std::string text; // ours, oursStale: the link's absolute target; foreign: the reason clause

    static CLILinkState ours(std::string target) { return {Kind::ours, std::move(target)}; }
    static CLILinkState oursStale(std::string target) { return {Kind::oursStale, std::move(target)}; }
    static CLILinkState foreign(std::string reason) { return {Kind::foreign, std::move(reason)}; }
    static CLILinkState absent() { return {}; }
    bool operator==(const CLILinkState&) const = default;
};

struct CLIInstallAction {
    enum class Kind { refuseForeign, create, replaceStale, alreadyInstalled };
    Kind kind = Kind::create;
    std::string text; // refuseForeign: the sentence to show
    bool operator==(const CLIInstallAction&) const = default;
};

struct CLIUninstallAction {
    enum class Kind { refuseForeign, remove, nothingToRemove };
    Kind kind = Kind::nothingToRemove;
    std::string text;
    bool operator==(const CLIUninstallAction&) const = default;
};

struct CLIInstallPlan {
    CLIInstallScope scope = CLIInstallScope::user;
    std::string directory;
    std::string linkPath;
    std::string helperPath;
    CLILinkState state;
    CLIInstallAction action;
    bool createsDirectory = false;
    std::optional<std::string> pathHint; // the line to add when the folder is not on the PATH
    bool operator==(const CLIInstallPlan&) const = default;
};

struct CLIUninstallPlan {
    CLIInstallScope scope = CLIInstallScope::user;
    std::string linkPath;
    CLILinkState state;
    CLIUninstallAction action;
    bool operator==(const CLIUninstallPlan&) const = default;
};

// what() is the sentence for the user: a rule's refusal or the failing call's error text.
class CLIInstallError : public std::runtime_error {
public:
    enum class Kind { refused, failed };
    CLIInstallError(Kind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

class CLIInstallPlanner {
public:
    static constexpr const char* commandName = "pelorin";
    static constexpr const char* defaultSystemDirectory = "/usr/local/bin";
    static constexpr const char* pathExportLine = R"(export PATH="$HOME/.local/bin:$PATH")";

    // userDirectory nothing: home/.local/bin.
    CLIInstallPlanner(std::string helperPath, std::string home, std::string systemDirectory = defaultSystemDirectory,
                      std::optional<std::string> userDirectory = std::nullopt);

    // The client beside the application: <prefix>/libexec/pelorin/pelorin for the installed
    // <prefix>/lib/pelorin/pelorin, <build>/libexec/pelorin/pelorin for a built <build>/pelorin.
    static std::string helperPath(const std::string& applicationExecutable);
    // "~" expanded, "." and ".." removed, no trailing "/" (the path need not exist).
    static std::string normalize(const std::string& path, const std::string& home = {});
    static std::string absoluteTarget(const std::string& target, const std::string& linkPath);
    // A path ending in the components "libexec", "pelorin", "pelorin".
    static bool isPelorinHelper(const std::string& target);
    // True when someone other than root could replace the file at `path`: the file or a folder
    // above it (also through links) belongs to another user or may be written by others.
    static bool changeableWithoutAdministrator(const std::string& path);

    const std::string& helperPath() const { return helperPath_; }
    const std::string& home() const { return home_; }
    std::string directory(CLIInstallScope scope) const;
    std::string linkPath(CLIInstallScope scope) const;
    CLILinkState state(CLIInstallScope scope) const { return classify(linkPath(scope)); }
    CLILinkState classify(const std::string& linkPath) const;

    // The status line of both places ("Command-line tool: Installed at ~/.local/bin/pelorin"), or
    // in brief, naming each place's folder only ("Command-line tool: Installed in ~/.local/bin"),
    // for where the whole line has no room.
    enum class StatusForm { full, brief };
    std::string statusLine(StatusForm form = StatusForm::full) const;

    CLIInstallPlan installPlan(CLIInstallScope scope, const std::optional<std::string>& loginShellPath) const;
    void performDirectInstall(const CLIInstallPlan& plan) const;
    CLIUninstallPlan uninstallPlan(CLIInstallScope scope) const;
    void performDirectUninstall(const CLIUninstallPlan& plan) const;

private:
    std::string helperPath_;
    std::string home_;
    std::string systemDirectory_;
    std::string userDirectory_;
};

namespace CLIPath {
// Whether `directory` is one of the entries of a PATH text ("~", "$HOME" and "${HOME}" expanded).
bool contains(const std::string& directory, const std::string& inPath, const std::string& home);
} // namespace CLIPath

namespace CLIShell {
// The shell `case` pattern a link to a copy of the client matches.
inline constexpr const char* helperLinkPattern = "*/libexec/pelorin/pelorin";
// One POSIX shell word, whatever the text.
std::string quote(const std::string& text);
// Makes the folder, then links only where nothing is, or where a link to a copy of the client is.
std::string adminInstallCommand(const CLIInstallPlan& plan);
// Removes each path only while it is a link to a copy of the client.
std::string adminUninstallCommand(const std::vector<std::string>& linkPaths);
} // namespace CLIShell

} // namespace pelorin::app
