// The built pelorin on a display of its own (run under xvfb-session), driven with xdotool as a user
// would, light and dark: during the document window's own export, Ctrl+W in its progress sheet
// says why the tab stays, and Ctrl+Q there shows the quit window ("Keep Running" withdraws it,
// "Stop and Quit" stops the export and ends the program without leaving a file); the Recipes
// window that a Files request shows alone closes with Escape and with Ctrl+W, and Ctrl+Q ends the
// program from it. Under metacity, the close box and Alt+F4 of the document window are Quit: they
// ask about an unexported crop first. Pictures go to PELORIN_SCREENSHOT_DIR.
#include "AgentClient.h"

#include "platform/Paths.h"
#include "platform/Settings.h"
#include "testkit/PrivateBus.h"
#include "testkit/TestImages.h"
#include "testkit/Testkit.h"
#include "testkit/WindowPictures.h"
#include "testkit/XWindows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <set>
#include <thread>

using namespace pelorin;
using pelorin::e2e::AgentClient;
namespace fs = std::filesystem;
namespace xw = testkit::xwindows;
using Clock = std::chrono::steady_clock;

namespace {

bool isShown(testkit::Process& program, const std::string& id) { return xw::shownBy(program.pid()).count(id) > 0; }

std::vector<std::string> filesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

class QuitAndCloseKeys : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        settings->set("firstLaunchDone", true);
        settings->set("PelorinCheckForUpdatesAutomatically", false);
        settings->set("PelorinAppearanceOverride", std::string(scheme()));
        bus.emplace();
    }
    std::string scheme() const { return GetParam(); }
    std::string picture(const std::string& name) const { return "e2e/" + name + "-" + scheme(); }

    testkit::TempHome home;
    std::shared_ptr<platform::Settings> settings = std::make_shared<platform::Settings>(
        platform::paths::defaultsFile());
    std::optional<testkit::PrivateBus> bus;
};

// The export is held as its rendering begins, so that it is under way through every step below
// however fast or busy the machine; it goes on once the user has chosen "Stop and Quit", which
// stops it there.
TEST_P(QuitAndCloseKeys, duringThePhotosExport) {
    settings->set("method", std::string("exact"));
    settings->set("sizeMode", std::string("x4"));
    const fs::path folder = home.root() / "in";
    testkit::writePng(folder / "harbour.png", {.width = 400, .height = 250});
    const fs::path goOn = home.root() / "export-goes-on";
    testkit::ScopedEnv testing{"PELORIN_TESTING", "1"};
    testkit::ScopedEnv holdAt{"PELORIN_TEST_HOLD_AT", "render"};
    testkit::ScopedEnv holdFile{"PELORIN_TEST_HOLD_FILE", goOn.string()};
    auto program = AgentClient::spawn({AgentClient::binary(), (folder / "harbour.png").string()});
    ASSERT_TRUE(program.started());
    const auto main = xw::awaitShownBy(program, "harbour.png");
    ASSERT_TRUE(main) << "no document window with the photo";
    std::optional<std::string> panel;
    const auto panelBy = Clock::now() + std::chrono::minutes(3);
    while (!panel && Clock::now() < panelBy) {
        if (xw::focus(*main)) xw::keys({"ctrl+e"});
        panel = xw::awaitShown("Export Full Resolution", {}, std::chrono::seconds(5));
    }
    ASSERT_TRUE(panel) << "no save panel; shown: " << xw::describeShown();
    std::optional<std::string> progress;
    const auto progressBy = Clock::now() + std::chrono::minutes(2);
    while (!progress && Clock::now() < progressBy && isShown(program, *panel)) {
        if (xw::focus(*panel)) xw::keys({"Return"});
        progress = xw::awaitShownBy(program, "Exporting harbour_1600x1000.png", {}, std::chrono::seconds(5));
    }
    ASSERT_TRUE(progress) << "no progress sheet; shown: " << xw::describeShown();
    EXPECT_TRUE(testkit::awaitXWindowShown(*progress, picture("export-progress")));

    // Quit in the progress sheet: the quit window, whose default, "Keep Running", withdraws the
    // quit; the second time "Stop and Quit", which has the focus first: the export stops at its
    // next step and the program ends.
    const auto quitFromTheSheet = [&](bool stop) {
        ASSERT_TRUE(isShown(program, *progress)) << "the export ended while it was held";
        const auto before = xw::shownBy(program.pid());
        ASSERT_TRUE(xw::focus(*progress));
        xw::keys({"ctrl+q"});
        const auto quit = xw::awaitShownBy(program, "Pelorin", before, std::chrono::seconds(60));
        ASSERT_TRUE(quit) << "Quit showed no quit window; shown: " << xw::describeShown();
        // The export's end brings its own window ("Exported …"), which is no answer to Quit.
        ASSERT_TRUE(isShown(program, *progress)) << "Quit showed no quit window before the export ended";
        EXPECT_TRUE(
            testkit::awaitXWindowShown(*quit, picture(stop ? "quit-stop-during-export" : "quit-during-export")));
        ASSERT_TRUE(xw::focus(*quit));
        xw::keys({stop ? "space" : "Return"});
        if (stop) return;
        EXPECT_TRUE(xw::awaitHidden(*quit));
        EXPECT_TRUE(program.running());
    };
    quitFromTheSheet(false);

    // Close in the progress sheet: an alert over it says why the tab stays.
    const auto before = xw::shownBy(program.pid());
    ASSERT_TRUE(xw::focus(*progress));
    xw::keys({"ctrl+w"});
    auto refusal = xw::awaitShownBy(program, "", before, std::chrono::seconds(60));
    if (refusal && !isShown(program, *progress)) refusal.reset(); // the export's end, no answer
    EXPECT_TRUE(refusal) << "Close said nothing while the export ran; shown: " << xw::describeShown();
    if (refusal) {
        EXPECT_TRUE(testkit::awaitXWindowShown(*refusal, picture("close-refused-during-export")));
        ASSERT_TRUE(xw::focus(*refusal));
        xw::keys({"Return"});
        EXPECT_TRUE(xw::awaitHidden(*refusal));
    }
    EXPECT_TRUE(isShown(program, *main)) << "the tab and its window stay";

    quitFromTheSheet(true);
    testkit::writeText(goOn, "");
    if (HasFatalFailure()) return;
    const auto ended = AgentClient::wait(program, 300);
    EXPECT_EQ(ended.error.find("timed out"), std::string::npos) << "Stop and Quit did not end the program";
    EXPECT_EQ(ended.status, 0) << ended.error;
    EXPECT_EQ(filesIn(folder), std::vector<std::string>{"harbour.png"}) << "no export, no staged file";
}

