// The built pelorin with the desktop portal's file chooser (run under xvfb-session): a stand-in
// org.freedesktop.portal.FileChooser on the test's own bus answers as the desktop's chooser does,
// and the program, which picks the portal's chooser by itself when a portal serves the session,
// goes on with the folder or file it answered. What each chooser asked the portal is checked:
// its short title, its accept label, its folder and proposed name. The destination chooser, which
// proposes a folder the portal cannot open at, is Qt's own there. A portal that comes to the bus
// after the launch, or that the bus starts and takes seconds to come up, serves too; one that never
// answers leaves a way out and a way on, with no window manager and under metacity. Windows are
// driven with xdotool; pictures go to PELORIN_SCREENSHOT_DIR/e2e.
#include "AgentClient.h"

#include "export/ExportOptions.h"
#include "platform/Paths.h"
#include "platform/Settings.h"
#include "recipes/RecipeStore.h"
#include "testkit/FakeFileChooser.h"
#include "testkit/PrivateBus.h"
#include "testkit/Process.h"
#include "testkit/TestImages.h"
#include "testkit/Testkit.h"
#include "testkit/WindowPictures.h"
#include "testkit/XWindows.h"
#include "testkit/reading/WindowText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <functional>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>

using namespace pelorin;
using pelorin::e2e::AgentClient;
namespace fs = std::filesystem;
namespace x = testkit::xwindows;
using namespace std::chrono_literals;

namespace {

bool awaitFile(const fs::path& path, std::chrono::seconds deadline) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (!fs::exists(path)) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

::testing::AssertionResult shows(const std::string& window, const std::string& name) {
    return testkit::awaitXWindowShown(window, "e2e/" + name);
}

} // namespace

