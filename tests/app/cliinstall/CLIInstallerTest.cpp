/*
 * Exercises CLIInstaller from both sides: the calls that really start processes, and the install
 * and uninstall conversations with their side effects replaced. The process tests put small shell
 * scripts where pkexec and the login shell are looked up, then compare what comes back. The
 * conversation tests build an Installer fixture, whose env() hands over callbacks that record
 * dialogs, administrator commands, copied text and refreshes, and that answer dialogs from a
 * queue. Link changes still happen on disk inside a temporary tree, so a test checks both the
 * wording and the resulting files. Counters and the queue carry over between calls on one fixture,
 * so the order of steps inside a test matters.
 */
#include "app/cliinstall/CLIInstaller.h"

#include "testkit/TestImages.h"
#include "testkit/Testkit.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace pelorin::app {
namespace {

namespace fs = std::filesystem;
using Alert = CLIInstaller::Alert;
using Style = Alert::Style;
using AdminResult = CLIInstaller::AdminResult;
using testkit::ScopedEnv;

// Creates the missing parent folders first, then sets the mode explicitly, because a newly written
// file would not normally carry the execute bit the scripts need.
void executable(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    testkit::writeText(path, text);
    ::chmod(path.c_str(), 0755);
}

TEST(CLIInstallerAdmin, runsTheCommandThroughPkexecAndTellsTheOutcomesApart) {
    testkit::TempDir dir;
    const fs::path bin = dir / "bin";
    const fs::path args = dir / "args";
    executable(bin / "pkexec",
               "#!/bin/sh\nprintf '%s|' \"$@\" > " + CLIShell::quote(args.string()) +
                   "\n"
                   "case \"$FAKE_PKEXEC\" in\n"
                   "  cancel) exit 126;;\n"
                   "  deny) echo 'Error executing command as another user: Not authorized' >&2; exit 127;;\n"
                   "  silent) exit 1;;\n"
                   "  nopolkit) echo 'Error getting authority: Error initializing authority: Could not "
                   "connect: No such file or directory' >&2; exit 127;;\n"
                   "  noagent) echo 'Error executing command as another user: No authentication agent "
                   "found.' >&2; exit 127;;\n"
                   "  *) exec \"$@\";;\n"
                   "esac\n");
    // The fake folder comes first so that it wins over an installed pkexec; the system folders
    // stay because the command itself needs tools such as touch.
    ScopedEnv path("PATH", bin.string() + ":/usr/bin:/bin");
    const std::string command = "touch " + CLIShell::quote((dir / "made").string()) + " && echo done";
    struct Case {
        std::optional<std::string> mode;
        AdminResult expected;
    };
    // Three of these rows exit with 127, so the status alone cannot separate them: the error text
    // decides whether the user sees it as it is or a fixed explanation. Exit 126 counts as a
    // cancel, and a failure that prints nothing gets a general message.
    const std::vector<Case> cases{
        {std::nullopt, AdminResult::succeeded()},
        {"cancel", AdminResult::cancelled()},
        {"deny", AdminResult::failed("Error executing command as another user: Not authorized")},
        {"silent", AdminResult::failed("The administrator request failed.")},
        {"nopolkit", AdminResult::failed(CLIInstaller::noAuthorityText)},
        {"noagent", AdminResult::failed(CLIInstaller::noAgentText)},
    };
    for (const auto& c : cases) {
        ScopedEnv mode("FAKE_PKEXEC", c.mode);
        EXPECT_EQ(CLIInstaller::runAdmin(command), c.expected) << c.mode.value_or("run");
        // The command must arrive as one argument after `/bin/sh -c`, unsplit despite its spaces
        // and `&&`. The script overwrites the log on each run, so this sees the current case only.
        EXPECT_EQ(testkit::readText(args), "/bin/sh|-c|" + command + "|");
    }
    // Only the first case reaches the exec; the other modes exit earlier, so this file proves that
    // the command really ran.
    EXPECT_TRUE(fs::exists(dir / "made"));
    // A failing command's own error output is the message.
    EXPECT_EQ(CLIInstaller::runAdmin("echo 'mkdir: cannot create directory' >&2; exit 1"),
              AdminResult::failed("mkdir: cannot create directory"));

    // The folder does not exist, so no pkexec can be found at all. That is reported differently
    // from a pkexec that started and then failed.
    ScopedEnv nowhere("PATH", (dir / "empty").string());
    EXPECT_EQ(CLIInstaller::runAdmin("true"), AdminResult::failed("Could not prepare the administrator request."));
}

TEST(CLIInstallerShell, readsTheLoginShellsPathAndEndsOneThatHangs) {
    testkit::TempDir dir;
    // Exits with 9 unless called as `-l -c command`. It then sets PATH as a profile would and
    // evaluates the command, so the expected answer can only come from asking inside the shell,
    // not from this process's own PATH.
    executable(dir / "answers",
               "#!/bin/sh\n[ \"$1\" = -l ] && [ \"$2\" = -c ] || exit 9\nPATH=/from/profile:/bin\neval \"$3\"\n");
    // A clean exit with no output must still count as no answer, not as an empty PATH.
    executable(dir / "silent", "#!/bin/sh\nexit 0\n");
    // Writes down its own process id and that of a background child, then waits for the child. The
    // test needs both ids to check that ending the shell also ends what it started.
    executable(dir / "sleeps", "#!/bin/sh\necho $$ > " + CLIShell::quote((dir / "pid").string()) +
                                   "\nsleep 60 &\necho $! > " + CLIShell::quote((dir / "child").string()) + "\nwait\n");
    // The shells that end are given a deadline only a hung one reaches (the program's own few
    // seconds are for a desktop, not a loaded test machine).
    constexpr auto hung = std::chrono::minutes(5);
    {
        ScopedEnv shell("SHELL", (dir / "answers").string());
        EXPECT_EQ(CLIInstaller::loginShellPath(hung), "/from/profile:/bin");
    }
    {
        ScopedEnv shell("SHELL", (dir / "silent").string());
        EXPECT_EQ(CLIInstaller::loginShellPath(hung), std::nullopt);
    }
    {
        ScopedEnv shell("SHELL", (dir / "missing").string());
        EXPECT_EQ(CLIInstaller::loginShellPath(hung), std::nullopt);
    }
    {
        // Long enough for the shell to have started its child before it is ended.
        ScopedEnv shell("SHELL", (dir / "sleeps").string());
        EXPECT_EQ(CLIInstaller::loginShellPath(std::chrono::seconds(5)), std::nullopt);
        // The shell and what it started are gone.
        ASSERT_TRUE(fs::exists(dir / "child")) << "the shell was ended before it started its child";
        // Signal 0 delivers nothing and only asks whether the process exists. A zombie would still
        // answer, so this also requires that the shell was reaped, not merely killed.
        const pid_t pid = std::stoi(testkit::readText(dir / "pid"));
        EXPECT_NE(::kill(pid, 0), 0);
        // What it started is dead too (a zombie until someone reaps it).
        const fs::path stat = "/proc/" + std::to_string(std::stoi(testkit::readText(dir / "child"))) + "/stat";
        // In /proc the state letter follows the program name in parentheses, as in `123 (sleep) Z
        // 1`. A missing file means the process has already been reaped, which counts as dead as
        // well.
        auto dead = [&] {
            const std::string state = fs::exists(stat) ? testkit::readText(stat) : "";
            return state.empty() || state.find(") Z ") != std::string::npos;
        };
        // A killed process takes a moment to finish dying; only a stuck one takes minutes.
        const auto until = std::chrono::steady_clock::now() + hung;
        while (!dead() && std::chrono::steady_clock::now() < until) ::usleep(10000);
        EXPECT_TRUE(dead());
    }
}

// A temporary tree with a client beside a program, a system folder and a home.
struct Installer {
    // Must stay the first member: the paths below are initialised from it in order of declaration.
    testkit::TempDir dir;
    // Resolved once so that expected messages and link targets compare equal even when the
    // temporary folder is itself reached through a symbolic link.
    fs::path root = fs::canonical(dir.path());
    fs::path helper = root / "prefix/libexec/pelorin/pelorin";
    fs::path system = root / "bin";
    fs::path home = root / "home";
    std::vector<Alert> alerts;
    std::vector<int> answers;          // answered in turn; the first button after they run out
    std::vector<std::string> commands; // given to the administrator
    // Declines by default, so a test that does not set this cannot change the system folder
    // through the administrator.
    std::function<AdminResult(const std::string&)> admin = [](const std::string&) { return AdminResult::cancelled(); };
    // Empty stands for a login shell that gave no answer.
    std::optional<std::string> shellPath;
    std::vector<std::string> copied;
    int refreshed = 0;

