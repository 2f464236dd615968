// The built pelorin on a display of its own (run under xvfb-session), on a computer without a web
// browser: the update notification's default action, chosen while a run's progress window is up,
// says "No web browser could be opened"; the run ends with that alert still open. The program
// lives on, the run's summary comes, and the alert is still there to be answered.
// Windows are found with xdotool; pictures go to PELORIN_SCREENSHOT_DIR.
#include "AgentClient.h"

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

// The first shown window of the process whose name holds `title` and that is not in `before`.
std::optional<std::string> awaitWindow(int pid, const std::string& title, const std::set<std::string>& before = {},
                                       int seconds = 180) {
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < deadline && ::kill(pid, 0) == 0) {
        for (const auto& id : xw::shownBy(pid))
            if (!before.count(id) && xw::nameOf(id).find(title) != std::string::npos) return id;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return std::nullopt;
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

TEST(AlertLifetime, theNoBrowserAlertOutlivesTheRunUnderItAndTheSummaryComes) {
    app::LocalHttpsServer feed;
    if (!feed.running()) GTEST_SKIP() << "python3 or openssl missing";
    feed.put("version.json",
             R"({"version":"99.0","download":"https://pelorin.app/download","notes":"https://pelorin.app/notes"})");
    for (const char* scheme : {"light", "dark"}) {
        SCOPED_TRACE(scheme);
        testkit::TempHome home;
        auto settings = std::make_shared<platform::Settings>(platform::paths::defaultsFile());
        settings->set("firstLaunchDone", true);
        settings->set("PelorinAppearanceOverride", std::string(scheme));
        settings->set("PelorinCheckForUpdatesAutomatically", true); // against the local feed
        {
            platform::NotificationCenter centre;
            filesmenu::FilesMenuStore store{settings, centre, nullptr};
            exporting::ExportOptions exact;
            exact.method = engine::ResampleMethod::exact;
            exact.formatFollowsSource = true;
            store.setEnlargeOptions(exact, 2);
            store.acknowledge(filesmenu::FilesMenuIdentity::enlarge());
        }
        noBrowserOn(home.root() / "bin");
        testkit::ScopedEnv path("PATH", (home.root() / "bin").string() + ":" + std::getenv("PATH"));
        testkit::ScopedEnv feedURL("PELORIN_UPDATE_FEED", feed.url("/files/version.json"));
        testkit::ScopedEnv authority("PELORIN_UPDATE_FEED_CA", feed.caFile());
        testkit::PrivateBus bus;
        testkit::NotificationTestServer notices;
        ASSERT_TRUE(notices.running());

        // A run long enough to be under way when the automatic check (six seconds after launch)
        // finds the new version: the news becomes a notification.
        const fs::path in = home.root() / "in";
        std::string url = "pelorin://enlarge?scale=2";
        constexpr int photos = 6;
        for (int i = 0; i < photos; ++i) {
            const fs::path photo = in / ("harbour-" + std::to_string(i) + ".jpg");
            testkit::writeJpeg(photo, {.width = 2000, .height = 1500});
            url += "&path=" + photo.string();
        }
        auto program = AgentClient::spawn({AgentClient::binary()});
        ASSERT_TRUE(program.started());
        const auto main = awaitWindow(program.pid(), "Pelorin");
        ASSERT_TRUE(main) << "no document window";
        EXPECT_EQ(AgentClient::run({url}).status, 0);
        const auto progress = awaitWindow(program.pid(), "Enlarging");
        ASSERT_TRUE(progress) << "no progress window";
        EXPECT_TRUE(testkit::awaitXWindowShown(*progress, std::string("e2e/run-before-the-notice-") + scheme));

        std::optional<testkit::NotificationTestServer::Call> update;
        const auto noticeBy = Clock::now() + std::chrono::minutes(2);
        while (!update && Clock::now() < noticeBy) {
            for (const auto& call : notices.calls())
                if (call.summary == "Pelorin 99.0 is available") update = call;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (!update) {
            std::string asked, posted;
            for (const auto& r : feed.requests()) asked += " " + r;
            for (const auto& call : notices.calls()) posted += " “" + call.summary + "”";
            FAIL() << "no update notification; the feed was asked for" << asked << "; notices:" << posted;
        }
        ASSERT_TRUE(isShown(program.pid(), *progress)) << "the run ended before the notice came: make it longer";

        // "Click to see what’s new" on a computer without a browser.
        const auto before = xw::shownBy(program.pid());
        notices.emitActionInvoked(update->id, "default");
        const auto alert = awaitWindow(program.pid(), "Pelorin", before);
        ASSERT_TRUE(alert) << "no alert; shown: " << xw::describeShown();
        EXPECT_TRUE(testkit::awaitXWindowShown(*alert, std::string("e2e/no-browser-alert-over-run-") + scheme));
        ASSERT_TRUE(isShown(program.pid(), *progress)) << "the run ended before the alert came: make it longer";

        // The run ends with the alert open: its summary comes, the alert stays.
        const auto summary = awaitWindow(program.pid(), "of " + std::to_string(photos) + " exported", before, 600);
        ASSERT_TRUE(summary) << "no summary; the program " << (::kill(program.pid(), 0) == 0 ? "runs" : "is gone");
        EXPECT_TRUE(xw::awaitHidden(*progress));
        EXPECT_TRUE(testkit::awaitXWindowShown(*summary, std::string("e2e/run-summary-under-alert-") + scheme));
        if (!isShown(program.pid(), *alert)) {
            const auto ended = AgentClient::wait(program, 60);
            FAIL() << "the alert went with the run; the program ended with " << ended.status << ": " << ended.error;
        }
        // Brought over the summary, which came up where it was.
        testkit::runProcess({"xdotool", "windowraise", *alert}, std::chrono::seconds(30));
        EXPECT_TRUE(testkit::awaitXWindowShown(*alert, std::string("e2e/no-browser-alert-after-run-") + scheme));
        for (int i = 0; i < photos; ++i)
            EXPECT_TRUE(fs::exists(in / ("harbour-" + std::to_string(i) + "_4000x3000.jpg"))) << i;

        // Answered, the alert goes; the program lives on with its windows.
        ASSERT_TRUE(xw::focus(*alert));
        xw::keys({"Return"});
        EXPECT_TRUE(xw::awaitHidden(*alert));
        EXPECT_EQ(::kill(program.pid(), 0), 0) << "the program ended";
        EXPECT_TRUE(isShown(program.pid(), *summary));
        ::kill(program.pid(), SIGTERM);
        const auto ended = AgentClient::wait(program, 120);
        EXPECT_EQ(ended.error.find("timed out"), std::string::npos);
        EXPECT_EQ(ended.error.find("double free"), std::string::npos) << ended.error;
        EXPECT_EQ(ended.error.find("invalid pointer"), std::string::npos) << ended.error;
        EXPECT_NE(ended.status, 128 + SIGABRT) << ended.error;
    }
}