// Open Folder… asks the desktop's chooser (the portal), and the batch goes on with the folder it
// answered; the destination chooser is Qt's own, at "Enlarged" in that folder, and takes a new
// folder's name, typed or proposed, making it only when the batch is queued; Export Full
// Resolution… asks the portal to save in the photo's folder under the proposed name, and the
// export is written where the portal answered.
TEST(DesktopChooser, thePortalIsAskedWhatEachChooserAsksAndItsAnswerIsUsed) {
    testkit::TempHome home;
    auto settings = std::make_shared<platform::Settings>(platform::paths::defaultsFile());
    settings->set("firstLaunchDone", true);
    exporting::ExportOptions exact;
    exact.method = engine::ResampleMethod::exact;
    exact.sizeMode = engine::SizeMode::x2;
    exact.format = engine::ExportFormat::png;
    exact.formatFollowsSource = false;
    exact.save(*settings);
    testkit::PrivateBus bus;
    testkit::FakeFileChooser portal;
    ASSERT_TRUE(portal.ok());
    // The program's own choice: a portal serves the session.
    testkit::ScopedEnv theme("QT_QPA_PLATFORMTHEME", std::nullopt);

    const fs::path batch = home.root() / "batch", out = home.root() / "out", saved = home.root() / "saved";
    testkit::writePng(batch / "one.png", {.width = 40, .height = 30});
    testkit::writePng(batch / "two.png", {.width = 30, .height = 40});
    // `out` is not made: the destination chooser takes a new folder's name.
    fs::create_directories(saved);

    auto program = AgentClient::spawn({AgentClient::binary()});
    ASSERT_TRUE(program.started());
    const auto main = x::awaitShown("^Pelorin$");
    ASSERT_TRUE(main) << "no main window; shown:\n" << x::describeShown();

    // Open Folder…: the portal's OpenFile, choosing a folder, with the chooser's title and prompt.
    ASSERT_TRUE(x::focus(*main));
    x::keys({"ctrl+shift+o"});
    const auto open = portal.awaitCall(1);
    ASSERT_TRUE(open) << "the portal was not asked; shown:\n" << x::describeShown();
    EXPECT_EQ(open->method, "OpenFile");
    EXPECT_EQ(open->title, "Open Folder");
    EXPECT_EQ(open->acceptLabel, "Choose");
    EXPECT_TRUE(open->directory);
    EXPECT_FALSE(open->multiple);
    EXPECT_TRUE(open->modal);
    EXPECT_EQ(open->currentFolder, "") << "the chooser proposes no folder";
    EXPECT_EQ(open->parentWindow.rfind("x11:", 0), 0u) << open->parentWindow;
    EXPECT_NE(open->parentWindow, "x11:0") << "attached to the main window";
    auto before = x::shown("^Pelorin$");
    ASSERT_TRUE(portal.answer(1, {batch}));

    // The batch goes on with the answered folder: subfolders, then the destination chooser, Qt's
    // own, since the portal cannot open at the "Enlarged" folder it proposes.
    const auto subfolders = x::awaitShown("^Pelorin$", before);
    ASSERT_TRUE(subfolders) << "no subfolders question after the portal's answer; shown:\n" << x::describeShown();
    ASSERT_TRUE(x::focus(*subfolders));
    x::keys({"Return"});
    const auto destination = x::awaitShown("^Destination Folder$");
    ASSERT_TRUE(destination) << "no destination chooser; shown:\n" << x::describeShown();
    EXPECT_TRUE(shows(*destination, "desktop-chooser-destination"));
    EXPECT_EQ(portal.calls(), 1u) << "the destination chooser went to the portal";
    ASSERT_TRUE(x::focus(*destination));
    x::keys({"ctrl+a"});
    x::type(out.string());
    before = x::shown("^Pelorin$");
    x::keys({"Return"});
    const auto naming = x::awaitShown("^Pelorin$", before);
    ASSERT_TRUE(naming) << "no naming question; shown:\n" << x::describeShown();
    ASSERT_TRUE(x::focus(*naming));
    x::keys({"Return"});
    const auto preflight = x::awaitShown("^Folder Preflight$");
    ASSERT_TRUE(preflight) << "no preflight sheet; shown:\n" << x::describeShown();
    ASSERT_TRUE(x::focus(*preflight));
    x::keys({"Return"});
    EXPECT_TRUE(awaitFile(out / "one_80x60.png", 240s)) << "the answered folder's batch wrote nothing";
    EXPECT_TRUE(awaitFile(out / "two_60x80.png", 60s));

    // Again, Choose on the "Enlarged" the destination chooser proposes, and Cancel at the preflight:
    // no job, and no folder left in the photo folder.
    ASSERT_TRUE(x::focus(*main));
    before = x::shown("^Pelorin$");
    x::keys({"ctrl+shift+o"});
    ASSERT_TRUE(portal.answer(2, {batch}));
    const auto subfoldersAgain = x::awaitShown("^Pelorin$", before);
    ASSERT_TRUE(subfoldersAgain) << "no subfolders question; shown:\n" << x::describeShown();
    ASSERT_TRUE(x::focus(*subfoldersAgain));
    x::keys({"Return"});
    const auto proposing = x::awaitShown("^Destination Folder$");
    ASSERT_TRUE(proposing) << "no destination chooser; shown:\n" << x::describeShown();
    ASSERT_TRUE(x::focus(*proposing));
    before = x::shown("^Pelorin$");
    x::keys({"Return"});
    const auto namingAgain = x::awaitShown("^Pelorin$", before);
    ASSERT_TRUE(namingAgain) << "Choose did not take the proposed folder; shown:\n" << x::describeShown();
    ASSERT_TRUE(x::focus(*namingAgain));
    x::keys({"Return"});
    const auto preflightAgain = x::awaitShown("^Folder Preflight$");
    ASSERT_TRUE(preflightAgain) << "no preflight sheet; shown:\n" << x::describeShown();
    EXPECT_TRUE(shows(*preflightAgain, "desktop-chooser-preflight-enlarged"));
    ASSERT_TRUE(x::focus(*preflightAgain));
    x::keys({"Escape"});
    EXPECT_TRUE(x::awaitHidden(*preflightAgain)) << "Escape did not cancel the preflight";
    EXPECT_FALSE(fs::exists(batch / "Enlarged")) << "Cancel left the proposed folder behind";

    // Export Full Resolution…: the portal's SaveFile, in the photo's folder with the proposed name;
    // the export goes where the portal answered.
    const auto opened = AgentClient::run({(batch / "one.png").string()});
    EXPECT_EQ(opened.status, 0) << opened.error;
    const auto photo = x::awaitShown("^one\\.png$");
    ASSERT_TRUE(photo) << "the photo did not open; shown:\n" << x::describeShown();
    ASSERT_TRUE(x::focus(*photo));
    x::keys({"ctrl+e"});
    const auto save = portal.awaitCall(3);
    ASSERT_TRUE(save) << "the portal was not asked to save; shown:\n" << x::describeShown();
    EXPECT_EQ(save->method, "SaveFile");
    EXPECT_EQ(save->title, "Export Full Resolution");
    EXPECT_EQ(save->currentFolder, batch.string());
    EXPECT_EQ(save->currentName, "one_80x60.png");
    EXPECT_TRUE(save->modal);
    ASSERT_TRUE(portal.answer(3, {saved / "chosen.png"}));
    // Published whole under its name (it is staged under another).
    EXPECT_TRUE(awaitFile(saved / "chosen.png", 240s)) << "nothing written where the portal said";

    program.signal(SIGTERM);
    AgentClient::wait(program, 60);
}

namespace {

// A launch as a user's: onboarding done, the program's own choice of chooser (no platform theme).
struct Launch {
    testkit::TempHome home;
    testkit::ScopedEnv theme{"QT_QPA_PLATFORMTHEME", std::nullopt};
    Launch() { platform::Settings(platform::paths::defaultsFile()).set("firstLaunchDone", true); }
};

} // namespace

