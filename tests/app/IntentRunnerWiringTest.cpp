// The intents' runner wired to the real delegate: a launch by the session bus is not the default
// one, the intent it came for makes it a launch for work that stays in the background, and the
// application quits 5.0 s after the intent when nothing else runs. Manual clock, no windows.
#include "app/IntentRunnerWiring.h"
#include "app/AppDelegate.h"

#include "agent/service/AgentIntents.h"
#include "platform/Dispatch.h"
#include "platform/Settings.h"
#include "testkit/Testkit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace pelorin;
using namespace pelorin::app;

namespace {

struct Harness {
    testkit::TempDir dir;
    std::shared_ptr<platform::Settings> settings = std::make_shared<platform::Settings>(dir.path() / "defaults.json");
    std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
    std::vector<std::string> events;
    std::optional<int> terminated;
    std::vector<std::int64_t> runningDuringJob;
    std::shared_ptr<AppDelegate> delegate;

    Harness() {
        platform::markMainThread();
        AppDelegate::Hooks h;
        h.showMainWindow = [this] { events.push_back("main window"); };
        h.showFirstLaunchWindow = [this] { events.push_back("first launch"); };
        h.activate = [this] { events.push_back("activate"); };
        h.exportIdle = [] { return true; };
        h.terminate = [this](int status) { terminated = status; };
        delegate = std::make_shared<AppDelegate>(std::move(h), OnboardingState(settings), clock, clock);
    }
    ~Harness() { advance(3600); }

    void advance(double seconds) {
        clock->advance(platform::Seconds(seconds));
        platform::drainMain();
    }

    agent::AgentIntentRunner::Environment environment() {
        return intentRunnerEnvironment(delegate, OnboardingState(settings), [this](const agent::AgentRequest&) {
            // The count as the main thread sees it while the job runs.
            runningDuringJob.push_back(platform::onMainResult([this] { return delegate->agentIntentsRunning(); }));
            agent::AgentResult r;
            r.state = agent::AgentResultState::completed;
            return r;
        });
    }

    // Performs the intent on a worker thread while this (main) thread runs the main queue.
    std::optional<std::string> perform(const agent::AgentIntentRunner::Environment& env) {
        std::atomic<bool> done{false};
        std::optional<std::string> failure;
        std::thread worker([&] {
            agent::EnlargeImagesIntent intent;
            intent.images = {agent::IntentFile::at("/in/a.png")};
            try {
                intent.perform(env);
            } catch (const std::exception& e) {
                failure = e.what();
            }
            done = true;
        });
        while (!done) {
            platform::drainMain();
            std::this_thread::yield();
        }
        worker.join();
        platform::drainMain();
        return failure;
    }
};

} // namespace

TEST(IntentRunnerWiring, aBusLaunchForAnIntentStaysInTheBackgroundAndQuitsFiveSecondsAfterIt) {
    Harness h;
    OnboardingState(h.settings).markFirstLaunchDone();
    h.delegate->didFinishLaunching(false);
    EXPECT_FALSE(h.perform(h.environment()));
    EXPECT_EQ(h.runningDuringJob, (std::vector<std::int64_t>{1}));
    EXPECT_EQ(h.delegate->agentIntentsRunning(), 0);
    EXPECT_EQ(h.delegate->agentRoutesSeen(), 1);
    EXPECT_TRUE(h.delegate->launchedForWork());
    h.advance(0.35);
    EXPECT_TRUE(h.events.empty()); // no activation, no window
    h.advance(4.6);
    EXPECT_FALSE(h.terminated);
    h.advance(0.1);
    EXPECT_EQ(h.terminated, 0);
}

TEST(IntentRunnerWiring, beforeOnboardingTheIntentIsRefusedYetCountedAndStillQuits) {
    Harness h;
    h.delegate->didFinishLaunching(false);
    EXPECT_EQ(h.perform(h.environment()), "onboarding_incomplete \u2014 Open Pelorin once to finish setup.");
    EXPECT_TRUE(h.runningDuringJob.empty());
    EXPECT_EQ(h.delegate->agentRoutesSeen(), 1);
    EXPECT_EQ(h.delegate->agentIntentsRunning(), 0);
    h.advance(5.0);
    EXPECT_EQ(h.terminated, 0);
    EXPECT_TRUE(h.events.empty());
}

TEST(IntentRunnerWiring, anInteractiveSessionIsNotQuitAndAGoneDelegateCountsNothing) {
    Harness h;
    OnboardingState(h.settings).markFirstLaunchDone();
    h.delegate->didFinishLaunching(true);
    h.advance(0.4); // resolved as a window launch
    EXPECT_FALSE(h.perform(h.environment()));
    h.advance(10);
    EXPECT_FALSE(h.terminated);

    auto env = h.environment();
    h.delegate.reset();
    platform::onMain([&] { EXPECT_FALSE(env.delegate()); });
}
