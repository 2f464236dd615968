/*
 * Tests how a symbolic link to the command-line client is planned, made and removed, using real
 * files in temporary trees. A planner gets the client, the home and the system folder; classify
 * reads what is at a link path, the two plan methods turn that into an action, and the direct
 * methods look again before they carry it out. CLIShell writes shell commands for the same work,
 * with the ownership test built in. Tests that change the disk make a Tree of their own, so none
 * relies on another having run.
 */
#include "app/cliinstall/CLIInstallPlanner.h"

#include "testkit/TestImages.h"
#include "testkit/Testkit.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace pelorin::app {
namespace {

namespace fs = std::filesystem;
using Kind = CLILinkState::Kind;
using Scope = CLIInstallScope;

// A temporary tree: <root>/prefix/libexec/pelorin/pelorin is this copy's client, <root>/bin the
// system folder, <root>/home the home.
struct Tree {
    // Declared first because members are initialised in this order: root is computed from dir, and
    // the paths below are computed from root.
    testkit::TempDir dir;
    // Links in the temporary folder's own path are resolved here, so that the exact string
    // comparisons in the tests hold.
    fs::path root = fs::canonical(dir.path());
    fs::path helper = root / "prefix/libexec/pelorin/pelorin";
    fs::path system = root / "bin";
    fs::path home = root / "home";
    // otherUsers is for the test that looks at the tree from a restricted process; the rest keep
    // the tree to its owner.
    explicit Tree(testkit::TempDir::Reach reach = testkit::TempDir::Reach::owner) : dir(reach) {
        fs::create_directories(helper.parent_path());
        // A stub to link to; the tests never run it.
        testkit::writeText(helper, "#!/bin/sh\n");
        ::chmod(helper.c_str(), 0755);
        fs::create_directories(system);
        fs::create_directories(home);
    }
    // Built on the tree's folders, so that neither the real home nor a real system folder is
    // touched.
    CLIInstallPlanner planner() const { return CLIInstallPlanner(helper.string(), home.string(), system.string()); }
    fs::path systemLink() const { return system / "pelorin"; }
    // Unlike the system folder, .local/bin is not made by the constructor. A test that places
    // something here by hand must create the folder first, and others rely on its absence.
    fs::path userLink() const { return home / ".local/bin/pelorin"; }
};

// Gives the target as it is written in the link, without resolving it. read_symlink throws when
// the path is not a link, which fails the test.
std::string readLink(const fs::path& link) { return fs::read_symlink(link).string(); }

// A status means something only when the shell ended by itself; a signal or a time-out becomes -1,
// which cannot be taken for the 0 of a command that worked.
int shell(const std::string& command) {
    const auto run = testkit::runProcess({"/bin/sh", "-c", command}, std::chrono::minutes(1));
    return run.signal == 0 && !run.timedOut ? run.status : -1;
}

TEST(CLIInstallPlanner, findsTheClientBesideTheApplication) {
    // An installed application in <prefix>/lib/pelorin has its client in <prefix>/libexec/pelorin,
    // while one in a build folder has it in libexec below that folder. The path is tidied first:
    // build/./x/../pelorin is build/pelorin, so the last row gives the same client as the third.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"/usr/local/lib/pelorin/pelorin", "/usr/local/libexec/pelorin/pelorin"},
        {"/opt/p/lib/pelorin/pelorin", "/opt/p/libexec/pelorin/pelorin"},
        {"/home/u/src/build/pelorin", "/home/u/src/build/libexec/pelorin/pelorin"},
        {"/home/u/src/build/./x/../pelorin", "/home/u/src/build/libexec/pelorin/pelorin"},
    };
    for (const auto& [application, client] : cases) EXPECT_EQ(CLIInstallPlanner::helperPath(application), client);
}

