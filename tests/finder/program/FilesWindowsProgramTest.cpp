// The built program under Xvfb in a temporary home, as a user meets the Files-menu windows:
// before onboarding a plain launch shows the welcome window, "Continue" opens the main window,
// a pelorin://enlarge run shows its first-run prompt, and "View Receipt" from the notification
// server shows the receipt sheet on the Export Queue window. Screenshots go to
// PELORIN_SCREENSHOT_DIR. Run under xvfb-run and dbus-run-session (ctest does).
#include "testkit/DesktopHome.h"
#include "testkit/NotificationTestServer.h"
#include "testkit/Testkit.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

extern char** environ;

namespace pelorin {
namespace {

namespace fs = std::filesystem;

std::string program() {
    const char* p = std::getenv("PELORIN_PROGRAM");
    return p ? p : "";
}

std::string shell(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
        ::pclose(pipe);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

// The id of a visible window whose name matches the extended regex, waited for.
std::string waitWindow(const std::string& name, int seconds) {
    for (int i = 0; i < seconds * 4; ++i) {
        const std::string id = shell("xdotool search --onlyvisible --name '" + name + "' 2>/dev/null | tail -1");
        if (!id.empty()) return id;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return {};
}

void screenshot(const std::string& name) {
    const char* folder = std::getenv("PELORIN_SCREENSHOT_DIR");
    if (!folder) return;
    fs::create_directories(folder);
    shell("import -window root '" + std::string(folder) + "/" + name + ".png'");
}

pid_t start(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

TEST(FilesWindowsProgram, WelcomeThenMainWindowThenAPromptThenTheReceiptSheet) {
    if (program().empty() || !std::getenv("DISPLAY")) GTEST_SKIP() << "needs PELORIN_PROGRAM and a display";
    testkit::DesktopHome desktop;
    testkit::NotificationTestServer notifications;
    ASSERT_TRUE(notifications.running());
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::unsetenv("PELORIN_TESTING");
    const fs::path photos = desktop.home.root() / "photos";
    fs::create_directories(photos);
    const fs::path sample = "/usr/lib/python3/dist-packages/skimage/data/coffee.png";
    if (!fs::exists(sample)) GTEST_SKIP() << "no sample photos";
    fs::copy_file(sample, photos / "coffee.png");

    // Before onboarding a plain launch shows the welcome window.
    const pid_t first = start({program()});
    ASSERT_GT(first, 0);
    const std::string welcome = waitWindow("^Welcome$", 60);
    ASSERT_FALSE(welcome.empty()) << "no welcome window";
    std::this_thread::sleep_for(std::chrono::seconds(1));
    screenshot("program-welcome");

    // "Continue" (left of the default button, centred at the bottom) opens the main window.
    const std::string geometry = shell("xdotool getwindowgeometry --shell " + welcome);
    const auto value = [&geometry](const std::string& key) {
        const auto at = geometry.find(key + "=");
        return at == std::string::npos ? 0 : std::atoi(geometry.c_str() + at + key.size() + 1);
    };
    const int width = value("WIDTH");
    const int height = value("HEIGHT");
    ASSERT_GT(width, 0);
    shell("xdotool mousemove --window " + welcome + " " + std::to_string(width / 2 - 55) + " " +
          std::to_string(height - 36) + " click 1");
    const std::string main = waitWindow("^Pelorin$", 30);
    ASSERT_FALSE(main.empty()) << "no main window after Continue";
    EXPECT_TRUE(waitWindow("^Welcome$", 1).empty()) << "the welcome window stayed";
    EXPECT_NE(testkit::readText(desktop.home.configHome() / "Pelorin" / "defaults.json").find("\"firstLaunchDone\": true"),
              std::string::npos);
    screenshot("program-main-after-welcome");

    // A Files run: its first-run prompt, a sheet on the visible main window.
    const auto handOver = desktop.run({program(), "pelorin://enlarge?scale=2&path=" + (photos / "coffee.png").string()}, 60);
    EXPECT_EQ(handOver.status, 0) << handOver.output;
    std::this_thread::sleep_for(std::chrono::seconds(3));
    screenshot("program-first-run-prompt");
    shell("xdotool search --onlyvisible --name '^Pelorin$' windowactivate --sync 2>/dev/null; xdotool key Return");
    ASSERT_TRUE(notifications.waitForCalls(1, std::chrono::seconds(240))) << "no run notification";
    const auto call = notifications.calls().front();
    EXPECT_NE(std::find(call.actions.begin(), call.actions.end(), "com.pelorin.finderRun.viewReceipt"),
              call.actions.end());
    bool exported = false;
    for (const auto& e : fs::directory_iterator(photos))
        if (e.path().filename() != "coffee.png") exported = true;
    EXPECT_TRUE(exported);

    // "View Receipt": the Export Queue window with the receipt sheet on it.
    notifications.emitActionInvoked(call.id, "com.pelorin.finderRun.viewReceipt");
    EXPECT_FALSE(waitWindow("^Export Queue$", 30).empty()) << "no Export Queue window";
    EXPECT_FALSE(waitWindow("^" + call.summary + "$", 30).empty()) << "no receipt sheet titled " << call.summary;
    std::this_thread::sleep_for(std::chrono::seconds(1));
    screenshot("program-receipt-sheet");

    ::kill(first, SIGTERM);
    int status = 0;
    ::waitpid(first, &status, 0);
}

} // namespace
} // namespace pelorin