// Issue: Pelorin asked once, at launch, whether the portal offers a file chooser, and waited half a
// second; a portal that came after was never asked again, and the process kept its own chooser for
// its life. Here the portal claims its name after the launch: Open Folder… asks it.
TEST(DesktopChooser, aPortalThatComesAfterTheLaunchServesItsChoosers) {
    Launch launch;
    testkit::PrivateBus bus;
    if (testkit::machinePortalOnBus()) GTEST_SKIP() << "the bus starts the machine's portal: run on the tests' own bus";
    auto program = AgentClient::spawn({AgentClient::binary()});
    ASSERT_TRUE(program.started());
    const auto main = x::awaitShown("^Pelorin$");
    ASSERT_TRUE(main) << "no main window; shown:\n" << x::describeShown();

    testkit::FakeFileChooser portal;
    ASSERT_TRUE(portal.ok());
    ASSERT_TRUE(x::focus(*main));
    x::keys({"ctrl+shift+o"});
    const auto open = portal.awaitCall(1, 60s);
    ASSERT_TRUE(open) << "the portal was not asked; shown:\n" << x::describeShown();
    EXPECT_EQ(open->method, "OpenFile");
    EXPECT_EQ(open->title, "Open Folder");
    EXPECT_FALSE(x::shown("^Open Folder$").size()) << "Qt's own chooser came up as well";
    ASSERT_TRUE(portal.answer(1, {}));

    program.signal(SIGTERM);
    AgentClient::wait(program, 60);
}

// Issue: the launch that starts the portal (the bus starts it for the question; it took 4 s) got
// its answer too late. Here the bus starts a portal that takes 3 s to come up: the launch's
// question waits for it, a chooser opened meanwhile waits too, and the desktop's chooser answers
// it; the folder it answers is the one the batch goes on with.
TEST(DesktopChooser, thePortalTheLaunchStartsServesOnceItIsUp) {
    Launch launch;
    const fs::path photos = launch.home.root() / "photos", log = launch.home.root() / "portal.log";
    testkit::writePng(photos / "one.png", {.width = 40, .height = 30});
    // The portal the bus starts: this session's own, before any of the machine's.
    testkit::writeText(launch.home.dataHome() / "dbus-1" / "services" / "org.freedesktop.portal.Desktop.service",
                       "[D-BUS Service]\nName=org.freedesktop.portal.Desktop\nExec=/usr/bin/env "
                       "PELORIN_TEST_PORTAL_DELAY_MS=3000 PELORIN_TEST_PORTAL_LOG=" +
                           log.string() + " PELORIN_TEST_PORTAL_ANSWER=" + photos.string() +
                           " " PELORIN_TEST_PORTAL "\n");
    testkit::PrivateBus bus;
    auto program = AgentClient::spawn({AgentClient::binary()});
    ASSERT_TRUE(program.started());
    const auto main = x::awaitShown("^Pelorin$");
    ASSERT_TRUE(main) << "no main window; shown:\n" << x::describeShown();
    ASSERT_TRUE(x::focus(*main));
    const auto before = x::shown("^Pelorin$");
    x::keys({"ctrl+shift+o"});
    // The batch goes on with the desktop's answer: its subfolders question.
    const auto subfolders = x::awaitShown("^Pelorin$", before);
    ASSERT_TRUE(subfolders) << "no subfolders question after the portal's answer; shown:\n" << x::describeShown();
    EXPECT_EQ(testkit::readText(log), "OpenFile\tOpen Folder\n");
    EXPECT_FALSE(x::shown("^Open Folder$").size()) << "Qt's own chooser came up";

    program.signal(SIGTERM);
    AgentClient::wait(program, 60);
}

// Issue: a portal that took a chooser request and never answered it (a back end that cannot reach
// the display) held the window for good: no chooser, the window blocked, Escape and Ctrl+Q ignored,
// the program only to be killed. Here the stand-in takes every request and never answers, with no
// window manager and under metacity: Export Full Resolution…'s save panel shows a line of its own
// after a few seconds; Escape there closes the portal's request and gives the window back; the
// next time "Use Pelorin’s Chooser" closes the request and opens Pelorin's own chooser at the
// photo's folder with the proposed name, which exports there; the portal is not asked again, and
// Ctrl+Q ends the program.
class UnansweredChooser : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        exporting::ExportOptions exact;
        exact.method = engine::ResampleMethod::exact;
        exact.sizeMode = engine::SizeMode::x2;
        exact.format = engine::ExportFormat::png;
        exact.formatFollowsSource = false;
        exact.save(*settings);
        settings->set("PelorinCheckForUpdatesAutomatically", false);
        if (std::string(GetParam()) != "metacity") return;
        if (!testkit::xwindows::metacityInstalled()) GTEST_SKIP() << "metacity is not installed";
        ASSERT_TRUE(testkit::xwindows::startMetacity(manager));
    }
    void TearDown() override {
        if (!manager) return;
        manager->signal(SIGTERM);
        manager->wait(1min);
    }
    std::string picture(const std::string& name) const { return "e2e/unanswered-chooser-" + name + "-" + GetParam(); }

    Launch launch;
    std::shared_ptr<platform::Settings> settings = std::make_shared<platform::Settings>(
        platform::paths::defaultsFile());
    std::optional<testkit::Process> manager;
};