TEST(CLIInstallPlanner, recognisesLinksToACopyOfTheClient) {
    struct Case {
        std::string target;
        bool helper;
    };
    // Only the end of the path counts, so relative targets and folders with spaces pass, and no
    // file needs to exist. The last three components must match whole and in case: pelorin2 and
    // libexec/Pelorin fail, and so does lib/pelorin/pelorin, which is the application's place.
    const std::vector<Case> cases{
        {"/usr/local/libexec/pelorin/pelorin", true},
        {"/opt/Pelorin 2/libexec/pelorin/pelorin", true},
        {"libexec/pelorin/pelorin", true},
        {"/usr/local/libexec/pelorin/pelorin2", false},
        {"/usr/local/libexec/Pelorin/pelorin", false},
        {"/usr/local/lib/pelorin/pelorin", false},
        {"pelorin/pelorin", false},
    };
    for (const auto& c : cases) EXPECT_EQ(CLIInstallPlanner::isPelorinHelper(c.target), c.helper) << c.target;
    // A relative target starts from the link's folder: two steps up from /usr/local/bin is /usr,
    // hence /usr/libexec/pelorin/pelorin. An absolute target is merely tidied, whatever the link's
    // path.
    EXPECT_EQ(CLIInstallPlanner::absoluteTarget("../../libexec/pelorin/pelorin", "/usr/local/bin/pelorin"),
              "/usr/libexec/pelorin/pelorin");
    EXPECT_EQ(CLIInstallPlanner::absoluteTarget("/a/./b/../c", "/x/pelorin"), "/a/c");
    // Expands the leading ~ with the home given and drops the trailing slash.
    EXPECT_EQ(CLIInstallPlanner::normalize("~/.local/bin/", "/home/u"), "/home/u/.local/bin");
}

TEST(CLIInstallPlanner, classifiesWhatIsAtTheLinkPath) {
    Tree tree(testkit::TempDir::Reach::otherUsers); // "nobody" looks at a link in it last
    const auto planner = tree.planner();
    const std::string helper = tree.helper.string();
    // No client is made at this path. A link to it counts as one of ours by the way its target
    // ends, and as stale because it is not this copy's client.
    const std::string other = (tree.root / "other/libexec/pelorin/pelorin").string();
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> make;
        CLILinkState expected;
    };
    const fs::path link = tree.system / "pelorin";
    // Each make puts one thing at the link path. The expected state holds the absolute target even
    // where the link is relative: from <root>/bin, ../prefix/libexec/pelorin/pelorin is the helper
    // itself.
    const std::vector<Case> cases{
        {"absent", [](const fs::path&) {}, CLILinkState::absent()},
        {"ours", [&](const fs::path& l) { fs::create_symlink(helper, l); }, CLILinkState::ours(helper)},
        {"ours, relative", [&](const fs::path& l) { fs::create_symlink("../prefix/libexec/pelorin/pelorin", l); },
         CLILinkState::ours(helper)},
        {"stale", [&](const fs::path& l) { fs::create_symlink(other, l); }, CLILinkState::oursStale(other)},
        {"stale, relative", [&](const fs::path& l) { fs::create_symlink("../other/libexec/pelorin/pelorin", l); },
         CLILinkState::oursStale(other)},
        // The target is read, never followed: a dangling link to a copy still counts as one.
        {"dangling stale", [&](const fs::path& l) { fs::create_symlink("/nowhere/libexec/pelorin/pelorin", l); },
         CLILinkState::oursStale("/nowhere/libexec/pelorin/pelorin")},
        {"foreign link", [&](const fs::path& l) { fs::create_symlink("/usr/bin/env", l); },
         CLILinkState::foreign("it links to /usr/bin/env, which is not a Pelorin app")},
        {"file", [&](const fs::path& l) { testkit::writeText(l, "mine"); },
         CLILinkState::foreign("it is not a symbolic link")},
        {"folder", [&](const fs::path& l) { fs::create_directory(l); },
         CLILinkState::foreign("it is not a symbolic link")},
    };
    for (const auto& c : cases) {
        // remove_all deletes a link and not what it points to, so the helper survives from case to
        // case; it also clears the file or folder that a case left.
        fs::remove_all(link);
        c.make(link);
        EXPECT_EQ(planner.classify(link.string()), c.expected) << c.name;
    }
    fs::remove_all(link);

    // A folder nobody may search: the link cannot be looked at.
    const fs::path locked = tree.root / "locked";
    fs::create_directories(locked);
    ::chmod(tree.root.c_str(), 0755);
    ::chmod(locked.c_str(), 0);
    // Run in a restricted process because root may search a folder whatever its mode, and would
    // not get the refusal. The answer comes back as a number, 0 for the expected state, and is
    // checked out here.
    const int failed = testkit::inRestrictedProcess([&] {
        const auto state = planner.classify((locked / "pelorin").string());
        return state == CLILinkState::foreign("it could not be inspected (Permission denied)") ? 0 : 1;
    });
    ::chmod(locked.c_str(), 0700);
    EXPECT_EQ(failed, 0);
}

