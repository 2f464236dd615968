/*
 * Checks how background update checks are switched on and off through systemd user units, mostly
 * against a fake user manager that keeps its state in memory. The code under test gets its
 * surroundings from an environment: a unit folder, a program path, a function that runs systemctl
 * and one that says whether notifications are allowed. The fake fills these with a temporary
 * folder and lambdas, so a test sets flags, calls the code, then looks at the result, the recorded
 * calls and the files on disk. Two further tests use the real tools and skip themselves when those
 * are missing or were not asked for.
 */
#include "app/updates/ClosedUpdateChecks.h"

#include "testkit/Testkit.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <sys/wait.h>

namespace pelorin::app {
namespace {

namespace fs = std::filesystem;
using Run = ClosedUpdateChecks::Run;

// A user manager as systemctl shows it: a version when there is one, the enabled timers.
struct FakeManager {
    // When false, every call fails whatever its arguments, yet is still recorded in `calls`.
    bool present = true;
    bool allowed = true;
    // Makes only "enable" fail, and before `enabled` is set, so a later "is-enabled" still answers
    // "disabled".
    bool enableFails = false;
    bool enabled = false;
    std::vector<std::string> calls;
    testkit::TempDir dir;
    // The lambdas hold `this`, so the manager must outlive each environment made from it and stay
    // at its address. Repeated calls share one folder and one state. The unit folder is not
    // created here: if it exists later, the code under test made it.
    ClosedUpdateChecks::Environment env() {
        return {dir / "systemd/user", "/opt/Pelorin 1.0/lib/pelorin/pelorin",
                [this](const std::vector<std::string>& args) {
                    std::string line;
                    // Joins the arguments with single spaces, so {"disable", "--now", "x.timer"}
                    // is recorded as "disable --now x.timer" and a test can search for the whole
                    // line.
                    for (const auto& a : args) line += (line.empty() ? "" : " ") + a;
                    calls.push_back(line);
                    if (!present) return Run{1, "Failed to connect to bus: No medium found\n"};
                    if (args[0] == "show") return Run{0, "252.39-1~deb12u2\n"};
                    // Like the real systemctl, answers "disabled" with a non-zero exit status, so
                    // status 1 here is not a broken manager.
                    if (args[0] == "is-enabled") return enabled ? Run{0, "enabled\n"} : Run{1, "disabled\n"};
                    if (args[0] == "enable") {
                        if (enableFails) return Run{1, "Failed to enable unit: Access denied\n"};
                        enabled = true;
                    }
                    if (args[0] == "disable") enabled = false;
                    return Run{0, ""};
                },
                [this] { return allowed; }};
    }
};

TEST(ClosedUpdateChecks, TurnsOnAndOffThroughTheUserManager) {
    FakeManager m;
    const auto env = m.env();
    EXPECT_EQ(ClosedUpdateChecks::status(env), ClosedCheckStatus::off);
    const auto on = ClosedUpdateChecks::turnOn(env);
    EXPECT_EQ(on.kind, ClosedUpdateChecks::TurnOn::Kind::done);
    EXPECT_EQ(on.status, ClosedCheckStatus::on);
    // The program path contains a space, and without the quotes systemd would take "/opt/Pelorin"
    // as the program and the rest as arguments.
    EXPECT_EQ(testkit::readText(env.unitFolder / "com.pelorin.app.updatecheck.service"),
              "[Unit]\nDescription=Pelorin update check\n\n[Service]\nType=exec\n"
              "ExecStart=\"/opt/Pelorin 1.0/lib/pelorin/pelorin\" --update-check\n");
    EXPECT_EQ(testkit::readText(env.unitFolder / "com.pelorin.app.updatecheck.timer"),
              "[Unit]\nDescription=Pelorin update check, 5 minutes after login and then hourly\n\n[Timer]\n"
              "OnStartupSec=5min\nOnUnitActiveSec=1h\nUnit=com.pelorin.app.updatecheck.service\n\n[Install]\n"
              "WantedBy=timers.target\n");
    // Searches the whole record, so other systemctl calls may come before or after this one.
    EXPECT_NE(std::find(m.calls.begin(), m.calls.end(), "enable --now com.pelorin.app.updatecheck.timer"),
              m.calls.end());
    EXPECT_EQ(ClosedUpdateChecks::status(env), ClosedCheckStatus::on);

    ClosedUpdateChecks::turnOff(env);
    EXPECT_NE(std::find(m.calls.begin(), m.calls.end(), "disable --now com.pelorin.app.updatecheck.timer"),
              m.calls.end());
    // The fake never touches files, so their absence shows that turnOff itself removed them.
    EXPECT_FALSE(fs::exists(env.unitFolder / "com.pelorin.app.updatecheck.timer"));
    EXPECT_FALSE(fs::exists(env.unitFolder / "com.pelorin.app.updatecheck.service"));
    EXPECT_EQ(ClosedUpdateChecks::status(env), ClosedCheckStatus::off);
}

TEST(ClosedUpdateChecks, RefusesWithoutNotificationsOrAUserManager) {
    FakeManager m;
    m.allowed = false;
    EXPECT_EQ(ClosedUpdateChecks::turnOn(m.env()).kind, ClosedUpdateChecks::TurnOn::Kind::notificationsOff);
    // The refusal has to come before anything is written: not even the folder may appear.
    EXPECT_FALSE(fs::exists(m.env().unitFolder));

    m.allowed = true;
    m.enableFails = true;
    const auto failed = ClosedUpdateChecks::turnOn(m.env());
    EXPECT_EQ(failed.kind, ClosedUpdateChecks::TurnOn::Kind::failed);
    // The fake's output ends in a newline and the expected error does not, so the text must arrive
    // trimmed.
    EXPECT_EQ(failed.error, "Failed to enable unit: Access denied");

    FakeManager none;
    none.present = false;
    EXPECT_EQ(ClosedUpdateChecks::status(none.env()), ClosedCheckStatus::unsupported);
    const auto unsupported = ClosedUpdateChecks::turnOn(none.env());
    // A missing manager is not a failure: the kind is still `done`, and the status carries the bad
    // news.
    EXPECT_EQ(unsupported.kind, ClosedUpdateChecks::TurnOn::Kind::done);
    EXPECT_EQ(unsupported.status, ClosedCheckStatus::unsupported);
    EXPECT_FALSE(fs::exists(none.env().unitFolder));
}

// The units as systemd reads them, also for program paths that need quoting.
TEST(ClosedUpdateChecks, UnitsPassSystemdAnalyzeVerify) {
    if (std::system("command -v systemd-analyze >/dev/null 2>&1") != 0) GTEST_SKIP() << "no systemd-analyze";
    testkit::TempDir dir;
    // Each name tries something special to a unit file or a shell: a space splits arguments, %
    // starts a systemd specifier, $ a variable.
    for (const std::string folder : {"plain", "with space", "100% $HOME", "ünïcode;&|<>()"}) {
        SCOPED_TRACE(folder);
        const fs::path program = dir / folder / "pelorin";
        fs::create_directories(program.parent_path());
        testkit::writeText(program, "#!/bin/sh\nexit 0\n");
        ::chmod(program.c_str(), 0755);
        const fs::path units = dir / "units";
        fs::remove_all(units);
        fs::create_directories(units);
        // `value()` throws if the path is refused, so these folders must all count as startable.
        testkit::writeText(units / ClosedUpdateChecks::serviceName,
                           ClosedUpdateChecks::serviceUnit(program.string()).value());
        testkit::writeText(units / ClosedUpdateChecks::timerName, ClosedUpdateChecks::timerUnit());
        const std::string log = (dir / "verify.log").string();
        fs::create_directories(dir / "run");
        // systemd-analyze runs a user manager of its own in memory; it needs a run-time folder.
        const std::string command = "cd '" + units.string() + "' && XDG_RUNTIME_DIR='" + (dir / "run").string() +
                                    "' systemd-analyze verify --user " + ClosedUpdateChecks::serviceName + " " +
                                    ClosedUpdateChecks::timerName + " > '" + log + "' 2>&1";
        const int status = std::system(command.c_str());
        const std::string output = testkit::readText(log);
        // std::system returns a wait status, not the exit code: exit 1 arrives as 256, which
        // WEXITSTATUS turns back into 1.
        EXPECT_EQ(WEXITSTATUS(status), 0) << output;
        // A program path read wrongly would name a file that is not there.
        EXPECT_EQ(output.find("is not executable"), std::string::npos) << output;
        EXPECT_EQ(output.find("No such file"), std::string::npos) << output;
    }
}

TEST(ClosedUpdateChecks, RefusesAProgramPathSystemdCannotStart) {
    FakeManager m;
    for (const std::string path :
         {"/opt/it's/pelorin", "/opt/\"q\"/pelorin", "/opt/back\\slash/pelorin", "/opt/new\nline/pelorin"}) {
        // The unit text is refused first by itself, then through turnOn, which must turn the same
        // refusal into a readable error.
        EXPECT_EQ(ClosedUpdateChecks::serviceUnit(path), std::nullopt) << path;
        auto env = m.env();
        env.executable = path;
        const auto result = ClosedUpdateChecks::turnOn(env);
        EXPECT_EQ(result.kind, ClosedUpdateChecks::TurnOn::Kind::failed);
        EXPECT_EQ(result.error,
                  "Pelorin’s location (" + path +
                      ") has a character systemd cannot start a program from: a quote, a backslash or a "
                      "control character. Move Pelorin elsewhere to check for updates while it’s closed.");
        EXPECT_FALSE(fs::exists(env.unitFolder / ClosedUpdateChecks::serviceName));
    }
}

// Against a real user manager, as a user with a fresh home would: only when asked
// (PELORIN_USER_MANAGER_TEST=1) and run by hand in the user's own session (PELORIN_TEST_SESSION=0;
// a test's own session has none), since the units go into that user's own configuration.
TEST(ClosedUpdateChecksLive, WithAUserManagerTheTimerIsListed) {
    // getenv gives null for an unset variable, so the pointer is tested before a string is built
    // from it.
    const char* asked = std::getenv("PELORIN_USER_MANAGER_TEST");
    if (!asked || std::string(asked) != "1") GTEST_SKIP() << "set PELORIN_USER_MANAGER_TEST=1 to use the user manager";
    const char* session = std::getenv("PELORIN_TEST_SESSION");
    if (!session || std::string(session) != "0")
        GTEST_SKIP() << "a test's own session has no user manager: run this by hand with PELORIN_TEST_SESSION=0";
    auto env = ClosedUpdateChecks::live();
    // Only the notification answer is replaced, so that turnOn cannot stop at `notificationsOff`;
    // everything else stays live.
    env.notificationsAllowed = [] { return true; };
    ASSERT_NE(ClosedUpdateChecks::status(env), ClosedCheckStatus::unsupported) << "no user manager";
    const auto on = ClosedUpdateChecks::turnOn(env);
    ASSERT_EQ(on.kind, ClosedUpdateChecks::TurnOn::Kind::done) << on.error;
    EXPECT_EQ(on.status, ClosedCheckStatus::on);
    const auto timers = env.systemctl({"list-timers", "--all", "--no-pager"});
    std::cout << timers.output;
    // An EXPECT, not an ASSERT: on a mismatch the test must still reach turnOff, or the timer
    // would stay enabled for the user.
    EXPECT_NE(timers.output.find(ClosedUpdateChecks::timerName), std::string::npos) << timers.output;
    ClosedUpdateChecks::turnOff(env);
    EXPECT_EQ(ClosedUpdateChecks::status(env), ClosedCheckStatus::off);
    // `--all` lists inactive timers too, so the name must be gone entirely, not merely stopped.
    EXPECT_EQ(env.systemctl({"list-timers", "--all", "--no-pager"}).output.find(ClosedUpdateChecks::timerName),
              std::string::npos);
}

} // namespace
} // namespace pelorin::app
