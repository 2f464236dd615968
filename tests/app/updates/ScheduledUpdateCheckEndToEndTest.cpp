// `pelorin --update-check` as the login timer starts it: the built program against a local HTTPS
// feed and the test kit's notification server, each case in a temporary home on a bus of its own.
#include "app/SingleInstance.h"
#include "app/updates/UpdateChecker.h"
#include "app/updates/UpdateNotice.h"
#include "platform/Paths.h"
#include "platform/Settings.h"
#include "testkit/NotificationTestServer.h"
#include "testkit/Testkit.h"

#include "app/LocalHttpsServer.h"

#include <gtest/gtest.h>

#include <thread>

namespace pelorin::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Server = testkit::NotificationTestServer;
using testkit::ScopedEnv;

const std::string manifest =
    R"({"version":"2.0","download":"https://pelorin.app/download","notes":"https://pelorin.app/notes"})";

class Check {
public:
    // The exit status once it ended, else nothing: it kept running past `bound`, which only a
    // hung check reaches.
    std::optional<int> wait(std::chrono::milliseconds bound = 5min) {
        if (!process_.awaitEnd(bound)) return std::nullopt;
        return process_.wait(0ms).status;
    }

private:
    testkit::Process process_ = testkit::Process::start({PELORIN_BINARY, "--update-check"});
};

class ScheduledUpdateCheckEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() { feed = new LocalHttpsServer(); }
    static void TearDownTestSuite() {
        delete feed;
        feed = nullptr;
    }
    void SetUp() override {
        if (!feed->running()) GTEST_SKIP() << "python3 or openssl missing";
        feed->put("version.json", manifest);
        // Links open through a stand-in for gio that only writes down what it was asked.
        const fs::path bin = home.root() / "bin";
        fs::create_directories(bin);
        testkit::writeText(bin / "gio",
                           "#!/bin/sh\nprintf '%s\\n' \"$*\" >> " + (home.root() / "opened").string() + "\n");
        ::chmod((bin / "gio").c_str(), 0755);
        path.emplace("PATH", bin.string() + ":" + std::getenv("PATH"));
        defaults()->set(UpdateChecker::autoCheckKey, true);
    }
    std::shared_ptr<platform::Settings> defaults() const {
        return std::make_shared<platform::Settings>(platform::paths::defaultsFile());
    }
    std::size_t requests() const {
        const auto all = feed->requests();
        return static_cast<std::size_t>(std::count(all.begin(), all.end(), feedPath));
    }
    std::string opened() const {
        return fs::exists(home.root() / "opened") ? testkit::readText(home.root() / "opened") : "";
    }

    static LocalHttpsServer* feed;
    const std::string feedPath = "/files/version.json";
    testkit::TempHome home;
    ScopedEnv testing{"PELORIN_TESTING", "1"};
    ScopedEnv feedURL{"PELORIN_UPDATE_FEED", feed ? feed->url(feedPath) : ""};
    ScopedEnv authority{"PELORIN_UPDATE_FEED_CA", feed ? feed->caFile() : ""};
    // The feed is local: its answer times out only when it hangs (the silent feed's case keeps
    // the check's own time-out).
    ScopedEnv feedTimeout{"PELORIN_UPDATE_FEED_TIMEOUT", "600000"};
    std::optional<ScopedEnv> path;
};
LocalHttpsServer* ScheduledUpdateCheckEndToEnd::feed = nullptr;

