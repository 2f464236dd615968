// The built pelorin on a small display of its own (1024 × 700, run under xvfb-session), driven
// with xdotool as a user would, with no window manager and with metacity when it is installed,
// light and dark: every window it opens fits the screen, frame and all (the welcome window, the
// main window with a photo, Recipes, Export Queue, About, a Files run's error window and setup), and a
// sheet stays above its window when a second launch hands a photo over to the running one (the
// export's success sheet too, while the photo opens behind it).
// Pictures go to PELORIN_SCREENSHOT_DIR/e2e.
#include "AgentClient.h"

#include "platform/Paths.h"
#include "platform/Settings.h"
#include "testkit/PrivateBus.h"
#include "testkit/TestImages.h"
#include "testkit/Testkit.h"
#include "testkit/WindowPictures.h"
#include "testkit/XWindows.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <sstream>
#include <thread>
#include <tuple>

using namespace pelorin;
using pelorin::e2e::AgentClient;
namespace fs = std::filesystem;
namespace xw = testkit::xwindows;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

struct Screen {
    int width = 0;
    int height = 0;
};

Screen screenSize() {
    std::istringstream in(testkit::runProcess({"xdotool", "getdisplaygeometry"}, 1min).output);
    Screen s;
    in >> s.width >> s.height;
    return s;
}

std::string describe(const xw::Rect& r) {
    return std::to_string(r.width) + "×" + std::to_string(r.height) + " at " + std::to_string(r.x) + "," +
           std::to_string(r.y);
}

// Every mapped window of the program lies on the screen, frame and all; what does not, named.
std::string windowsOffTheScreen(int pid) {
    const Screen screen = screenSize();
    std::string off;
    for (const auto& id : xw::shownBy(pid)) {
        const auto frame = xw::frameOf(id);
        if (!frame) continue; // unmapped meanwhile
        if (frame->x < 0 || frame->y < 0 || frame->x + frame->width > screen.width ||
            frame->y + frame->height > screen.height)
            off += "“" + xw::nameOf(id) + "” " + describe(*frame) + "\n";
    }
    return off;
}

// Waits until every window of the program fits (a window manager may still be placing one).
::testing::AssertionResult allWindowsFit(int pid) {
    std::string off;
    const auto until = Clock::now() + 30s;
    do {
        off = windowsOffTheScreen(pid);
        if (off.empty()) return ::testing::AssertionSuccess();
        std::this_thread::sleep_for(100ms);
    } while (Clock::now() < until);
    return ::testing::AssertionFailure() << "off a " << screenSize().width << "×" << screenSize().height << " screen:\n"
                                         << off;
}

} // namespace

// (window manager, colour scheme)
class SmallScreen : public ::testing::TestWithParam<std::tuple<const char*, const char*>> {
protected:
    void SetUp() override {
        settings->set("firstLaunchDone", true);
        settings->set("PelorinCheckForUpdatesAutomatically", false);
        settings->set("PelorinAppearanceOverride", std::string(scheme()));
        bus.emplace();
        if (withManager()) {
            if (!xw::metacityInstalled()) GTEST_SKIP() << "metacity is not installed";
            ASSERT_TRUE(xw::startMetacity(manager));
        }
    }
    void TearDown() override {
        if (manager) {
            manager->signal(SIGTERM);
            manager->wait(1min);
        }
    }
    bool withManager() const { return std::string(std::get<0>(GetParam())) == "metacity"; }
    std::string scheme() const { return std::get<1>(GetParam()); }
    std::string picture(const std::string& name) const {
        return "e2e/small-screen-" + name + "-" + std::get<0>(GetParam()) + "-" + scheme();
    }
    // Keys to a window of the program; a window manager gives the focus on its own terms, so the
    // window is asked for it as a user's click would.
    void keysTo(const std::string& window, const std::vector<std::string>& keys) {
        ASSERT_TRUE(xw::focus(window)) << "window " << window << " took no focus";
        xw::keys(keys);
    }

    testkit::TempHome home;
    std::shared_ptr<platform::Settings> settings = std::make_shared<platform::Settings>(
        platform::paths::defaultsFile());
    std::optional<testkit::PrivateBus> bus;
    std::optional<testkit::Process> manager;
};

