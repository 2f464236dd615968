/*
 * Runs the install and uninstall dialogues: each takes a planner, lets it judge the links, acts
 * directly or through an administrator command, and reports the outcome in an alert. The flows
 * reach alerts, the clipboard, the administrator request and the login shell's PATH through
 * Environment, which live() fills with the real functions. refreshStatus may be empty and is
 * tested before each call; the other functions are called without a test.
 */
#include "app/cliinstall/CLIInstaller.h"

#include "app/ChildProcess.h"

#include "platform/ProcessInfo.h"
#include "platform/Product.h"

#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pelorin::app {

namespace {

using Alert = CLIInstaller::Alert;
using Style = Alert::Style;

constexpr const char* tryHelp = " Try “pelorin --help” in a new terminal window.";

// An empty HOME counts as unset; the user database comes next, and "/" is the last resort, so the
// result is never an empty HOME.
std::string homeDirectory() {
    if (const char* h = std::getenv("HOME"); h && *h) return h;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/";
}

void ok(const CLIInstaller::Environment& env, Style style, std::string title, std::string text) {
    env.alert(Alert{style, std::move(title), std::move(text), {"OK"}, std::nullopt});
}

// The regular-file test is needed because a folder with search permission also passes X_OK.
bool isExecutableFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

bool validUtf8(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The lead byte tells how many continuation bytes follow: 0xC3 >> 5 is 6, so one; 0xE2 >>
        // 4 is 14, so two. A stray continuation byte such as 0x80 fits no case and gives -1.
        const int more = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        // Checked before the loop so that it cannot read past the end: a lone 0xC3 in a text of
        // size 1 gives 0 + 1 >= 1 and is rejected.
        if (more < 0 || i + static_cast<std::size_t>(more) >= text.size()) return false;
        for (int k = 1; k <= more; ++k)
            if ((static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]) >> 6) != 2) return false;
        i += static_cast<std::size_t>(more) + 1;
    }
    return true;
}

// Passes no shell PATH, because the planner sets a PATH hint for the user scope alone.
void installSystemWide(const CLIInstaller::Environment& env, const CLIInstallPlanner& planner) {
    const auto plan = planner.installPlan(CLIInstallScope::system, std::nullopt);
    switch (plan.action.kind) {
    case CLIInstallAction::Kind::alreadyInstalled:
        ok(env, Style::informational, "Already installed", plan.linkPath + " already points to this app.");
        return;
    case CLIInstallAction::Kind::refuseForeign: ok(env, Style::warning, "Not installed", plan.action.text); return;
    case CLIInstallAction::Kind::create:
    case CLIInstallAction::Kind::replaceStale: break;
    }
    const auto result = env.runAdmin(CLIShell::adminInstallCommand(plan));
    switch (result.kind) {
    case CLIInstaller::AdminResult::Kind::cancelled: return;
    case CLIInstaller::AdminResult::Kind::failed: ok(env, Style::warning, "Install failed", result.message); return;
    case CLIInstaller::AdminResult::Kind::succeeded: break;
    }
    // An exit status of 0 is not taken as proof: the link is read back, and success is reported
    // only if it now leads to this app's helper.
    const auto now = planner.classify(plan.linkPath);
    if (now.kind == CLILinkState::Kind::ours && now.text == planner.helperPath())
        ok(env, Style::informational, "Command-line tool installed",
           plan.linkPath + " now points to this app." + tryHelp);
    else ok(env, Style::warning, "Install did not complete", plan.linkPath + " was not created. Nothing was changed.");
}

