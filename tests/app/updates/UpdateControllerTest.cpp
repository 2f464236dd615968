// The update controller with a fake clock, the local HTTPS feed and the test kit's notification
// server (each case on a session bus of its own): when a result is an alert, a notice, a
// pending alert or nothing, and what each answer does.
#include "app/updates/UpdateController.h"
#include "app/updates/UpdateNotice.h"

#include "desktop/NotificationClient.h"
#include "platform/Dispatch.h"
#include "platform/NotificationIds.h"
#include "platform/Settings.h"
#include "testkit/NotificationTestServer.h"
#include "testkit/Testkit.h"

#include "app/LocalHttpsServer.h"

#include <gtest/gtest.h>

#include <thread>

namespace pelorin::app {
namespace {

using namespace std::chrono_literals;
using Server = testkit::NotificationTestServer;
using testkit::runMainUntil;
using Alert = UpdateController::Alert;
using Answer = UpdateController::AlertAnswer;

const std::string manifest20 =
    R"({"version":"2.0","download":"https://pelorin.app/download","notes":"https://pelorin.app/notes"})";
const std::vector<std::string> automaticButtons{"Download", "Release Notes", "Skip This Version", "Later"};
const std::vector<std::string> manualButtons{"Download", "Release Notes", "Later"};

// Runs what the main queue holds, and what that queues in turn: the controller's steps after a
// timer or an answer are main-queue tasks, so whatever should not happen would have by then.
void settle() {
    while (platform::drainMain() > 0) {}
}

class UpdateControllerTest : public ::testing::Test {
public:
    static void SetUpTestSuite() { feed = new LocalHttpsServer(); }
    static void TearDownTestSuite() {
        delete feed;
        feed = nullptr;
    }
    void SetUp() override {
        if (!feed->running()) GTEST_SKIP() << "python3 or openssl missing";
        feed->put("version.json", manifest20);
        feed->put("current.json",
                  R"({"version":"1.0","download":"https://pelorin.app/d","notes":"https://pelorin.app/n"})");
        defaults->set(UpdateChecker::autoCheckKey, true);
        platform::markMainThread();
    }

    UpdateController::Environment environment() {
        UpdateController::Environment env;
        env.current = "1.0";
        env.defaults = defaults;
        env.clock = clock;
        env.scheduler = clock;
        env.check = [this](const std::string& current, std::function<void(UpdateChecker::Outcome)> done) {
            ++checks;
            // The feed is local; a time-out only a hung server reaches (the checker's own is
            // UpdateCheckerTest's business).
            UpdateChecker::check(current, feed->url(path),
                                 UpdateChecker::makeTransport({.caFile = feed->caFile(), .timeout = 5min}),
                                 std::move(done));
        };
        env.showChecking = [this](bool shown) { checkingShown.push_back(shown); };
        env.alert = [this](const Alert& a) {
            alerts.push_back(a);
            // The checking window is gone before any answer shows.
            EXPECT_TRUE(checkingShown.empty() || !checkingShown.back());
            if (answers.empty()) return Answer{static_cast<int>(a.buttons.size()) - 1, false};
            auto answer = answers.front();
            answers.erase(answers.begin());
            return answer;
        };
        env.openURL = [this](const std::string& url, std::function<void(bool)> done) {
            opened.push_back(url);
            done(browser);
        };
        env.appActive = [this] { return active; };
        env.exporting = [this] { return exporting; };
        env.modalActive = [this] { return modal; };
        env.sheetShowing = [this] { return sheet; };
        auto notifier = std::make_shared<UpdateNotifier>(client);
        env.postNotice = [this, notifier](const UpdateManifest& m, std::function<void()> unavailable) {
            ++noticesAsked;
            notifier->post(m, "1.0", defaults, std::move(unavailable));
        };
        env.withdrawNotice = [notifier](const std::string& v) { notifier->withdraw(v); };
        env.withdrawStale = [this, notifier] { notifier->withdrawStale("1.0", *defaults); };
        env.closedStatus = [this] { return closed; };
        env.turnOnClosed = [this](std::function<void(ClosedUpdateChecks::TurnOn)> done) {
            ++turnedOn;
            done({ClosedUpdateChecks::TurnOn::Kind::done, ClosedCheckStatus::on, {}});
        };
        return env;
    }

    std::shared_ptr<UpdateController> started() {
        auto controller = UpdateController::make(environment());
        controller->start([this] { return headless; });
        return controller;
    }
    // Runs the first automatic check (6 s after start) to its end.
    void firstCheck() {
        const int before = checks;
        clock->advance(platform::Seconds(6));
        ASSERT_TRUE(runMainUntil([&] { return checks > before; }));
    }

    static LocalHttpsServer* feed;
    testkit::TempHome home;
    std::shared_ptr<platform::Settings> defaults = std::make_shared<platform::Settings>(home.configHome() / "Pelorin" /
                                                                                        "defaults.json");
    std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>(
        std::chrono::system_clock::now());
    std::shared_ptr<desktop::NotificationClient> client = desktop::NotificationClient::make(
        {.busAddress = desktop::NotificationClient::sessionBusAddress(), .callTimeout = 5min});
    std::string path = "/files/version.json";
    std::vector<Alert> alerts;
    std::vector<bool> checkingShown;
    std::vector<Answer> answers;
    std::vector<std::string> opened;
    bool active = true, exporting = false, modal = false, sheet = false, headless = false;
    bool browser = true; // whether a browser takes the links
    ClosedCheckStatus closed = ClosedCheckStatus::off;
    int checks = 0, turnedOn = 0;
    int noticesAsked = 0; // notices the controller asked to post
};
LocalHttpsServer* UpdateControllerTest::feed = nullptr;

TEST_F(UpdateControllerTest, AutomaticResultsAtGoodAndBadMoments) {
    struct Case {
        std::string name;
        std::function<void(UpdateControllerTest&)> arrange;
        bool alert;  // an alert at once
        bool notice; // a silent notice
    };
    const std::vector<Case> cases{
        {"a good moment", [](auto&) {}, true, false},
        {"exporting", [](auto& t) { t.exporting = true; }, false, true},
        {"a sheet", [](auto& t) { t.sheet = true; }, false, true},
        {"a modal window", [](auto& t) { t.modal = true; }, false, true},
        {"in the background", [](auto& t) { t.active = false; }, false, true},
        {"skipped", [](auto& t) { UpdateChecker::skip("2.0", *t.defaults); }, false, false},
        {"announced, in the background",
         [](auto& t) {
             t.active = false;
             UpdateNotice::recordNotified("2.0", *t.defaults);
         },
         false, false},
        {"up to date", [](auto& t) { t.path = "/files/current.json"; }, false, false},
        {"failed", [](auto& t) { t.path = "/status/500"; }, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Server server;
        alerts.clear();
        active = true, exporting = sheet = modal = false;
        path = "/files/version.json";
        defaults->remove(UpdateChecker::lastCheckKey);
        defaults->remove(UpdateChecker::skippedVersionKey);
        defaults->remove(UpdateNotice::notifiedVersionKey);
        noticesAsked = 0;
        client = desktop::NotificationClient::make(
            {.busAddress = desktop::NotificationClient::sessionBusAddress(), .callTimeout = 5min});
        c.arrange(*this);
        auto controller = started();
        firstCheck();
        // The result is an alert, a notice asked for, or nothing, in the step that ends the check.
        ASSERT_TRUE(runMainUntil([&] { return !controller->checking(); }));
        EXPECT_EQ(noticesAsked, c.notice ? 1 : 0);
        if (c.notice) ASSERT_TRUE(runMainUntil([&] { return !server.calls().empty() && client->pending() == 0; }));
        EXPECT_EQ(alerts.size(), c.alert ? 1u : 0u);
        if (c.alert) {
            EXPECT_EQ(alerts[0].message, "Pelorin 2.0 is available");
            EXPECT_EQ(alerts[0].informative, "You have version 1.0.");
            EXPECT_EQ(alerts[0].buttons, automaticButtons);
        }
        const auto calls = server.calls();
        ASSERT_EQ(calls.size(), c.notice ? 1u : 0u);
        if (c.notice) {
            EXPECT_EQ(calls[0].summary, "Pelorin 2.0 is available");
            EXPECT_EQ(calls[0].body, "You have version 1.0. Click to see what’s new.");
            EXPECT_EQ(calls[0].hints.at("suppress-sound"), "true");
            EXPECT_EQ(defaults->stringValue(UpdateNotice::notifiedVersionKey), "2.0");
        }
        EXPECT_FALSE(controller->pendingAlert());
        EXPECT_TRUE(checkingShown.empty()); // an automatic check shows nothing while it runs
    }
}

TEST_F(UpdateControllerTest, WithoutANotificationServerTheAlertWaitsForTheNextActivation) {
    active = false;
    auto controller = started();
    firstCheck();
    ASSERT_TRUE(runMainUntil([&] { return controller->pendingAlert().has_value(); }));
    EXPECT_TRUE(alerts.empty());
    // Active, but a sheet is open: it keeps waiting.
    active = true;
    sheet = true;
    controller->becameActive();
    settle();
    EXPECT_TRUE(alerts.empty());
    sheet = false;
    controller->becameActive();
    ASSERT_TRUE(runMainUntil([&] { return alerts.size() == 1; }));
    EXPECT_EQ(alerts[0].buttons, automaticButtons);
    EXPECT_FALSE(controller->pendingAlert());
}

TEST_F(UpdateControllerTest, ChecksSixSecondsAfterStartThenOnlyOnceADay) {
    headless = true;
    auto controller = started();
    clock->advance(platform::Seconds(6));
    settle();
    EXPECT_EQ(checks, 0); // launched only for work, no window: nothing automatic
    headless = false;
    defaults->set(UpdateChecker::autoCheckKey, false);
    clock->advance(platform::Seconds(3600));
    settle();
    EXPECT_EQ(checks, 0); // checks off
    defaults->set(UpdateChecker::autoCheckKey, true);
    clock->advance(platform::Seconds(3600));
    ASSERT_TRUE(runMainUntil([&] { return checks == 1 && !controller->checking(); }));
    // Recorded when it started, to the second.
    ASSERT_TRUE(UpdateChecker::lastCheck(*defaults));
    EXPECT_LT(std::chrono::abs(*UpdateChecker::lastCheck(*defaults) - clock->now()), 1s);
    ASSERT_TRUE(runMainUntil([&] { return alerts.size() == 1; }));
    // Hourly looks within the day find it not due.
    for (int hour = 1; hour < 24; ++hour) clock->advance(platform::Seconds(3600));
    settle();
    EXPECT_EQ(checks, 1);
    clock->advance(platform::Seconds(3600));
    ASSERT_TRUE(runMainUntil([&] { return checks == 2; }));
    // Ends with no request in flight: its thread must not outlive the test's server and settings.
    ASSERT_TRUE(runMainUntil([&] { return !controller->checking(); }));
}

TEST_F(UpdateControllerTest, ManualChecksAndTheirAnswers) {
    auto controller = UpdateController::make(environment());
    headless = true; // a manual check does not care
    controller->start([this] { return headless; });
    controller->checkNow();
    EXPECT_EQ(checkingShown, std::vector<bool>{true}); // at once, before the feed answers
    controller->checkNow();                            // dropped while the first runs
    ASSERT_TRUE(runMainUntil([&] { return alerts.size() == 1; }));
    EXPECT_EQ(checkingShown, (std::vector<bool>{true, false}));
    EXPECT_EQ(checks, 1);
    EXPECT_EQ(alerts[0].buttons, manualButtons);
    EXPECT_FALSE(alerts[0].checkbox);
    EXPECT_FALSE(UpdateChecker::lastCheck(*defaults)); // a manual check leaves the date alone

    path = "/files/current.json";
    controller->checkNow();
    ASSERT_TRUE(runMainUntil([&] { return alerts.size() == 2; }));
    EXPECT_EQ(alerts[1], (Alert{"You’re up to date (version 1.0)", "", {"OK"}, std::nullopt}));
    path = "/status/404";
    controller->checkNow();
    ASSERT_TRUE(runMainUntil([&] { return alerts.size() == 3; }));
    EXPECT_EQ(alerts[2].message, "Couldn’t check for updates. Check your connection and try again.");

    // Release Notes opens the notes and brings the alert back; Download opens the download.
    path = "/files/version.json";
    answers = {{1, false}, {0, false}};
    controller->checkNow();
    ASSERT_TRUE(runMainUntil([&] { return alerts.size() == 5; }));
    EXPECT_EQ(alerts[3], alerts[4]);
    EXPECT_EQ(opened, (std::vector<std::string>{"https://pelorin.app/notes", "https://pelorin.app/download"}));
}

// With no browser to take a link, Release Notes and Download say so and show the address (the
// alert used to come back without a word); after the notes the update alert comes back.
TEST_F(UpdateControllerTest, ALinkNoBrowserTookSaysSoWithItsAddress) {
    browser = false;
    auto controller = started();
    answers = {{1, false}, {0, false}, {0, false}};
    controller->checkNow();
    ASSERT_TRUE(runMainUntil([&] { return alerts.size() == 4; }));
    const Alert notes{"No web browser could be opened",
                      "To see it, open this address in a browser:\nhttps://pelorin.app/notes",
                      {"OK"},
                      std::nullopt};
    const Alert download{"No web browser could be opened",
                         "To see it, open this address in a browser:\nhttps://pelorin.app/download",
                         {"OK"},
                         std::nullopt};
    EXPECT_EQ(alerts[1], notes);
    EXPECT_EQ(alerts[2], alerts[0]); // the update alert again
    EXPECT_EQ(alerts[3], download);
    EXPECT_EQ(opened, (std::vector<std::string>{"https://pelorin.app/notes", "https://pelorin.app/download"}));

    // The same for a notice's action.
    controller->handleNotification(std::string(platform::NotificationIds::updateDownloadAction),
                                   UpdateNotice::userInfo(UpdateManifest::parse(manifest20).value()));
    ASSERT_TRUE(runMainUntil([&] { return alerts.size() == 5; }));
    EXPECT_EQ(alerts[4], download);
}

TEST_F(UpdateControllerTest, TheOfferOfClosedChecksComesOnceOnTheFirstAutomaticAlert) {
    answers = {{3, true}};
    auto controller = started();
    firstCheck();
    ASSERT_TRUE(runMainUntil([&] { return alerts.size() == 1; }));
    EXPECT_EQ(alerts[0].checkbox, "Also check for updates when Pelorin is closed");
    EXPECT_EQ(defaults->boolValue("PelorinOfferedClosedUpdateCheck"), true);
    EXPECT_EQ(turnedOn, 1);
    // The next automatic alert a day later: no checkbox, whatever was answered.
    closed = ClosedCheckStatus::off;
    clock->advance(platform::Seconds(86400));
    ASSERT_TRUE(runMainUntil([&] { return alerts.size() == 2; }));
    EXPECT_FALSE(alerts[1].checkbox);
    // Skip This Version: stored, and the next day's check stays silent.
    answers = {{2, false}};
    defaults->remove(UpdateChecker::lastCheckKey);
    clock->advance(platform::Seconds(3600));
    ASSERT_TRUE(runMainUntil([&] { return alerts.size() == 3; }));
    EXPECT_EQ(defaults->stringValue(UpdateChecker::skippedVersionKey), "2.0");
    clock->advance(platform::Seconds(86400));
    ASSERT_TRUE(runMainUntil([&] { return checks == 4 && !controller->checking(); }));
    settle();
    EXPECT_EQ(alerts.size(), 3u);
}

TEST_F(UpdateControllerTest, NoticeActionsOpenLinksOrStoreTheSkipAndForgedOnesAreIgnored) {
    Server server;
    active = false;
    auto controller = started();
    client->setResponseHandler([controller](const desktop::NotificationClient::Response& r) {
        if (r.categoryID == platform::NotificationIds::updateCategory)
            controller->handleNotification(r.actionID, r.userInfo);
    });
    firstCheck();
    ASSERT_TRUE(runMainUntil([&] { return !server.calls().empty() && client->pending() == 0; }));
    const auto id = server.calls()[0].id;
    server.emitForgedActionInvoked(id, "com.pelorin.update.skip");
    server.emitActionInvoked(id, "default");
    ASSERT_TRUE(runMainUntil([&] { return opened.size() == 1; }));
    server.emitActionInvoked(id, "com.pelorin.update.download");
    ASSERT_TRUE(runMainUntil([&] { return opened.size() == 2; }));
    settle();
    EXPECT_EQ(opened, (std::vector<std::string>{"https://pelorin.app/notes", "https://pelorin.app/download"}));
    EXPECT_FALSE(defaults->contains(UpdateChecker::skippedVersionKey));
    server.emitActionInvoked(id, "com.pelorin.update.skip");
    ASSERT_TRUE(runMainUntil([&] { return defaults->contains(UpdateChecker::skippedVersionKey); }));
    EXPECT_EQ(defaults->stringValue(UpdateChecker::skippedVersionKey), "2.0");
    EXPECT_TRUE(alerts.empty());

    // A payload that is not trusted does nothing.
    controller->handleNotification("default", {{"version", "2.0"},
                                               {"download", "https://x.example/d"},
                                               {"notes", "https://x.example/n"}});
    EXPECT_EQ(opened.size(), 2u);
}

TEST_F(UpdateControllerTest, TurningOnClosedChecksExplainsARefusal) {
    auto env = environment();
    env.turnOnClosed = [](std::function<void(ClosedUpdateChecks::TurnOn)> done) {
        done({ClosedUpdateChecks::TurnOn::Kind::notificationsOff, ClosedCheckStatus::off, {}});
    };
    auto controller = UpdateController::make(env);
    controller->turnOnClosedChecks();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].message, "Notifications are off for Pelorin");
    EXPECT_EQ(alerts[0].buttons, std::vector<std::string>{"OK"});
}

} // namespace
} // namespace pelorin::app