// The Recipes window of a Files request, alone on the screen: each key ends its part, and then the
// program, which has nothing else to show or do.
TEST_P(QuitAndCloseKeys, inTheRecipesWindowOfAFilesRequest) {
    for (const char* key : {"Escape", "ctrl+w", "ctrl+q"}) {
        SCOPED_TRACE(key);
        auto program = AgentClient::spawn({AgentClient::binary(), "pelorin://recipes"});
        ASSERT_TRUE(program.started());
        const auto recipes = xw::awaitShownBy(program, "Recipes");
        ASSERT_TRUE(recipes) << "no Recipes window; shown: " << xw::describeShown();
        EXPECT_TRUE(testkit::awaitXWindowShown(*recipes, picture("recipes-alone")));
        ASSERT_TRUE(xw::focus(*recipes));
        xw::keys({key});
        EXPECT_TRUE(xw::awaitHidden(*recipes)) << "the Recipes window stayed";
        const auto ended = AgentClient::wait(program, 120);
        EXPECT_EQ(ended.error.find("timed out"), std::string::npos) << "the program stayed with nothing to show";
        EXPECT_EQ(ended.status, 0) << ended.error;
    }
}

INSTANTIATE_TEST_SUITE_P(Schemes, QuitAndCloseKeys, ::testing::Values("light", "dark"),
                         [](const auto& info) { return std::string(info.param); });

