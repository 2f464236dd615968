// The Files extension's state without Files: the listing of the URL scheme's handlers, which
// copies to remove, which copy is loaded, refreshes joining one in flight, the polls of a switch,
// and the /proc scan against a process that maps a module file.
#include "filesmenu/FilesMenu.h"

#include "platform/Clock.h"
#include "testkit/Testkit.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <deque>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>

#include "platform/Dispatch.h"

#include <gtest/gtest.h>

namespace pelorin::filesmenu::FilesMenu {
namespace {

namespace fs = std::filesystem;

// Recorded with LC_ALL=C: the type's quotes come out as "?".
constexpr const char* listingOutput = "Default application for ?x-scheme-handler/pelorin?: com.pelorin.app.desktop\n"
                                      "Registered applications:\n"
                                      "\tcom.pelorin.app.desktop\n"
                                      "\tcom.pelorin.app-0123456789ab.desktop\n"
                                      "\tgone.desktop\n"
                                      "Recommended applications:\n"
                                      "\tcom.pelorin.app.desktop\n"
                                      "\tother.desktop\n";

TEST(FilesMenuListing, ReadsTheDefaultAndTheRegisteredEntriesInOrder) {
    // Only the section of registered applications is collected, so other.desktop, listed as
    // recommended, must not appear.
    const MimeListing listing = parseMimeListing(listingOutput);
    EXPECT_EQ(listing.defaultID, "com.pelorin.app.desktop");
    EXPECT_EQ(listing.registered, (std::vector<std::string>{"com.pelorin.app.desktop",
                                                            "com.pelorin.app-0123456789ab.desktop", "gone.desktop"}));
    // Stands in for reading desktop files. An id without a program is dropped, so gone.desktop
    // gives no registration, and the flag is true for the entry that is the default.
    const auto regs = registrations(listing, [](const std::string& id) -> std::optional<std::string> {
        if (id == "com.pelorin.app.desktop") return "/usr/lib/pelorin/pelorin";
        if (id == "com.pelorin.app-0123456789ab.desktop") return "/home/u/build/pelorin";
        return std::nullopt; // an entry that cannot be read
    });
    EXPECT_EQ(regs, (std::vector<Registration>{{true, "/usr/lib/pelorin/pelorin"}, {false, "/home/u/build/pelorin"}}));

    struct Case {
        const char* output;
        std::optional<std::string> defaultID;
        std::size_t registered;
    };
    // The quotes around the type may be question marks or curly quotes depending on the locale, so
    // the parser must not rely on them. Empty output and the "No ..." lines give no default and no
    // entries.
    for (const Case& c :
         {Case{"No default applications for ?x-scheme-handler/pelorin?\n", std::nullopt, 0},
          Case{"Default application for “x-scheme-handler/pelorin”: a.desktop\nRegistered applications:\n"
               "\ta.desktop\n",
               "a.desktop", 1},
          Case{"", std::nullopt, 0}, Case{"No registered applications\n", std::nullopt, 0}}) {
        SCOPED_TRACE(c.output);
        const MimeListing l = parseMimeListing(c.output);
        EXPECT_EQ(l.defaultID, c.defaultID);
        EXPECT_EQ(l.registered.size(), c.registered);
    }
}

TEST(FilesMenuCopies, RemovesOthersWhenInstalledAndOnlyGoneOnesOtherwise) {
    const std::string ours = "/usr/lib/pelorin/pelorin";
    // The path /A is registered twice but must come back once, and our own path must not come back
    // at all.
    const std::vector<Registration> regs = {{true, ours}, {false, "/A"}, {false, "/A"}, {false, "/B"}};
    // An installed copy removes every other path, even though the callback says they all still
    // exist.
    EXPECT_EQ(appexPathsToUnregister(regs, ours, true, [](const std::string&) { return true; }),
              (std::vector<std::string>{"/A", "/B"}));
    // A copy that is not installed removes only what is gone: the callback denies just /B, so /A
    // stays.
    EXPECT_EQ(appexPathsToUnregister(regs, ours, false, [](const std::string& p) { return p != "/B"; }),
              (std::vector<std::string>{"/B"}));
}

TEST(FilesMenuCopies, InstalledLocations) {
    struct Case {
        const char* path;
        bool installed;
    };
    // Prefixes count by whole path components: /usrx is not below /usr, and .localx is not .local.
    // The bare /usr is a prefix with nothing below it, and a build tree in the home folder is not
    // an installed place.
    for (const Case& c : {Case{"/usr/lib/pelorin/pelorin", true}, Case{"/opt/pelorin/lib/pelorin/pelorin", true},
                          Case{"/home/u/.local/lib/pelorin/pelorin", true}, Case{"/usrx/lib/pelorin/pelorin", false},
                          Case{"/usr", false}, Case{"/home/u/.localx/pelorin", false},
                          Case{"/home/u/src/pelorin/build/src/app/pelorin", false}}) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(isInstalledLocation(c.path, "/home/u"), c.installed);
    }
}

TEST(FilesMenuCopies, LoadedCopy) {
    const std::string own = "/home/u/build/pelorin";
    EXPECT_EQ(loaded({}, own), Loaded::none());
    // Our own path wins even when another installed copy comes before it in the list.
    EXPECT_EQ(loaded({"/opt/x/lib/pelorin/pelorin", own}, own), Loaded::ours());
    // The build-tree path is passed over because it is not an installed place. The other copy is
    // named by its prefix: /opt/x/lib/pelorin/pelorin gives /opt/x.
    EXPECT_EQ(loaded({"/home/u/other/pelorin", "/opt/x/lib/pelorin/pelorin"}, own), Loaded::other("/opt/x"));
    EXPECT_EQ(loaded({"/home/u/other/pelorin"}, own), Loaded::none());
}

TEST(FilesMenuCopies, OtherCopyHintHasBothForms) {
    // The home folder is shortened to ~ in the text. This form is for a program that is itself
    // installed; the one below is for a program run from a build tree, which has to be installed
    // first.
    EXPECT_EQ(otherCopyHint("/home/u/.local", "/usr/lib/pelorin/pelorin", "/home/u"),
              "Files is still using another copy of Pelorin (~/.local). It switches to this one the next time Files "
              "restarts — log out and back in, or move that copy to the Trash.");
    EXPECT_EQ(otherCopyHint("/opt/p", "/home/u/build/pelorin", "/home/u"),
              "Files is using the Pelorin in /opt/p. Install this copy and open it from there to use it for the Files "
              "menu.");
}

// The not-installed status names a line that installs this copy's module where Files reads it:
// the README's link for a module only root can change, a copy for any other (a build tree), and
// what to install when this copy has no module at all.
TEST(FilesMenuHints, NotInstalledNamesALineForThisCopy) {
    const std::string files = "/usr/lib/x86_64-linux-gnu/nautilus/extensions-4";
    const std::string lead = "Pelorin’s Files extension isn’t installed on this computer.";
    // The second argument tells whether the module can be changed without an administrator: false
    // gives the link command, true the copy command.
    EXPECT_EQ(notInstalledHint("/usr/local/lib/x86_64-linux-gnu/nautilus/extensions-4/PelorinFinder.so", false, files),
              lead + " An administrator links it into Files’ folder once with “sudo ln -s "
                     "/usr/local/lib/x86_64-linux-gnu/nautilus/extensions-4/PelorinFinder.so "
                     "/usr/lib/x86_64-linux-gnu/nautilus/extensions-4/” (see Pelorin’s README), then restart Files.");
    // The space in the path makes the single quotes necessary, since the user pastes this line
    // into a shell.
    EXPECT_EQ(notInstalledHint("/home/u/my pelorin/build/src/extension/PelorinFinder.so", true, files),
              lead + " An administrator copies it into Files’ folder once with “sudo install -m 644 "
                     "'/home/u/my pelorin/build/src/extension/PelorinFinder.so' "
                     "/usr/lib/x86_64-linux-gnu/nautilus/extensions-4/” (a copy, since this one can be changed "
                     "without an administrator; see Pelorin’s README), then restart Files.");
    // Inside single quotes an apostrophe has to be written as '\'' for the shell. The expected
    // position is the length of the text before the command, so the quoted path must follow
    // directly after the introduction.
    EXPECT_EQ(notInstalledHint("/opt/it's/PelorinFinder.so", false, files)
                  .find("“sudo ln -s '/opt/it'\\''s/PelorinFinder.so' "),
              lead.size() + std::string(" An administrator links it into Files’ folder once with ").size());
    EXPECT_EQ(notInstalledHint(std::nullopt, false, files),
              lead + " This copy of Pelorin has no PelorinFinder.so to add: install Pelorin with its files-extension "
                     "component (see Pelorin’s README), then restart Files.");
}

// The hint's link line is the README's own, for the README's /usr/local example.
TEST(FilesMenuHints, TheLinkLineIsTheReadmes) {
    // Reads the README from the source tree, so changing either the command there or the hint's
    // wording of it fails this test until both agree.
    std::ifstream readme(testkit::sourceDir() / "README.md");
    std::string text((std::istreambuf_iterator<char>(readme)), std::istreambuf_iterator<char>());
    const auto start = text.find("sudo ln -s ");
    ASSERT_NE(start, std::string::npos);
    std::string command;
    // Joins a command spread over several lines into one. A backslash at a line end, the spaces
    // before it and the indent after it all become a single space, so "ln -s \" followed by an
    // indented path gives "ln -s path".
    for (std::size_t i = start; i < text.size() && text[i] != '\n'; ++i) {
        if (text.compare(i, 2, "\\\n") == 0) { // a continued line
            i += 2;
            while (i < text.size() && text[i] == ' ') ++i;
            while (!command.empty() && command.back() == ' ') command.pop_back();
            command += ' ';
            // The index already stands on the first character of the next line; stepping back
            // makes up for the loop's own increment, which would skip it.
            --i;
            continue;
        }
        command += text[i];
    }
    while (!command.empty() && command.back() == ' ') command.pop_back();
    const std::string hint = notInstalledHint("/usr/local/lib/x86_64-linux-gnu/nautilus/extensions-4/PelorinFinder.so",
                                              false, "/usr/lib/x86_64-linux-gnu/nautilus/extensions-4");
    const auto open = hint.find("“"), close = hint.find("”");
    ASSERT_NE(close, std::string::npos);
    // The curly quotes take several bytes each in UTF-8, so their length is measured and not taken
    // as 1.
    EXPECT_EQ(hint.substr(open + std::string("“").size(), close - open - std::string("“").size()), command);
}

TEST(FilesMenuHints, ThisCopysModule) {
    const std::set<std::string> present = {"/usr/local/lib/x86_64-linux-gnu/nautilus/extensions-4/PelorinFinder.so",
                                           "/home/u/pelorin/build/src/extension/PelorinFinder.so"};
    // Replaces the file system, so the result depends only on the two paths listed above.
    auto exists = [&](const std::string& p) { return present.count(p) > 0; };
    struct Case {
        const char* program;
        std::optional<std::string> module;
    };
    // An installed program finds its module below the same prefix, so /usr/local/lib/pelorin leads
    // to /usr/local/lib/x86_64-linux-gnu. A program in a build tree finds it in src/extension
    // beside itself. A place that holds no module gives nullopt.
    for (const Case& c : {
             Case{"/usr/local/lib/pelorin/pelorin",
                  "/usr/local/lib/x86_64-linux-gnu/nautilus/extensions-4/PelorinFinder.so"},
             Case{"/home/u/pelorin/build/pelorin", "/home/u/pelorin/build/src/extension/PelorinFinder.so"},
             Case{"/opt/p/lib/pelorin/pelorin", std::nullopt}, // installed without the component
             Case{"/home/u/elsewhere/pelorin", std::nullopt},
         }) {
        SCOPED_TRACE(c.program);
        EXPECT_EQ(moduleOf(c.program, exists), c.module);
    }
}

TEST(FilesMenuEntries, ReadsTheProgramAndTheMark) {
    testkit::TempDir dir;
    // The quoted program has a space in it and is followed by %U, which is not part of the path.
    // The Exec of the later action group must not replace the one of the main group.
    testkit::writeText(dir / "a.desktop",
                       "[Desktop Entry]\nName=P\nExec=\"/opt/my apps/pelorin\" %U\nX-Pelorin-Copy=true\n"
                       "[Desktop Action new]\nExec=/elsewhere\n");
    testkit::writeText(dir / "b.desktop", "[Desktop Entry]\nExec=sh -c x\n");
    testkit::writeText(dir / "c.desktop", "[Desktop Entry]\nName=no exec\n");
    const auto a = readDesktopEntry(dir / "a.desktop");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->program, "/opt/my apps/pelorin");
    EXPECT_TRUE(a->marked);
    const auto b = readDesktopEntry(dir / "b.desktop");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->program, fs::weakly_canonical("/bin/sh").string() == b->program ? b->program : b->program);
    EXPECT_EQ(b->program.front(), '/'); // looked up on PATH
    EXPECT_FALSE(b->marked);
    // An entry without an Exec line gives no result, just like a file that is missing.
    EXPECT_FALSE(readDesktopEntry(dir / "c.desktop"));
    EXPECT_FALSE(readDesktopEntry(dir / "missing.desktop"));
}