TEST_P(UnansweredChooser, leavesAWayOutAndAWayOn) {
    testkit::PrivateBus bus;
    if (testkit::machinePortalOnBus()) GTEST_SKIP() << "the bus starts the machine's portal: run on the tests' own bus";
    testkit::FakeFileChooser portal;
    ASSERT_TRUE(portal.ok());
    const fs::path photos = launch.home.root() / "photos";
    testkit::writePng(photos / "one.png", {.width = 40, .height = 30});
    auto program = AgentClient::spawn({AgentClient::binary(), (photos / "one.png").string()});
    ASSERT_TRUE(program.started());
    const auto main = x::awaitShownBy(program, "one.png");
    ASSERT_TRUE(main) << "no document window; shown:\n" << x::describeShown();
    // The line: the save panel's own window, on screen while the portal's request waits.
    const auto exportAsked = [&](std::size_t call) -> std::optional<std::string> {
        const auto before = x::shown("^Export Full Resolution$");
        if (!x::focus(*main)) return std::nullopt;
        x::keys({"ctrl+e"});
        if (!portal.awaitCall(call)) return std::nullopt;
        return x::awaitShown("^Export Full Resolution$", before);
    };

    // Escape on the line: the request is closed, the window takes the keys again.
    const auto line = exportAsked(1);
    ASSERT_TRUE(line) << "no line while the portal kept its answer; shown:\n" << x::describeShown();
    EXPECT_TRUE(shows(*line, "unanswered-chooser-line-" + std::string(GetParam())));
    const auto small = x::sizeOf(*line);
    ASSERT_TRUE(small);
    EXPECT_LT(small->height, 250) << "the line is Qt's own chooser";
    ASSERT_TRUE(x::focus(*line));
    x::keys({"Escape"});
    EXPECT_TRUE(x::awaitHidden(*line)) << "Escape left the line up";
    EXPECT_TRUE(portal.awaitClosed(1)) << "the portal's request was left open";

    // "Use Pelorin’s Chooser" (the line's default): Pelorin's own chooser in its place, at the
    // photo's folder with the proposed name, which Return takes.
    const auto again = exportAsked(2);
    ASSERT_TRUE(again) << "the window took no keys after Escape; shown:\n" << x::describeShown();
    ASSERT_TRUE(x::focus(*again));
    x::keys({"Return"});
    EXPECT_TRUE(portal.awaitClosed(2)) << "the portal's request was left open";
    const auto until = std::chrono::steady_clock::now() + 2min;
    std::optional<x::Size> grown;
    while (std::chrono::steady_clock::now() < until && !((grown = x::sizeOf(*again)) && grown->height >= 250))
        std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(grown && grown->height >= 250) << "Pelorin's own chooser did not come in the line's place";
    EXPECT_TRUE(shows(*again, "unanswered-chooser-own-" + std::string(GetParam())));
    ASSERT_TRUE(x::focus(*again));
    auto before = x::shownBy(program.pid());
    x::keys({"Return"});
    EXPECT_TRUE(awaitFile(photos / "one_80x60.png", 240s)) << "the own chooser's name and folder were not the proposed";
    // Its success sheet (not its progress), answered before the window takes keys again.
    const auto exported = x::awaitShownBy(program, "Pelorin", before, 2min);
    ASSERT_TRUE(exported) << "no success sheet; shown:\n" << x::describeShown();
    ASSERT_TRUE(x::focus(*exported));
    x::keys({"Escape"});
    ASSERT_TRUE(x::awaitHidden(*exported));

    // The portal that never showed its chooser is not asked again: Pelorin's own at once.
    before = x::shown("^Export Full Resolution$");
    ASSERT_TRUE(x::focus(*main));
    x::keys({"ctrl+e"});
    const auto own = x::awaitShown("^Export Full Resolution$", before);
    ASSERT_TRUE(own) << "no chooser; shown:\n" << x::describeShown();
    EXPECT_EQ(portal.calls(), 2u);
    ASSERT_TRUE(x::focus(*own));
    x::keys({"Escape"});
    EXPECT_TRUE(x::awaitHidden(*own));

    ASSERT_TRUE(x::focus(*main));
    x::keys({"ctrl+q"});
    const auto ended = AgentClient::wait(program, 120);
    EXPECT_EQ(ended.error.find("timed out"), std::string::npos) << "Ctrl+Q did not end the program";
    EXPECT_EQ(ended.status, 0) << ended.error;
}

INSTANTIATE_TEST_SUITE_P(WindowManagers, UnansweredChooser, ::testing::Values("none", "metacity"),
                         [](const auto& info) { return std::string(info.param); });

namespace {

// The machine's desktop portal (xdg-desktop-portal) with one of its back ends, started by the
// test's own bus as a desktop session's bus starts them: the bus's service folder holds their
// service files, and the portal reads only that back end's description. Nothing when they are not
// installed.
struct MachinePortal {
    static constexpr const char* serviceFolder = "/usr/share/dbus-1/services";
    static constexpr const char* portalFolder = "/usr/share/xdg-desktop-portal/portals";

