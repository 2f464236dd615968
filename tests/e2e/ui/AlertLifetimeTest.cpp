// The built pelorin on a display of its own (run under xvfb-session), on a computer without a web
// browser: the update notification's default action, chosen while an export's progress window is
// up (a Files run's window, the document window's progress sheet), says "No web browser could be
// opened"; the export ends with that alert still open. The program lives on, the export's summary
// comes, and the alert is still there to be answered. Light and dark.
// Windows are found with xdotool; pictures go to PELORIN_SCREENSHOT_DIR.
#include "AgentClient.h"
#include "FilesMenuSetup.h"

#include "app/LocalHttpsServer.h"
#include "filesmenu/FilesMenuIdentity.h"
#include "filesmenu/FilesMenuStore.h"
#include "platform/NotificationCenter.h"
#include "platform/Paths.h"
#include "platform/Settings.h"
#include "testkit/NotificationTestServer.h"
#include "testkit/PrivateBus.h"
#include "testkit/TestImages.h"
#include "testkit/Testkit.h"
#include "testkit/WindowPictures.h"
#include "testkit/XWindows.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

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

// What became of the program, for a failure's message: still running, or how it ended.
std::string fate(testkit::Process& program) {
    if (program.running()) return "the program runs";
    const auto ended = AgentClient::wait(program, 60);
    return "the program ended with " + std::to_string(ended.status) + ": " + ended.error;
}

bool isShown(int pid, const std::string& id) { return xw::shownBy(pid).count(id) > 0; }

// A stand-in for the desktop's link openers that takes no link: no browser on this computer.
void noBrowserOn(const fs::path& bin) {
    fs::create_directories(bin);
    for (const char* opener : {"gio", "xdg-open"}) {
        testkit::writeText(bin / opener, "#!/bin/sh\nexit 4\n");
        ::chmod((bin / opener).c_str(), 0755);
    }
}

} // namespace

