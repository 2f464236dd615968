// The notification client against the test kit's notification server, each case on a session bus
// of its own: what Notify carries, how actions come back, and waiting before a quit.
#include "desktop/NotificationClient.h"
#include "desktop/NotificationCategories.h"

#include "platform/Dispatch.h"
#include "platform/NotificationIds.h"
#include "platform/UnixSocket.h"
#include "testkit/FakeBusService.h"
#include "testkit/NotificationTestServer.h"
#include "testkit/Testkit.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

using namespace pelorin;
using namespace pelorin::desktop;
using Server = testkit::NotificationTestServer;
using testkit::runMainUntil;
using testkit::ScopedEnv;
using namespace std::chrono_literals;

namespace {

// A time-out only a hung server reaches, unless a case asks for another.
std::shared_ptr<NotificationClient> client(std::chrono::milliseconds callTimeout = 10min) {
    auto c = NotificationClient::make(
        {.busAddress = NotificationClient::sessionBusAddress(), .callTimeout = callTimeout});
    NotificationCategories::registerAll(*c);
    return c;
}

NotificationClient::Content receiptNotice(const std::string& receipt, const std::string& body = "2 files exported.") {
    return {receipt,
            "Enlarge 2×",
            body,
            std::string(platform::NotificationIds::filesRunCategory),
            {{"receiptID", receipt}}};
}

} // namespace

TEST(NotificationClient, NotifyCarriesTheNoticeItsActionsAndTheDesktopEntry) {
    struct Case {
        const char* name;
        std::vector<std::string> capabilities;
        std::vector<std::string> actions;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"a server with actions and markup",
         {"actions", "body", "body-markup"},
         {"default", "", "com.pelorin.finderRun.viewReceipt", "View Receipt"},
         "1 exported &amp; &lt;b&gt;2&lt;/b&gt;. See receipt."},
        {"a plain server", {"body"}, {}, "1 exported & <b>2</b>. See receipt."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Server server({.capabilities = c.capabilities});
        auto notifications = client();
        notifications->post(receiptNotice("R1", "1 exported & <b>2</b>. See receipt."));
        notifications->post(receiptNotice("R2"));
        ASSERT_TRUE(notifications->waitForPending(10min));

        const auto calls = server.calls();
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[0].appName, "Pelorin");
        EXPECT_EQ(calls[0].replacesID, 0u);
        EXPECT_EQ(calls[0].appIcon, "com.pelorin.app");
        EXPECT_EQ(calls[0].summary, "Enlarge 2×");
        EXPECT_EQ(calls[0].body, c.body);
        EXPECT_EQ(calls[0].actions, c.actions);
        EXPECT_EQ(calls[0].hints, (std::map<std::string, std::string>{{"desktop-entry", "com.pelorin.app"}}));
        EXPECT_EQ(calls[0].expireTimeout, -1);
        EXPECT_EQ(calls[1].body, "2 files exported.");
        // The capabilities are asked once, before the first notice.
        EXPECT_EQ(server.capabilityQuestions(), 1);
    }
}

TEST(NotificationClient, ActionsComeBackAsTheirNoticesResponse) {
    Server server;
    auto notifications = client();
    std::vector<NotificationClient::Response> responses;
    notifications->setResponseHandler([&](const NotificationClient::Response& r) { responses.push_back(r); });
    notifications->post(receiptNotice("R1"));
    notifications->post(receiptNotice("R2"));
    ASSERT_TRUE(notifications->waitForPending(10min));
    const auto calls = server.calls();
    ASSERT_EQ(calls.size(), 2u);

    server.emitActionInvoked(calls[1].id, "com.pelorin.finderRun.viewReceipt");
    server.emitActionInvoked(calls[0].id, "default");
    ASSERT_TRUE(runMainUntil([&] { return responses.size() == 2; }));
    EXPECT_EQ(responses[0].identifier, "R2");
    EXPECT_EQ(responses[0].categoryID, "com.pelorin.finderRun");
    EXPECT_EQ(responses[0].actionID, "com.pelorin.finderRun.viewReceipt");
    EXPECT_EQ(responses[0].userInfo, (std::map<std::string, std::string>{{"receiptID", "R2"}}));
    EXPECT_EQ(responses[1].userInfo.at("receiptID"), "R1");
    EXPECT_EQ(responses[1].actionID, "default");

    // A closed notice, and one this client never posted, answer nothing; R2 still does.
    server.emitNotificationClosed(calls[0].id);
    server.emitActionInvoked(calls[0].id, "default");
    server.emitActionInvoked(999, "default");
    server.emitActionInvoked(calls[1].id, "default");
    ASSERT_TRUE(runMainUntil([&] { return responses.size() >= 3; }));
    ASSERT_EQ(responses.size(), 3u);
    EXPECT_EQ(responses[2].identifier, "R2");
}

