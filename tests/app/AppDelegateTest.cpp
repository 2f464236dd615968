// Start-up order, launch resolution and quitting after work, with a manual clock and no windows.
#include "app/AppDelegate.h"

#include "agent/service/AgentURLHandler.h"
#include "platform/Dispatch.h"
#include "platform/Settings.h"
#include "testkit/Testkit.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace pelorin;
using namespace pelorin::app;

namespace {

const std::string runURL = "pelorin://agent?job=11111111-2222-3333-4444-555555555555";

struct Harness {
    testkit::TempDir dir;
    std::shared_ptr<platform::Settings> settings = std::make_shared<platform::Settings>(dir.path() / "defaults.json");
    std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
    std::vector<std::string> events;
    std::vector<agent::AgentURL::Route> routes;
    std::vector<bool> forWork;
    bool windowVisible = false;
    bool idle = true;
    bool jobsRunning = false;
    bool handOverOnItsWay = false;
    std::optional<std::string> windowless;
    std::vector<std::string> shown;
    std::optional<int> terminated;
    std::shared_ptr<AppDelegate> delegate;

    Harness() {
        platform::markMainThread();
        AppDelegate::Hooks h;
        h.mainWindowVisible = [this] { return windowVisible; };
        h.showMainWindow = [this] { events.push_back("main window"); };
        h.showFirstLaunchWindow = [this] { events.push_back("first launch"); };
        h.activate = [this] { events.push_back("activate"); };
        h.resumeInterruptedWork = [this] { events.push_back("resume"); };
        h.recoverPublications = [this] { events.push_back("recover"); };
        h.publishFinderMenu = [this] { events.push_back("menu"); };
        h.finderURL = [this](const std::string& url) {
            if (url.find("enlarge") == std::string::npos) return false;
            events.push_back("finder");
            return true;
        };
        h.openFiles = [this](const std::vector<std::filesystem::path>& f) {
            events.push_back("open " + std::to_string(f.size()));
        };
        h.exportIdle = [this] { return idle; };
        h.agentJobsRunning = [this] { return jobsRunning; };
        h.windowless = [this] { return windowless; };
        h.closeArrivals = [this] { return !handOverOnItsWay; };
        h.presentError = [this](const std::string& m) { shown.push_back(m); };
        h.terminate = [this](int status) {
            EXPECT_FALSE(terminated) << "ended twice";
            terminated = status;
        };
        h.makeAgentHandler = [this] {
            agent::AgentURLHandler::Dependencies d;
            d.outboxExists = [](const std::string&) { return true; };
            d.cancel = [](const std::string&) { return true; };
            d.log = [](const std::string&) {};
            d.quitIfIdle = [this] { delegate->quitIfIdleAfterAgentJob(); };
            auto handler = agent::AgentURLHandler::make(d);
            return handler;
        };
        delegate = std::make_shared<AppDelegate>(std::move(h), OnboardingState(settings), clock);
    }

    void advance(double seconds) {
        clock->advance(platform::Seconds(seconds));
        platform::drainMain();
    }

    // Work the delegate scheduled to keep itself alive holds it until it runs: let it run out,
    // so the delegate and the clock it owns are freed with the harness.
    ~Harness() { advance(3600); }
};

} // namespace

TEST(AppDelegate, plainLaunchShowsTheFirstLaunchWindowThenTheMainWindowOnceOnboarded) {
    for (bool onboarded : {false, true}) {
        Harness h;
        if (onboarded) OnboardingState(h.settings).markFirstLaunchDone();
        h.delegate->didFinishLaunching(true);
        EXPECT_EQ(h.events, (std::vector<std::string>{"recover", "menu"}));
        h.advance(0.34);
        EXPECT_FALSE(h.delegate->launchGraceElapsed());
        h.advance(0.02);
        EXPECT_EQ(h.events, (std::vector<std::string>{"recover", "menu", "activate",
                                                      onboarded ? "main window" : "first launch", "resume"}));
        EXPECT_TRUE(h.delegate->launchResolvedAsGUI());
    }
}

TEST(AppDelegate, nonDefaultLaunchWaitsOnceMoreAndAFinderURLDecides) {
    Harness h;
    h.delegate->didFinishLaunching(false);
    h.advance(0.36);
    EXPECT_FALSE(h.delegate->launchGraceElapsed());
    h.delegate->openURLs({"pelorin://enlarge?scale=4&path=/a.png"}, {});
    h.advance(1.15);
    EXPECT_TRUE(h.delegate->launchGraceElapsed());
    EXPECT_EQ(h.events, (std::vector<std::string>{"recover", "menu", "finder", "activate", "resume"}));
    EXPECT_TRUE(h.delegate->launchedForWork());
}