    static bool installed(const std::string& backEnd) {
        return fs::exists("/usr/libexec/xdg-desktop-portal") &&
               fs::exists(std::string(portalFolder) + "/" + backEnd + ".portal") &&
               fs::exists(std::string(serviceFolder) + "/org.freedesktop.impl.portal.desktop." + backEnd + ".service");
    }

    // The services, as the machine installs them but without its user service manager.
    MachinePortal(const fs::path& root, const std::string& backEnd)
        : services(root / "portal-services"), portals(root / "portals") {
        for (const std::string& name :
             {std::string("org.freedesktop.portal.Desktop"), std::string("org.freedesktop.impl.portal.PermissionStore"),
              "org.freedesktop.impl.portal.desktop." + backEnd}) {
            std::istringstream installed(testkit::readText(fs::path(serviceFolder) / (name + ".service")));
            std::string text;
            for (std::string line; std::getline(installed, line);)
                if (line.rfind("SystemdService=", 0) != 0) text += line + "\n";
            testkit::writeText(services / (name + ".service"), text);
        }
        fs::create_directories(portals);
        fs::copy_file(fs::path(portalFolder) / (backEnd + ".portal"), portals / (backEnd + ".portal"));
    }

    fs::path services, portals;
};

} // namespace

// Issue: with the machine's desktop portal, "The desktop's file chooser hasn't answered" came up a
// few seconds into every export, over (or beside) the desktop's chooser the user was working in:
// that chooser had not taken the keyboard from Pelorin. Here the real portal, with its GTK and its
// GNOME back end, with no window manager and under metacity: Open…, Open Folder… and Export Full
// Resolution… bring up the desktop's chooser, no line of Pelorin's comes beside it, Escape there
// cancels (the back ends answer it as "ended in some other way"), and Return there saves the
// export once, where it proposed.
class RealPortalChooser : public UnansweredChooser {};

TEST_P(RealPortalChooser, isTrustedWhileItIsOnScreen) {
    for (const std::string& backEnd : {std::string("gtk"), std::string("gnome")}) {
        SCOPED_TRACE(backEnd + " back end");
        if (!MachinePortal::installed(backEnd)) {
            ADD_FAILURE() << "the desktop portal's " << backEnd << " back end is not installed (scripts/bootstrap)";
            continue;
        }
        const fs::path root = launch.home.root() / backEnd;
        const MachinePortal machine(root, backEnd);
        // In the bus's activation environment: the display, and this back end only.
        testkit::ScopedEnv portals("XDG_DESKTOP_PORTAL_DIR", machine.portals.string());
        testkit::PrivateBus bus({machine.services});
        const fs::path photos = root / "photos";
        testkit::writePng(photos / "one.png", {.width = 40, .height = 30});
        auto program = AgentClient::spawn({AgentClient::binary(), (photos / "one.png").string()});
        ASSERT_TRUE(program.started());
        const auto main = x::awaitShownBy(program, "one.png");
        ASSERT_TRUE(main) << "no document window; shown:\n" << x::describeShown();

        // The desktop's chooser, a window of the back end's. Pelorin's line "hasn't answered", a
        // window of the same title, may be up first while a back end starts slowly (a loaded
        // machine): it goes once the chooser is up, and none of Pelorin's comes beside the chooser
        // for longer than the line would wait (4 s).
        const auto desktopChooser = [&](const std::string& key,
                                        const std::string& title) -> std::optional<std::string> {
            const auto before = x::shown(title);
            if (!x::focus(*main)) return std::nullopt;
            x::keys({key});
            const auto shown = x::awaitShownNotBy(program.pid(), title, before, 3min);
            if (!shown) return std::nullopt;
            const auto pelorinsBeside = [&] {
                for (const auto& mine : x::shownBy(program.pid()))
                    if (x::nameOf(mine) == title.substr(1, title.size() - 2)) return true;
                return false;
            };
            const auto gone = std::chrono::steady_clock::now() + 1min;
            while (pelorinsBeside()) {
                if (std::chrono::steady_clock::now() >= gone) {
                    ADD_FAILURE() << "Pelorin's line stayed beside the desktop's chooser";
                    return shown;
                }
                std::this_thread::sleep_for(100ms);
            }
            const auto until = std::chrono::steady_clock::now() + 12s;
            while (std::chrono::steady_clock::now() < until) {
                if (pelorinsBeside()) {
                    ADD_FAILURE() << "Pelorin's line came beside the desktop's chooser";
                    return shown;
                }
                std::this_thread::sleep_for(100ms);
            }
            return shown;
        };

        for (const auto& [key, title, name] : {std::tuple{"ctrl+o", "^Open Photos$", "open"},
                                               std::tuple{"ctrl+shift+o", "^Open Folder$", "open-folder"}}) {
            SCOPED_TRACE(title);
            const auto opened = desktopChooser(key, title);
            ASSERT_TRUE(opened) << "no desktop chooser; shown:\n" << x::describeShown();
            EXPECT_TRUE(shows(*opened, "real-portal-" + std::string(name) + "-" + backEnd + "-" + GetParam()));
            ASSERT_TRUE(x::focus(*opened));
            x::keys({"Escape"});
            EXPECT_TRUE(x::awaitHidden(*opened)) << "Escape left the desktop's chooser up";
        }

        const auto save = desktopChooser("ctrl+e", "^Export Full Resolution$");
        ASSERT_TRUE(save) << "no desktop chooser for the export; shown:\n" << x::describeShown();
        EXPECT_TRUE(shows(*save, "real-portal-export-" + backEnd + "-" + GetParam()));
        ASSERT_TRUE(x::focus(*save));
        const auto before = x::shownBy(program.pid());
        x::keys({"Return"});
        EXPECT_TRUE(awaitFile(photos / "one_80x60.png", 240s)) << "the desktop's chooser's answer wrote nothing";
        const auto exported = x::awaitShownBy(program, "Pelorin", before, 2min);
        ASSERT_TRUE(exported) << "no success sheet; shown:\n" << x::describeShown();
        std::size_t images = 0;
        for (const auto& entry : fs::directory_iterator(photos)) images += entry.path().extension() == ".png";
        EXPECT_EQ(images, 2u) << "one export, once";
        ASSERT_TRUE(x::focus(*exported));
        x::keys({"Escape"});
        ASSERT_TRUE(x::awaitHidden(*exported));

        ASSERT_TRUE(x::focus(*main));
        x::keys({"ctrl+q"});
        const auto ended = AgentClient::wait(program, 120);
        EXPECT_EQ(ended.error.find("timed out"), std::string::npos) << "Ctrl+Q did not end the program";
        EXPECT_EQ(ended.status, 0) << ended.error;
    }
}

