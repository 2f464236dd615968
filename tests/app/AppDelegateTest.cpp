// Start-up order, launch resolution and quitting after work, with a manual clock and no windows.
#include "app/AppDelegate.h"

#include "agent/service/AgentURLHandler.h"
#include "platform/Dispatch.h"
#include "platform/Settings.h"
#include "platform/Uuid.h"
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
    double endedAt = 0; // on the clock, when it ended
    std::shared_ptr<AppDelegate> delegate;
    // The lifetime hooks, given by the cases that use them.
    bool windowsShown = false;
    bool requestsOpen = false;
    bool otherWork = false;
    // Notices only this process can answer are up (a process that can show what they lead to).
    bool noticesUp = false;
    bool workStopped = false;
    int stopWorkCalls = 0;
    bool stopChosen = false; // what the last stop said of itself
    // The bus name: how often a call arrives as the process lets go of it, and what was done.
    int callsArrivingAsItLetsGo = 0;
    std::vector<std::string> busName;

    explicit Harness(bool lifetimeHooks = false, bool answersNotices = true) {
        platform::markMainThread();
        AppDelegate::Hooks h;
        h.mainWindowVisible = [this] { return windowVisible; };
        h.showMainWindow = [this] { events.push_back("main window"); };
        h.showFirstLaunchWindow = [this] { events.push_back("first launch"); };
        h.activate = [this] { events.push_back("activate"); };
        h.resumeInterruptedWork = [this] { events.push_back("resume"); };
        h.recoverPublications = [this] { events.push_back("recover"); };
        h.publishFilesMenu = [this] { events.push_back("menu"); };
        h.filesMenuURL = [this](const std::string& url) -> std::function<void()> {
            if (url.find("enlarge") == std::string::npos) return {};
            return [this] {
                events.push_back("Files run after " + std::to_string(delegate->filesMenuRoutesSeen()) + " counted");
            };
        };
        h.openFiles = [this](const std::vector<std::filesystem::path>& f) {
            events.push_back("open " + std::to_string(f.size()));
        };
        h.exportIdle = [this] { return idle; };
        h.agentJobsRunning = [this] { return jobsRunning; };
        h.windowless = [this] { return windowless; };
        h.closeArrivals = [this] {
            busName.push_back("close arrivals");
            return !handOverOnItsWay;
        };
        h.releaseBusName = [this] {
            busName.push_back("release");
            if (callsArrivingAsItLetsGo == 0) return true;
            --callsArrivingAsItLetsGo;
            return false;
        };
        h.reclaimBusName = [this] { busName.push_back("reclaim"); };
        h.presentError = [this](const std::string& m) { shown.push_back(m); };
        h.terminate = [this](int status) {
            EXPECT_FALSE(terminated) << "ended twice";
            terminated = status;
            endedAt = now();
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
        if (lifetimeHooks) {
            h.windowsShown = [this] { return windowsShown; };
            h.requestsUnanswered = [this] { return requestsOpen; };
            h.otherWorkInFlight = [this] { return otherWork; };
            if (answersNotices) h.noticesAwaitingAnswer = [this] { return noticesUp; };
            h.stopWork = [this](bool chosen) {
                ++stopWorkCalls;
                stopChosen = chosen;
            };
            h.workStopped = [this] { return workStopped; };
        }
        delegate = std::make_shared<AppDelegate>(std::move(h), OnboardingState(settings), clock, clock);
    }

    double now() const { return clock->monotonicSeconds(); }

    void advance(double seconds) {
        clock->advance(platform::Seconds(seconds));
        platform::drainMain();
    }
    // Time passing in small steps, so work that schedules its next step runs each time.
    void pass(double seconds) {
        for (double t = 0; t < seconds - 1e-9; t += 0.05) advance(std::min(0.05, seconds - t));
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

// A plain second launch hands over nothing: the main window when none shows, else nothing; a
// process without windows refuses it.
TEST(AppDelegate, reopenShowsTheMainWindowOnlyWhenNoneIsVisible) {
    Harness h;
    h.delegate->reopen();
    EXPECT_EQ(h.events, std::vector<std::string>{"main window"});
    h.windowVisible = true;
    h.delegate->reopen();
    EXPECT_EQ(h.events.size(), 1u);
    h.windowVisible = false;
    h.windowless = "no display";
    h.delegate->reopen();
    EXPECT_EQ(h.events.size(), 1u);
    EXPECT_EQ(h.shown, std::vector<std::string>{"no display"});
    EXPECT_EQ(h.terminated, 2);
}

TEST(AppDelegate, nonDefaultLaunchWaitsOnceMoreAndAFilesURLDecides) {
    Harness h;
    h.delegate->didFinishLaunching(false);
    h.advance(0.36);
    EXPECT_FALSE(h.delegate->launchGraceElapsed());
    h.delegate->openURLs({"pelorin://enlarge?scale=4&path=/a.png"}, {});
    h.advance(1.15);
    EXPECT_TRUE(h.delegate->launchGraceElapsed());
    EXPECT_EQ(h.events,
              (std::vector<std::string>{"recover", "menu", "Files run after 1 counted", "activate", "resume"}));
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

TEST(AppDelegate, anIntentStillAnsweringHoldsTheQuitAfterAnAgentJob) {
    Harness h;
    h.delegate->didFinishLaunching(true);
    h.delegate->openURLs({runURL}, {});
    // A script's bus call arrives while the URL's job ends: the job's quit waits for its answer.
    bool quitWhenDone = h.delegate->beginAgentIntent();
    EXPECT_TRUE(quitWhenDone);
    h.delegate->openURLs({runURL}, {});
    h.advance(5);
    EXPECT_FALSE(h.terminated);
    h.delegate->endWhenIdle(0);
    h.advance(5);
    EXPECT_FALSE(h.terminated);
    h.delegate->endAgentIntent(quitWhenDone);
    h.advance(5);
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
    hooks.publishFilesMenu = [&] { shown = "menu published"; };
    auto d = std::make_shared<AppDelegate>(hooks, OnboardingState(broken.settings), broken.clock, broken.clock);
    d->didFinishLaunching(true);
    EXPECT_EQ(shown, "journal damaged");
    EXPECT_EQ(broken.terminated, 1);
    EXPECT_EQ(broken.clock->pendingCount(), 0u);
}

TEST(AppDelegate, notificationResponsesShowTheStoredReceiptOrGoToTheUpdates) {
    const std::string stored = "0A1B2C3D-0000-4000-8000-000000000001";
    struct Case {
        const char* name;
        std::string category;
        std::string action;
        std::map<std::string, std::string> userInfo;
        std::vector<std::string> events;
    };
    const std::vector<Case> cases = {
        {"an update notice, whatever its action and payload",
         "com.pelorin.update",
         "anything",
         {},
         {"update anything"}},
        {"a click on a run notice",
         "com.pelorin.finderRun",
         "default",
         {{"receiptID", stored}},
         {"activate", "export queue", "receipt Enlarge 2×"}},
        {"its View Receipt action, the id in lower case",
         "com.pelorin.finderRun",
         "com.pelorin.finderRun.viewReceipt",
         {{"receiptID", "0a1b2c3d-0000-4000-8000-000000000001"}},
         {"activate", "export queue", "receipt Enlarge 2×"}},
        {"any other category with a receipt",
         "com.example",
         "x",
         {{"receiptID", stored}},
         {"activate", "export queue", "receipt Enlarge 2×"}},
        {"no receipt id", "com.pelorin.finderRun", "default", {}, {}},
        {"an id that is not a UUID", "com.pelorin.finderRun", "default", {{"receiptID", "R1"}}, {}},
        {"a receipt no longer stored",
         "com.pelorin.finderRun",
         "default",
         {{"receiptID", "0A1B2C3D-0000-4000-8000-000000000002"}},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        AppDelegate::Hooks hooks;
        hooks.activate = [&] { h.events.push_back("activate"); };
        hooks.updateNotification = [&](const std::string& action, const std::map<std::string, std::string>&) {
            h.events.push_back("update " + action);
        };
        hooks.filesRunReceipt = [&](const std::string& id) -> std::optional<filesmenu::FilesRunReceipt> {
            if (platform::parseUuid(id) != stored) return std::nullopt;
            return filesmenu::FilesRunReceipt::from({"Enlarge 2×", 2, 0, 0, 0, false}, stored);
        };
        hooks.showExportQueueWindow = [&] { h.events.push_back("export queue"); };
        hooks.presentFilesRunReceipt = [&](const filesmenu::FilesRunReceipt& r) {
            h.events.push_back("receipt " + r.itemTitle);
        };
        auto d = std::make_shared<AppDelegate>(hooks, OnboardingState(h.settings), h.clock, h.clock);
        d->notificationResponse(c.category, c.action, c.userInfo);
        EXPECT_EQ(h.events, c.events);
        EXPECT_EQ(d->launchedForWork(), c.events.size() == 3);
    }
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

// With a display the windows' run presenter is installed while launching finishes; the Files
// extension's state is refreshed as launching ends, before the menu file is published.
TEST(AppDelegate, launchInstallsTheRunPresenterAndRefreshesTheFilesExtension) {
    Harness h;
    h.delegate->willFinishLaunching();
    EXPECT_TRUE(h.events.empty());
    AppDelegate::Hooks hooks;
    std::vector<std::string> events;
    hooks.installFilesRunPresenter = [&] { events.push_back("presenter"); };
    hooks.refreshFilesExtension = [&] { events.push_back("refresh"); };
    hooks.publishFilesMenu = [&] { events.push_back("menu"); };
    auto d = std::make_shared<AppDelegate>(hooks, OnboardingState(h.settings), h.clock, h.clock);
    d->willFinishLaunching();
    d->didFinishLaunching(true);
    EXPECT_EQ(events, (std::vector<std::string>{"presenter", "refresh", "menu"}));
}

// A desktop offers no way to quit a process nobody sees: once the launch is resolved,
// nothing is shown and nothing runs, it ends by itself a few seconds later, whatever held it.
TEST(AppDelegate, endsByItselfOnceNothingIsShownAndNoWorkIsLeft) {
    struct Case {
        const char* holder;
        std::function<void(Harness&, bool)> hold;
    };
    const std::vector<Case> cases{
        {"a window", [](Harness& h, bool on) { h.windowsShown = on; }},
        {"an export", [](Harness& h, bool on) { h.idle = !on; }},
        {"an agent job", [](Harness& h, bool on) { h.jobsRunning = on; }},
        {"a bus call or a notice", [](Harness& h, bool on) { h.otherWork = on; }},
        {"an intent",
         [](Harness& h, bool on) {
             if (on) h.delegate->beginAgentIntent();
             else h.delegate->endAgentIntent(false);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.holder);
        Harness h(true);
        OnboardingState(h.settings).markFirstLaunchDone();
        c.hold(h, true);
        h.delegate->didFinishLaunching(true);
        h.pass(30);
        EXPECT_FALSE(h.terminated);
        c.hold(h, false);
        h.pass(1.5);
        EXPECT_FALSE(h.terminated); // a moment between two steps of a run does not end it
        h.pass(2);
        EXPECT_EQ(h.terminated, 0);
    }
    // The launch not yet resolved holds it too, and a hand-over on its way.
    Harness h(true);
    h.handOverOnItsWay = true;
    h.delegate->didFinishLaunching(false, true);
    h.pass(10);
    EXPECT_FALSE(h.terminated);
    h.handOverOnItsWay = false;
    h.pass(1.1);
    EXPECT_EQ(h.terminated, 0);
}

// Nothing the user is looking at is taken away: a Files run or a bus call that ends while a
// window of the process is shown (or a Files request waits for its answer) leaves the process
// running. Answering the prompt then starts its run, and once that has ended with nothing left
// shown, the process ends, with the status of its Files runs.
TEST(AppDelegate, aRoadToTheEndLeavesTheProcessWhileAWindowOrARequestIsOpen) {
    struct Case {
        const char* name;
        // Shows the window (or opens the request) that must be kept, and ends some work.
        std::function<void(Harness&)> endWorkUnder;
    };
    auto filesRunEnds = [](Harness& h, int status) {
        h.idle = true;
        h.delegate->quitIfIdleAfterExportJob(status);
    };
    const std::vector<Case> cases{
        {"two Files prompts: the first one's run ends",
         [&](Harness& h) {
             h.windowsShown = h.requestsOpen = true;
             filesRunEnds(h, 0);
         }},
        {"a recipe prompt opened while an Enlarge run works",
         [&](Harness& h) {
             h.idle = false;
             h.pass(2);
             h.windowsShown = h.requestsOpen = true;
             h.pass(2);
             filesRunEnds(h, 0);
         }},
        {"the Recipes window with its Edit Recipe sheet",
         [&](Harness& h) {
             h.windowsShown = true;
             filesRunEnds(h, 0);
         }},
        {"a bus call answered while a Files prompt is open",
         [&](Harness& h) {
             h.windowsShown = h.requestsOpen = true;
             const bool quitWhenDone = h.delegate->beginAgentIntent();
             h.otherWork = true;
             h.pass(1);
             h.delegate->endAgentIntent(quitWhenDone);
             h.otherWork = false;
             h.delegate->callAnswered();
         }},
        {"a prompt that went with its hidden main window, still unanswered",
         [&](Harness& h) {
             h.requestsOpen = true;
             filesRunEnds(h, 0);
         }},
        {"an agent job by URL ending under the Recipes window",
         [&](Harness& h) {
             h.windowsShown = true;
             h.delegate->openURLs({runURL}, {});
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h(true);
        OnboardingState(h.settings).markFirstLaunchDone();
        h.delegate->didFinishLaunching(true);
        h.delegate->openURLs({"pelorin://enlarge?scale=2&path=/a.png"}, {});
        h.pass(0.4);
        c.endWorkUnder(h);
        h.pass(30);
        EXPECT_FALSE(h.terminated) << "ended under an open window";
        if (h.terminated) continue;
        // The prompt answered: it closes as its run's job starts, and the run ends partly failed.
        h.windowsShown = h.requestsOpen = false;
        h.idle = false;
        h.pass(10);
        EXPECT_FALSE(h.terminated);
        h.otherWork = true; // its notice on its way
        filesRunEnds(h, 2);
        EXPECT_FALSE(h.terminated);
        h.pass(0.2);
        h.otherWork = false;
        const double noticeOut = h.now();
        h.pass(3.5);
        EXPECT_EQ(h.terminated, 2);
        EXPECT_LE(h.endedAt - noticeOut, AppDelegate::idleCheckInterval + 0.06) << "the run's end waited too long";
    }
}

// A Files run's job ends with its progress window still up: the window closes through the main
// queue, after the job asked for the end. The end comes then, not some idle looks later.
TEST(AppDelegate, aFilesRunEndsTheProgramOnceItsProgressWindowHasClosed) {
    Harness h(true);
    OnboardingState(h.settings).markFirstLaunchDone();
    h.delegate->didFinishLaunching(true);
    h.delegate->openURLs({"pelorin://enlarge?scale=2&path=/a.png"}, {});
    h.windowsShown = true; // the run's progress window
    h.idle = false;
    h.pass(2.5);
    h.idle = true;
    platform::asyncMain([&h] { h.windowsShown = false; });
    const double ended = h.now();
    h.delegate->quitIfIdleAfterExportJob(0);
    h.pass(0.05);
    EXPECT_EQ(h.terminated, 0);
    EXPECT_LE(h.endedAt - ended, 0.05);
}

// A Pelorin the bus started for calls ends intentQuitDelay after its last answer, measured on
// the clock from that answer: a call arriving meanwhile starts the wait again. Calls of every kind
// count, intents and the quick ones (GetRecipes) alike.
TEST(AppDelegate, aBusLaunchEndsFiveSecondsAfterItsLastAnswer) {
    struct Call {
        double arrives; // seconds after the launch
        double takes;
        bool intent;
    };
    struct Case {
        const char* name;
        std::vector<Call> calls;
    };
    const std::vector<Case> cases{
        {"one quick call", {{0.5, 0.05, false}}},
        {"one intent", {{0.5, 1.0, true}}},
        {"intents every 3.5 s", {{0.5, 0.5, true}, {4.5, 0.5, true}, {8.5, 0.5, true}}},
        {"quick calls every 3 s", {{0.5, 0.05, false}, {3.5, 0.05, false}, {6.5, 0.05, false}}},
        {"an intent, then a quick call 4 s after its answer", {{0.5, 2.0, true}, {6.5, 0.05, false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h(true);
        OnboardingState(h.settings).markFirstLaunchDone();
        h.delegate->didFinishLaunching(false, true);
        double lastAnswer = 0;
        const double launched = h.now();
        for (const auto& call : c.calls) {
            h.pass(launched + call.arrives - h.now());
            if (h.terminated) break;
            h.otherWork = true;
            const bool quitWhenDone = call.intent && h.delegate->beginAgentIntent();
            h.pass(call.takes);
            if (call.intent) h.delegate->endAgentIntent(quitWhenDone);
            h.otherWork = false;
            lastAnswer = h.now();
            h.delegate->callAnswered();
        }
        if (h.terminated) {
            ADD_FAILURE() << "ended " << h.endedAt - lastAnswer << " s after an answer, before the next call";
            continue;
        }
        h.pass(AppDelegate::intentQuitDelay + 3);
        ASSERT_TRUE(h.terminated);
        EXPECT_GE(h.endedAt - lastAnswer, AppDelegate::intentQuitDelay - 1e-9);
        EXPECT_LE(h.endedAt - lastAnswer, AppDelegate::intentQuitDelay + 0.06);
    }
}

// The bus name goes back before the process ends, so that a later call starts a new Pelorin; a
// call that reached it as it let go (or a hand-over on its way) keeps it, with the name taken
// back. A stop lets go of the name too, whatever arrives.
TEST(AppDelegate, aCallArrivingAsTheBusNameGoesBackKeepsTheProcess) {
    using Steps = std::vector<std::string>;
    {
        Harness h(true);
        OnboardingState(h.settings).markFirstLaunchDone();
        h.callsArrivingAsItLetsGo = 1;
        h.delegate->didFinishLaunching(false, true);
        h.pass(10);
        EXPECT_EQ(h.terminated, 0);
        EXPECT_EQ(h.busName, (Steps{"release", "reclaim", "release", "close arrivals"}));
    }
    {
        Harness h(true);
        OnboardingState(h.settings).markFirstLaunchDone();
        h.handOverOnItsWay = true;
        h.delegate->didFinishLaunching(false, true);
        h.pass(4.5);
        EXPECT_FALSE(h.terminated);
        ASSERT_GE(h.busName.size(), 3u);
        EXPECT_EQ(Steps(h.busName.begin(), h.busName.begin() + 3), (Steps{"release", "close arrivals", "reclaim"}));
        h.handOverOnItsWay = false;
        h.busName.clear();
        h.pass(1.5);
        EXPECT_EQ(h.terminated, 0);
        EXPECT_EQ(h.busName, (Steps{"release", "close arrivals"}));
    }
    {
        Harness h(true);
        h.callsArrivingAsItLetsGo = 1;
        h.workStopped = true;
        h.delegate->didFinishLaunching(true);
        h.delegate->stop(15);
        h.pass(0.5);
        EXPECT_EQ(h.terminated, 128 + 15);
        EXPECT_EQ(h.busName, (Steps{"release", "close arrivals"}));
    }
}

// The bus starts Pelorin for a call: an intent, the recipes, a notice's action. Only Activate
// (the user opening Pelorin from the desktop) shows a window, before or after the resolution.
TEST(AppDelegate, aBusLaunchShowsAWindowOnlyWhenActivated) {
    {
        Harness h(true);
        OnboardingState(h.settings).markFirstLaunchDone();
        h.delegate->didFinishLaunching(false, true);
        h.pass(2);
        EXPECT_EQ(h.events, (std::vector<std::string>{"recover", "menu"}));
        EXPECT_TRUE(h.delegate->launchedForWork());
        EXPECT_FALSE(h.delegate->launchResolvedAsGUI());
        h.delegate->activate();
        EXPECT_EQ(h.events, (std::vector<std::string>{"recover", "menu", "activate", "main window", "resume"}));
    }
    {
        Harness h(true);
        h.delegate->didFinishLaunching(false, true);
        h.delegate->activate();
        h.pass(0.36); // no extra wait: the user asked for Pelorin
        EXPECT_EQ(h.events, (std::vector<std::string>{"recover", "menu", "activate", "first launch", "resume"}));
        EXPECT_TRUE(h.delegate->launchResolvedAsGUI());
        h.windowsShown = true;
        h.pass(10);
        EXPECT_FALSE(h.terminated);
    }
}

// SIGTERM, SIGINT and SIGHUP: the work is interrupted once, the process waits for it to write its
// final documents (at most stopWait), then ends with 128 + the signal; a second signal ends it
// at once.
TEST(AppDelegate, aStopCancelsTheWorkAndEndsWithTheSignalsStatus) {
    for (int signal : {15, 2, 1}) {
        SCOPED_TRACE(signal);
        Harness h(true);
        h.delegate->didFinishLaunching(true);
        h.windowsShown = true;
        h.idle = false;
        h.delegate->stop(signal);
        EXPECT_EQ(h.stopWorkCalls, 1);
        EXPECT_FALSE(h.stopChosen); // interrupted, not declined
        h.pass(1);
        EXPECT_FALSE(h.terminated);
        h.workStopped = true;
        h.pass(0.11);
        EXPECT_EQ(h.terminated, 128 + signal);
    }
    Harness stuck(true);
    stuck.delegate->didFinishLaunching(true);
    stuck.delegate->stop(15);
    stuck.pass(AppDelegate::stopWait - 0.5);
    EXPECT_FALSE(stuck.terminated);
    stuck.pass(AppDelegate::stopWait);
    EXPECT_EQ(stuck.terminated, 143);
    Harness twice(true);
    twice.delegate->didFinishLaunching(true);
    twice.delegate->stop(2);
    twice.delegate->stop(2);
    EXPECT_EQ(twice.terminated, 130);
    EXPECT_EQ(twice.stopWorkCalls, 1);
}

// Quit while work runs waits for it; "Keep Running" withdraws that quit, "Stop and Quit" ends
// after cancelling the work.
TEST(AppDelegate, aQuitWaitingForWorkCanBeWithdrawnOrTurnedIntoAStop) {
    Harness h(true);
    h.delegate->didFinishLaunching(true);
    h.windowsShown = true;
    h.idle = false;
    h.delegate->endWhenIdle(0);
    EXPECT_TRUE(h.delegate->ending());
    h.delegate->cancelEnd();
    EXPECT_FALSE(h.delegate->ending());
    h.idle = true;
    h.pass(5);
    EXPECT_FALSE(h.terminated); // a window is still shown
    h.idle = false;
    h.delegate->endWhenIdle(0);
    h.delegate->stopAndEnd(0);
    EXPECT_EQ(h.stopWorkCalls, 1);
    EXPECT_TRUE(h.stopChosen);
    h.workStopped = true;
    h.pass(0.2);
    EXPECT_EQ(h.terminated, 0);
}

// A Files run's notice whose "View Receipt" only this process can answer (the notification server
// cannot start Pelorin for it) keeps the process, windowless, until the notice is closed or
// answered (then what the answer shows holds it), and at most noticeAnswerWait after the last
// notice went out. Meanwhile a plain launch shows the main window, and Quit and a stop end it as
// ever. A process that could not show the receipt ends as before.
TEST(AppDelegate, aNoticeOnlyThisProcessCanAnswerKeepsItForAWhile) {
    struct Case {
        const char* name;
        bool answersNotices;
        // What happens while the process waits; then how long it may still take to end.
        std::function<void(Harness&, double posted)> meanwhile;
        double endsWithin;
    };
    const std::vector<Case> cases{
        {"closed (expired or dismissed)", true,
         [](Harness& h, double) {
             h.pass(120);
             EXPECT_FALSE(h.terminated);
             h.noticesUp = false;
         },
         AppDelegate::idleCheckInterval + 0.06},
        {"View Receipt: the receipt shown, then closed", true,
         [](Harness& h, double) {
             h.pass(10);
             h.noticesUp = false;
             h.windowsShown = true;
             h.pass(AppDelegate::noticeAnswerWait + 30);
             EXPECT_FALSE(h.terminated) << "ended under the receipt";
             h.windowsShown = false;
         },
         AppDelegate::idleCheckInterval * AppDelegate::idleChecksToQuit + 0.06},
        {"nobody answers", true,
         [](Harness& h, double posted) {
             h.pass(posted + AppDelegate::noticeAnswerWait - h.now() - 0.1);
             EXPECT_FALSE(h.terminated);
         },
         0.2},
        {"a second run's notice later: its own wait", true,
         [](Harness& h, double) {
             h.pass(300);
             h.delegate->noticePosted();
             const double second = h.now();
             h.pass(AppDelegate::noticeAnswerWait - 300 + 10);
             EXPECT_FALSE(h.terminated) << "the second notice's wait was cut short";
             h.pass(second + AppDelegate::noticeAnswerWait - h.now() - 0.1);
             EXPECT_FALSE(h.terminated);
         },
         0.2},
        {"a plain launch meanwhile shows the main window, closed again", true,
         [](Harness& h, double) {
             h.pass(20);
             h.delegate->reopen();
             EXPECT_EQ(h.events.back(), "main window");
             h.windowVisible = true;
             h.pass(20);
             h.windowVisible = false;
             h.noticesUp = false;
         },
         AppDelegate::idleCheckInterval * AppDelegate::idleChecksToQuit + 0.06},
        {"Quit", true, [](Harness& h, double) { h.delegate->endWhenIdle(0); }, 0},
        {"a stop from outside", true,
         [](Harness& h, double) {
             h.workStopped = true;
             h.delegate->stop(15);
         },
         0},
        {"a process that could not show the receipt", false, [](Harness&, double) {},
         AppDelegate::idleCheckInterval + 0.06},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h(true, c.answersNotices);
        OnboardingState(h.settings).markFirstLaunchDone();
        h.delegate->didFinishLaunching(true);
        h.delegate->openURLs({"pelorin://enlarge?scale=2&path=/a.png"}, {});
        h.idle = false;
        h.pass(2);
        // The run ends: its notice is posted and answered by a server that leaves its actions to
        // this process.
        h.otherWork = true;
        h.delegate->noticePosted();
        const double posted = h.now();
        h.idle = true;
        h.delegate->quitIfIdleAfterExportJob(0);
        h.pass(0.2);
        h.otherWork = false;
        h.noticesUp = true;
        c.meanwhile(h, posted);
        if (h.terminated) {
            EXPECT_EQ(c.endsWithin, 0) << "ended while it waited";
            continue;
        }
        const double from = h.now();
        h.pass(c.endsWithin + 0.05);
        ASSERT_TRUE(h.terminated) << "still running " << h.now() - posted << " s after its notice";
        EXPECT_LE(h.endedAt - from, c.endsWithin);
    }
}

// A Files request or photos taken while a quit waits for work: the quit is called off, so that the
// program does not end under the window the request brought up (its prompt or error, the photo)
// once the work is done. A refusal is not called off.
TEST(AppDelegate, aRequestTakenWhileAQuitWaitsCallsTheQuitOff) {
    struct Case {
        const char* name;
        std::vector<std::string> urls;
        std::vector<std::filesystem::path> files;
        std::vector<std::string> events;
    };
    for (const Case& c :
         {Case{"a Files request", {"pelorin://enlarge?scale=2&path=/a.png"}, {}, {"Files run after 1 counted"}},
          Case{"photos to open", {}, {"/a.png"}, {"main window", "open 1"}}}) {
        SCOPED_TRACE(c.name);
        Harness h(true);
        h.delegate->didFinishLaunching(true);
        h.pass(0.5);
        h.events.clear();
        h.idle = false;
        h.delegate->endWhenIdle(0);
        ASSERT_TRUE(h.delegate->ending());
        h.delegate->openURLs(c.urls, c.files);
        EXPECT_EQ(h.events, c.events);
        EXPECT_FALSE(h.delegate->ending());
        // The work ends; the request's window is up.
        h.windowsShown = true;
        h.idle = true;
        h.pass(5);
        EXPECT_FALSE(h.terminated) << "ended under the request's window";
    }
    // A launch refused (no window to show) ends as it must, whatever it is handed meanwhile.
    Harness refused(true);
    refused.delegate->didFinishLaunching(true);
    refused.idle = false;
    refused.delegate->endWhenIdle(2);
    refused.delegate->openURLs({"pelorin://enlarge?scale=2&path=/a.png"}, {});
    EXPECT_TRUE(refused.delegate->ending());
    refused.idle = true;
    refused.pass(5);
    EXPECT_EQ(refused.terminated, 2);
}

TEST(WorkInFlight, SaysWhatAQuitWaitsFor) {
    EXPECT_TRUE(WorkInFlight{}.empty());
    EXPECT_TRUE(WorkInFlight{}.lines().empty());
    const WorkInFlight one{true, 1, 1, 1, true};
    EXPECT_EQ(one.lines(),
              (std::vector<std::string>{"An export is running.", "1 more export is waiting.",
                                        "1 job from a script is running.", "1 automation call is being answered.",
                                        "A notification is on its way."}));
    const WorkInFlight many{false, 3, 2, 4, false};
    EXPECT_FALSE(many.empty());
    EXPECT_EQ(many.lines(), (std::vector<std::string>{"3 more exports are waiting.", "2 jobs from scripts are running.",
                                                      "4 automation calls are being answered."}));
}