TEST(CLIInstallPlanner, plansInstallsAndUninstalls) {
    Tree tree;
    const auto planner = tree.planner();
    const std::string other = "/opt/old/libexec/pelorin/pelorin";
    struct Case {
        std::string name;
        std::function<void()> make;
        CLIInstallAction install;
        CLIUninstallAction uninstall;
    };
    const std::string link = tree.userLink().string();
    // Install and uninstall are planned for the same item. A stale link still counts as Pelorin's,
    // so one replaces it and the other removes it; a plain file is refused by both, each with its
    // own words.
    const std::vector<Case> cases{
        {"nothing there", [] {}, {CLIInstallAction::Kind::create, {}}, {CLIUninstallAction::Kind::nothingToRemove, {}}},
        {"ours",
         [&] { fs::create_symlink(tree.helper, tree.userLink()); },
         {CLIInstallAction::Kind::alreadyInstalled, {}},
         {CLIUninstallAction::Kind::remove, {}}},
        {"stale",
         [&] { fs::create_symlink(other, tree.userLink()); },
         {CLIInstallAction::Kind::replaceStale, {}},
         {CLIUninstallAction::Kind::remove, {}}},
        {"a file",
         [&] { testkit::writeText(tree.userLink(), "x"); },
         {CLIInstallAction::Kind::refuseForeign,
          link + " already exists and it is not a symbolic link. Pelorin will not replace it."},
         {CLIUninstallAction::Kind::refuseForeign,
          link + " exists and it is not a symbolic link. Pelorin only removes links to its own command-line tool, so "
                 "it left this one alone."}},
    };
    for (const auto& c : cases) {
        // Each case starts with an empty .local/bin, which is why createsDirectory is false in all
        // of them; it turns true below, once the folder is gone.
        fs::remove_all(tree.home / ".local");
        fs::create_directories(tree.home / ".local/bin");
        c.make();
        const auto plan = planner.installPlan(Scope::user, std::nullopt);
        EXPECT_EQ(plan.action, c.install) << c.name;
        EXPECT_EQ(plan.linkPath, link);
        EXPECT_EQ(plan.helperPath, tree.helper.string());
        EXPECT_FALSE(plan.createsDirectory);
        EXPECT_EQ(planner.uninstallPlan(Scope::user).action, c.uninstall) << c.name;
    }
    fs::remove_all(tree.home / ".local");
    EXPECT_TRUE(planner.installPlan(Scope::user, std::nullopt).createsDirectory);

    // The system folder is a file: refused whatever is (not) at the link path.
    fs::remove_all(tree.system);
    // Nothing can lie below a file, so the link path alone would look free. The plan has to look
    // at the folder as well.
    testkit::writeText(tree.system, "x");
    EXPECT_EQ(planner.installPlan(Scope::system, std::nullopt).action,
              (CLIInstallAction{CLIInstallAction::Kind::refuseForeign,
                                tree.system.string() + " exists but is not a folder"}));
}