INSTANTIATE_TEST_SUITE_P(WindowManagers, RealPortalChooser, ::testing::Values("none", "metacity"),
                         [](const auto& info) { return std::string(info.param); });

namespace {

// The recipe the Recipes window's roads apply: "Web", Exact 2× to PNG, saving beside each source.
void saveWebRecipe() {
    recipes::RecipeOutputDraft output;
    output.method = engine::ResampleMethod::exact;
    output.sizeMode = engine::SizeMode::x2;
    output.format = engine::ExportFormat::png;
    recipes::RecipeStore::save({.id = "web", .name = "Web", .outputs = {output}, .created = {}});
}

// In the Recipes window, the recipe's row, then "Apply to Folder…": the second button of the
// "Apply to …" row, which is found by reading the window, since the rows under it come and go with
// GNOME Files. The buttons stand at fixed places across; the list keeps Tab to itself: no known
// keyboard road.
bool clickApplyToFolder(const std::string& recipes, const fs::path& scratch) {
    x::click(recipes, 100, 103);
    for (const auto& line : testkit::windowtext::read(recipes, scratch)) {
        if (line.text.find("Apply to") == std::string::npos) continue;
        x::click(recipes, 218, (line.top + line.bottom) / 2);
        return true;
    }
    return false;
}

} // namespace

// Issue: a desktop chooser that failed (a portal answering every request "ended in some other
// way": its back end could not show one) gave Pelorin's own chooser at the screen's top left corner
// without a window manager, away from its window, and nothing said why a different chooser came.
// On each road, with no window manager and under metacity: Pelorin's own stands over the window it
// serves, says the desktop's couldn't open, and its answer is written once.
class FailingChooser : public UnansweredChooser {};