TEST(NotificationClient, AQuitWaitsForNotifyToBeAnswered) {
    Server server({.replies = Server::Replies::hold});
    auto notifications = client();
    notifications->post(receiptNotice("R1"));
    ASSERT_TRUE(server.waitForCalls(1));
    EXPECT_EQ(notifications->pending(), 1u);

    auto quit = std::async(std::launch::async, [&] { return notifications->waitForPending(10min); });
    EXPECT_EQ(quit.wait_for(100ms), std::future_status::timeout); // held while Notify is unanswered
    server.release();
    EXPECT_TRUE(quit.get());
    EXPECT_EQ(notifications->pending(), 0u);
}

// A quit gives up at its own bound, and the call at the client's time-out. Each on a client of its
// own: the quit's with a time-out only a hang reaches, so the notice is still unanswered when the
// quit gives up, whatever the machine's pace.
TEST(NotificationClient, AHungServerHoldsAQuitNoLongerThanTheBound) {
    Server server({.replies = Server::Replies::never});
    {
        auto notifications = client(/*callTimeout=*/10min);
        notifications->post(receiptNotice("R1"));
        ASSERT_TRUE(server.waitForCalls(1));
        EXPECT_FALSE(notifications->waitForPending(200ms));
        EXPECT_EQ(notifications->pending(), 1u);
    }
    // The call itself ends: the server's silence counts as a failure once it timed out.
    auto notifications = client(/*callTimeout=*/1s);
    std::vector<bool> taken;
    notifications->post(receiptNotice("R2"), [&](bool posted) { taken.push_back(posted); });
    ASSERT_TRUE(server.waitForCalls(2));
    EXPECT_TRUE(notifications->waitForPending(10min));
    EXPECT_EQ(taken, std::vector<bool>{false});
}

TEST(NotificationClient, WithoutABusOrAServerNothingIsPosted) {
    {
        ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
        testkit::TempDir runtime;
        ScopedEnv dir("XDG_RUNTIME_DIR", runtime.path().string());
        EXPECT_EQ(NotificationClient::sessionBusAddress(), std::nullopt);

        // A socket named "bus" in the run-time folder counts as the session bus.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        const std::string socket = (runtime.path() / "bus").string();
        ASSERT_EQ(platform::unixsocket::bindPath(fd, socket), 0);
        // The path as a D-Bus address spells it (the test's folder may hold a space or a letter
        // beyond ASCII).
        const std::unique_ptr<char, decltype(&g_free)> escaped(g_dbus_address_escape_value(socket.c_str()), &g_free);
        EXPECT_EQ(NotificationClient::sessionBusAddress(), "unix:path=" + std::string(escaped.get()));
        ::close(fd);

        auto none = NotificationClient::make({.busAddress = std::nullopt});
        none->post(receiptNotice("R1"));
        EXPECT_EQ(none->pending(), 0u);
        EXPECT_TRUE(none->waitForPending(0ms));
    }
    // A bus without a notification server: the notice is dropped, nothing stays pending.
    auto notifications = client();
    notifications->post(receiptNotice("R1"));
    EXPECT_TRUE(notifications->waitForPending(10min));
}

TEST(NotificationClient, TheCategoryTableHoldsTheFileManagerRunsAndTheUpdateNotices) {
    EXPECT_EQ(NotificationCategories::all(),
              (std::vector<NotificationCategory>{{"com.pelorin.finderRun",
                                                  {{"com.pelorin.finderRun.viewReceipt", "View Receipt", true,
                                                    "view-receipt"}},
                                                  "view-receipt",
                                                  "receiptID"},
                                                 {"com.pelorin.update",
                                                  {{"com.pelorin.update.download", "Download", false},
                                                   {"com.pelorin.update.skip", "Skip This Version", false}}}}));
    auto c = NotificationClient::make({});
    EXPECT_FALSE(c->hasCategories());
    NotificationCategories::registerAll(*c);
    EXPECT_TRUE(c->hasCategories());
}