// Only entries Pelorin wrote itself (marked) are ever removed, even when another starts the same
// program.
TEST(FilesMenuEntries, RemovesOnlyMarkedEntriesOfThatProgram) {
    // The real environment works on the data folder of this temporary home, so the entries it
    // deletes are the test's own.
    testkit::TempHome home;
    const fs::path apps = home.dataHome() / "applications";
    testkit::writeText(apps / "mine.desktop", "[Desktop Entry]\nExec=/opt/old/pelorin %U\nX-Pelorin-Copy=true\n");
    testkit::writeText(apps / "users.desktop", "[Desktop Entry]\nExec=/opt/old/pelorin %U\n");
    testkit::writeText(apps / "other.desktop", "[Desktop Entry]\nExec=/opt/new/pelorin %U\nX-Pelorin-Copy=true\n");
    Environment::real().removeEntriesOf("/opt/old/pelorin");
    EXPECT_FALSE(fs::exists(apps / "mine.desktop"));
    EXPECT_TRUE(fs::exists(apps / "users.desktop"));
    EXPECT_TRUE(fs::exists(apps / "other.desktop"));
}

// Tools run as argument vectors under LC_ALL=C, both streams read, the status kept.
TEST(FilesMenuTools, RunsAnArgumentVectorInTheCLocale) {
    const auto run = Environment::real().runTool;
    // The words after the script become $0 and $1 of the inner shell. The semicolon and $(x)
    // arrive unchanged because no shell reads the vector before that.
    const ToolResult r = run({"sh", "-c", "echo \"$LC_ALL $1\"; echo err >&2; exit 3", "sh", "a b; $(x)"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.output, "C a b; $(x)\nerr\n");
    // A program that cannot be started and an empty vector both report -1, which no exit status
    // can be.
    EXPECT_EQ(run({"/nonexistent/tool"}).status, -1);
    EXPECT_EQ(run({}).status, -1);
}

// A module file mapped by a process whose name is the Files process name.
// It lives until dropped.
struct Mapper {
    testkit::Process child;
    // The name is set before anything is mapped, and "ready" is written last, so whoever has seen
    // it can scan at once. If opening or mapping fails, "ready" is never written and the check in
    // the body fails.
    Mapper(const fs::path& module, const char* name, bool map)
        : child(testkit::Process::fork([&module, name, map] {
              ::prctl(PR_SET_NAME, name);
              if (map) {
                  const int fd = ::open(module.c_str(), O_RDONLY);
                  if (fd < 0 || ::mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE, fd, 0) == MAP_FAILED) return 3;
              }
              (void)!::write(1, "ready\n", 6);
              // The process has to stay alive, because its /proc entry disappears when it ends.
              for (;;) ::pause();
          })) {
        EXPECT_TRUE(child.awaitOutput("ready\n", std::chrono::minutes(1)));
    }
};