TEST_P(SmallScreen, everyWindowFitsTheScreen) {
    // The welcome window of a first launch.
    settings->set("firstLaunchDone", false);
    {
        auto program = AgentClient::spawn({AgentClient::binary()});
        ASSERT_TRUE(program.started());
        const auto welcome = xw::awaitShownBy(program, "Welcome");
        ASSERT_TRUE(welcome) << "no welcome window; shown: " << xw::describeShown();
        EXPECT_TRUE(testkit::awaitXWindowShown(*welcome, picture("welcome")));
        EXPECT_TRUE(allWindowsFit(program.pid())) << "the welcome window";
        keysTo(*welcome, {"ctrl+q"});
        EXPECT_EQ(AgentClient::wait(program, 120).status, 0);
    }
    settings->set("firstLaunchDone", true);

    const fs::path folder = home.root() / "in";
    testkit::writePng(folder / "harbour.png", {.width = 1600, .height = 1000});
    testkit::writePng(folder / "run" / "a.png", {.width = 64, .height = 48});
    auto program = AgentClient::spawn({AgentClient::binary(), (folder / "harbour.png").string()});
    ASSERT_TRUE(program.started());
    const auto main = xw::awaitShownBy(program, "harbour.png");
    ASSERT_TRUE(main) << "no document window with the photo";
    EXPECT_TRUE(testkit::awaitXWindowShown(*main, picture("main")));
    EXPECT_TRUE(allWindowsFit(program.pid())) << "the main window";

    // Each window the menus open, over the main window.
    struct Opened {
        const char* title;
        std::vector<std::string> keys;
        const char* name;
    };
    for (const Opened& o : {Opened{"Recipes", {"ctrl+r"}, "recipes"}, Opened{"Export Queue", {"ctrl+j"}, "queue"},
                            Opened{"About Pelorin", {"alt+p", "Return"}, "about"}}) {
        SCOPED_TRACE(o.title);
        const auto before = xw::shownBy(program.pid());
        keysTo(*main, o.keys);
        const auto window = xw::awaitShownBy(program, o.title, before);
        ASSERT_TRUE(window) << "no " << o.title << " window; shown: " << xw::describeShown();
        EXPECT_TRUE(testkit::awaitXWindowShown(*window, picture(o.name)));
        EXPECT_TRUE(allWindowsFit(program.pid()));
        keysTo(*window, {"ctrl+w"});
        if (!xw::awaitHidden(*window, 10s)) {
            keysTo(*window, {"Escape"});
            EXPECT_TRUE(xw::awaitHidden(*window)) << o.title << " stayed";
        }
    }

    // A Files run of a folder that has no destination yet: its error window, then the setup that
    // "Set up options…" opens on the main window, at the destination.
    auto before = xw::shownBy(program.pid());
    const auto handed = AgentClient::run({"pelorin://enlarge?scale=2&path=" + (folder / "run").string()}, 120);
    EXPECT_EQ(handed.status, 0) << handed.error;
    const auto error = xw::awaitShownBy(program, "", before);
    ASSERT_TRUE(error) << "no window for the Files run; shown: " << xw::describeShown();
    EXPECT_TRUE(testkit::awaitXWindowShown(*error, picture("files-run-error"), {.minHeight = 40}));
    EXPECT_TRUE(allWindowsFit(program.pid())) << "the Files run's error window";
    before = xw::shownBy(program.pid());
    keysTo(*error, {"Return"});
    const auto setup = xw::awaitShownBy(program, "", before);
    ASSERT_TRUE(setup) << "“Set up options…” opened nothing; shown: " << xw::describeShown();
    EXPECT_TRUE(testkit::awaitXWindowShown(*setup, picture("files-run-setup")));
    EXPECT_TRUE(allWindowsFit(program.pid())) << "the Files run's setup";
    keysTo(*setup, {"Escape"});
    EXPECT_TRUE(xw::awaitHidden(*setup));

    keysTo(*main, {"ctrl+q"});
    // What the program still shows says whether it asked something, or never took the key.
    const bool quit = program.awaitEnd(std::chrono::minutes(5));
    const std::string shownMeanwhile = quit ? std::string() : xw::describeShown();
    const auto ended = AgentClient::wait(program, 1);
    EXPECT_TRUE(quit) << "Ctrl+Q did not end the program; shown:\n" << shownMeanwhile;
    EXPECT_EQ(ended.status, 0) << ended.error;
}

