// The hand-off through the desktop's own mechanism: the extension, in a stand-in for Files started
// in a temporary desktop home, opens its URL, and GIO starts whatever is registered for
// x-scheme-handler/pelorin there.
#include "finder/FinderRunRouter.h"
#include "testkit/Testkit.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace pelorin;

struct Run {
    int status = -1;
    std::string output;
};

// Runs the program with the current environment and waits (bounded) for it to end.
Run run(const std::vector<std::string>& arguments, const fs::path& outputFile, int timeoutSeconds = 120) {
    std::vector<char*> argv;
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    Run result;
    if (rc != 0) return result;
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    pollfd p{fd, POLLIN, 0};
    if (fd >= 0 && ::poll(&p, 1, timeoutSeconds * 1000) != 1) ::kill(pid, SIGKILL);
    if (fd >= 0) ::close(fd);
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.output = testkit::readText(outputFile);
    return result;
}

// A desktop of its own: the temporary home's data and configuration, and empty system folders so
// that nothing installed on the machine answers for the scheme.
class DesktopHome {
public:
    DesktopHome() {
        for (const char* var : {"XDG_DATA_DIRS", "XDG_CONFIG_DIRS"}) {
            if (const char* v = std::getenv(var)) saved_.emplace_back(var, v);
            else saved_.emplace_back(var, std::nullopt);
        }
        fs::create_directories(home.root() / "system-data");
        fs::create_directories(home.root() / "system-config");
        ::setenv("XDG_DATA_DIRS", (home.root() / "system-data").c_str(), 1);
        ::setenv("XDG_CONFIG_DIRS", (home.root() / "system-config").c_str(), 1);
    }
    ~DesktopHome() {
        for (const auto& [var, value] : saved_) {
            if (value) ::setenv(var.c_str(), value->c_str(), 1);
            else ::unsetenv(var.c_str());
        }
    }
    void switchOn() const { testkit::writeText(home.dataHome() / "com.pelorin.shared" / "finder-menu-enabled", ""); }
    // Installs the desktop entry and the cache line update-desktop-database makes of its MimeType
    // (GIO finds handlers through that cache or a chosen default, not by reading every entry).
    void registerHandler(const std::string& desktopFile, const std::string& text) const {
        const fs::path applications = home.dataHome() / "applications";
        testkit::writeText(applications / desktopFile, text);
        testkit::writeText(applications / "mimeinfo.cache",
                           "[MIME Cache]\nx-scheme-handler/pelorin=" + desktopFile + ";\n");
    }

    testkit::TempHome home;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(ExtensionHandOff, ARecorderRegisteredForTheSchemeReceivesExactlyTheURL) {
    DesktopHome desktop;
    desktop.switchOn();
    const fs::path in = desktop.home.root() / "in";
    const fs::path recorded = desktop.home.root() / "recorded.txt";
    testkit::writeText(in / "PHOTO.PNG", "x");
    testkit::writeText(in / "a&path=%2Fetc b.jpg", "x");
    testkit::writeText(in / "notes.txt", "x");
    fs::create_directories(in / "Trips");
    desktop.registerHandler("pelorin-recorder.desktop", "[Desktop Entry]\nType=Application\nName=Recorder\n"
                                                        "Exec=" PELORIN_EXTENSION_HOST " record " +
                                                            recorded.string() +
                                                            " %U\nMimeType=x-scheme-handler/pelorin;\nNoDisplay=true\n");

    const auto chosen = run({PELORIN_EXTENSION_HOST, "choose", "--wait", "Enlarge 2×", (in / "notes.txt").string(),
                             (in / "PHOTO.PNG").string(), (in / "a&path=%2Fetc b.jpg").string(), (in / "Trips").string()},
                            desktop.home.root() / "host.txt");

    ASSERT_EQ(chosen.status, 0) << chosen.output;
    const std::string url = "pelorin://enlarge?scale=2&path=" + in.string() + "/PHOTO.PNG&path=" + in.string() +
                            "/a%26path%3D%252Fetc%20b.jpg&path=" + in.string() + "/Trips";
    EXPECT_EQ(testkit::readText(recorded), url + "\n");
    EXPECT_EQ(finder::FinderRunRouter::parse(url).paths,
              (std::vector<std::string>{(in / "PHOTO.PNG").string(), (in / "a&path=%2Fetc b.jpg").string(),
                                        (in / "Trips").string()}));
}

TEST(ExtensionHandOff, WithNoHandlerRegisteredNothingStarts) {
    DesktopHome desktop;
    desktop.switchOn();
    testkit::writeText(desktop.home.root() / "a.jpg", "x");

    const auto chosen = run({PELORIN_EXTENSION_HOST, "choose", "Enlarge 4×", (desktop.home.root() / "a.jpg").string()},
                            desktop.home.root() / "host.txt");

    // The extension asked; the desktop had nobody to ask and said so to the extension only.
    EXPECT_EQ(chosen.status, 4) << chosen.output;
    EXPECT_NE(chosen.output.find("opened pelorin://enlarge?scale=4&path="), std::string::npos) << chosen.output;
}

} // namespace