TEST_P(FailingChooser, pelorinsOwnStandsOverItsWindowAndSaysWhyOnEveryRoad) {
    testkit::PrivateBus bus;
    if (testkit::machinePortalOnBus()) GTEST_SKIP() << "the bus starts the machine's portal: run on the tests' own bus";
    saveWebRecipe();
    const fs::path root = launch.home.root(), photos = root / "photos", batch = root / "batch", out = root / "out",
                   runs = root / "runs";
    testkit::writePng(photos / "one.png", {.width = 40, .height = 30});
    testkit::writePng(batch / "a.png", {.width = 40, .height = 30});
    testkit::writePng(batch / "b.png", {.width = 30, .height = 40});
    // GNOME Files as the program looks for it, for the road through its quick-export settings,
    // which the menu offers only where Files is.
    testkit::writeText(root / "bin" / "nautilus", "#!/bin/sh\nexit 0\n");
    fs::permissions(root / "bin" / "nautilus", fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    testkit::ScopedEnv files("PATH", (root / "bin").string() + (path ? std::string(":") + path : std::string()));
    const auto images = [](const fs::path& folder) {
        std::size_t count = 0;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(folder, ec)) count += entry.path().extension() == ".png";
        return count;
    };

    struct Road {
        const char* name;
        const char* picture;
        std::vector<std::string> arguments;
        const char* chooser;
        // From the main window to the chooser: the window it serves.
        std::function<std::optional<std::string>(testkit::Process& program, const std::string& main)> open;
        // Answers Pelorin's own chooser and sees the answer written once.
        std::function<void(testkit::Process& program, const std::string& chooser)> answer;
    };
    const Road roads[] = {
        {"Export Full Resolution…",
         "export",
         {(photos / "one.png").string()},
         "Export Full Resolution",
         [](testkit::Process&, const std::string& main) -> std::optional<std::string> {
             if (!x::focus(main)) return std::nullopt;
             x::keys({"ctrl+e"});
             return main;
         },
         [&](testkit::Process& program, const std::string& chooser) {
             const auto before = x::shownBy(program.pid());
             ASSERT_TRUE(x::focus(chooser));
             x::keys({"Return"});
             EXPECT_TRUE(awaitFile(photos / "one_80x60.png", 240s)) << "the proposed name was not written";
             const auto exported = x::awaitShownBy(program, "Pelorin", before, 2min);
             ASSERT_TRUE(exported) << "no success sheet; shown:\n" << x::describeShown();
             EXPECT_EQ(images(photos), 2u) << "one export, once";
             ASSERT_TRUE(x::focus(*exported));
             x::keys({"Escape"});
             EXPECT_TRUE(x::awaitHidden(*exported));
         }},
        {"Recipes ▸ Apply to Folder…",
         "apply-to-folder",
         {},
         "Apply to Folder",
         [&](testkit::Process& program, const std::string& main) -> std::optional<std::string> {
             auto before = x::shownBy(program.pid());
             if (!x::focus(main)) return std::nullopt;
             x::keys({"ctrl+r"});
             const auto recipes = x::awaitShownBy(program, "Recipes", before);
             if (!recipes || !clickApplyToFolder(*recipes, root)) return std::nullopt;
             return recipes;
         },
         [&](testkit::Process& program, const std::string& chooser) {
             ASSERT_TRUE(x::focus(chooser));
             x::keys({"ctrl+a"});
             x::type(batch.string());
             // After the typing: its completer's popup is no question.
             const auto before = x::shownBy(program.pid());
             x::keys({"Return"});
             const auto subfolders = x::awaitShownBy(program, "Pelorin", before);
             ASSERT_TRUE(subfolders) << "no subfolders question; shown:\n" << x::describeShown();
             ASSERT_TRUE(x::focus(*subfolders));
             x::keys({"Return"});
             const auto destination = x::awaitShownBy(program, "Destination Folder");
             ASSERT_TRUE(destination) << "no destination chooser; shown:\n" << x::describeShown();
             ASSERT_TRUE(x::focus(*destination));
             x::keys({"ctrl+a"});
             x::type(out.string());
             x::keys({"Return"});
             const auto preview = x::awaitShownBy(program, "Apply Recipe");
             ASSERT_TRUE(preview) << "no preview of the run; shown:\n" << x::describeShown();
             ASSERT_TRUE(x::focus(*preview));
             x::keys({"Return"});
             EXPECT_TRUE(awaitFile(out / "a_80x60.png", 240s)) << "the chosen folder's run wrote nothing";
             EXPECT_TRUE(awaitFile(out / "b_60x80.png", 240s));
             EXPECT_EQ(images(out), 2u) << "each photo once";
         }},
        {"Pelorin ▸ Quick Export Settings… ▸ Choose…",
         "quick-export-destination",
         {},
         "Destination for Folder Runs",
         [](testkit::Process& program, const std::string& main) -> std::optional<std::string> {
             const auto before = x::shownBy(program.pid());
             if (!x::focus(main)) return std::nullopt;
             // About, Check for Updates…, the Files menu switch, Quick Export Settings….
             x::keys({"alt+p", "Down", "Down", "Down", "Return"});
             const auto sheet = x::awaitShownBy(program, "Pelorin", before);
             if (!sheet) return std::nullopt;
             // "Choose…" under "Folder runs save to".
             x::click(*sheet, 63, 352);
             return sheet;
         },
         [&](testkit::Process&, const std::string& chooser) {
             ASSERT_TRUE(x::focus(chooser));
             x::keys({"ctrl+a"});
             x::type(runs.string());
             x::keys({"Return"});
             EXPECT_TRUE(x::awaitHidden(chooser));
             const auto until = std::chrono::steady_clock::now() + 2min;
             std::optional<nlohmann::json> chosen;
             while (std::chrono::steady_clock::now() < until && !chosen) {
                 const auto stored =
                     platform::Settings(platform::paths::defaultsFile()).value("FinderMenuStore.folderDestinations");
                 if (stored && stored->contains("enlarge")) chosen = stored->at("enlarge");
                 else std::this_thread::sleep_for(100ms);
             }
             ASSERT_TRUE(chosen) << "the chosen destination was not kept";
             EXPECT_EQ(*chosen, runs.string());
             EXPECT_FALSE(fs::exists(runs)) << "choosing made the folder";
         }},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        testkit::FakeFileChooser portal;
        ASSERT_TRUE(portal.ok());
        std::vector<std::string> arguments{AgentClient::binary()};
        arguments.insert(arguments.end(), road.arguments.begin(), road.arguments.end());
        auto program = AgentClient::spawn(arguments);
        ASSERT_TRUE(program.started());
        const auto main = x::awaitShownBy(program, road.arguments.empty() ? "Pelorin" : "one.png");
        ASSERT_TRUE(main) << "no main window; shown:\n" << x::describeShown();
        const auto under = road.open(program, *main);
        ASSERT_TRUE(under) << "the road did not open; shown:\n" << x::describeShown();
        const auto before = x::shownBy(program.pid());
        ASSERT_TRUE(portal.awaitCall(1)) << "the portal was not asked; shown:\n" << x::describeShown();
        ASSERT_TRUE(portal.fail(1));
        const auto chooser = x::awaitShownBy(program, road.chooser, before);
        ASSERT_TRUE(chooser) << "no chooser after the desktop's failed; shown:\n" << x::describeShown();
        EXPECT_TRUE(shows(*chooser, std::string("failed-chooser-") + road.picture + "-" + GetParam()));
        EXPECT_TRUE(x::standsOver(*chooser, *under));
        const std::string text = testkit::windowtext::shownBy(*chooser, root);
        EXPECT_NE(text.find("file chooser couldn't open"), std::string::npos) << "nothing says why; it reads:\n"
                                                                              << text;
        road.answer(program, *chooser);
        if (HasFatalFailure()) return;
        EXPECT_EQ(portal.calls(), 1u);

        program.signal(SIGTERM);
        const auto ended = AgentClient::wait(program, 120);
        EXPECT_EQ(ended.error.find("timed out"), std::string::npos) << "the program did not end";
    }
}