// A second launch hands its photo to the running program while a sheet is up on the main window:
// the launch brings the main window to the front, and the sheet, which the window waits on, comes
// back over it, so a click reaches it; once it is answered the photo opens and Quit ends the program.
TEST_P(SmallScreen, aSheetStaysAboveItsWindowThroughAHandOver) {
    const fs::path folder = home.root() / "in";
    testkit::writePng(folder / "harbour.png", {.width = 640, .height = 400});
    testkit::writePng(folder / "other.png", {.width = 320, .height = 200});
    auto program = AgentClient::spawn({AgentClient::binary(), (folder / "harbour.png").string()});
    ASSERT_TRUE(program.started());
    const auto main = xw::awaitShownBy(program, "harbour.png");
    ASSERT_TRUE(main) << "no document window with the photo";

    // The Open panel: a sheet on the main window.
    keysTo(*main, {"ctrl+o"});
    const auto sheet = xw::awaitShownBy(program, "Open Photos");
    ASSERT_TRUE(sheet) << "no Open panel; shown: " << xw::describeShown();
    EXPECT_TRUE(testkit::awaitXWindowShown(*sheet, picture("open-panel")));

    const auto handed = AgentClient::run({(folder / "other.png").string()}, 120);
    ASSERT_EQ(handed.status, 0) << "the second launch was not taken: " << handed.error;

    // Where a user would click on the sheet, the sheet is what the click reaches.
    const auto frame = xw::frameOf(*sheet);
    ASSERT_TRUE(frame) << "the sheet went away";
    const int x = frame->x + frame->width / 2, y = frame->y + frame->height / 2;
    std::optional<std::string> reached;
    const auto until = Clock::now() + 30s;
    while (Clock::now() < until && (reached = xw::windowAt(x, y)) != sheet) std::this_thread::sleep_for(100ms);
    EXPECT_EQ(reached, sheet) << "under the pointer: “" << (reached ? xw::nameOf(*reached) : std::string()) << "”";
    testkit::captureXWindow("root", picture("sheet-after-hand-over"));

    // Answered, it lets the handed-over photo in; then Quit ends the program.
    keysTo(*sheet, {"Escape"});
    EXPECT_TRUE(xw::awaitHidden(*sheet)) << "the Open panel stayed";
    EXPECT_TRUE(xw::awaitShownBy(program, "other.png")) << "the handed-over photo never opened";
    keysTo(*main, {"ctrl+q"});
    const auto ended = AgentClient::wait(program, 300);
    EXPECT_EQ(ended.status, 0) << ended.error;
}

// The export's success sheet, the one most likely to be up when a second photo arrives: the
// photo handed over opens at once behind it (nothing waits on the sheet), and the sheet stays
// above the window the launch brings to the front, where a click reaches it; then it is answered
// and Quit ends the program.
TEST_P(SmallScreen, theSuccessSheetStaysAboveItsWindowThroughAHandOver) {
    settings->set("method", std::string("exact"));
    settings->set("sizeMode", std::string("x2"));
    const fs::path folder = home.root() / "in";
    testkit::writePng(folder / "harbour.png", {.width = 320, .height = 200});
    testkit::writePng(folder / "other.png", {.width = 320, .height = 200});
    auto program = AgentClient::spawn({AgentClient::binary(), (folder / "harbour.png").string()});
    ASSERT_TRUE(program.started());
    const auto main = xw::awaitShownBy(program, "harbour.png");
    ASSERT_TRUE(main) << "no document window with the photo";

    // Export Full Resolution… to the name it proposes.
    keysTo(*main, {"ctrl+e"});
    const auto panel = xw::awaitShownBy(program, "Export Full Resolution");
    ASSERT_TRUE(panel) << "no save panel; shown: " << xw::describeShown();
    const auto before = xw::shownBy(program.pid());
    keysTo(*panel, {"Return"});
    // The success sheet, a message box under the program's name.
    const auto sheet = xw::awaitShownBy(program, "Pelorin", before);
    ASSERT_TRUE(sheet) << "no success sheet; shown: " << xw::describeShown();
    EXPECT_TRUE(testkit::awaitXWindowShown(*sheet, picture("success-sheet")));
    EXPECT_TRUE(fs::exists(folder / "harbour_640x400.png"));

    const auto handed = AgentClient::run({(folder / "other.png").string()}, 120);
    ASSERT_EQ(handed.status, 0) << "the second launch was not taken: " << handed.error;
    // At once: the window shows the photo while the sheet is still up.
    EXPECT_TRUE(xw::awaitShownBy(program, "other.png")) << "the handed-over photo never opened";
    EXPECT_TRUE(xw::shownBy(program.pid()).count(*sheet)) << "the sheet went with the hand-over";

    // Where a user would click on the sheet, the sheet is what the click reaches.
    const auto frame = xw::frameOf(*sheet);
    ASSERT_TRUE(frame) << "the sheet went away";
    const int x = frame->x + frame->width / 2, y = frame->y + frame->height / 2;
    std::optional<std::string> reached;
    const auto until = Clock::now() + 30s;
    while (Clock::now() < until && (reached = xw::windowAt(x, y)) != sheet) std::this_thread::sleep_for(100ms);
    EXPECT_EQ(reached, sheet) << "under the pointer: “" << (reached ? xw::nameOf(*reached) : std::string()) << "”";
    testkit::captureXWindow("root", picture("success-sheet-after-hand-over"));

    keysTo(*sheet, {"Escape"});
    EXPECT_TRUE(xw::awaitHidden(*sheet)) << "the success sheet stayed";
    keysTo(*main, {"ctrl+q"});
    const auto ended = AgentClient::wait(program, 300);
    EXPECT_EQ(ended.status, 0) << ended.error;
}

INSTANTIATE_TEST_SUITE_P(WindowManagers, SmallScreen,
                         ::testing::Combine(::testing::Values("none", "metacity"), ::testing::Values("light", "dark")),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param)) + "_" + std::get<1>(info.param);
                         });
