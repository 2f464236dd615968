// The two menu commands that put the `pelorin` command on the shell's path and take it off
// again: the order of their steps, their dialogs as texts, the administrator's part through
// pkexec, and the login shell's PATH. The dialogs themselves are the windowed side's
// (CLIInstallerUI); here an alert is a record and its answer the index of the chosen button.
//
// Main thread; two steps block it for a bounded or user-ended time (the login shell, at most
// about 3 s, and the administrator prompt with its command).
#pragma once
#include "app/cliinstall/CLIInstallPlanner.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pelorin::app {

struct CLIInstaller {
    CLIInstaller() = delete;

    // What the administrator's shell did.
    struct AdminResult {
        enum class Kind { succeeded, cancelled, failed };
        Kind kind = Kind::failed;
        std::string message;
        static AdminResult succeeded() { return {Kind::succeeded, {}}; }
        static AdminResult cancelled() { return {Kind::cancelled, {}}; }
        static AdminResult failed(std::string m) { return {Kind::failed, std::move(m)}; }
        bool operator==(const AdminResult&) const = default;
    };

    struct Alert {
        enum class Style { plain, informational, warning };
        Style style = Style::warning;
        std::string title;
        std::string text;
        std::vector<std::string> buttons;
        std::optional<std::string> status; // the small status line under the text
        bool operator==(const Alert&) const = default;
    };

    struct Environment {
        std::function<CLIInstallPlanner()> planner;
        std::function<AdminResult(const std::string& command)> runAdmin;
        std::function<std::optional<std::string>()> loginShellPath;
        // Shows the alert modally; the index of the chosen button (-1: closed without one).
        std::function<int(const Alert&)> alert;
        std::function<void(const std::string&)> copyText;
        // The menu's status item, read afresh.
        std::function<void()> refreshStatus;
    };

    static constexpr const char* installTitle = "Install Command-Line Tool…";
    static constexpr const char* uninstallTitle = "Uninstall Command-Line Tool";
    static constexpr int statusItemTag = 29458;

    // The planner of the running copy: its client beside the program, the user's home.
    static CLIInstallPlanner livePlanner();
    // The live planner, administrator and shell around the given alert, clipboard and status refresh.
    static Environment live(std::function<int(const Alert&)> alert, std::function<void(const std::string&)> copyText,
                            std::function<void()> refreshStatus);

    static void install(const Environment& environment);
    static void uninstall(const Environment& environment);

    // Why nobody could be asked for administrator rights (pkexec's own messages, reworded).
    static constexpr const char* noAuthorityText =
        "Pelorin couldn’t ask for administrator rights: the system’s authorization service (polkit) "
        "isn’t running. Start it and try again, or make the change in a terminal as root.";
    static constexpr const char* noAgentText =
        "Pelorin couldn’t ask for your administrator password: no authentication agent is running in this "
        "session. Try again from a desktop session, or make the change in a terminal as root.";

    // `pkexec /bin/sh -c <command>`: 126 is a cancelled prompt, 0 success, anything else a
    // failure with the error output (or "The administrator request failed."; pkexec's own "no
    // polkit" and "no agent" refusals are said in our words); without pkexec, "Could not prepare
    // the administrator request.".
    static AdminResult runAdmin(const std::string& command);
    // The login shell's PATH ($SHELL, else the password entry's shell, with -l -c), or nothing
    // when it cannot start, prints nothing or is not done by the deadline (then it is killed).
    static std::optional<std::string> loginShellPath(std::chrono::milliseconds deadline = std::chrono::seconds(3));
};

} // namespace pelorin::app