TEST(NotificationClient, UpdateNoticesAreSilentAndOfferTheirActions) {
    Server server;
    auto notifications = client();
    std::vector<bool> taken;
    notifications->post({"com.pelorin.update.2.0",
                         "Pelorin 2.0 is available",
                         "You have version 1.0.",
                         std::string(platform::NotificationIds::updateCategory),
                         {{"version", "2.0"}},
                         true},
                        [&](bool posted) { taken.push_back(posted); });
    ASSERT_TRUE(notifications->waitForPending(10min));
    const auto calls = server.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].actions, (std::vector<std::string>{"default", "", "com.pelorin.update.download", "Download",
                                                          "com.pelorin.update.skip", "Skip This Version"}));
    EXPECT_EQ(calls[0].hints,
              (std::map<std::string, std::string>{{"desktop-entry", "com.pelorin.app"}, {"suppress-sound", "true"}}));
    EXPECT_EQ(taken, std::vector<bool>{true});
}

TEST(NotificationClient, AvailableOnlyWhenAServerAnswers) {
    {
        auto notifications = client(2s);
        EXPECT_FALSE(notifications->available(5s));
        std::vector<bool> taken;
        notifications->post(receiptNotice("R1"), [&](bool posted) { taken.push_back(posted); });
        ASSERT_TRUE(notifications->waitForPending(10min));
        EXPECT_EQ(taken, std::vector<bool>{false});
    }
    Server server;
    auto notifications = client();
    EXPECT_TRUE(notifications->available(10min));
    EXPECT_TRUE(notifications->available(10min));
    EXPECT_EQ(server.capabilityQuestions(), 1);
    auto nowhere = NotificationClient::make({.busAddress = std::nullopt});
    EXPECT_FALSE(nowhere->available(1s));
}

// No server when Pelorin started, one started since: the next question finds it (the "Also Check
// When Pelorin Is Closed" switch asks each time it is chosen), and notices then carry actions.
TEST(NotificationClient, AServerStartedLaterIsFoundWithoutARestart) {
    auto notifications = client(2s);
    EXPECT_FALSE(notifications->available(5s));
    std::vector<bool> taken;
    notifications->post(receiptNotice("R1"), [&](bool posted) { taken.push_back(posted); });
    ASSERT_TRUE(notifications->waitForPending(10s));

    Server server;
    EXPECT_TRUE(notifications->available(10s));
    notifications->post(receiptNotice("R2"), [&](bool posted) { taken.push_back(posted); });
    ASSERT_TRUE(notifications->waitForPending(10s));
    EXPECT_EQ(taken, (std::vector<bool>{false, true}));
    ASSERT_EQ(server.calls().size(), 1u);
    EXPECT_EQ(server.calls()[0].actions,
              (std::vector<std::string>{"default", "", "com.pelorin.finderRun.viewReceipt", "View Receipt"}));
    EXPECT_TRUE(notifications->available(10s));
    EXPECT_EQ(server.capabilityQuestions(), 1);
}

TEST(NotificationClient, SignalsCountOnlyFromTheServerThatTookTheNotice) {
    Server server;
    auto notifications = client();
    std::vector<std::string> heard;
    notifications->setResponseHandler([&](const NotificationClient::Response& r) { heard.push_back(r.actionID); });
    notifications->setClosedHandler(
        [&](const NotificationClient::Response& r) { heard.push_back("closed " + r.identifier); });
    notifications->post(receiptNotice("R1"));
    ASSERT_TRUE(notifications->waitForPending(10min));
    const auto id = server.calls().at(0).id;
    // The forged action reaches the client before the server's answers do: heard, it would come
    // first.
    server.emitForgedActionInvoked(id, "com.pelorin.finderRun.viewReceipt");
    server.emitActionInvoked(id, "default");
    server.emitNotificationClosed(id);
    ASSERT_TRUE(runMainUntil([&] { return heard.size() >= 2; }));
    EXPECT_EQ(heard, (std::vector<std::string>{"default", "closed R1"}));
}

// A desktop whose notification server was replaced: the new owner of the name speaks for its
// own notices only, even when its numbers meet those of the old server.
TEST(NotificationClient, ANewServerCannotAnswerForTheOldOnesNotices) {
    auto notifications = client();
    std::vector<std::string> heard;
    notifications->setResponseHandler([&](const NotificationClient::Response& r) { heard.push_back(r.identifier); });
    std::uint32_t id = 0;
    {
        Server first;
        notifications->post(receiptNotice("R1"));
        ASSERT_TRUE(notifications->waitForPending(10min));
        id = first.calls().at(0).id;
    }
    Server second;
    second.emitActionInvoked(id, "default");
    notifications->post(receiptNotice("R2"));
    ASSERT_TRUE(notifications->waitForPending(10min));
    ASSERT_EQ(second.calls().size(), 1u);
    // From one sender, in order: an answer for the old notice would be heard first.
    second.emitActionInvoked(second.calls()[0].id, "default");
    ASSERT_TRUE(runMainUntil([&] { return !heard.empty(); }));
    EXPECT_EQ(heard, std::vector<std::string>{"R2"});
}