TEST(CLIInstallPlanner, refusesALinkForEveryUserToAClientAUserCouldChange) {
    Tree tree;
    // A folder of the client's that everyone may write, wherever the test's own folder lies.
    ::chmod((tree.root / "prefix").c_str(), 0777);
    // Everyone may write to prefix, two levels above the client's own folder, so anyone could swap
    // what the link leads to. The folders on the way therefore count as much as the client's own
    // mode.
    const auto plan = tree.planner().installPlan(Scope::system, std::nullopt);
    EXPECT_EQ(plan.action, (CLIInstallAction{CLIInstallAction::Kind::refuseForeign,
                                             tree.helper.string() +
                                                 " can be changed without administrator rights, so Pelorin will not "
                                                 "link it for every user. Use Install for Me Only."}));
    // For the user alone the same client is fine.
    EXPECT_EQ(tree.planner().installPlan(Scope::user, std::nullopt).action.kind, CLIInstallAction::Kind::create);

    // Without root, the test's user would own whatever it makes here, and so could change it
    // without administrator rights.
    if (::geteuid() != 0) GTEST_SKIP() << "a folder only root may change needs root";
    // Made directly under /, so that no temporary folder open to everyone lies above the client.
    // mkdtemp writes the final name into this array, which is why it is not a string literal.
    char pattern[] = "/pelorin-planner-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path safe = pattern;
    ::chmod(safe.c_str(), 0755);
    const fs::path client = safe / "libexec/pelorin/pelorin";
    fs::create_directories(client.parent_path());
    // The modes create_directories gives depend on the umask, so they are set outright to give a
    // known starting point.
    for (auto p : {safe / "libexec", safe / "libexec/pelorin"}) ::chmod(p.c_str(), 0755);
    testkit::writeText(client, "#!/bin/sh\n");
    ::chmod(client.c_str(), 0755);
    const CLIInstallPlanner planner(client.string(), tree.home.string(), tree.system.string());
    // The starting point must be unchangeable, or the rows below would prove nothing about their
    // own change.
    EXPECT_FALSE(CLIInstallPlanner::changeableWithoutAdministrator(client.string()));
    EXPECT_EQ(planner.installPlan(Scope::system, std::nullopt).action.kind, CLIInstallAction::Kind::create);
    struct Change {
        std::string name;
        std::function<void()> make, undo;
    };
    // Each undo restores root as owner and mode 0755, so one change is tested at a time. The rows
    // cover write permission for others and a different owner, on the client and on a folder above
    // it. An owner counts even with mode 0755, because the owner may write and may change the
    // mode.
    const std::vector<Change> changes{
        {"client writable by others", [&] { ::chmod(client.c_str(), 0757); }, [&] { ::chmod(client.c_str(), 0755); }},
        {"folder writable by others", [&] { ::chmod((safe / "libexec").c_str(), 0777); },
         [&] { ::chmod((safe / "libexec").c_str(), 0755); }},
        {"client of another user", [&] { ::chown(client.c_str(), 65534, 0); }, [&] { ::chown(client.c_str(), 0, 0); }},
        {"folder of another user", [&] { ::chown((safe / "libexec/pelorin").c_str(), 65534, 0); },
         [&] { ::chown((safe / "libexec/pelorin").c_str(), 0, 0); }},
    };
    for (const auto& c : changes) {
        c.make();
        EXPECT_TRUE(CLIInstallPlanner::changeableWithoutAdministrator(client.string())) << c.name;
        c.undo();
    }
    // Through a folder link a user owns: the link can be pointed elsewhere.
    const fs::path userOwned = tree.root / "via";
    // The client behind this link is the one that passed above, so the answer changes only through
    // the path taken to it. The owner is set with lchown, which acts on the link itself and not on
    // the folder it points to.
    fs::create_directory_symlink(safe, userOwned);
    ::lchown(userOwned.c_str(), 65534, 0);
    EXPECT_TRUE(CLIInstallPlanner::changeableWithoutAdministrator((userOwned / "libexec/pelorin/pelorin").string()));
    // This folder is outside the temporary tree, so it has to be removed by hand.
    fs::remove_all(safe);
}

TEST(CLIInstallPlanner, findsAFolderOnAPath) {
    const std::string home = "/Users/u";
    const std::string want = "/Users/u/.local/bin";
    // Entries are split at colons, expanded and tidied before they are compared: bin/../bin
    // becomes bin, and ~/, $HOME and ${HOME} become the home given. ~u and $HOMEX are left as they
    // are, since they are different names. The whole folder must match, so neither .local nor bin2
    // will do, and empty entries match nothing.
    const std::vector<std::pair<std::string, bool>> cases{
        {"/usr/bin:~/.local/bin/", true},
        {"$HOME/.local/bin:/bin", true},
        {"${HOME}/.local/bin", true},
        {"/Users/u/./.local/bin", true},
        {"/bin:/Users/u/.local/bin/../bin", true},
        {"", false},
        {":::", false},
        {"~u/.local/bin", false},
        {"$HOMEX/.local/bin", false},
        {"/Users/u/.local", false},
        {"/Users/u/.local/bin2", false},
    };
    for (const auto& [path, found] : cases) EXPECT_EQ(CLIPath::contains(want, path, home), found) << path;
    // The folder looked for is tidied too, so its trailing slash makes no difference.
    EXPECT_TRUE(CLIPath::contains("/Users/u/.local/bin/", "/Users/u/.local/bin", home));
}