TEST(FilesMenuProcesses, CountsFilesProcessesAndThoseMappingTheModule) {
    testkit::TempDir dir;
    const fs::path module = dir / "PelorinFinder.so";
    testkit::writeText(module, std::string(8192, 'x'));
    // The kernel keeps 15 bytes of a process name. This one has 14 and so is compared whole, and
    // it is unlikely to match a real process on the machine.
    const char* name = "pelorin-maps-t";
    // The first number counts processes with the name, the second those among them that map the
    // module.
    EXPECT_EQ(scanProcesses("/proc", ::getuid(), name, module), (ProcessScan{0, 0}));
    // Has the name but maps nothing, so only the first number rises.
    Mapper idle(module, name, false);
    EXPECT_EQ(scanProcesses("/proc", ::getuid(), name, module), (ProcessScan{1, 0}));
    {
        Mapper loaded(module, name, true);
        // Both processes carry the name, and only the second maps the file: 2 and 1.
        EXPECT_EQ(scanProcesses("/proc", ::getuid(), name, module), (ProcessScan{2, 1}));
        // Another user's processes are not ours to count.
        EXPECT_EQ(scanProcesses("/proc", ::getuid() + 1, name, module), (ProcessScan{0, 0}));
        // That file was never created, so both processes are counted but neither as mapping it.
        EXPECT_EQ(scanProcesses("/proc", ::getuid(), name, dir / "other.so"), (ProcessScan{2, 0}));
    }
}