TEST(NotificationClient, WithdrawClosesItsOwnNoticesOfThatIdentifier) {
    Server server;
    auto notifications = client();
    notifications->post(receiptNotice("R1"));
    notifications->post(receiptNotice("R2"));
    ASSERT_TRUE(notifications->waitForPending(10min));
    const auto calls = server.calls();
    notifications->withdraw("R2");
    notifications->withdraw("R9");
    // A notice posted after them reaches the server after any close they sent.
    notifications->post(receiptNotice("R3"));
    ASSERT_TRUE(server.waitForCalls(3));
    EXPECT_EQ(server.closeRequests(), std::vector<std::uint32_t>{calls[1].id});
}

// A run's notice whose "View Receipt" only this process hears (it went out through Notify to a
// server offering actions) is counted from the server's answer until it is answered or closed;
// an update notice, a server without actions and the shell's notifications leave nothing to wait
// for. A server that sends its signals to the poster alone still reaches the client.
TEST(NotificationClient, NoticesOnlyThisProcessCanAnswerAreCountedUntilAnsweredOrClosed) {
    struct Case {
        const char* name;
        Server::Options server;
        bool shell;
        bool update;
        std::size_t awaiting;
    };
    const std::vector<Case> cases = {
        {"a run's notice", {}, false, false, 1},
        {"a run's notice, signals to the poster only", {.signalsToPosterOnly = true, .name = "dunst"}, false, false, 1},
        {"an update notice", {}, false, true, 0},
        {"a server without actions", {.capabilities = {"body"}}, false, false, 0},
        {"the shell took it", {}, true, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool closing : {false, true}) {
            SCOPED_TRACE(closing ? "closed" : "answered");
            Server server(c.server);
            std::optional<testkit::FakeBusService> shell;
            if (c.shell) {
                shell.emplace(
                    testkit::FakeBusService::Options{.busName = "org.gtk.Notifications",
                                                     .objectPath = "/org/gtk/Notifications",
                                                     .introspection = R"(<node><interface name="org.gtk.Notifications">
  <method name="AddNotification"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/></method>
  <method name="RemoveNotification"><arg type="s" direction="in"/><arg type="s" direction="in"/></method>
</interface></node>)",
                                                     .onCall = [](const std::string&, GVariant*,
                                                                  GDBusMethodInvocation* invocation) {
                                                         g_dbus_method_invocation_return_value(invocation, nullptr);
                                                     }});
                ASSERT_TRUE(shell->ok());
            }
            auto notifications = client();
            std::vector<std::string> heard;
            // The notice holds the process until what its answer leads to has run (a window shown).
            notifications->setResponseHandler([&](const NotificationClient::Response& r) {
                heard.push_back(r.identifier + " " + r.actionID);
                EXPECT_EQ(notifications->awaitingAnswers(), c.awaiting) << "while its answer is handled";
            });
            notifications->setClosedHandler(
                [&](const NotificationClient::Response& r) { heard.push_back(r.identifier + " closed"); });
            EXPECT_EQ(notifications->awaitingAnswers(), 0u);
            auto notice = receiptNotice("R1");
            if (c.update) notice.categoryID = std::string(platform::NotificationIds::updateCategory);
            notifications->post(notice);
            ASSERT_TRUE(notifications->waitForPending(10min));
            EXPECT_EQ(notifications->awaitingAnswers(), c.awaiting);
            if (c.shell) {
                EXPECT_TRUE(server.calls().empty());
                continue;
            }
            ASSERT_EQ(server.calls().size(), 1u);
            const auto id = server.calls()[0].id;
            if (closing) server.emitNotificationClosed(id, 1);
            else server.emitActionInvoked(id, "com.pelorin.finderRun.viewReceipt");
            ASSERT_TRUE(runMainUntil([&] { return !heard.empty(); }));
            EXPECT_EQ(heard, std::vector<std::string>{closing ? "R1 closed" : "R1 com.pelorin.finderRun.viewReceipt"});
            EXPECT_EQ(notifications->awaitingAnswers(), 0u);
        }
    }
}