TEST(CLIInstallPlanner, hintsAtThePathLineOnlyForTheUserFolderOffThePath) {
    Tree tree;
    const auto planner = tree.planner();
    const std::string dir = (tree.home / ".local/bin").string();
    // With no PATH known, the folder is taken to be missing from it and the hint is given. $HOME
    // stays unexpanded in the hint, for the shell to fill in.
    EXPECT_EQ(planner.installPlan(Scope::user, std::nullopt).pathHint, R"(export PATH="$HOME/.local/bin:$PATH")");
    EXPECT_EQ(planner.installPlan(Scope::user, std::string("/usr/bin:/bin")).pathHint,
              R"(export PATH="$HOME/.local/bin:$PATH")");
    EXPECT_EQ(planner.installPlan(Scope::user, "/usr/bin:" + dir).pathHint, std::nullopt);
    EXPECT_EQ(planner.installPlan(Scope::user, std::string("$HOME/.local/bin")).pathHint, std::nullopt);
    // The system folder gets no hint, even when the PATH is unknown.
    EXPECT_EQ(planner.installPlan(Scope::system, std::nullopt).pathHint, std::nullopt);
}

// Each place's state in full, and in brief (its folder only) for a menu without room for the
// whole line.
TEST(CLIInstallPlanner, statusLines) {
    using Form = CLIInstallPlanner::StatusForm;
    Tree tree;
    const auto planner = tree.planner();
    const std::string system = tree.systemLink().string(), systemFolder = tree.systemLink().parent_path().string();
    // Asks afresh on each call, because the links change between the checks, and compares both
    // forms at once.
    auto lines = [&] { return std::pair{planner.statusLine(), planner.statusLine(Form::brief)}; };
    using Lines = std::pair<std::string, std::string>;
    EXPECT_EQ(lines(), Lines("Command-line tool: not installed", "Command-line tool: not installed"));
    fs::create_directories(tree.userLink().parent_path());
    fs::create_symlink(tree.helper, tree.userLink());
    // The system folder has no link here and is not mentioned: once one place has something to
    // report, an empty one adds no words.
    EXPECT_EQ(lines(), Lines("Command-line tool: Installed at ~/.local/bin/pelorin",
                             "Command-line tool: Installed in ~/.local/bin"));
    // Now both places have a link. The system folder comes first, the parts are joined with a
    // semicolon, and only the path in the home is shortened to ~.
    fs::create_symlink("/opt/old/libexec/pelorin/pelorin", tree.systemLink());
    EXPECT_EQ(lines(), Lines("Command-line tool: Out of date at " + system +
                                 " (points to another Pelorin); Installed at ~/.local/bin/pelorin",
                             "Command-line tool: Out of date in " + systemFolder + "; Installed in ~/.local/bin"));
    fs::remove(tree.systemLink());
    testkit::writeText(tree.systemLink(), "x");
    fs::remove(tree.userLink());
    EXPECT_EQ(lines(), Lines("Command-line tool: " + system + " belongs to something else",
                             "Command-line tool: Something else in " + systemFolder));
}

