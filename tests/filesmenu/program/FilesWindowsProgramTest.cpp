// The built program under Xvfb in a temporary home, as a user meets the Files-menu windows:
// before onboarding a plain launch shows the welcome window, "Continue" opens the main window,
// a pelorin://enlarge run shows its first-run prompt, "View Receipt" from the notification
// server shows the receipt sheet on the Export Queue window; a folder dropped on the window and
// "Open Folder…" ask the folder batch's questions, and the Recipes window applies a recipe to
// the open photo. Light and dark; each window's picture is checked and kept in
// PELORIN_SCREENSHOT_DIR. Every step waits for the window or file it leads to. Run under
// test-session and xvfb-session (ctest does).
#include "testkit/DesktopHome.h"
#include "testkit/NotificationTestServer.h"
#include "testkit/Process.h"
#include "testkit/Testkit.h"
#include "testkit/WindowPictures.h"
#include "testkit/XWindows.h"
#include "testkit/reading/WindowText.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

namespace pelorin {
namespace {

namespace fs = std::filesystem;
namespace x = testkit::xwindows;
using namespace std::chrono_literals;

std::string program() {
    const char* p = std::getenv("PELORIN_PROGRAM");
    return p ? p : "";
}

// Every wait here is for something the program does, bounded only against a hang: a loaded
// machine takes minutes for an enlargement, or for a launch to hand over.
constexpr auto hang = std::chrono::minutes(10);
constexpr int handOverSeconds = 600;

// Waits for a file to exist, at most `deadline`.
bool awaitFile(const fs::path& path, std::chrono::milliseconds deadline = hang) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (!fs::exists(path)) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

std::size_t fileCount(const fs::path& folder) {
    std::size_t count = 0;
    std::error_code ec;
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) ++count;
    return count;
}

// The photos of a batch, made by ImageMagick.
void gradient(const std::string& spec, const fs::path& file) {
    testkit::runProcess({"convert", "-size", spec.substr(0, spec.find(' ')), spec.substr(spec.find(' ') + 1),
                         file.string()},
                        hang);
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
    // The window came up, painted; its picture kept as <name>-<appearance>.
    const auto shows = [&appearance](const std::string& id, const std::string& name,
                                     testkit::ExpectedPicture expected = {}) {
        return testkit::awaitXWindowShown(id, name + "-" + appearance, expected);
    };
    testkit::DesktopHome desktop;
    testkit::writeText(desktop.home.configHome() / "Pelorin" / "defaults.json",
                       "{\"PelorinAppearanceOverride\": \"" + appearance + "\"}\n");
    testkit::NotificationTestServer notifications;
    ASSERT_TRUE(notifications.running());
    testkit::ScopedEnv xcb("QT_QPA_PLATFORM", "xcb");
    // Qt's own file choosers, which this test types into, whatever the machine has installed
    // (with the desktop portal the program would ask the desktop's; tests/e2e/ui covers that).
    testkit::ScopedEnv qtChoosers("QT_QPA_PLATFORMTHEME", "generic");
    testkit::ScopedEnv asUsersRunIt("PELORIN_TESTING", std::nullopt);
    const fs::path photos = desktop.home.root() / "photos";
    fs::create_directories(photos);
    const fs::path sample = "/usr/lib/python3/dist-packages/skimage/data/coffee.png";
    if (!fs::exists(sample)) GTEST_SKIP() << "no sample photos";
    fs::copy_file(sample, photos / "coffee.png");

    // Before onboarding a plain launch shows the welcome window, and stays with it.
    testkit::Process first = testkit::Process::start({program()});
    ASSERT_TRUE(first.started());
    const auto welcome = x::awaitShown("^Welcome$");
    ASSERT_TRUE(welcome) << "no welcome window"
                         << "; shown:\n"
                         << x::describeShown();
    EXPECT_TRUE(shows(*welcome, "program-welcome", {.minWidth = 500, .minHeight = 400}));
    EXPECT_TRUE(first.running()) << "the program ended instead of waiting on the welcome window";

    // "Continue", the button before the default one at the end of the window's keyboard order.
    ASSERT_TRUE(x::focus(*welcome));
    x::keys({"shift+Tab", "shift+Tab", "space"});
    const auto main = x::awaitShown("^Pelorin$");
    ASSERT_TRUE(main) << "no main window after Continue"
                      << "; shown:\n"
                      << x::describeShown();
    EXPECT_TRUE(x::shownBy(first.pid()).count(*main)) << "the main window is not the first launch's";
    EXPECT_TRUE(x::awaitHidden(*welcome)) << "the welcome window stayed";
    EXPECT_NE(
        testkit::readText(desktop.home.configHome() / "Pelorin" / "defaults.json").find("\"firstLaunchDone\": true"),
        std::string::npos);
    EXPECT_TRUE(shows(*main, "program-main-after-welcome", {.minWidth = 600, .minHeight = 400}));

    // A Files run: its first-run prompt, a sheet on the visible main window; Return runs it.
    auto before = x::shown("^Pelorin$");
    const auto handOver = desktop.run({program(), "pelorin://enlarge?scale=2&path=" + (photos / "coffee.png").string()},
                                      handOverSeconds);
    EXPECT_EQ(handOver.status, 0) << handOver.output;
    const auto prompt = x::awaitShown("^Pelorin$", before);
    ASSERT_TRUE(prompt) << "no first-run prompt"
                        << "; shown:\n"
                        << x::describeShown();
    EXPECT_TRUE(shows(*prompt, "program-first-run-prompt"));
    ASSERT_TRUE(x::focus(*prompt));
    x::keys({"Return"});
    EXPECT_TRUE(x::awaitHidden(*prompt)) << "the prompt did not take Return";
    ASSERT_TRUE(notifications.waitForCalls(1, hang)) << "no run notification";
    const auto call = notifications.calls().front();
    EXPECT_NE(std::find(call.actions.begin(), call.actions.end(), "com.pelorin.finderRun.viewReceipt"),
              call.actions.end());
    bool exported = false;
    for (const auto& e : fs::directory_iterator(photos))
        if (e.path().filename() != "coffee.png") exported = true;
    EXPECT_TRUE(exported);

    // "View Receipt": the Export Queue window with the receipt sheet on it.
    notifications.emitActionInvoked(call.id, "com.pelorin.finderRun.viewReceipt");
    EXPECT_TRUE(x::awaitShown("^Export Queue$")) << "no Export Queue window";
    const auto receipt = x::awaitShown("^" + call.summary + "$");
    ASSERT_TRUE(receipt) << "no receipt sheet titled " << call.summary << "; shown:\n" << x::describeShown();
    EXPECT_TRUE(shows(*receipt, "program-receipt-sheet"));

    // A folder dropped on the window (handed over by a second launch): subfolders, destination,
    // naming, preflight, then the queued exports in the chosen folder.
    const fs::path batch = desktop.home.root() / "batch";
    const fs::path enlarged = desktop.home.root() / "enlarged";
    fs::create_directories(batch);
    fs::create_directories(enlarged);
    gradient("64x48 gradient:red-blue", batch / "one.png");
    gradient("48x64 gradient:green-yellow", batch / "two.png");
    ASSERT_EQ(fileCount(batch), 2u) << "ImageMagick's convert made no photos";
    before = x::shown("^Pelorin$");
    const auto dropped = desktop.run({program(), batch.string()}, handOverSeconds);
    EXPECT_EQ(dropped.status, 0) << dropped.output;
    const auto subfolders = x::awaitShown("^Pelorin$", before);
    ASSERT_TRUE(subfolders) << "no subfolders question for the dropped folder"
                            << "; shown:\n"
                            << x::describeShown();
    EXPECT_TRUE(shows(*subfolders, "program-folder-subfolders"));
    ASSERT_TRUE(x::focus(*subfolders));
    x::keys({"Return"});
    const auto destinationPanel = x::awaitShown("^Destination Folder$");
    ASSERT_TRUE(destinationPanel) << "no destination panel after the subfolders question"
                                  << "; shown:\n"
                                  << x::describeShown();
    EXPECT_TRUE(shows(*destinationPanel, "program-folder-destination"));
    ASSERT_TRUE(x::focus(*destinationPanel));
    x::keys({"ctrl+a"});
    x::type(enlarged.string());
    before = x::shown("^Pelorin$");
    x::keys({"Return"});
    const auto naming = x::awaitShown("^Pelorin$", before);
    ASSERT_TRUE(naming) << "no naming question after the destination"
                        << "; shown:\n"
                        << x::describeShown();
    EXPECT_TRUE(shows(*naming, "program-folder-naming"));
    ASSERT_TRUE(x::focus(*naming));
    x::keys({"Return"});
    const auto preflight = x::awaitShown("^Folder Preflight$");
    ASSERT_TRUE(preflight) << "no preflight sheet after the naming question"
                           << "; shown:\n"
                           << x::describeShown();
    EXPECT_TRUE(shows(*preflight, "program-folder-preflight"));
    ASSERT_TRUE(x::focus(*preflight));
    x::keys({"Return"});
    EXPECT_TRUE(awaitFile(enlarged / "one_256x192.png")) << "the dropped folder's batch wrote nothing";
    EXPECT_TRUE(awaitFile(enlarged / "two_192x256.png"));
    EXPECT_TRUE(fs::exists(batch / "two.png")) << "the sources stay";
    EXPECT_EQ(fileCount(batch), 2u) << "nothing is written into the folder being enlarged";
    EXPECT_TRUE(x::awaitHidden(*preflight)) << "the preflight sheet stayed";

    // "Open Folder…" (Ctrl+Shift+O): the panel, then the same questions; Escape on the destination
    // panel queues nothing.
    const fs::path other = desktop.home.root() / "other";
    fs::create_directories(other);
    fs::copy_file(batch / "one.png", other / "one.png");
    ASSERT_TRUE(x::focus(*main));
    x::keys({"ctrl+shift+o"});
    const auto openPanel = x::awaitShown("^Open Folder$");
    ASSERT_TRUE(openPanel) << "no Open Folder panel"
                           << "; shown:\n"
                           << x::describeShown();
    EXPECT_TRUE(shows(*openPanel, "program-open-folder"));
    ASSERT_TRUE(x::focus(*openPanel));
    x::keys({"ctrl+a"});
    x::type(other.string());
    before = x::shown("^Pelorin$");
    x::keys({"Return"});
    const auto secondSubfolders = x::awaitShown("^Pelorin$", before);
    ASSERT_TRUE(secondSubfolders) << "Open Folder… did not ask about subfolders"
                                  << "; shown:\n"
                                  << x::describeShown();
    ASSERT_TRUE(x::focus(*secondSubfolders));
    x::keys({"Return"});
    const auto secondDestination = x::awaitShown("^Destination Folder$");
    ASSERT_TRUE(secondDestination) << "Open Folder… did not ask the folder batch's questions"
                                   << "; shown:\n"
                                   << x::describeShown();
    ASSERT_TRUE(x::focus(*secondDestination));
    x::keys({"Escape"});
    EXPECT_TRUE(x::awaitHidden(*secondDestination)) << "Escape left the destination panel";

    // The Recipes window (pelorin://recipes) on the photo open in the main window: "Apply to This
    // Photo…" previews the photo's plan, Return queues it.
    const fs::path single = desktop.home.root() / "single";
    fs::create_directories(single);
    fs::copy_file(sample, single / "coffee.png");
    testkit::writeText(desktop.home.dataHome() / "Pelorin" / "Recipes" / "large.pelorinrecipe", recipeText);
    const auto opened = desktop.run({program(), (single / "coffee.png").string()}, handOverSeconds);
    EXPECT_EQ(opened.status, 0) << opened.output;
    // Titled by its name once decoded ("Opening coffee.png…" before).
    ASSERT_TRUE(x::awaitShown("^coffee\\.png$")) << "the photo did not open";
    EXPECT_TRUE(x::shown("^Folder Preflight$").empty()) << "a cancelled destination went on to preflight";
    EXPECT_EQ(fileCount(other), 1u);
    const auto recipesRoute = desktop.run({program(), std::string("pelorin://recipes?id=") + recipeID},
                                          handOverSeconds);
    EXPECT_EQ(recipesRoute.status, 0) << recipesRoute.output;
    const auto recipes = x::awaitShown("^Recipes$");
    ASSERT_TRUE(recipes) << "no Recipes window"
                         << "; shown:\n"
                         << x::describeShown();
    EXPECT_TRUE(shows(*recipes, "program-recipes", {.minWidth = 680, .minHeight = 560}));
    // "Apply to This Photo…", the first button of the "Apply to …" row, found by reading the
    // window: the list above grows with the window, and the rows under it come and go with GNOME
    // Files. The table keeps Tab to itself, so the keyboard cannot reach it in a known order.
    std::optional<int> row;
    for (const auto& line : testkit::windowtext::read(*recipes, desktop.home.root()))
        if (!row && line.text.find("Apply to") != std::string::npos) row = (line.top + line.bottom) / 2;
    ASSERT_TRUE(row) << "no Apply to This Photo… read in the Recipes window";
    x::click(*recipes, 32, *row);
    const auto apply = x::awaitShown("^Apply Recipe$");
    ASSERT_TRUE(apply) << "no apply preview for the active photo"
                       << "; shown:\n"
                       << x::describeShown();
    EXPECT_TRUE(shows(*apply, "program-recipe-apply"));
    ASSERT_TRUE(x::focus(*apply));
    x::keys({"Return"});
    EXPECT_TRUE(awaitFile(single / "coffee_recipe_1200x800.png")) << "the recipe wrote nothing beside the photo";
    EXPECT_TRUE(x::shown("^Folder Preflight$").empty()) << "a cancelled destination went on to preflight";

    first.signal(SIGTERM);
    first.wait(hang);
}

} // namespace
} // namespace pelorin