// Files maps the target of a link in its folder (the way the README sets it up), so the module
// counts as loaded by what the entry is, not by its path text.
TEST(FilesMenuProcesses, ALinkedModuleCountsByTheFileFilesMapped) {
    testkit::TempDir dir;
    const fs::path target = dir / "prefix" / "PelorinFinder.so";
    testkit::writeText(target, std::string(8192, 'x'));
    const fs::path entry = dir / "extensions-4" / "PelorinFinder.so";
    fs::create_directories(entry.parent_path());
    fs::create_symlink(target, entry);
    const char* name = "pelorin-maps-l";
    Mapper loaded(entry, name, true); // opened through the link, as dlopen does
    // The kernel lists the target's path in the maps, so comparing that text with the link's path
    // would find nothing.
    EXPECT_EQ(scanProcesses("/proc", ::getuid(), name, entry), (ProcessScan{1, 1}));
    // A copy beside it is another file, though its path is the one Files' folder holds.
    const fs::path copy = dir / "copy" / "PelorinFinder.so";
    fs::create_directories(copy.parent_path());
    fs::copy_file(target, copy);
    // The bytes are equal but the inode is not, so the process still counts and the mapping does
    // not.
    EXPECT_EQ(scanProcesses("/proc", ::getuid(), name, copy), (ProcessScan{1, 0}));
}