TEST(AppDelegate, agentLaunchStaysInTheBackgroundAndQuitsWhenIdle) {
    Harness h;
    h.delegate->didFinishLaunching(true);
    h.idle = false;
    h.delegate->openURLs({runURL, "https://example.org", "pelorin://agent"}, {});
    EXPECT_EQ(h.delegate->agentRoutesSeen(), 1);
    EXPECT_TRUE(h.delegate->launchedForWork());
    h.advance(0.4);
    EXPECT_EQ(h.events, (std::vector<std::string>{"recover", "menu"})); // no activation, window or resume
    h.advance(1.0);
    EXPECT_FALSE(h.terminated); // an export still runs: the one check passed without quitting
    h.idle = true;
    h.delegate->openURLs({runURL}, {});
    h.advance(0.5);
    EXPECT_FALSE(h.terminated);
    h.advance(0.6);
    EXPECT_EQ(h.terminated, 0);
}

TEST(AppDelegate, filesWinAndFailedRecoveryStopsTheStart) {
    Harness h;
    h.delegate->openURLs({runURL}, {"/a.png", "/b.png"});
    EXPECT_EQ(h.delegate->fileOpensSeen(), 1);
    EXPECT_TRUE(OnboardingState(h.settings).firstLaunchDone());
    h.delegate->didFinishLaunching(true);
    h.advance(0.4);
    EXPECT_FALSE(h.delegate->launchResolvedAsGUI());

    Harness broken;
    std::string shown;
    AppDelegate::Hooks hooks;
    hooks.recoverPublications = [] { throw std::runtime_error("journal damaged"); };
    hooks.presentError = [&](const std::string& m) { shown = m; };
    hooks.terminate = [&](int status) { broken.terminated = status; };
    hooks.publishFinderMenu = [&] { shown = "menu published"; };
    auto d = std::make_shared<AppDelegate>(hooks, OnboardingState(broken.settings), broken.clock);
    d->didFinishLaunching(true);
    EXPECT_EQ(shown, "journal damaged");
    EXPECT_EQ(broken.terminated, 1);
    EXPECT_EQ(broken.clock->pendingCount(), 0u);
}

TEST(AppDelegate, aLaunchWithoutWindowsRefusesWhatNeedsOneAndNeverEndsWithWorkInFlight) {
    // A plain launch: refused with the reason, ended with 2 (nothing in flight).
    {
        Harness h;
        h.windowless = "this launch needs a window, and there is no display.";
        h.delegate->didFinishLaunching(true);
        h.advance(0.4);
        EXPECT_EQ(h.shown, std::vector<std::string>{*h.windowless});
        EXPECT_EQ(h.terminated, 2);
        EXPECT_EQ(std::count(h.events.begin(), h.events.end(), "resume"), 0);
    }
    // An agent URL and a photo in one launch: the job runs to its end, the photo is refused
    // (not counted, onboarding untouched), and the process ends with 2 only once idle.
    {
        Harness h;
        h.windowless = "no display";
        h.delegate->didFinishLaunching(true);
        h.jobsRunning = true;
        h.delegate->openURLs({runURL}, {"/a.png"});
        EXPECT_EQ(h.delegate->fileOpensSeen(), 0);
        EXPECT_FALSE(OnboardingState(h.settings).firstLaunchDone());
        EXPECT_EQ(h.shown, std::vector<std::string>{"no display"});
        h.advance(5);
        EXPECT_FALSE(h.terminated);
        h.jobsRunning = false;
        h.idle = false; // the job's last export still writes
        h.advance(1.0);
        EXPECT_FALSE(h.terminated);
        h.idle = true;
        h.advance(1.0);
        EXPECT_EQ(h.terminated, 2);
        EXPECT_EQ(h.shown.size(), 1u); // said once
    }
    // Quitting after work waits for a hand-over already answered "taken".
    {
        Harness h;
        h.delegate->didFinishLaunching(true);
        h.delegate->openURLs({runURL}, {});
        h.handOverOnItsWay = true;
        h.advance(1.1);
        EXPECT_FALSE(h.terminated);
        h.handOverOnItsWay = false;
        h.advance(1.0);
        EXPECT_EQ(h.terminated, 0);
    }
}