// A display home whose automatic update check (six seconds after launch) finds version 99.0 on a
// local feed, with a stand-in notification server on a bus of its own and no web browser. The
// feed holds the program's request until the test releases it, once the export is in the way of
// an alert; the check waits for its answer as long as the test needs (its ten seconds would run
// out on a busy machine before the window, the photo and the export are up). The export holds
// once its first file is written until the test lets it go, so that the alert comes while it
// runs, however slow the machine.
class AlertLifetime : public ::testing::TestWithParam<const char*> {
protected:
    static void SetUpTestSuite() { feed = new app::LocalHttpsServer(); }
    static void TearDownTestSuite() {
        delete feed;
        feed = nullptr;
    }
    void SetUp() override {
        if (!feed->running()) GTEST_SKIP() << "python3 or openssl missing";
        feed->put(
            "version.json",
            R"({"version":"99.0","download":"https://pelorin.app/download","notes":"https://pelorin.app/notes"})");
        fs::remove(feed->file("version.json.release"));
        asked = feed->requests().size();
        settings->set("firstLaunchDone", true);
        settings->set("PelorinAppearanceOverride", std::string(scheme()));
        settings->set("PelorinCheckForUpdatesAutomatically", true); // against the local feed
        // The document window's export and the Files runs enlarge 2× by the exact method.
        settings->set("method", std::string("exact"));
        settings->set("sizeMode", std::string("x2"));
        platform::NotificationCenter centre;
        filesmenu::FilesMenuStore store{settings, centre, nullptr};
        e2e::enlargeExactly(store);
        store.acknowledge(filesmenu::FilesMenuIdentity::enlarge());
        noBrowserOn(home.root() / "bin");
        path.emplace("PATH", (home.root() / "bin").string() + ":" + std::getenv("PATH"));
        bus.emplace();
        notices.emplace();
        ASSERT_TRUE(notices->running());
    }

    std::string scheme() const { return GetParam(); }

    // Until the export has written its first file and waits there.
    bool awaitExportHeld() const {
        const fs::path reached = home.root() / "export-goes-on.reached";
        const auto deadline = Clock::now() + std::chrono::minutes(5);
        while (Clock::now() < deadline) {
            if (fs::exists(reached)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
    void letTheExportGoOn() const { testkit::writeText(home.root() / "export-goes-on", ""); }
    std::string picture(const std::string& name) const { return "e2e/" + name + "-" + scheme(); }

    // Until the program's automatic check has asked the feed (which holds its answer).
    bool awaitCheckAsked() const {
        const auto deadline = Clock::now() + std::chrono::minutes(3);
        while (Clock::now() < deadline) {
            if (feed->requests().size() > asked) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    // The update notification, once posted: the check, asked while nothing was in the way, finds
    // the news at a moment an alert would have interrupted (an export runs, a sheet is up).
    std::optional<testkit::NotificationTestServer::Call> awaitUpdateNotice() const {
        feed->put("version.json.release", "");
        const auto deadline = Clock::now() + std::chrono::minutes(2);
        while (Clock::now() < deadline) {
            for (const auto& call : notices->calls())
                if (call.summary == "Pelorin 99.0 is available") return call;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        std::string asked, posted;
        for (const auto& r : feed->requests()) asked += " " + r;
        for (const auto& call : notices->calls()) posted += " “" + call.summary + "”";
        ADD_FAILURE() << "no update notification; the feed was asked for" << asked << "; notices:" << posted;
        return std::nullopt;
    }

    // "Click to see what’s new" while `progress` is up: the alert that says no browser took the
    // link, over the export.
    std::optional<std::string> clickNotice(testkit::Process& program, const std::string& progress,
                                           const std::string& road) {
        const auto update = awaitUpdateNotice();
        if (!update) return std::nullopt;
        EXPECT_TRUE(isShown(program.pid(), progress)) << "the export ended before the notice came";
        const auto before = xw::shownBy(program.pid());
        notices->emitActionInvoked(update->id, "default");
        const auto alert = xw::awaitShownBy(program, "Pelorin", before);
        EXPECT_TRUE(alert) << "no alert; shown: " << xw::describeShown();
        if (!alert) return std::nullopt;
        EXPECT_TRUE(testkit::awaitXWindowShown(*alert, picture(road + "-no-browser-alert")));
        EXPECT_TRUE(isShown(program.pid(), progress)) << "the export ended before the alert came";
        return alert;
    }

    // The export has ended and its summary is up: the alert is still there; answered, it goes,
    // and the program lives on until it is told to end.
    void expectAlertOutlivedTheExport(testkit::Process& program, const std::string& alert, const std::string& summary,
                                      const std::string& road) {
        if (!isShown(program.pid(), alert)) FAIL() << "the alert went with the export; " << fate(program);
        // Brought over the summary, which came up where it was.
        testkit::runProcess({"xdotool", "windowraise", alert}, std::chrono::seconds(30));
        EXPECT_TRUE(testkit::awaitXWindowShown(alert, picture(road + "-no-browser-alert-after")));
        ASSERT_TRUE(xw::focus(alert));
        xw::keys({"Return"});
        EXPECT_TRUE(xw::awaitHidden(alert));
        EXPECT_TRUE(program.running()) << fate(program);
        EXPECT_TRUE(isShown(program.pid(), summary));
        program.signal(SIGTERM);
        const auto ended = AgentClient::wait(program, 120);
        EXPECT_EQ(ended.error.find("timed out"), std::string::npos);
        EXPECT_NE(ended.status, 128 + SIGABRT) << ended.error;
    }

    static app::LocalHttpsServer* feed;
    testkit::TempHome home;
    std::shared_ptr<platform::Settings> settings = std::make_shared<platform::Settings>(
        platform::paths::defaultsFile());
    std::optional<testkit::ScopedEnv> path;
    testkit::ScopedEnv feedURL{"PELORIN_UPDATE_FEED", feed ? feed->url("/held/version.json") : ""};
    testkit::ScopedEnv authority{"PELORIN_UPDATE_FEED_CA", feed ? feed->caFile() : ""};
    testkit::ScopedEnv testing{"PELORIN_TESTING", "1"};
    testkit::ScopedEnv feedTimeout{"PELORIN_UPDATE_FEED_TIMEOUT", "900000"};
    testkit::ScopedEnv holdAt{"PELORIN_TEST_HOLD_AT", "staged"};
    testkit::ScopedEnv holdFile{"PELORIN_TEST_HOLD_FILE", (home.root() / "export-goes-on").string()};
    std::size_t asked = 0;
    std::optional<testkit::PrivateBus> bus;
    std::optional<testkit::NotificationTestServer> notices;
};
app::LocalHttpsServer* AlertLifetime::feed = nullptr;

// A Files run of several photos, its progress in a window of its own; its summary in the batch
// review window.
TEST_P(AlertLifetime, overAFilesRun) {
    const fs::path in = home.root() / "in";
    std::string url = "pelorin://enlarge?scale=2";
    constexpr int photos = 3;
    for (int i = 0; i < photos; ++i) {
        const fs::path photo = in / ("harbour-" + std::to_string(i) + ".jpg");
        testkit::writeJpeg(photo, {.width = 800, .height = 600});
        url += "&path=" + photo.string();
    }
    auto program = AgentClient::spawn({AgentClient::binary()});
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(xw::awaitShownBy(program, "Pelorin")) << "no document window";
    ASSERT_TRUE(awaitCheckAsked()) << "the automatic update check never asked";
    EXPECT_EQ(AgentClient::run({url}).status, 0);
    const auto progress = xw::awaitShownBy(program, "Enlarging");
    ASSERT_TRUE(progress) << "no progress window";
    EXPECT_TRUE(testkit::awaitXWindowShown(*progress, picture("files-run-progress")));
    ASSERT_TRUE(awaitExportHeld()) << "the run never wrote its first photo";
    const auto before = xw::shownBy(program.pid());
    const auto alert = clickNotice(program, *progress, "files-run");
    ASSERT_TRUE(alert);
    letTheExportGoOn();

    const auto summary = xw::awaitShownBy(program, "of " + std::to_string(photos) + " exported", before,
                                          std::chrono::seconds(600));
    ASSERT_TRUE(summary) << "no summary; " << fate(program);
    EXPECT_TRUE(xw::awaitHidden(*progress));
    EXPECT_TRUE(testkit::awaitXWindowShown(*summary, picture("files-run-summary-under-alert")));
    for (int i = 0; i < photos; ++i)
        EXPECT_TRUE(fs::exists(in / ("harbour-" + std::to_string(i) + "_1600x1200.jpg"))) << i;
    expectAlertOutlivedTheExport(program, *alert, *summary, "files-run");
}

// The document window's export of its photo, its progress a sheet on the window; its summary
// the "Exported …" sheet. The save panel is up when the check finds the news.
TEST_P(AlertLifetime, overThePhotoExportsProgressSheet) {
    const fs::path photo = home.root() / "in" / "pier.jpg";
    testkit::writeJpeg(photo, {.width = 1200, .height = 800});
    auto program = AgentClient::spawn({AgentClient::binary(), photo.string()});
    ASSERT_TRUE(program.started());
    const auto main = xw::awaitShownBy(program, "pier.jpg");
    ASSERT_TRUE(main) << "no document window with the photo";
    ASSERT_TRUE(awaitCheckAsked()) << "the automatic update check never asked";
    // Export Full Resolution…, once the photo is in: the window's title is "Opening pier.jpg…"
    // until then. The panel may be the desktop's chooser, drawn by another connection to the
    // display: found by its title alone.
    const auto decodedBy = Clock::now() + std::chrono::minutes(3);
    while (xw::nameOf(*main) != "pier.jpg" && Clock::now() < decodedBy && program.running())
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(xw::nameOf(*main), "pier.jpg") << "the photo never opened; " << fate(program);
    ASSERT_TRUE(xw::focus(*main));
    xw::keys({"ctrl+e"});
    const auto panel = xw::awaitShown("Export Full Resolution", {}, std::chrono::minutes(3));
    ASSERT_TRUE(panel) << "no save panel; shown: " << xw::describeShown();
    // The panel is a sheet in the way: the news becomes a notification. Then the suggested name.
    EXPECT_TRUE(testkit::awaitXWindowShown(*panel, picture("photo-export-save-panel")));
    ASSERT_TRUE(awaitUpdateNotice());
    ASSERT_TRUE(xw::focus(*panel));
    xw::keys({"Return"});
    const auto progress = xw::awaitShownBy(program, "Exporting pier_2400x1600.jpg");
    ASSERT_TRUE(progress) << "no progress sheet; shown: " << xw::describeShown();
    ASSERT_TRUE(awaitExportHeld()) << "the export never wrote its file";
    const auto before = xw::shownBy(program.pid());
    const auto alert = clickNotice(program, *progress, "photo-export");
    ASSERT_TRUE(alert);
    letTheExportGoOn();

    std::optional<std::string> summary;
    const auto summaryBy = Clock::now() + std::chrono::minutes(5);
    while (!summary && Clock::now() < summaryBy && program.running()) {
        for (const auto& id : xw::shownBy(program.pid()))
            if (!before.count(id) && id != *alert) summary = id;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(summary) << "no “Exported” sheet; " << fate(program);
    EXPECT_TRUE(xw::awaitHidden(*progress));
    EXPECT_TRUE(testkit::awaitXWindowShown(*summary, picture("photo-export-summary-under-alert")));
    EXPECT_TRUE(fs::exists(photo.parent_path() / "pier_2400x1600.jpg"));
    expectAlertOutlivedTheExport(program, *alert, *summary, "photo-export");
}

INSTANTIATE_TEST_SUITE_P(Schemes, AlertLifetime, ::testing::Values("light", "dark"),
                         [](const auto& info) { return std::string(info.param); });
