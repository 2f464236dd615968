// The built program under Xvfb in a temporary home, as a user meets the Files-menu windows:
// before onboarding a plain launch shows the welcome window, "Continue" opens the main window,
// a pelorin://enlarge run shows its first-run prompt, "View Receipt" from the notification
// server shows the receipt sheet on the Export Queue window; a folder dropped on the window and
// "Open Folder…" ask the folder batch's questions, and the Recipes window applies a recipe to
// the open photo. Light and dark; screenshots go to PELORIN_SCREENSHOT_DIR. Run under xvfb-session
// and dbus-run-session (ctest does).
#include "testkit/DesktopHome.h"
#include "testkit/NotificationTestServer.h"
#include "testkit/Testkit.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

void key(const std::string& keys) { shell("xdotool key " + keys); }

// Input focus on a window, which a display without a window manager needs for key presses.
void focus(const std::string& id) {
    shell("xdotool windowfocus --sync " + id + " 2>/dev/null");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

// Waits for a file to exist, at most `seconds`.
bool waitFile(const fs::path& path, int seconds) {
    for (int i = 0; i < seconds * 4; ++i) {
        if (fs::exists(path)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return false;
}

std::size_t fileCount(const fs::path& folder) {
    std::size_t count = 0;
    std::error_code ec;
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) ++count;
    return count;
}

pid_t start(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

// A recipe with one Exact PNG output, long side 1200 px, saved beside the source.
constexpr const char* recipeID = "00000000-0000-4000-8000-00000000000A";
constexpr const char* recipeText = R"({"schema": "com.pelorin.recipe", "version": 1,
  "id": "00000000-0000-4000-8000-00000000000A", "name": "Large PNG", "created": "2026-01-02T03:04:05Z",
  "outputs": [{"method": "exact", "dimensions": {"mode": "long_edge", "value": 1200}, "canvas": null,
    "format": "png", "colour": {"profile_policy": "srgb", "flatten_colour": "white"},
    "metadata": {"icc": "keep", "exif": "keep", "xmp": "keep", "gps": "strip"},
    "naming": {"template": "{source}_recipe_{w}x{h}", "destination": null}}]})";

class FilesWindowsProgram : public testing::TestWithParam<const char*> {};

INSTANTIATE_TEST_SUITE_P(Appearances, FilesWindowsProgram, testing::Values("light", "dark"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

TEST_P(FilesWindowsProgram, WelcomeThenMainWindowThenAPromptThenTheReceiptSheetThenFolderBatchesAndRecipes) {
    if (program().empty() || !std::getenv("DISPLAY")) GTEST_SKIP() << "needs PELORIN_PROGRAM and a display";
    const std::string appearance = GetParam();
    const auto shot = [&appearance](const std::string& name) { screenshot(name + "-" + appearance); };
    testkit::DesktopHome desktop;
    testkit::writeText(desktop.home.configHome() / "Pelorin" / "defaults.json",
                       "{\"PelorinAppearanceOverride\": \"" + appearance + "\"}\n");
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
    EXPECT_EQ(::waitpid(first, nullptr, WNOHANG), 0) << "the program ended instead of waiting on the welcome window";
    shot("program-welcome");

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
    EXPECT_NE(
        testkit::readText(desktop.home.configHome() / "Pelorin" / "defaults.json").find("\"firstLaunchDone\": true"),
        std::string::npos);
    shot("program-main-after-welcome");

    // A Files run: its first-run prompt, a sheet on the visible main window.
    const auto handOver = desktop.run({program(), "pelorin://enlarge?scale=2&path=" + (photos / "coffee.png").string()},
                                      60);
    EXPECT_EQ(handOver.status, 0) << handOver.output;
    std::this_thread::sleep_for(std::chrono::seconds(3));
    shot("program-first-run-prompt");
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
    shot("program-receipt-sheet");

    // A folder dropped on the window (handed over by a second launch): subfolders, destination,
    // naming, preflight, then the queued exports in the chosen folder.
    const fs::path batch = desktop.home.root() / "batch";
    const fs::path enlarged = desktop.home.root() / "enlarged";
    fs::create_directories(batch);
    fs::create_directories(enlarged);
    shell("convert -size 64x48 gradient:red-blue '" + (batch / "one.png").string() + "'");
    shell("convert -size 48x64 gradient:green-yellow '" + (batch / "two.png").string() + "'");
    ASSERT_EQ(fileCount(batch), 2u) << "ImageMagick's convert made no photos";
    const auto dropped = desktop.run({program(), batch.string()}, 60);
    EXPECT_EQ(dropped.status, 0) << dropped.output;
    std::this_thread::sleep_for(std::chrono::seconds(2));
    shot("program-folder-subfolders");
    key("Return");
    const std::string destinationPanel = waitWindow("^Choose \\(or create\\) a separate folder", 30);
    ASSERT_FALSE(destinationPanel.empty()) << "no destination panel after the subfolders question";
    focus(destinationPanel);
    shot("program-folder-destination");
    key("ctrl+a");
    shell("xdotool type --delay 20 '" + enlarged.string() + "'");
    key("Return");
    std::this_thread::sleep_for(std::chrono::seconds(2));
    shot("program-folder-naming");
    key("Return");
    const std::string preflight = waitWindow("^Folder Preflight$", 30);
    ASSERT_FALSE(preflight.empty()) << "no preflight sheet after the naming question";
    shot("program-folder-preflight");
    focus(preflight);
    key("Return");
    EXPECT_TRUE(waitFile(enlarged / "one_256x192.png", 240)) << "the dropped folder's batch wrote nothing";
    EXPECT_TRUE(waitFile(enlarged / "two_192x256.png", 60));
    EXPECT_TRUE(fs::exists(batch / "two.png")) << "the sources stay";
    EXPECT_EQ(fileCount(batch), 2u) << "nothing is written into the folder being enlarged";

    // "Open Folder…" (Ctrl+Shift+O): the panel, then the same questions; Escape on the destination
    // panel queues nothing.
    const fs::path other = desktop.home.root() / "other";
    fs::create_directories(other);
    fs::copy_file(batch / "one.png", other / "one.png");
    std::this_thread::sleep_for(std::chrono::seconds(2));
    focus(main);
    key("ctrl+shift+o");
    const std::string openPanel = waitWindow("^Choose a folder of photos to enlarge\\.$", 30);
    ASSERT_FALSE(openPanel.empty()) << "no Open Folder panel";
    focus(openPanel);
    shot("program-open-folder");
    key("ctrl+a");
    shell("xdotool type --delay 20 '" + other.string() + "'");
    key("Return");
    std::this_thread::sleep_for(std::chrono::seconds(2));
    key("Return");
    const std::string secondDestination = waitWindow("^Choose \\(or create\\) a separate folder", 30);
    ASSERT_FALSE(secondDestination.empty()) << "Open Folder… did not ask the folder batch's questions";
    focus(secondDestination);
    key("Escape");
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_TRUE(waitWindow("^Folder Preflight$", 1).empty()) << "a cancelled destination went on to preflight";
    EXPECT_EQ(fileCount(other), 1u);

    // The Recipes window (pelorin://recipes) on the photo open in the main window: "Apply to This
    // Photo…" previews the photo's plan, Return queues it.
    const fs::path single = desktop.home.root() / "single";
    fs::create_directories(single);
    fs::copy_file(sample, single / "coffee.png");
    testkit::writeText(desktop.home.dataHome() / "Pelorin" / "Recipes" / "large.pelorinrecipe", recipeText);
    const auto opened = desktop.run({program(), (single / "coffee.png").string()}, 60);
    EXPECT_EQ(opened.status, 0) << opened.output;
    ASSERT_FALSE(waitWindow("^coffee\\.png$", 60).empty()) << "the photo did not open";
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const auto recipesRoute = desktop.run({program(), std::string("pelorin://recipes?id=") + recipeID}, 60);
    EXPECT_EQ(recipesRoute.status, 0) << recipesRoute.output;
    const std::string recipes = waitWindow("^Recipes$", 30);
    ASSERT_FALSE(recipes.empty()) << "no Recipes window";
    std::this_thread::sleep_for(std::chrono::seconds(1));
    shot("program-recipes");
    // "Apply to This Photo…", at the left of the second button row of the 680 × 560 window.
    shell("xdotool mousemove --window " + recipes + " 87 455 click 1");
    const std::string apply = waitWindow("^Apply Recipe$", 30);
    ASSERT_FALSE(apply.empty()) << "no apply preview for the active photo";
    std::this_thread::sleep_for(std::chrono::seconds(1));
    shot("program-recipe-apply");
    focus(apply);
    key("Return");
    EXPECT_TRUE(waitFile(single / "coffee_recipe_1200x800.png", 120)) << "the recipe wrote nothing beside the photo";

    ::kill(first, SIGTERM);
    int status = 0;
    ::waitpid(first, &status, 0);
}

} // namespace
} // namespace pelorin