TEST(CLIInstallPlanner, installsAndUninstallsDirectlyAndRechecksFirst) {
    Tree tree;
    const auto planner = tree.planner();
    // Create, with the folders it needs.
    auto plan = planner.installPlan(Scope::user, std::nullopt);
    planner.performDirectInstall(plan);
    EXPECT_EQ(readLink(tree.userLink()), tree.helper.string());
    planner.performDirectInstall(planner.installPlan(Scope::user, std::nullopt)); // already installed: nothing
    // Replace a stale link.
    fs::remove(tree.userLink());
    fs::create_symlink("/opt/old/libexec/pelorin/pelorin", tree.userLink());
    planner.performDirectInstall(planner.installPlan(Scope::user, std::nullopt));
    EXPECT_EQ(readLink(tree.userLink()), tree.helper.string());

    // Something of the user's placed after planning is never replaced or removed.
    fs::remove(tree.userLink());
    // Planned while the link path is free, so the plan says create; the file written next makes it
    // out of date. Installing must therefore look again and not rely on the plan.
    plan = planner.installPlan(Scope::user, std::nullopt);
    testkit::writeText(tree.userLink(), "mine");
    try {
        planner.performDirectInstall(plan);
        // Reached only when nothing was thrown; without it, a silent install over the file would
        // skip the checks in the handler.
        ADD_FAILURE() << "installed over a file";
    } catch (const CLIInstallError& e) {
        EXPECT_EQ(e.kind(), CLIInstallError::Kind::refused);
        EXPECT_EQ(std::string(e.what()),
                  tree.userLink().string() +
                      " already exists and it is not a symbolic link. Pelorin will not replace it.");
    }
    EXPECT_EQ(testkit::readText(tree.userLink()), "mine");
    fs::remove(tree.userLink());
    fs::create_symlink(tree.helper, tree.userLink());
    // The same for removal: planned for a link of ours, which is then exchanged for one that leads
    // elsewhere.
    auto removal = planner.uninstallPlan(Scope::user);
    fs::remove(tree.userLink());
    fs::create_symlink("/usr/bin/env", tree.userLink());
    try {
        planner.performDirectUninstall(removal);
        ADD_FAILURE() << "removed a foreign link";
    } catch (const CLIInstallError& e) {
        EXPECT_EQ(std::string(e.what()), tree.userLink().string() +
                                             " exists and it links to /usr/bin/env, which is not a Pelorin app. "
                                             "Pelorin left it alone.");
    }
    EXPECT_EQ(readLink(tree.userLink()), "/usr/bin/env");
    fs::remove(tree.userLink());
    fs::create_symlink(tree.helper, tree.userLink());
    planner.performDirectUninstall(planner.uninstallPlan(Scope::user));
    // symlink_status looks at the link itself. A plain exists follows it, and would also be false
    // for a link left dangling.
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree.userLink())));

    // A folder that cannot be made fails with the system's words.
    const fs::path blocked = tree.root / "blocked";
    testkit::writeText(blocked, "x");
    // The fourth argument takes the place of the user folder. Its parent is a file, so making the
    // folder fails with ENOTDIR, whose system text is the message expected below.
    const CLIInstallPlanner nowhere(tree.helper.string(), tree.home.string(), tree.system.string(),
                                    (blocked / "bin").string());
    try {
        nowhere.performDirectInstall(nowhere.installPlan(Scope::user, std::nullopt));
        ADD_FAILURE() << "installed under a file";
    } catch (const CLIInstallError& e) {
        // The kind tells a system error, failed, from Pelorin's own decision not to touch
        // something, refused.
        EXPECT_EQ(e.kind(), CLIInstallError::Kind::failed);
        EXPECT_EQ(std::string(e.what()), "Not a directory");
    }
}

TEST(CLIShell, quotesAndComposesTheAdministratorCommands) {
    // Within single quotes only the single quote itself is special to the shell, so the text is
    // closed, an escaped quote added, and the text opened again. An empty string needs its pair of
    // quotes, or the argument would vanish.
    EXPECT_EQ(CLIShell::quote("it's"), R"('it'\''s')");
    EXPECT_EQ(CLIShell::quote(""), "''");
    CLIInstallPlan plan;
    plan.directory = "/usr/local/bin";
    plan.linkPath = "/usr/local/bin/pelorin";
    plan.helperPath = "/opt/p/libexec/pelorin/pelorin";
    // The link is made only if the path is free or holds a link whose target ends like a client's;
    // otherwise the command ends with a failure. Both tests for a free path are needed, because -e
    // follows links and is false for a dangling one, which -L still sees. The -n keeps ln from
    // treating an old link to a folder as the place to put the new link in.
    EXPECT_EQ(
        CLIShell::adminInstallCommand(plan),
        "mkdir -p '/usr/local/bin' && { { [ ! -e '/usr/local/bin/pelorin' ] && [ ! -L '/usr/local/bin/pelorin' ]; } "
        "|| { [ -L '/usr/local/bin/pelorin' ] && case \"$(readlink '/usr/local/bin/pelorin')\" in "
        "*/libexec/pelorin/pelorin) true;; *) false;; esac; }; } && ln -sfn '/opt/p/libexec/pelorin/pelorin' "
        "'/usr/local/bin/pelorin'");
    // Each path has an if of its own, so a foreign item is passed over without stopping the rest,
    // and the command still ends with 0.
    EXPECT_EQ(CLIShell::adminUninstallCommand({"/a/pelorin", "/b/pelorin"}),
              "if [ -L '/a/pelorin' ]; then case \"$(readlink '/a/pelorin')\" in */libexec/pelorin/pelorin) rm -f "
              "'/a/pelorin';; esac; fi; if [ -L '/b/pelorin' ]; then case \"$(readlink '/b/pelorin')\" in "
              "*/libexec/pelorin/pelorin) rm -f '/b/pelorin';; esac; fi");
}