    // Makes the system and home folders but not `.local/bin`, so installing for the user has to
    // create that itself.
    explicit Installer(testkit::TempDir::Reach reach = testkit::TempDir::Reach::owner) : dir(reach) {
        executable(helper, "#!/bin/sh\n");
        fs::create_directories(system);
        fs::create_directories(home);
    }
    fs::path userLink() const { return home / ".local/bin/pelorin"; }
    fs::path systemLink() const { return system / "pelorin"; }
    // The callbacks hold a pointer to this fixture and read its fields when called. A test may
    // therefore change helper, admin or shellPath after construction, but the fixture must outlive
    // the environment.
    CLIInstaller::Environment env() {
        return {
            [this] { return CLIInstallPlanner(helper.string(), home.string(), system.string()); },
            [this](const std::string& c) {
                commands.push_back(c);
                return admin(c);
            },
            [this] { return shellPath; },
            [this](const Alert& a) {
                // Records the dialog before answering, so the text is kept whatever the answer.
                // The number returned is the index of the button, counted from 0.
                alerts.push_back(a);
                if (answers.empty()) return 0;
                const int answer = answers.front();
                answers.erase(answers.begin());
                return answer;
            },
            [this](const std::string& t) { copied.push_back(t); },
            [this] { ++refreshed; },
        };
    }
};

// The dialog names the usual places even though the fixture links into its temporary tree, so
// these paths are literal and not built from the fixture.
const std::string installText =
    "Adds a “pelorin” command so scripts and AI agents can enlarge photos through this app.\n\nSystem-wide links "
    "/usr/local/bin/pelorin and asks for your administrator password once. For me only links ~/.local/bin/pelorin and "
    "needs no password.";

TEST(CLIInstallerInstall, asksHowAndInstallsForTheUser) {
    Installer t;
    t.answers = {2}; // Cancel
    CLIInstaller::install(t.env());
    ASSERT_EQ(t.alerts.size(), 1u);
    EXPECT_EQ(t.alerts[0], (Alert{Style::plain,
                                  "Install the Pelorin command-line tool",
                                  installText,
                                  {"Install System-Wide…", "Install for Me Only", "Cancel"},
                                  "Command-line tool: not installed"}));
    // Cancelling still refreshes once.
    EXPECT_EQ(t.refreshed, 1);
    // symlink_status looks at the link itself; following it would report a dangling link as
    // absent.
    EXPECT_FALSE(fs::exists(fs::symlink_status(t.userLink())));

    // On the login shell's PATH already: the short text.
    t.alerts.clear();
    // Button 1 is Install for Me Only, and the 0 then closes the result dialog.
    t.answers = {1, 0};
    // `$HOME` stays literal here, as a profile might leave it. The short text expected below shows
    // that such an entry is recognised as the user's own folder.
    t.shellPath = "/usr/bin:$HOME/.local/bin";
    CLIInstaller::install(t.env());
    ASSERT_EQ(t.alerts.size(), 2u);
    EXPECT_EQ(t.alerts[1],
              (Alert{Style::informational,
                     "Command-line tool installed",
                     t.userLink().string() + " now points to this app. Try “pelorin --help” in a new terminal window.",
                     {"OK"},
                     std::nullopt}));
    EXPECT_EQ(fs::read_symlink(t.userLink()), t.helper);

    // Off the PATH (or no answer from the shell): the line to add, and a button that copies it.
    fs::remove(t.userLink());
    t.alerts.clear();
    // The second 1 presses Copy PATH Line in the result dialog.
    t.answers = {1, 1};
    t.shellPath.reset();
    CLIInstaller::install(t.env());
    ASSERT_EQ(t.alerts.size(), 2u);
    EXPECT_EQ(t.alerts[1].text,
              t.userLink().string() +
                  " now points to this app.\n\n~/.local/bin is not on your shell's PATH yet. Add this "
                  "line to your shell profile (for example ~/.profile), then log out and back in:\n\n"
                  "export PATH=\"$HOME/.local/bin:$PATH\"");
    EXPECT_EQ(t.alerts[1].buttons, (std::vector<std::string>{"OK", "Copy PATH Line"}));
    // Exactly one entry after three installs: the earlier two copied nothing.
    EXPECT_EQ(t.copied, (std::vector<std::string>{"export PATH=\"$HOME/.local/bin:$PATH\""}));
    EXPECT_EQ(t.refreshed, 3);

    // A file of the user's at the place: refused, untouched.
    fs::remove(t.userLink());
    testkit::writeText(t.userLink(), "mine");
    t.alerts.clear();
    t.answers = {1};
    CLIInstaller::install(t.env());
    ASSERT_EQ(t.alerts.size(), 2u);
    EXPECT_EQ(t.alerts[1], (Alert{Style::warning,
                                  "Not installed",
                                  t.userLink().string() +
                                      " already exists and it is not a symbolic link. Pelorin will not replace it.",
                                  {"OK"},
                                  std::nullopt}));
    EXPECT_EQ(testkit::readText(t.userLink()), "mine");
}

TEST(CLIInstallerInstall, stopsWithoutAClient) {
    Installer t;
    fs::remove(t.helper);
    CLIInstaller::install(t.env());
    ASSERT_EQ(t.alerts.size(), 1u);
    EXPECT_EQ(t.alerts[0], (Alert{Style::warning,
                                  "Command-line tool not found",
                                  "This copy of Pelorin has no command-line tool beside it (" + t.helper.string() +
                                      "). Install it from a release build.",
                                  {"OK"},
                                  std::nullopt}));
    // Unlike a cancelled install, this one ends before the refresh.
    EXPECT_EQ(t.refreshed, 0);
}

TEST(CLIInstallerInstall, installsForEveryoneThroughTheAdministrator) {
    Installer t;
    // The client lies in a folder everyone may write: anyone could swap it.
    ::chmod((t.root / "prefix").c_str(), 0777);
    t.answers = {0};
    CLIInstaller::install(t.env());
    ASSERT_EQ(t.alerts.size(), 2u);
    EXPECT_EQ(t.alerts[1].title, "Not installed");
    EXPECT_EQ(t.alerts[1].text, t.helper.string() + " can be changed without administrator rights, so Pelorin will "
                                                    "not link it for every user. Use Install for Me Only.");
    // The refusal comes before the administrator is asked, so no password prompt would appear.
    EXPECT_TRUE(t.commands.empty());

    if (::geteuid() != 0) GTEST_SKIP() << "a client only root may change needs root";
    // Placed directly under the root folder because a writable folder further up counts too, as
    // `prefix` showed above, and temporary folders usually lie in one that everyone may write.
    // mkdtemp fills in the X's in place, hence the array.
    char pattern[] = "/pelorin-installer-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path safe = pattern;
    ::chmod(safe.c_str(), 0755);
    t.helper = safe / "libexec/pelorin/pelorin";
    executable(t.helper, "#!/bin/sh\n");
    // Folders made by create_directories follow the umask; with 002 they would be 0775 and
    // writable by the group.
    for (auto p : {safe / "libexec", safe / "libexec/pelorin"}) ::chmod(p.c_str(), 0755);
    struct Case {
        std::string name;
        std::function<AdminResult(const std::string&)> admin;
        std::optional<Alert> shown; // after the install dialog
    };
    // Really runs the command. std::system starts a shell of its own, so the quoting keeps the
    // command whole for the inner one.
    const auto runIt = [](const std::string& c) {
        return std::system(("/bin/sh -c " + CLIShell::quote(c)).c_str()) == 0 ? AdminResult::succeeded()
                                                                              : AdminResult::failed("refused");
    };
    // The order matters. The third row needs the link to be absent, to show that a reported
    // success is checked against the disk, and the last row finds the link that the fourth one
    // made.
    const std::vector<Case> cases{
        {"cancelled", [](const std::string&) { return AdminResult::cancelled(); }, std::nullopt},
        {"failed", [](const std::string&) { return AdminResult::failed("Not authorized"); },
         Alert{Style::warning, "Install failed", "Not authorized", {"OK"}, std::nullopt}},
        {"succeeded without a link", [](const std::string&) { return AdminResult::succeeded(); },
         Alert{Style::warning,
               "Install did not complete",
               t.systemLink().string() + " was not created. Nothing was changed.",
               {"OK"},
               std::nullopt}},
        {"succeeded", runIt,
         Alert{Style::informational,
               "Command-line tool installed",
               t.systemLink().string() + " now points to this app. Try “pelorin --help” in a new terminal window.",
               {"OK"},
               std::nullopt}},
        {"already", runIt,
         Alert{Style::informational,
               "Already installed",
               t.systemLink().string() + " already points to this app.",
               {"OK"},
               std::nullopt}},
    };
    for (const auto& c : cases) {
        t.alerts.clear();
        t.commands.clear();
        t.answers = {0};
        t.admin = c.admin;
        CLIInstaller::install(t.env());
        ASSERT_EQ(t.alerts.size(), c.shown ? 2u : 1u) << c.name;
        if (c.shown) EXPECT_EQ(t.alerts[1], *c.shown) << c.name;
    }
    EXPECT_EQ(fs::read_symlink(t.systemLink()), t.helper);
    // This folder lies outside the fixture's temporary tree, so it has to be removed here.
    fs::remove_all(safe);
}

TEST(CLIInstallerUninstall, removesLinksOfOursAndSaysWhatItDid) {
    Installer t;
    CLIInstaller::uninstall(t.env());
    ASSERT_EQ(t.alerts.size(), 1u);
    EXPECT_EQ(t.alerts[0], (Alert{Style::informational,
                                  "Nothing to uninstall",
                                  "No Pelorin command-line tool link was found.",
                                  {"OK"},
                                  std::nullopt}));

    fs::create_directories(t.userLink().parent_path());
    fs::create_symlink(t.helper, t.userLink());
    // An ordinary file where the system link would be: it must survive while the user's link goes,
    // and the leftover turns the result into a warning.
    testkit::writeText(t.systemLink(), "someone else's");
    t.alerts.clear();
    CLIInstaller::uninstall(t.env());
    ASSERT_EQ(t.alerts.size(), 1u);
    EXPECT_EQ(t.alerts[0], (Alert{Style::warning,
                                  "Command-line tool uninstalled",
                                  "Removed: " + t.userLink().string() + "\n\n" + t.systemLink().string() +
                                      " exists and it is not a symbolic link. Pelorin only removes links to its own "
                                      "command-line tool, so it left this one alone.",
                                  {"OK"},
                                  std::nullopt}));
    EXPECT_FALSE(fs::exists(fs::symlink_status(t.userLink())));
    EXPECT_TRUE(fs::exists(t.systemLink()));

    fs::remove(t.systemLink());
    t.alerts.clear();
    CLIInstaller::uninstall(t.env());
    EXPECT_EQ(t.alerts[0].title, "Nothing to uninstall");
    // Each of the three calls refreshed, including the two that found nothing to remove.
    EXPECT_EQ(t.refreshed, 3);
}

// A link in a folder this user may not write goes to the administrator, in one request.
TEST(CLIInstallerUninstall, asksTheAdministratorForLinksItCannotRemove) {
    // Removing a link needs write permission on its folder, not on the link. The folders are
    // opened for reading so that the restricted process can find the link but not delete it.
    Installer t(testkit::TempDir::Reach::otherUsers);
    ::chmod(t.root.c_str(), 0755);
    ::chmod(t.home.c_str(), 0755);
    // The target is not this fixture's client, yet the link is still expected to be offered for
    // removal.
    fs::create_symlink("/opt/old/libexec/pelorin/pelorin", t.systemLink());
    struct Case {
        std::string name;
        AdminResult result;
        std::size_t alerts;
        std::string title, text;
    };
    // A cancel shows no dialog at all. The last row's alert count and texts are not compared,
    // since the loop handles that case by name.
    const std::vector<Case> cases{
        {"cancelled", AdminResult::cancelled(), 0, "", ""},
        {"failed", AdminResult::failed("Not authorized"), 1, "Nothing removed", "Not authorized"},
        {"succeeded but nothing gone", AdminResult::succeeded(), 0, "", ""},
    };
    for (const auto& c : cases) {
        // Failures are counted and returned because the checks run in another process. The
        // fixture's changes stay there too, which is why each case can expect a single command and
        // one refresh without resetting anything.
        const int failures = testkit::inRestrictedProcess([&] {
            t.admin = [&](const std::string&) { return c.result; };
            CLIInstaller::uninstall(t.env());
            int failed = 0;
            failed += t.commands !=
                      std::vector<std::string>{CLIShell::adminUninstallCommand({t.systemLink().string()})};
            if (c.name == "succeeded but nothing gone") {
                // Nothing was removed after all: nothing to uninstall is said.
                failed += t.alerts.size() != 1 || t.alerts[0].title != "Nothing to uninstall";
            } else {
                failed += t.alerts.size() != c.alerts;
                if (c.alerts)
                    failed += t.alerts[0].title != c.title || t.alerts[0].text != c.text ||
                              t.alerts[0].style != Style::warning;
            }
            failed += t.refreshed != 1;
            return failed;
        });
        EXPECT_EQ(failures, 0) << c.name;
    }
}

} // namespace
} // namespace pelorin::app
