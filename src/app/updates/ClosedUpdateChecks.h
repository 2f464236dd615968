// Update checks while Pelorin is closed: a systemd user timer (5 minutes after login, then
// hourly) that starts `pelorin --update-check`, with its service, in
// $XDG_CONFIG_HOME/systemd/user/. On means the timer is enabled; without a user manager the
// feature is unsupported. Turning it on needs a notification server (the only way a closed
// Pelorin can speak). Blocking calls (systemctl, the bus): run them off the main thread.
#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pelorin::app {

enum class ClosedCheckStatus { unsupported, off, on, needsApproval };

struct ClosedUpdateChecks {
    ClosedUpdateChecks() = delete;

    static constexpr const char* serviceName = "com.pelorin.app.updatecheck.service";
    static constexpr const char* timerName = "com.pelorin.app.updatecheck.timer";

    struct Run {
        int status = -1; // exit status; -1 when it could not start
        std::string output;
    };
    struct Environment {
        std::filesystem::path unitFolder;                              // …/systemd/user
        std::string executable;                                        // the program the service starts
        std::function<Run(const std::vector<std::string>&)> systemctl; // arguments after "systemctl --user"
        std::function<bool()> notificationsAllowed;
    };
    static Environment live();

    // The unit files' texts; the program path quoted for systemd (spaces, "%"). Nothing for a
    // path systemd cannot start a program from (quotes, backslashes, control characters).
    static std::optional<std::string> serviceUnit(const std::string& executable);
    static std::string timerUnit();
    static std::optional<std::string> quoteExecutable(const std::string& path);

    static ClosedCheckStatus status(const Environment& environment);

    // The outcome of turning it on: the status after, or why not.
    struct TurnOn {
        enum class Kind { done, notificationsOff, failed };
        Kind kind = Kind::failed;
        ClosedCheckStatus status = ClosedCheckStatus::off;
        std::string error; // failed: what went wrong, for the user
    };
    static TurnOn turnOn(const Environment& environment);
    // Disables the timer and removes both units; errors are ignored.
    static void turnOff(const Environment& environment);
};

} // namespace pelorin::app