// The commands as the administrator's shell runs them: they repeat the ownership test themselves.
TEST(CLIShell, commandsLeaveForeignItemsAloneEvenOnesPlacedAfterPlanning) {
    // The names go into the folder's path. Quoting that missed one of these characters would break
    // the command or run the touch.
    for (const std::string name : {"plain", "it's", "$(touch canary)", "new\nline", "`touch canary`;\"x\""}) {
        Tree tree;
        const fs::path folder = tree.root / name / "bin";
        // The system folder does not exist yet, so the first install also tests the command's
        // mkdir -p.
        const CLIInstallPlanner planner(tree.helper.string(), tree.home.string(), folder.string());
        const fs::path link = folder / "pelorin";
        const auto plan = planner.installPlan(Scope::system, std::nullopt);
        CLIInstallPlan forced = plan; // the refusal of a changeable client is the planner's, not the shell's
        const std::string install = CLIShell::adminInstallCommand(forced);
        const std::string uninstall = CLIShell::adminUninstallCommand({link.string()});
        // The commands start in the tree's root, so a touch that did run would leave its canary
        // where the end of the loop looks for it.
        const std::string cd = "cd " + CLIShell::quote(tree.root.string()) + " && ";

        EXPECT_EQ(shell(cd + install), 0) << name;
        EXPECT_EQ(readLink(link), tree.helper.string()) << name;
        // A stale link of ours is replaced.
        fs::remove(link);
        fs::create_symlink("/old/libexec/pelorin/pelorin", link);
        EXPECT_EQ(shell(cd + install), 0) << name;
        EXPECT_EQ(readLink(link), tree.helper.string()) << name;
        // Foreign things turned up since planning: a file, a folder, a link elsewhere, a dangling one.
        const std::vector<std::function<void()>> foreign{
            [&] { testkit::writeText(link, "mine"); },
            [&] { fs::create_directory(link); },
            [&] { fs::create_symlink("/usr/bin/env", link); },
            [&] { fs::create_symlink("/nowhere/at/all", link); },
        };
        for (std::size_t i = 0; i < foreign.size(); ++i) {
            fs::remove_all(link);
            foreign[i]();
            // Type and target are noted without following the link, so that the item can be
            // compared after both commands have run.
            const auto before = fs::symlink_status(link).type();
            const auto target = fs::is_symlink(fs::symlink_status(link)) ? readLink(link) : std::string();
            // On a foreign item install has to fail, since it could not do what was asked, whereas
            // uninstall succeeds with nothing of ours to remove. Neither may change the item.
            EXPECT_NE(shell(cd + install), 0) << name << " " << i;
            EXPECT_EQ(shell(cd + uninstall), 0) << name << " " << i;
            EXPECT_EQ(fs::symlink_status(link).type(), before) << name << " " << i;
            if (!target.empty()) EXPECT_EQ(readLink(link), target);
        }
        fs::remove_all(link);
        // A link of ours, to show that the uninstall command that spared the foreign items does
        // remove what it should.
        fs::create_symlink(tree.helper, link);
        EXPECT_EQ(shell(cd + uninstall), 0);
        EXPECT_FALSE(fs::exists(fs::symlink_status(link))) << name;
        EXPECT_FALSE(fs::exists(tree.root / "canary")) << name;
        EXPECT_FALSE(fs::exists(tree.root / name / "canary")) << name;
    }
}

} // namespace
} // namespace pelorin::app