// An existing correct link makes performDirectInstall return without an error, so the user gets
// the same message as after a new install, with the PATH advice if it still applies.
void installForMe(const CLIInstaller::Environment& env, const CLIInstallPlanner& planner) {
    const auto shellPath = env.loginShellPath();
    const auto plan = planner.installPlan(CLIInstallScope::user, shellPath);
    try {
        planner.performDirectInstall(plan);
    } catch (const CLIInstallError& e) {
        ok(env, Style::warning, "Not installed", e.what());
        return;
    }
    std::string text = plan.linkPath + " now points to this app.";
    Alert alert{Style::informational, "Command-line tool installed", {}, {"OK"}, std::nullopt};
    if (plan.pathHint) {
        text += "\n\n~/.local/bin is not on your shell's PATH yet. Add this line to your shell profile (for example "
                "~/.profile), then log out and back in:\n\n" +
                *plan.pathHint;
        alert.buttons.push_back("Copy PATH Line");
    } else {
        text += tryHelp;
    }
    alert.text = text;
    // The answer is the index of the button: 0 is OK and 1 is the copy button, which exists only
    // when there is a hint.
    if (env.alert(alert) == 1 && plan.pathHint) env.copyText(*plan.pathHint);
}

} // namespace

CLIInstallPlanner CLIInstaller::livePlanner() {
    const std::string home = homeDirectory();
    return CLIInstallPlanner(CLIInstallPlanner::helperPath(platform::process::executablePath()), home);
}

CLIInstaller::Environment CLIInstaller::live(std::function<int(const Alert&)> alert,
                                             std::function<void(const std::string&)> copyText,
                                             std::function<void()> refreshStatus) {
    // The lambda calls loginShellPath without an argument so that its default deadline applies; a
    // plain function pointer would not carry the default.
    return {livePlanner,
            runAdmin,
            [] { return loginShellPath(); },
            std::move(alert),
            std::move(copyText),
            std::move(refreshStatus)};
}

void CLIInstaller::install(const Environment& env) {
    // Fetched once, so the check, the status line and the install all work with the same paths.
    const auto planner = env.planner();
    if (!isExecutableFile(planner.helperPath())) {
        ok(env, Style::warning, "Command-line tool not found",
           "This copy of " + std::string(platform::product::name) + " has no command-line tool beside it (" +
               planner.helperPath() + "). Install it from a release build.");
        return;
    }
    const int answer = env.alert(Alert{
        Style::plain,
        "Install the Pelorin command-line tool",
        "Adds a “pelorin” command so scripts and AI agents can enlarge photos through this app.\n\nSystem-wide links "
        "/usr/local/bin/pelorin and asks for your administrator password once. For me only links ~/.local/bin/pelorin "
        "and needs no password.",
        {"Install System-Wide…", "Install for Me Only", "Cancel"},
        planner.statusLine(),
    });
    // Answers follow the order of the buttons above, so reordering them means changing these
    // numbers. Anything but 0 or 1 installs nothing.
    if (answer == 0) installSystemWide(env, planner);
    else if (answer == 1) installForMe(env, planner);
    if (env.refreshStatus) env.refreshStatus();
}

