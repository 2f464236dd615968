/*
 * Decides what may happen to the command's link by comparing what is on disk with the expected
 * helper path, then carries that out. classify() is the centre: the status line, both plans and
 * both direct operations branch on its result. A plan is a snapshot, so the direct operations
 * classify the link again before they touch it, and the shell commands built here repeat the test
 * in shell. Paths are normalized as text, without asking the file system.
 */
#include "app/cliinstall/CLIInstallPlanner.h"

#include "platform/Files.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace pelorin::app {

namespace {

// Drops empty components, so "/usr//bin/" gives "usr" and "bin". Whether the path was absolute is
// lost here; normalize() has to remember it.
std::vector<std::string> components(const std::string& path) {
    std::vector<std::string> out;
    std::size_t start = 0;
    // `<=` admits start == size() after a trailing slash; that pass finds no slash, adds nothing
    // and breaks.
    while (start <= path.size()) {
        const auto slash = path.find('/', start);
        const auto end = slash == std::string::npos ? path.size() : slash;
        if (end > start) out.push_back(path.substr(start, end - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return out;
}

// Expects no trailing slash: "/a/b" gives "/a" and "/a" gives "/". A bare name gives ".", the
// current directory.
std::string parentOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string join(const std::string& directory, const std::string& name) {
    if (directory.empty()) return name;
    return directory.back() == '/' ? directory + name : directory + "/" + name;
}

// `reason` must be a clause that can follow "already exists and", the form in which classify()
// writes its foreign texts.
std::string refusalToReplace(const std::string& linkPath, const std::string& reason) {
    return linkPath + " already exists and " + reason + ". Pelorin will not replace it.";
}

// stat follows links, so a link to a folder counts as a folder. `*exists` is false for every stat
// failure, a dangling link included.
bool isDirectory(const std::string& path, bool* exists) {
    struct stat st {};
    *exists = ::stat(path.c_str(), &st) == 0;
    return *exists && S_ISDIR(st.st_mode);
}

} // namespace

// Depends on the order in which the members are declared: helperPath_ comes first and reads the
// `home` parameter before home_ moves from it, while userDirectory_ comes last and has to use
// home_ instead.
CLIInstallPlanner::CLIInstallPlanner(std::string helperPath, std::string home, std::string systemDirectory,
                                     std::optional<std::string> userDirectory)
    : helperPath_(normalize(helperPath, home)), home_(std::move(home)), systemDirectory_(std::move(systemDirectory)),
      userDirectory_(userDirectory ? *userDirectory : join(home_, ".local/bin")) {}

// "/opt/x/lib/pelorin/pelorin" has the folder "/opt/x/lib/pelorin", so two steps up lead to
// "/opt/x/libexec/pelorin/pelorin". Any other folder is taken as a build folder with libexec
// directly inside it.
std::string CLIInstallPlanner::helperPath(const std::string& applicationExecutable) {
    const std::string folder = parentOf(normalize(applicationExecutable));
    const auto parts = components(folder);
    if (parts.size() >= 2 && parts[parts.size() - 1] == "pelorin" && parts[parts.size() - 2] == "lib")
        return normalize(folder + "/../../libexec/pelorin/pelorin");
    return normalize(folder + "/libexec/pelorin/pelorin");
}

std::string CLIInstallPlanner::normalize(const std::string& path, const std::string& home) {
    std::string expanded = path;
    // Without a home "~" stays an ordinary component, and "~name" is never expanded.
    if (!home.empty() && (path == "~" || path.rfind("~/", 0) == 0)) expanded = home + path.substr(1);
    const bool absolute = !expanded.empty() && expanded[0] == '/';
    std::vector<std::string> kept;
    for (const auto& component : components(expanded)) {
        if (component == ".") continue;
        if (component == "..") {
            // ".." cancels the component before it. At the root it vanishes ("/../a" gives "/a");
            // in a relative path it is kept when nothing is left to cancel ("../a" stays).
            if (!kept.empty() && kept.back() != "..") kept.pop_back();
            else if (!absolute) kept.push_back(component);
            continue;
        }
        kept.push_back(component);
    }
    std::string out = absolute ? "/" : "";
    for (std::size_t i = 0; i < kept.size(); ++i) out += (i ? "/" : "") + kept[i];
    // "a/.." leaves no components and becomes "."; an empty input stays empty.
    return out.empty() && !absolute ? (expanded.empty() ? "" : ".") : out;
}

// A relative target counts from the link's folder, not the current directory:
// "../libexec/pelorin/pelorin" in the link "/usr/bin/pelorin" gives
// "/usr/libexec/pelorin/pelorin".
std::string CLIInstallPlanner::absoluteTarget(const std::string& target, const std::string& linkPath) {
    if (!target.empty() && target[0] == '/') return normalize(target);
    return normalize(join(parentOf(linkPath), target));
}

// Compares whole components, so a path ending in "mylibexec/pelorin/pelorin" does not match.
bool CLIInstallPlanner::isPelorinHelper(const std::string& target) {
    const auto parts = components(target);
    const std::size_t n = parts.size();
    return n >= 3 && parts[n - 3] == "libexec" && parts[n - 2] == "pelorin" && parts[n - 1] == "pelorin";
}

bool CLIInstallPlanner::changeableWithoutAdministrator(const std::string& path) {
    return platform::files::changeableWithoutAdministrator(path);
}

std::string CLIInstallPlanner::directory(CLIInstallScope scope) const {
    return scope == CLIInstallScope::system ? systemDirectory_ : userDirectory_;
}

std::string CLIInstallPlanner::linkPath(CLIInstallScope scope) const { return join(directory(scope), commandName); }

// Uses lstat so that a dangling link is seen as a link and not as a free place. The exact match
// has to come before the pattern match, because this app's own helper path can fit the pattern too
// and would then be reported as stale.
CLILinkState CLIInstallPlanner::classify(const std::string& linkPath) const {
    struct stat st {};
    if (::lstat(linkPath.c_str(), &st) != 0) {
        // Copied at once, since later calls may change errno. ENOTDIR means a parent is not a
        // folder, so no link can be there; any other error becomes foreign, which keeps an item
        // that cannot be inspected from being replaced.
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR) return CLILinkState::absent();
        return CLILinkState::foreign("it could not be inspected (" + std::string(std::strerror(error)) + ")");
    }
    if (!S_ISLNK(st.st_mode)) return CLILinkState::foreign("it is not a symbolic link");
    std::string destination(PATH_MAX, '\0');
    const ssize_t n = ::readlink(linkPath.c_str(), destination.data(), destination.size());
    // readlink neither ends the text with a zero nor reports truncation, so a result that fills
    // the buffer may be cut short and is refused.
    if (n < 0 || static_cast<std::size_t>(n) >= destination.size())
        return CLILinkState::foreign("its link target could not be read");
    destination.resize(static_cast<std::size_t>(n));
    const std::string target = absoluteTarget(destination, linkPath);
    if (target == helperPath_) return CLILinkState::ours(target);
    if (isPelorinHelper(target)) return CLILinkState::oursStale(target);
    return CLILinkState::foreign("it links to " + target + ", which is not a Pelorin app");
}

std::string CLIInstallPlanner::statusLine(StatusForm form) const {
    // Under the home folder as "~".
    const auto shown = [this](const std::string& path) {
        // The slash in the prefix keeps "/home/ab/bin" from being shortened when the home is
        // "/home/a".
        const std::string prefix = home_ + "/";
        return !home_.empty() && path.rfind(prefix, 0) == 0 ? "~" + path.substr(home_.size()) : path;
    };
    std::string parts;
    for (auto scope : {CLIInstallScope::system, CLIInstallScope::user}) {
        const std::string link = linkPath(scope);
        const std::string display = shown(link), folder = shown(directory(scope));
        const bool brief = form == StatusForm::brief;
        std::string part;
        const auto state = classify(link);
        switch (state.kind) {
        case CLILinkState::Kind::ours: part = brief ? "Installed in " + folder : "Installed at " + display; break;
        case CLILinkState::Kind::oursStale:
            part = brief ? "Out of date in " + folder : "Out of date at " + display + " (points to another Pelorin)";
            break;
        case CLILinkState::Kind::foreign:
            part = brief ? "Something else in " + folder : display + " belongs to something else";
            break;
        case CLILinkState::Kind::absent: break;
        }
        // An absent link leaves the part empty, so that place is not mentioned at all.
        if (part.empty()) continue;
        parts += (parts.empty() ? "" : "; ") + part;
    }
    return parts.empty() ? "Command-line tool: not installed" : "Command-line tool: " + parts;
}

CLIInstallPlan CLIInstallPlanner::installPlan(CLIInstallScope scope,
                                              const std::optional<std::string>& loginShellPath) const {
    CLIInstallPlan plan;
    plan.scope = scope;
    plan.directory = directory(scope);
    plan.linkPath = linkPath(scope);
    plan.helperPath = helperPath_;
    plan.state = classify(plan.linkPath);
    bool exists = false;
    const bool folder = isDirectory(plan.directory, &exists);
    // An item that is not a folder blocks the install whatever classify() said; inside it the link
    // would look absent (ENOTDIR) and the plan would be to create.
    if (exists && !folder) {
        plan.action = {CLIInstallAction::Kind::refuseForeign, plan.directory + " exists but is not a folder"};
    } else {
        switch (plan.state.kind) {
        case CLILinkState::Kind::absent: plan.action = {CLIInstallAction::Kind::create, {}}; break;
        case CLILinkState::Kind::oursStale: plan.action = {CLIInstallAction::Kind::replaceStale, {}}; break;
        case CLILinkState::Kind::ours: plan.action = {CLIInstallAction::Kind::alreadyInstalled, {}}; break;
        case CLILinkState::Kind::foreign:
            plan.action = {CLIInstallAction::Kind::refuseForeign, refusalToReplace(plan.linkPath, plan.state.text)};
            break;
        }
    }
    // A link for everyone runs for root too: never to a client that a user could swap.
    const bool links = plan.action.kind == CLIInstallAction::Kind::create ||
                       plan.action.kind == CLIInstallAction::Kind::replaceStale;
    // Comes after the switch because it overrides the chosen action. A refusal keeps its own text,
    // and an existing correct link stays alreadyInstalled, since neither would make a link.
    if (scope == CLIInstallScope::system && links && changeableWithoutAdministrator(helperPath_))
        plan.action = {CLIInstallAction::Kind::refuseForeign,
                       helperPath_ + " can be changed without administrator rights, so Pelorin will not link it for "
                                     "every user. Use Install for Me Only."};
    plan.createsDirectory = !exists;
    // An unknown login PATH counts as not containing the folder, so the hint is given then too.
    // System scope never gets a hint.
    if (scope == CLIInstallScope::user &&
        !(loginShellPath && CLIPath::contains(plan.directory, *loginShellPath, home_)))
        plan.pathHint = pathExportLine;
    return plan;
}

// Carries out a plan, throwing `refused` when a rule forbids it and `failed` when a system call
// does. A plan that says alreadyInstalled returns without looking at the disk again.
void CLIInstallPlanner::performDirectInstall(const CLIInstallPlan& plan) const {
    switch (plan.action.kind) {
    case CLIInstallAction::Kind::alreadyInstalled: return;
    case CLIInstallAction::Kind::refuseForeign: throw CLIInstallError(CLIInstallError::Kind::refused, plan.action.text);
    case CLIInstallAction::Kind::create:
    case CLIInstallAction::Kind::replaceStale: break;
    }
    // The file system may have changed since planning.
    const auto now = classify(plan.linkPath);
    // The fresh state decides, not the planned one. Even a link that has become correct is removed
    // first, because symlink would fail on it; ENOENT from unlink is fine, as the place is then
    // free.
    switch (now.kind) {
    case CLILinkState::Kind::ours:
    case CLILinkState::Kind::oursStale:
        if (::unlink(plan.linkPath.c_str()) != 0 && errno != ENOENT)
            throw CLIInstallError(CLIInstallError::Kind::failed, std::strerror(errno));
        break;
    case CLILinkState::Kind::foreign:
        throw CLIInstallError(CLIInstallError::Kind::refused, refusalToReplace(plan.linkPath, now.text));
    case CLILinkState::Kind::absent: break;
    }
    std::error_code ec;
    // Reports no error when the folder already exists, so createsDirectory need not be consulted.
    std::filesystem::create_directories(plan.directory, ec);
    if (ec) throw CLIInstallError(CLIInstallError::Kind::failed, ec.message());
    // symlink(2) never replaces: an item that turned up meanwhile stays, and the install fails.
    if (::symlink(plan.helperPath.c_str(), plan.linkPath.c_str()) != 0)
        throw CLIInstallError(CLIInstallError::Kind::failed, std::strerror(errno));
}

CLIUninstallPlan CLIInstallPlanner::uninstallPlan(CLIInstallScope scope) const {
    CLIUninstallPlan plan;
    plan.scope = scope;
    plan.linkPath = linkPath(scope);
    plan.state = classify(plan.linkPath);
    // A stale link is removed like a current one: it still points to a copy of the client.
    switch (plan.state.kind) {
    case CLILinkState::Kind::ours:
    case CLILinkState::Kind::oursStale: plan.action = {CLIUninstallAction::Kind::remove, {}}; break;
    case CLILinkState::Kind::absent: plan.action = {CLIUninstallAction::Kind::nothingToRemove, {}}; break;
    case CLILinkState::Kind::foreign:
        plan.action = {CLIUninstallAction::Kind::refuseForeign,
                       plan.linkPath + " exists and " + plan.state.text +
                           ". Pelorin only removes links to its own command-line tool, so it left this one alone."};
        break;
    }
    return plan;
}

void CLIInstallPlanner::performDirectUninstall(const CLIUninstallPlan& plan) const {
    switch (plan.action.kind) {
    case CLIUninstallAction::Kind::nothingToRemove: return;
    case CLIUninstallAction::Kind::refuseForeign:
        throw CLIInstallError(CLIInstallError::Kind::refused, plan.action.text);
    case CLIUninstallAction::Kind::remove: break;
    }
    // Classified again so that something put there since planning is refused instead of deleted; a
    // link that has gone meanwhile counts as success.
    const auto now = classify(plan.linkPath);
    switch (now.kind) {
    case CLILinkState::Kind::ours:
    case CLILinkState::Kind::oursStale:
        if (::unlink(plan.linkPath.c_str()) != 0 && errno != ENOENT)
            throw CLIInstallError(CLIInstallError::Kind::failed, std::strerror(errno));
        return;
    case CLILinkState::Kind::absent: return;
    case CLILinkState::Kind::foreign:
        throw CLIInstallError(CLIInstallError::Kind::refused,
                              plan.linkPath + " exists and " + now.text + ". Pelorin left it alone.");
    }
}

bool CLIPath::contains(const std::string& directory, const std::string& inPath, const std::string& home) {
    // Both sides go through the same tidying, so "/usr/bin/" and "/usr/./bin" equal "/usr/bin".
    // The comparison is textual and does not resolve links.
    auto tidy = [](std::string path) {
        path = CLIInstallPlanner::normalize(path);
        if (path.size() >= 2 && path.back() == '/') path.pop_back();
        return path;
    };
    const std::string want = tidy(directory);
    std::size_t start = 0;
    while (start <= inPath.size()) {
        const auto colon = inPath.find(':', start);
        const auto end = colon == std::string::npos ? inPath.size() : colon;
        std::string entry = inPath.substr(start, end - start);
        // An empty entry, which shells read as the current directory, never matches.
        if (!entry.empty()) {
            for (const char* reference : {"${HOME}", "$HOME", "~"}) {
                const std::string r = reference;
                // Requires the end or a slash after the reference, so "$HOMEBASE/bin" is left
                // alone. With the home "/home/a", "$HOME/bin" becomes "/home/a/bin"; the break
                // prevents a second expansion of the result.
                if (entry == r || entry.rfind(r + "/", 0) == 0) {
                    entry = home + entry.substr(r.size());
                    break;
                }
            }
            if (tidy(entry) == want) return true;
        }
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    return false;
}

// Inside single quotes a shell treats everything literally except the quote itself, so each one
// closes the word, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string CLIShell::quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Repeats classify()'s rule in shell, at the moment the command runs. `-L` is tested beside `-e`
// because `-e` follows links and calls a dangling one missing. The pattern stays unquoted so that
// its `*` works as a wildcard, and `-n` makes ln replace a link to a folder instead of writing
// inside that folder.
std::string CLIShell::adminInstallCommand(const CLIInstallPlan& plan) {
    const std::string d = quote(plan.directory), l = quote(plan.linkPath), h = quote(plan.helperPath);
    return "mkdir -p " + d + " && { { [ ! -e " + l + " ] && [ ! -L " + l + " ]; } || { [ -L " + l +
           " ] && case \"$(readlink " + l + ")\" in " + helperLinkPattern +
           ") true;; *) false;; esac; }; } && ln -sfn " + h + " " + l;
}

// Joined with "; " and not "&&", so a failure at one path does not stop the next. A path that no
// longer matches is skipped without an error, and an empty list gives an empty command.
std::string CLIShell::adminUninstallCommand(const std::vector<std::string>& linkPaths) {
    std::string out;
    for (const auto& path : linkPaths) {
        const std::string q = quote(path);
        if (!out.empty()) out += "; ";
        out += "if [ -L " + q + " ]; then case \"$(readlink " + q + ")\" in " + helperLinkPattern + ") rm -f " + q +
               ";; esac; fi";
    }
    return out;
}

} // namespace pelorin::app