INSTANTIATE_TEST_SUITE_P(WindowManagers, FailingChooser, ::testing::Values("none", "metacity"),
                         [](const auto& info) { return std::string(info.param); });

// Issue: Ctrl+Q from the line of a chooser whose desktop request never answered ended the program
// without withdrawing the request on some roads (Recipes ▸ Apply to Folder…), and the desktop keeps
// such a chooser on screen after its caller has gone. Every road withdraws it before the program ends.
TEST_P(UnansweredChooser, quitFromTheLineWithdrawsTheRequestOnEveryRoad) {
    testkit::PrivateBus bus;
    if (testkit::machinePortalOnBus()) GTEST_SKIP() << "the bus starts the machine's portal: run on the tests' own bus";
    saveWebRecipe();
    struct Road {
        const char* name;
        const char* chooser;
        // From the main window to the chooser; the windows shown before the chooser in `before`.
        std::function<void(testkit::Process& program, std::set<std::string>& before)> open;
    };
    const auto openFolder = [](testkit::Process& program, std::set<std::string>& before) {
        before = x::shownBy(program.pid());
        x::keys({"ctrl+shift+o"});
    };
    const fs::path root = launch.home.root();
    const auto recipesApplyToFolder = [&](testkit::Process& program, std::set<std::string>& before) {
        before = x::shownBy(program.pid());
        x::keys({"ctrl+r"});
        const auto recipes = x::awaitShownBy(program, "Recipes", before);
        ASSERT_TRUE(recipes) << "no Recipes window; shown:\n" << x::describeShown();
        before = x::shownBy(program.pid());
        ASSERT_TRUE(clickApplyToFolder(*recipes, root)) << "no Apply to Folder… read in the Recipes window";
    };
    for (const Road& road : {Road{"Open Folder…", "Open Folder", openFolder},
                             Road{"Recipes ▸ Apply to Folder…", "Apply to Folder", recipesApplyToFolder}}) {
        SCOPED_TRACE(road.name);
        testkit::FakeFileChooser portal;
        ASSERT_TRUE(portal.ok());
        auto program = AgentClient::spawn({AgentClient::binary()});
        ASSERT_TRUE(program.started());
        const auto main = x::awaitShownBy(program, "Pelorin");
        ASSERT_TRUE(main) << "no main window; shown:\n" << x::describeShown();
        ASSERT_TRUE(x::focus(*main));
        std::set<std::string> before;
        road.open(program, before);
        if (HasFatalFailure()) return;
        ASSERT_TRUE(portal.awaitCall(1)) << "the portal was not asked; shown:\n" << x::describeShown();
        const auto line = x::awaitShownBy(program, road.chooser, before);
        ASSERT_TRUE(line) << "no line while the portal kept its answer; shown:\n" << x::describeShown();
        ASSERT_TRUE(x::focus(*line));
        x::keys({"ctrl+q"});
        const auto ended = AgentClient::wait(program, 120);
        EXPECT_EQ(ended.error.find("timed out"), std::string::npos) << "Ctrl+Q did not end the program";
        EXPECT_TRUE(portal.awaitClosed(1, 10s)) << "the program ended with the desktop's request open";
    }
}