void CLIInstaller::uninstall(const Environment& env) {
    const auto planner = env.planner();
    std::vector<std::string> removed, needsAdmin, problems;
    // The two places are handled independently: something foreign in one is noted as a problem and
    // does not keep the other from being removed.
    for (auto scope : {CLIInstallScope::system, CLIInstallScope::user}) {
        const std::string link = planner.linkPath(scope);
        const auto plan = planner.uninstallPlan(scope);
        switch (plan.state.kind) {
        case CLILinkState::Kind::absent: break;
        case CLILinkState::Kind::foreign: problems.push_back(plan.action.text); break;
        case CLILinkState::Kind::ours:
        case CLILinkState::Kind::oursStale: {
            const std::string folder = link.substr(0, link.find_last_of('/'));
            // Removing a link needs write permission on its folder, not on the link. A link
            // directly under the root leaves an empty folder text, hence "/".
            if (::access(folder.empty() ? "/" : folder.c_str(), W_OK) != 0) {
                needsAdmin.push_back(link);
                break;
            }
            try {
                planner.performDirectUninstall(plan);
                removed.push_back(link);
            } catch (const CLIInstallError& e) {
                // Recorded instead of passed on, so the remaining place is still handled and the
                // summary can show both results.
                problems.push_back(e.what());
            }
            break;
        }
        }
    }
    if (!needsAdmin.empty()) {
        // All links that need it share one command, so the user is asked once.
        const auto result = env.runAdmin(CLIShell::adminUninstallCommand(needsAdmin));
        switch (result.kind) {
        case AdminResult::Kind::cancelled:
            if (env.refreshStatus) env.refreshStatus();
            return;
        case AdminResult::Kind::failed: problems.push_back(result.message); break;
        case AdminResult::Kind::succeeded:
            // The command skips a link that no longer matches and still exits with 0, so each
            // place is classified again before it is listed as removed.
            for (const auto& link : needsAdmin)
                if (planner.classify(link).kind == CLILinkState::Kind::absent) removed.push_back(link);
            break;
        }
    }
    if (removed.empty() && problems.empty()) {
        ok(env, Style::informational, "Nothing to uninstall", "No Pelorin command-line tool link was found.");
        if (env.refreshStatus) env.refreshStatus();
        return;
    }
    std::vector<std::string> lines;
    if (!removed.empty()) {
        std::string line = "Removed: ";
        for (std::size_t i = 0; i < removed.size(); ++i) line += (i ? ", " : "") + removed[i];
        lines.push_back(line);
    }
    lines.insert(lines.end(), problems.begin(), problems.end());
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) text += (i ? "\n\n" : "") + lines[i];
    // The style follows the problems and the title follows the removals: one link removed and one
    // problem give a warning titled "Command-line tool uninstalled".
    ok(env, problems.empty() ? Style::informational : Style::warning,
       removed.empty() ? "Nothing removed" : "Command-line tool uninstalled", text);
    if (env.refreshStatus) env.refreshStatus();
}

CLIInstaller::AdminResult CLIInstaller::runAdmin(const std::string& command) {
    // The whole command is a single argument to `sh -c`, so root's shell parses it; paths in it
    // must already be quoted, as CLIShell does.
    const auto run = ChildProcess::run({"pkexec", "/bin/sh", "-c", command}, {});
    if (!run.started) return AdminResult::failed("Could not prepare the administrator request.");
    if (run.status == 0) return AdminResult::succeeded();
    // pkexec exits with 126 when the user dismisses the authentication dialog.
    if (run.status == 126) return AdminResult::cancelled();
    // pkexec's own refusals when nobody can be asked: its raw text names polkit internals.
    if (run.status == 127 && run.errors.find("Error getting authority") != std::string::npos)
        return AdminResult::failed(noAuthorityText);
    // The status alone is not enough: 127 is also what a shell returns for a command it cannot
    // find, so the error text is matched as well.
    if (run.status == 127 && run.errors.find("No authentication agent found") != std::string::npos)
        return AdminResult::failed(noAgentText);
    std::string message = run.errors;
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
    // Bytes that are not UTF-8 are replaced by a general sentence, since this text goes into an
    // alert.
    return AdminResult::failed(message.empty() || !validUtf8(message) ? "The administrator request failed." : message);
}

// Asks a login shell for its PATH, because this process may have been started with a different
// one. SHELL takes precedence over the user database. Nothing is returned on any failure, and
// installPlan then gives the PATH hint.
std::optional<std::string> CLIInstaller::loginShellPath(std::chrono::milliseconds deadline) {
    std::string shell;
    if (const char* s = std::getenv("SHELL"); s && *s) shell = s;
    else if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_shell && *pw->pw_shell) shell = pw->pw_shell;
    if (shell.empty()) return std::nullopt;
    // Its own process group, so a profile that starts helpers is ended whole at the deadline.
    const auto run = ChildProcess::run({shell, "-l", "-c", "printf %s \"$PATH\""},
                                       {.searchPath = false, .ownGroup = true, .deadline = deadline});
    // printf adds no newline, so the output can be used as it is, without trimming.
    if (!run.started || run.timedOut || run.output.empty() || !validUtf8(run.output)) return std::nullopt;
    return run.output;
}

} // namespace pelorin::app
