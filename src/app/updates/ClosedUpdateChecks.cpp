/*
 * Turns the background check on and off by writing a service and a timer unit into the user's
 * systemd folder and driving systemctl --user. The system is reached through an Environment, so
 * the same steps run against live() or a substitute. turnOn settles what could rule the feature
 * out first, then writes the units, and enables the timer last. No state is kept here: status is
 * worked out afresh from the timer file and systemctl's answer.
 */
#include "app/updates/ClosedUpdateChecks.h"

#include "app/ChildProcess.h"

#include "desktop/NotificationClient.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/ProcessInfo.h"

#include <cstdio>
#include <cstring>

namespace pelorin::app {

namespace fs = std::filesystem;

namespace {

ClosedUpdateChecks::Run runSystemctl(const std::vector<std::string>& arguments) {
    std::vector<std::string> all{"systemctl", "--user"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    // Error output is merged in because turnOn shows this text to the user when enabling fails.
    const auto run = ChildProcess::run(all, {.mergeErrors = true});
    return {run.started ? run.status : -1, run.output};
}

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// Asks the manager itself for its version; a failed call and a blank answer both mean there is
// none to talk to.
bool hasUserManager(const ClosedUpdateChecks::Environment& env) {
    const auto run = env.systemctl({"show", "--property=Version", "--value"});
    return run.status == 0 && !trimmed(run.output).empty();
}

} // namespace

ClosedUpdateChecks::Environment ClosedUpdateChecks::live() {
    return {platform::paths::configHome() / "systemd" / "user", platform::process::executablePath(), runSystemctl,
            [] { return desktop::NotificationClient::shared()->available(std::chrono::seconds(10)); }};
}

std::optional<std::string> ClosedUpdateChecks::quoteExecutable(const std::string& path) {
    std::string out = "\"";
    // Read as unsigned so that UTF-8 bytes from 0x80 up do not turn negative and get caught by the
    // control-character test.
    for (unsigned char c : path) {
        // systemd starts no program whose name holds these, quoted or not.
        if (c < 0x20 || c == 0x7f || c == '"' || c == '\'' || c == '\\') return std::nullopt;
        if (c == '%') out += "%%"; // a specifier otherwise; "$" is expanded in arguments only
        else out += static_cast<char>(c);
    }
    return out + "\"";
}

std::optional<std::string> ClosedUpdateChecks::serviceUnit(const std::string& executable) {
    const auto quoted = quoteExecutable(executable);
    if (!quoted) return std::nullopt;
    return "[Unit]\n"
           "Description=Pelorin update check\n"
           "\n"
           "[Service]\n"
           "Type=exec\n"
           // The check stays until its notice is answered, closed or a day old.
           "ExecStart=" +
           *quoted + " --update-check\n";
}

// The startup trigger gives the first run and the second trigger counts from the service's last
// activation: a login at 9:00 checks at 9:05, then about 10:05. A service still waiting on its
// notice is not started a second time.
std::string ClosedUpdateChecks::timerUnit() {
    return "[Unit]\n"
           "Description=Pelorin update check, 5 minutes after login and then hourly\n"
           "\n"
           "[Timer]\n"
           "OnStartupSec=5min\n"
           "OnUnitActiveSec=1h\n"
           "Unit=" +
           std::string(serviceName) +
           "\n"
           "\n"
           "[Install]\n"
           "WantedBy=timers.target\n";
}

ClosedCheckStatus ClosedUpdateChecks::status(const Environment& env) {
    if (!hasUserManager(env)) return ClosedCheckStatus::unsupported;
    if (!fs::exists(env.unitFolder / timerName)) return ClosedCheckStatus::off;
    const auto run = env.systemctl({"is-enabled", timerName});
    // is-enabled also exits with 0 for states such as "static", so the word itself has to match.
    return run.status == 0 && trimmed(run.output) == "enabled" ? ClosedCheckStatus::on : ClosedCheckStatus::off;
}

ClosedUpdateChecks::TurnOn ClosedUpdateChecks::turnOn(const Environment& env) {
    TurnOn result;
    if (!hasUserManager(env)) {
        // A missing user manager is an answer, not a failure: the kind is done and the status
        // carries the news, with no error text.
        result.kind = TurnOn::Kind::done;
        result.status = ClosedCheckStatus::unsupported;
        return result;
    }
    if (!env.notificationsAllowed()) {
        result.kind = TurnOn::Kind::notificationsOff;
        return result;
    }
    const auto service = serviceUnit(env.executable);
    if (!service) {
        result.error = "Pelorin’s location (" + env.executable +
                       ") has a character systemd cannot start a program from: a quote, a backslash or a control "
                       "character. Move Pelorin elsewhere to check for updates while it’s closed.";
        return result;
    }
    try {
        fs::create_directories(env.unitFolder);
        // The service goes first because status looks for the timer file: if the second write
        // fails on a first turn-on, the feature still reads as off.
        platform::files::writeAtomic(env.unitFolder / serviceName, *service);
        platform::files::writeAtomic(env.unitFolder / timerName, timerUnit());
    } catch (const std::exception& e) {
        result.error = std::string("Pelorin couldn’t write its update-check timer: ") + e.what();
        return result;
    }
    // The manager must reread its folder before it can enable units that were just written or
    // changed.
    env.systemctl({"daemon-reload"});
    const auto enabled = env.systemctl({"enable", "--now", timerName});
    if (enabled.status != 0) {
        result.error = trimmed(enabled.output).empty() ? "systemctl could not enable the update-check timer."
                                                       : trimmed(enabled.output);
        return result;
    }
    result.kind = TurnOn::Kind::done;
    result.status = status(env);
    return result;
}

void ClosedUpdateChecks::turnOff(const Environment& env) {
    if (!fs::exists(env.unitFolder / timerName) && !fs::exists(env.unitFolder / serviceName)) return;
    // Disabled while the unit file still exists, since systemctl reads its [Install] section to
    // find the links to remove.
    env.systemctl({"disable", "--now", timerName});
    std::error_code ec;
    fs::remove(env.unitFolder / timerName, ec);
    fs::remove(env.unitFolder / serviceName, ec);
    env.systemctl({"daemon-reload"});
}

} // namespace pelorin::app