// Each way the mode ends at once without asking the feed (and without a notice).
TEST_F(ScheduledUpdateCheckEndToEnd, EndsWithoutARequestWhenItHasNothingToDo) {
    struct Case {
        std::string name;
        std::function<void()> arrange;
        bool notificationServer = true;
    };
    std::unique_ptr<SingleInstance> instance;
    const std::vector<Case> cases{
        {"another instance runs",
         [&] {
             instance = SingleInstance::listen(SingleInstance::defaultSocketPath(),
                                               [](const LaunchArguments&) { return HandOverReply::taken(); });
         }},
        {"checks are off (a stale notice's key still goes)",
         [&] {
             defaults()->set(UpdateChecker::autoCheckKey, false);
             defaults()->set(UpdateNotice::notifiedVersionKey, "0.9");
         }},
        {"not due", [&] { UpdateChecker::recordCheck(*defaults(), std::chrono::system_clock::now() - 1h); }},
        {"no notification server", [] {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = requests();
        defaults()->set(UpdateChecker::autoCheckKey, true);
        defaults()->remove(UpdateChecker::lastCheckKey);
        c.arrange();
        std::optional<Server> server;
        if (c.notificationServer) server.emplace();
        Check check;
        EXPECT_EQ(check.wait(), 0);
        EXPECT_EQ(requests(), before);
        if (server) EXPECT_TRUE(server->calls().empty());
        instance.reset();
    }
    EXPECT_FALSE(defaults()->contains(UpdateNotice::notifiedVersionKey));
}

// It stays for the notice's answer: a forged "Download" that comes first is not heard (nothing
// opens), the server's "Skip This Version" after it is.
TEST_F(ScheduledUpdateCheckEndToEnd, PostsOneNoticeAndStaysForItsAnswer) {
    Server server;
    Check check;
    ASSERT_TRUE(server.waitForCalls(1));
    const auto call = server.calls().at(0);
    EXPECT_EQ(call.summary, "Pelorin 2.0 is available");
    EXPECT_EQ(call.body, "You have version 1.0.0. Click to see what’s new.");
    EXPECT_EQ(call.actions, (std::vector<std::string>{"default", "", "com.pelorin.update.download", "Download",
                                                      "com.pelorin.update.skip", "Skip This Version"}));
    EXPECT_EQ(call.hints.at("suppress-sound"), "true");
    EXPECT_EQ(requests(), 1u);
    EXPECT_TRUE(UpdateChecker::lastCheck(*defaults()).has_value());
    EXPECT_EQ(defaults()->stringValue(UpdateNotice::notifiedVersionKey), "2.0");
    server.emitForgedActionInvoked(call.id, "com.pelorin.update.download");
    server.emitActionInvoked(call.id, "com.pelorin.update.skip");
    EXPECT_EQ(check.wait(), 0);
    EXPECT_EQ(opened(), "");
    EXPECT_EQ(defaults()->stringValue(UpdateChecker::skippedVersionKey), "2.0");

    // Skipped now, and announced: the next due run asks the feed and stays silent.
    defaults()->remove(UpdateChecker::lastCheckKey);
    Check again;
    EXPECT_EQ(again.wait(), 0);
    EXPECT_EQ(requests(), 2u);
    EXPECT_EQ(server.calls().size(), 1u);
}

TEST_F(ScheduledUpdateCheckEndToEnd, ActionsOpenTheirLinksAndAClosedNoticeEndsIt) {
    struct Case {
        std::string action; // empty: the notice is closed
        std::string opened;
    };
    const std::vector<Case> cases{
        {"default", "open https://pelorin.app/notes\n"},
        {"com.pelorin.update.download", "open https://pelorin.app/download\n"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        fs::remove(home.root() / "opened");
        defaults()->remove(UpdateChecker::lastCheckKey);
        defaults()->remove(UpdateNotice::notifiedVersionKey);
        Server server;
        Check check;
        ASSERT_TRUE(server.waitForCalls(1));
        if (c.action.empty()) server.emitNotificationClosed(server.calls()[0].id);
        else server.emitActionInvoked(server.calls()[0].id, c.action);
        EXPECT_EQ(check.wait(), 0);
        EXPECT_EQ(opened(), c.opened);
        EXPECT_FALSE(defaults()->contains(UpdateChecker::skippedVersionKey));
    }
}

// A feed that never answers: the request's own time-out ends the check, silently.
TEST_F(ScheduledUpdateCheckEndToEnd, ASilentFeedEndsTheCheckQuietly) {
    ScopedEnv silent("PELORIN_UPDATE_FEED", feed->url("/slow/45"));
    ScopedEnv ownTimeout("PELORIN_UPDATE_FEED_TIMEOUT", std::nullopt);
    Server server;
    Check check;
    EXPECT_EQ(check.wait(), 0);
    EXPECT_TRUE(server.calls().empty());
    EXPECT_TRUE(UpdateChecker::lastCheck(*defaults()).has_value());
}

} // namespace
} // namespace pelorin::app