// Under metacity a click on the title bar's close box once ended the program at once, and the crop
// confirmed on its tab was gone. The window manager's close of the document window is Quit:
// with a crop not exported, the close box asks "Quit without exporting?" and Cancel keeps the
// window and its work (Alt+F4 then asks again); "Quit" ends the program. With nothing unexported,
// the close box ends it at once, as before.
class WindowManagersClose : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        settings->set("firstLaunchDone", true);
        settings->set("PelorinCheckForUpdatesAutomatically", false);
        settings->set("method", std::string("exact"));
        settings->set("sizeMode", std::string("x2"));
        bus.emplace();
        if (!xw::metacityInstalled()) GTEST_SKIP() << "metacity is not installed";
        ASSERT_TRUE(xw::startMetacity(manager));
    }
    void TearDown() override {
        if (!manager) return;
        manager->signal(SIGTERM);
        manager->wait(std::chrono::minutes(1));
    }
    std::string picture(const std::string& name) const { return "e2e/" + name + "-" + GetParam(); }

    // The document window once it shows the photo: Canvas… waits for it.
    std::optional<std::string> awaitPhoto(testkit::Process& program, const std::string& name) {
        const auto main = xw::awaitShownBy(program, name);
        if (!main) return std::nullopt;
        const auto by = Clock::now() + std::chrono::minutes(3);
        while (xw::nameOf(*main) != name && Clock::now() < by)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (xw::nameOf(*main) != name) return std::nullopt;
        return main;
    }

    // Canvas… in the inspector, Crop, Confirm: a crop confirmed on the photo's tab.
    void confirmACrop(testkit::Process& program, const std::string& main) {
        const auto size = xw::sizeOf(main);
        ASSERT_TRUE(size);
        const auto before = xw::shownBy(program.pid());
        xw::click(main, size->width - 225, 519); // Canvas…, under Colour Settings…
        // The sheet, 560 wide; a wait for the segmentation network's check may come first.
        std::optional<std::string> sheet;
        const auto by = Clock::now() + std::chrono::minutes(3);
        while (!sheet && Clock::now() < by) {
            for (const auto& id : xw::shownBy(program.pid()))
                if (!before.count(id) && xw::sizeOf(id) && xw::sizeOf(id)->width == 560) sheet = id;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_TRUE(sheet) << "no canvas sheet; shown: " << xw::describeShown();
        ASSERT_TRUE(testkit::awaitXWindowShown(*sheet, picture("canvas-sheet")));
        const int plain = xw::sizeOf(*sheet)->height;
        xw::click(*sheet, 148, 54); // Crop, the third of the modes
        // Crop's rows (size, position, the two previews) make the sheet taller.
        const auto grown = Clock::now() + std::chrono::minutes(1);
        while (xw::sizeOf(*sheet) && xw::sizeOf(*sheet)->height <= plain && Clock::now() < grown)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_GT(xw::sizeOf(*sheet)->height, plain) << "Crop was not chosen";
        ASSERT_TRUE(xw::focus(*sheet));
        xw::keys({"Return"}); // Confirm
        ASSERT_TRUE(xw::awaitHidden(*sheet));
    }

    testkit::TempHome home;
    std::shared_ptr<platform::Settings> settings = std::make_shared<platform::Settings>(
        platform::paths::defaultsFile());
    std::optional<testkit::PrivateBus> bus;
    std::optional<testkit::Process> manager;
};

TEST_P(WindowManagersClose, isQuitAndAsksAboutUnexportedWork) {
    const fs::path folder = home.root() / "in";
    testkit::writePng(folder / "harbour.png", {.width = 900, .height = 600});
    {
        SCOPED_TRACE("a crop not exported");
        auto program = AgentClient::spawn({AgentClient::binary(), (folder / "harbour.png").string()});
        ASSERT_TRUE(program.started());
        const auto main = awaitPhoto(program, "harbour.png");
        ASSERT_TRUE(main) << "no document window with the photo; shown: " << xw::describeShown();
        ASSERT_NO_FATAL_FAILURE(confirmACrop(program, *main));

        auto before = xw::shownBy(program.pid());
        ASSERT_TRUE(xw::clickCloseBox(*main));
        const auto asked = xw::awaitShownBy(program, "Quit without exporting?", before, std::chrono::seconds(60));
        ASSERT_TRUE(asked) << "the close box asked nothing; shown: " << xw::describeShown();
        EXPECT_TRUE(testkit::awaitXWindowShown(*asked, picture("close-box-asks")));
        ASSERT_TRUE(xw::focus(*asked));
        xw::keys({"Escape"}); // Cancel
        EXPECT_TRUE(xw::awaitHidden(*asked));
        EXPECT_TRUE(program.running());
        EXPECT_TRUE(isShown(program, *main)) << "Cancel did not keep the window";

        // The crop is still there: Alt+F4 asks again, and "Quit", the default, ends the program.
        before = xw::shownBy(program.pid());
        ASSERT_TRUE(xw::focus(*main));
        xw::keys({"alt+F4"});
        const auto again = xw::awaitShownBy(program, "Quit without exporting?", before, std::chrono::seconds(60));
        ASSERT_TRUE(again) << "Alt+F4 asked nothing; shown: " << xw::describeShown();
        ASSERT_TRUE(xw::focus(*again));
        xw::keys({"Return"});
        const auto ended = AgentClient::wait(program, 120);
        EXPECT_EQ(ended.error.find("timed out"), std::string::npos) << "Quit did not end the program";
        EXPECT_EQ(ended.status, 0) << ended.error;
    }
    {
        SCOPED_TRACE("nothing unexported");
        auto program = AgentClient::spawn({AgentClient::binary(), (folder / "harbour.png").string()});
        ASSERT_TRUE(program.started());
        const auto main = awaitPhoto(program, "harbour.png");
        ASSERT_TRUE(main) << "no document window with the photo; shown: " << xw::describeShown();
        ASSERT_TRUE(xw::clickCloseBox(*main));
        const auto ended = AgentClient::wait(program, 120);
        EXPECT_EQ(ended.error.find("timed out"), std::string::npos) << "the close box did not end the program";
        EXPECT_EQ(ended.status, 0) << ended.error;
    }
    EXPECT_EQ(filesIn(folder), std::vector<std::string>{"harbour.png"});
}

INSTANTIATE_TEST_SUITE_P(WindowManagers, WindowManagersClose, ::testing::Values("metacity"),
                         [](const auto& info) { return std::string(info.param); });