// Recorded maps of a Files process under a /proc tree of the test's: lines as the kernel writes
// them, against a module that is linked into Files' folder or copied there.
TEST(FilesMenuProcesses, MapsFixturesOfLinkedAndCopiedModules) {
    testkit::TempDir dir;
    // In a maps line the path runs to the end of the line, so a reader that splits at every space
    // would cut this one short.
    const fs::path target = dir / "usr local" / "PelorinFinder.so"; // a folder with a space
    testkit::writeText(target, std::string(4096, 'x'));
    const fs::path folder = dir / "extensions-4";
    fs::create_directories(folder);
    const fs::path linked = folder / "linked.so";
    fs::create_symlink(target, linked);
    const fs::path copied = folder / "copied.so";
    fs::copy_file(target, copied);
    const fs::path other = dir / "build" / "PelorinFinder.so"; // the same bytes, another file
    fs::create_directories(other.parent_path());
    fs::copy_file(target, other);
    const fs::path dangling = folder / "dangling.so";
    fs::create_symlink(dir / "gone.so", dangling);

    // The device and inode columns of a maps line, which identify a file whatever path it is
    // listed under.
    struct Numbers {
        std::string device;
        unsigned long long inode = 0;
    };
    // Gives the numbers in the form of a maps line: hexadecimal major and minor with at least two
    // digits, so 8 and 1 become "08:01". Links are followed by stat, so a link would give its
    // target's numbers.
    auto numbersOf = [](const fs::path& p) {
        struct stat info {};
        EXPECT_EQ(::stat(p.c_str(), &info), 0) << p;
        char device[32];
        std::snprintf(device, sizeof device, "%02x:%02x", ::major(info.st_dev), ::minor(info.st_dev));
        return Numbers{device, static_cast<unsigned long long>(info.st_ino)};
    };
    // One mapping of 0x1000 bytes, which is the 4096 bytes the module files hold here.
    auto line = [](const Numbers& n, const std::string& path) {
        return "7f3a2c000000-7f3a2c001000 r--p 00000000 " + n.device + " " + std::to_string(n.inode) +
               "                    " + path + "\n";
    };
    const Numbers innerLayer{"00:2a", 987654321}; // what a layered file system lists beneath

    struct Case {
        const char* what;
        fs::path entry;
        std::string maps;
        int mapping;
    };
    // A line counts when its numbers are those of the file the entry leads to, or when its path
    // is. Both ways are needed: another mount namespace changes the path, and a layered file
    // system changes the numbers. The " (deleted)" suffix makes the path differ, so a replaced
    // module is not taken for the present one.
    const Case cases[] = {
        {"linked: Files maps the target", linked, line(numbersOf(target), target.string()), 1},
        {"copied: Files maps the copy", copied, line(numbersOf(copied), copied.string()), 1},
        {"copied, but Files maps another copy", copied, line(numbersOf(other), other.string()), 0},
        {"linked, but Files maps another copy", linked, line(numbersOf(other), other.string()), 0},
        {"the numbers, under a path of another mount namespace", linked,
         line(numbersOf(target), "/run/host/usr/lib/PelorinFinder.so"), 1},
        {"the path, under a layer's inner numbers", copied, line(innerLayer, copied.string()), 1},
        {"a module replaced since Files loaded it", copied, line(innerLayer, copied.string() + " (deleted)"), 0},
        {"an anonymous mapping", copied, "7f3a2c000000-7f3a2c001000 rw-p 00000000 00:00 0 \n", 0},
        {"a link to nothing", dangling, line(numbersOf(target), target.string()), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testkit::TempDir proc;
        // The folder is created by the test and so belongs to the user whose processes are
        // counted.
        fs::create_directories(proc / "4242");
        testkit::writeText(proc / "4242" / "comm", "nautilus\n");
        // The first line maps the program itself and must not be taken for the module.
        testkit::writeText(proc / "4242" / "maps",
                           "55d0c0000000-55d0c0001000 r-xp 00000000 08:01 1234 /usr/bin/nautilus\n" + c.maps);
        // A name that is not a number is no process and must not raise the count.
        fs::create_directories(proc / "self");
        EXPECT_EQ(scanProcesses(proc.path(), ::getuid(), "nautilus", c.entry), (ProcessScan{1, c.mapping}));
    }
}

// An environment of recorded tools and hand-run queues on a manual clock.
struct World {
    std::vector<std::vector<std::string>> tools;
    std::deque<std::function<void()>> work;
    std::deque<std::function<void()>> main;
    std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
    bool present = true;
    std::optional<bool> flag = false;
    bool flagSticks = true; // false: switching has no effect
    ProcessScan files{1, 1};
    int scans = 0;
    std::string defaultProgram = "/home/u/build/pelorin";

    World() {
        // Clears the module's kept state first, because that state is global and an earlier test
        // may have left some behind.
        resetForTesting();
        Environment& env = environment();
        env = Environment{};
        env.runTool = [this](const std::vector<std::string>& args) {
            tools.push_back(args);
            // Only the query with three words gets a listing. The call with a fourth word, which
            // sets the default, succeeds with empty output.
            if (args.size() == 3 && args[0] == "gio")
                return ToolResult{0, "Default application for ?x-scheme-handler/pelorin?: p.desktop\nRegistered "
                                     "applications:\n\tp.desktop\n"};
            return ToolResult{0, ""};
        };
        env.launch = [this](const std::vector<std::string>& args) { tools.push_back(args); };
        env.extensionPresent = [this] { return present; };
        env.flag = [this] { return flag; };
        env.setFlag = [this](bool on) {
            // With flagSticks false the request is swallowed, as when the system does not carry
            // out a switch.
            if (flagSticks) flag = on;
        };
        env.scanFiles = [this] {
            ++scans;
            return files;
        };
        env.entry = [this](const std::string& id) -> std::optional<DesktopEntry> {
            if (id == "p.desktop") return DesktopEntry{defaultProgram, true};
            return std::nullopt;
        };
        env.ensureOwnEntry = [](const MimeListing&) { return std::string("p.desktop"); };
        env.removeEntriesOf = [this](const std::string& p) { tools.push_back({"remove", p}); };
        env.exists = [](const std::string&) { return true; };
        env.ownExecutable = "/home/u/build/pelorin";
        env.home = "/home/u";
        env.underTests = [] { return false; };
        // Work and main-queue jobs are only stored, so a test can look at the state between two
        // steps. Background jobs run at once inside the call.
        env.work = [this](std::function<void()> job) { work.push_back(std::move(job)); };
        env.main = [this](std::function<void()> job) { main.push_back(std::move(job)); };
        env.background = [](std::function<void()> job) { job(); };
        // One object serves as clock and scheduler, so timers and the time they compare against
        // move together.
        env.clock = clock;
        env.scheduler = clock;
    }
    // The callbacks hold a pointer to this object, so the real environment has to be back in place
    // before the object is gone.
    ~World() {
        resetForTesting();
        environment() = Environment::real();
    }
    // Runs queued work and main-queue hops until nothing is left.
    void drain() {
        // The outer loop is needed because a main-queue job may queue new work after the work
        // queue has been emptied.
        while (!work.empty() || !main.empty()) {
            while (!work.empty()) {
                // The job leaves the queue before it runs, since it may add to the same queue
                // while running.
                auto job = std::move(work.front());
                work.pop_front();
                job();
            }
            while (!main.empty()) {
                auto job = std::move(main.front());
                main.pop_front();
                job();
            }
        }
    }
    // Moves in steps of 0.1 seconds and drains after each, so a poll can set up the next one at
    // the right time. The small tolerance absorbs rounding: eight additions of 0.1 give slightly
    // less than 0.8, which would otherwise cause a ninth step.
    void advance(double seconds) {
        for (double t = 0; t < seconds - 1e-9; t += 0.1) {
            clock->advance(platform::Seconds(0.1));
            drain();
        }
    }
    // Matches the query exactly; the call that sets a default has a fourth word and is not
    // counted.
    int listings() const {
        return static_cast<int>(std::count_if(tools.begin(), tools.end(), [](const auto& a) {
            return a == std::vector<std::string>{"gio", "mime", "x-scheme-handler/pelorin"};
        }));
    }
};

TEST(FilesMenuRefresh, CallsDuringARefreshJoinItAndHearTheSameStateInOrder) {
    World w;
    w.flag = true;
    std::vector<std::string> heard;
    // The numeric kind is recorded, and 0 stands for on here, so reordering the kinds would change
    // the expected strings.
    refresh(nullptr, [&](State s) { heard.push_back("first " + std::to_string(static_cast<int>(s.kind))); });
    EXPECT_TRUE(refreshInFlight());
    refresh(nullptr, [&](State s) { heard.push_back("second " + std::to_string(static_cast<int>(s.kind))); });
    registerExtension(); // in flight: nothing more
    w.drain();
    // One refresh may ask for the listing more than once, so the number is measured here and
    // compared as a multiple below.
    const int afterOne = w.listings();
    EXPECT_GT(afterOne, 0);
    EXPECT_EQ(heard, (std::vector<std::string>{"first 0", "second 0"}));
    EXPECT_EQ(cached(), State::on());
    EXPECT_FALSE(refreshInFlight());
    // The next call starts a refresh of its own.
    refresh(nullptr, nullptr);
    w.drain();
    // Exactly twice the count shows that the joined calls added no queries and that the finished
    // refresh was not reused.
    EXPECT_EQ(w.listings(), 2 * afterOne);
}

TEST(FilesMenuRefresh, TheProvisionalStateLeavesTheCacheAlone) {
    World w;
    w.flag = true;
    w.files = {1, 0}; // Files runs without the module
    std::optional<State> provisional;
    refresh([&](State s) { provisional = s; }, nullptr);
    // Runs main-queue jobs one by one and stops once the provisional state is delivered. Using
    // drain here would finish the refresh and update the cache, and the check below would then
    // test something else.
    while (!w.main.empty() && !provisional) {
        auto job = std::move(w.main.front());
        w.main.pop_front();
        job();
    }
    EXPECT_EQ(provisional, State::enabledNotLoaded());
    // The value after a reset, although the provisional answer was already a different one.
    EXPECT_EQ(cached(), State::unavailable());
}

TEST(FilesMenuRefresh, QuickAndFullStatesFollowTheOrderOfTests) {
    struct Case {
        const char* name;
        bool present;
        std::optional<bool> flag;
        ProcessScan files;
        std::string defaultProgram;
        State quick;
    };
    // The tests go in order: a missing module decides before the flag is looked at, and a flag
    // that is off decides before the scan. With the flag on, Files not running at all counts as
    // on, while two running processes without the module count as not loaded.
    for (const Case& c : {
             Case{"not installed", false, false, {0, 0}, "/home/u/build/pelorin", State::unavailable()},
             Case{"flag unreadable, not installed",
                  false,
                  std::nullopt,
                  {0, 0},
                  "/home/u/build/pelorin",
                  State::unavailable()},
             Case{"off", true, false, {1, 1}, "/home/u/build/pelorin", State::off()},
             Case{"on, loaded", true, true, {1, 1}, "/home/u/build/pelorin", State::on()},
             Case{"on, Files not running", true, true, {0, 0}, "/home/u/build/pelorin", State::on()},
             Case{"on, Files started before the module",
                  true,
                  true,
                  {2, 0},
                  "/home/u/build/pelorin",
                  State::enabledNotLoaded()},
             Case{"on, another copy", true, true, {1, 1}, "/opt/p/lib/pelorin/pelorin", State::enabledNotLoaded()},
         }) {
        SCOPED_TRACE(c.name);
        World w;
        w.present = c.present;
        w.flag = c.flag;
        w.files = c.files;
        w.defaultProgram = c.defaultProgram;
        std::optional<State> quick;
        std::optional<State> full;
        // The quick state comes from the flag and the scan. Only the full one can name another
        // copy, because that needs the handler's program.
        refresh([&](State s) { quick = s; }, [&](State s) { full = s; });
        w.drain();
        // Gives a refresh that waits for Files to load the module the time to finish.
        w.advance(2.0);
        EXPECT_EQ(quick, c.quick);
        ASSERT_TRUE(full);
        // The one case where the two states differ: the program /opt/p/lib/pelorin/pelorin is
        // reported by its prefix, /opt/p.
        if (c.name == std::string("on, another copy")) EXPECT_EQ(*full, State::otherCopy("/opt/p"));
        else EXPECT_EQ(*full, c.quick);
    }
}

TEST(FilesMenuSwitch, OnPollsUpToSixSecondsAndOffScansOnce) {
    {
        World w;
        w.files = {1, 0}; // never loaded
        std::optional<State> result;
        setEnabled(true, [&](State s) { result = s; });
        w.drain();
        EXPECT_TRUE(w.flag.value_or(false));
        // Still inside the six seconds, so no answer may have been given.
        w.advance(5.6);
        EXPECT_FALSE(result);
        const int scansBefore = w.scans;
        // Fourteen scans in 5.6 seconds mean one every 0.4 seconds on average.
        EXPECT_GE(scansBefore, 14);
        // The total is now 6.4 seconds, past the limit, so the wait must have ended with the state
        // found last.
        w.advance(0.8);
        ASSERT_TRUE(result);
        EXPECT_EQ(*result, State::enabledNotLoaded());
        EXPECT_EQ(cached(), State::enabledNotLoaded());
    }
    {
        // Loaded at the third poll: on, without waiting out the limit.
        World w;
        w.files = {1, 0};
        std::optional<State> result;
        setEnabled(true, [&](State s) { result = s; });
        w.drain();
        // The module appears only after 0.8 seconds, and the answer is expected within the next
        // 0.4, far below the limit.
        w.advance(0.8);
        w.files = {1, 1};
        w.advance(0.4);
        ASSERT_TRUE(result);
        EXPECT_EQ(*result, State::on());
    }
    {
        // Off that sticks: no scan at all.
        World w;
        w.flag = true;
        std::optional<State> result;
        setEnabled(false, [&](State s) { result = s; });
        w.drain();
        EXPECT_EQ(result, State::off());
        // A flag that reads off settles the state by itself, so looking at processes would be
        // wasted.
        EXPECT_EQ(w.scans, 0);
    }
    {
        // Off that the system did not carry out: one scan, then the answer.
        World w;
        w.flag = true;
        w.flagSticks = false;
        w.files = {1, 0};
        std::optional<State> result;
        setEnabled(false, [&](State s) { result = s; });
        // No time is advanced, so the answer must come without any polling.
        w.drain();
        ASSERT_TRUE(result);
        EXPECT_EQ(*result, State::enabledNotLoaded());
        EXPECT_EQ(w.scans, 1);
        // The flag is still on, so the state has to keep showing the extension as switched on.
        EXPECT_TRUE(result->isElected());
    }
}

TEST(FilesMenuSwitch, AnInstalledCopyTakesTheDefaultAndRemovesOthers) {
    World w;
    // An installed location is what lets this copy take over; the World's usual build path does
    // not. The changes come after the World is built because its constructor sets up the whole
    // environment.
    environment().ownExecutable = "/usr/lib/pelorin/pelorin";
    w.defaultProgram = "/opt/old/lib/pelorin/pelorin";
    environment().ensureOwnEntry = [](const MimeListing&) { return std::string("mine.desktop"); };
    setEnabled(true, nullptr);
    w.drain();
    // The calls are searched for and not expected at fixed positions, since queries for the
    // listing are recorded in the same list.
    EXPECT_NE(std::find(w.tools.begin(), w.tools.end(),
                        std::vector<std::string>{"remove", "/opt/old/lib/pelorin/pelorin"}),
              w.tools.end());
    EXPECT_NE(std::find(w.tools.begin(), w.tools.end(),
                        std::vector<std::string>{"gio", "mime", "x-scheme-handler/pelorin", "mine.desktop"}),
              w.tools.end());
}

// With nothing answering the scheme, registering this copy associates it (GIO lists a handler
// only once the scheme is associated with it); with a default in place it is left alone.
TEST(FilesMenuSwitch, RegisteringAssociatesTheSchemeOnlyWhenNothingAnswersIt) {
    for (bool hasDefault : {false, true}) {
        SCOPED_TRACE(hasDefault);
        World w;
        // Replaces the World's tool so that the listing either has a default or has none, while
        // still recording each call.
        environment().runTool = [&w, hasDefault](const std::vector<std::string>& args) {
            w.tools.push_back(args);
            return ToolResult{0, hasDefault ? "Default application for ?x?: p.desktop\nRegistered applications:\n"
                                              "\tp.desktop\n"
                                            : "No default applications for ?x-scheme-handler/pelorin?\n"};
        };
        // Switching off registers this copy too, so the association can be tested without the
        // polls of switching on.
        setEnabled(false, nullptr);
        w.drain();
        const bool associated = std::find(w.tools.begin(), w.tools.end(),
                                          std::vector<std::string>{"gio", "mime", "x-scheme-handler/pelorin",
                                                                   "p.desktop"}) != w.tools.end();
        // The World's own copy lies in a build tree, so it may fill an empty place but must not
        // push out a default.
        EXPECT_EQ(associated, !hasDefault);
    }
}

// The machine's own collaborators in a home of the test's: switching on writes the flag, this
// copy's marked desktop entry, and associates the scheme with it through gio.
TEST(FilesMenuReal, SwitchingOnInATemporaryHome) {
    testkit::TempHome home;
    // Points the system-wide data folders at an empty one, so desktop entries installed on the
    // machine cannot show up in the listing.
    testkit::TempDir systemData;
    const char* oldDirs = std::getenv("XDG_DATA_DIRS");
    // The value is copied before setenv runs, because the pointer from getenv may not stay valid
    // after it.
    const std::optional<std::string> savedDirs = oldDirs ? std::optional<std::string>(oldDirs) : std::nullopt;
    ::setenv("XDG_DATA_DIRS", systemData.path().c_str(), 1);
    platform::markMainThread();
    resetForTesting();
    environment() = Environment::real();
    std::optional<State> result;
    setEnabled(true, [&](State s) { result = s; });
    // The switch waits for Files to load the module (none runs here) before it answers.
    ASSERT_TRUE(testkit::runMainUntil([&] { return result.has_value(); }));
    EXPECT_TRUE(fs::exists(home.dataHome() / "com.pelorin.shared" / "finder-menu-enabled"));
    std::vector<fs::path> entries;
    for (const auto& e : fs::directory_iterator(home.dataHome() / "applications")) entries.push_back(e.path());
    // Stops here if the count is wrong, since entries[0] is read below.
    ASSERT_EQ(entries.size(), 1u);
    const auto entry = readDesktopEntry(entries[0]);
    ASSERT_TRUE(entry);
    EXPECT_TRUE(entry->marked);
    EXPECT_EQ(entry->program, environment().ownExecutable);
    // Asks the real tool again, so the check rests on what the system answers and not on the
    // module's own state.
    const MimeListing listing = parseMimeListing(
        environment().runTool({"gio", "mime", "x-scheme-handler/pelorin"}).output);
    EXPECT_EQ(listing.defaultID, entries[0].filename().string());
    // Switching off removes the flag; the entry stays (it is this copy's).
    result.reset();
    setEnabled(false, [&](State s) { result = s; });
    ASSERT_TRUE(testkit::runMainUntil([&] { return result.has_value(); }));
    EXPECT_FALSE(fs::exists(home.dataHome() / "com.pelorin.shared" / "finder-menu-enabled"));
    EXPECT_FALSE(result->isElected());
    if (savedDirs) ::setenv("XDG_DATA_DIRS", savedDirs->c_str(), 1);
    else ::unsetenv("XDG_DATA_DIRS");
    resetForTesting();
}

TEST(FilesMenuSwitch, RegisterDoesNothingUnderTheTestHarness) {
    World w;
    // The other collaborators are still the World's, so the missing work is due to this answer
    // alone.
    environment().underTests = [] { return true; };
    registerExtension();
    EXPECT_FALSE(refreshInFlight());
    EXPECT_TRUE(w.work.empty());
}

TEST(FilesMenuSwitch, RestartFilesQuitsThenOpensAWindowAndReportsWhatItLoaded) {
    World w;
    w.flag = true;
    w.files = {1, 0}; // switched on, the running Files without the module
    std::optional<State> reported;
    // A fresh World starts as unavailable, so a refresh has to bring the kept state to
    // enabledNotLoaded before the restart is tried.
    refresh(nullptr, nullptr);
    w.drain();
    // The wait for the module has to run out first, as the scan finds Files without it.
    w.advance(refreshLimit + 0.2);
    ASSERT_EQ(cached(), State::enabledNotLoaded());
    // Drops the calls of the refresh, so that index 0 below is the first command of the restart.
    w.tools.clear();
    openSettings([&](State s) { reported = s; });
    w.drain();
    ASSERT_GE(w.tools.size(), 2u);
    // The order matters: a window opened before the quit would belong to the old process, which
    // does not have the module.
    EXPECT_EQ(w.tools[0], (std::vector<std::string>{"nautilus", "-q"}));
    EXPECT_EQ(w.tools[1], (std::vector<std::string>{"nautilus", "--new-window"}));
    EXPECT_FALSE(reported); // the new Files has not mapped the module yet
    w.files = {1, 1};
    // One second covers several polls, and the answer comes as soon as a scan finds the module.
    w.advance(1.0);
    ASSERT_TRUE(reported);
    EXPECT_EQ(*reported, State::on());
    EXPECT_EQ(cached(), State::on());
    // Without a completion the kept state still follows.
    w.files = {1, 0};
    openSettings();
    w.drain();
    // The module never appears this time, so the polls run to their limit and the kept state goes
    // from on to enabledNotLoaded.
    w.advance(switchOnLimit + 0.5);
    EXPECT_EQ(cached(), State::enabledNotLoaded());
}

} // namespace
} // namespace pelorin::filesmenu::FilesMenu
