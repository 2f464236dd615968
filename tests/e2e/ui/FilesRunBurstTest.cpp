// Bursts of launches into the built pelorin on a display of its own (run under xvfb-session), with
// no window manager and under metacity, driven with xdotool: recipe and Enlarge requests from
// Files, the same item twice at once and different items at once, handed to a Pelorin that is
// starting, one whose first-run prompt waits, one whose run goes, one whose stopped run's summary
// is up, closing or just closed, and one whose run is ending. Every launch is answered, in a window
// the user can see: none of the requests was confirmed before, so each brings its own first-run
// prompt, or, when it cannot start (a folder with no destination, a recipe that is not there), its
// error window, whichever Pelorin took it. Pictures go to PELORIN_SCREENSHOT_DIR/e2e.
#include "AgentClient.h"

#include "filesmenu/FilesMenuIdentity.h"
#include "filesmenu/FilesMenuStore.h"
#include "filesmenu/FilesRunReceiptStore.h"
#include "platform/NotificationCenter.h"
#include "platform/NotificationIds.h"
#include "platform/Paths.h"
#include "platform/Settings.h"
#include "recipes/RecipeStore.h"
#include "testkit/HoldPoints.h"
#include "testkit/NotificationTestServer.h"
#include "testkit/PrivateBus.h"
#include "testkit/TestImages.h"
#include "testkit/Testkit.h"
#include "testkit/WindowPictures.h"
#include "testkit/XWindows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <list>
#include <set>
#include <thread>

using namespace pelorin;
using pelorin::e2e::AgentClient;
namespace fs = std::filesystem;
namespace xw = testkit::xwindows;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// The windows a Files request brings up (first-run prompts, error windows) and the setup are
// titled "Pelorin".
constexpr const char* promptName = "^Pelorin$";
// How far down and right a window opens from another of the program's that stands where it would.
constexpr int windowStep = 28;

class FilesRunBurst : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        settings->set("firstLaunchDone", true);
        settings->set("PelorinCheckForUpdatesAutomatically", false);
        exporting::ExportOptions exact;
        exact.method = engine::ResampleMethod::exact;
        exact.formatFollowsSource = true;
        for (int size : {2, 4}) store.setEnlargeOptions(exact, size);
        recipes::RecipeStore::directoryOverride.reset();
        recipes::RecipeOutputDraft twice;
        twice.method = engine::ResampleMethod::exact;
        twice.sizeMode = engine::SizeMode::x2;
        twice.format = engine::ExportFormat::png;
        recipes::RecipeOutputDraft large = twice;
        large.namingTemplate = "{source}_large";
        // R1 runs at once (acknowledged); R3 and R4 were never confirmed.
        recipes::RecipeStore::save({"R1", "Two sizes", {twice, large}, ""});
        store.acknowledge(filesmenu::FilesMenuIdentity::recipe("R1"));
        twice.namingTemplate = "{source}_r3";
        recipes::RecipeStore::save({"R3", "Third", {twice}, ""});
        twice.namingTemplate = "{source}_r4";
        recipes::RecipeStore::save({"R4", "Fourth", {twice}, ""});
        for (const char* name : {"a.png", "b.png", "c.png", "d.png"})
            testkit::writePng(in / name, {.width = 64, .height = 48});
        bus.emplace();
        if (std::string(GetParam()) != "metacity") return;
        if (!xw::metacityInstalled()) GTEST_SKIP() << "metacity is not installed";
        ASSERT_TRUE(xw::startMetacity(manager));
    }
    void TearDown() override {
        for (auto& p : programs)
            if (p.running()) p.signal(SIGTERM);
        for (auto& p : programs) AgentClient::wait(p, 60);
        if (manager) {
            manager->signal(SIGTERM);
            manager->wait(1min);
        }
    }

    std::string picture(const std::string& name) const { return "e2e/files-run-burst-" + name + "-" + GetParam(); }
    std::string recipe(const char* id, const char* photo) const {
        return "pelorin://recipe?id=" + std::string(id) + "&path=" + (in / photo).string();
    }
    // Enlarge of the photos' folder, with no destination set for folder runs: its error window.
    std::string folderRun() const { return "pelorin://enlarge?scale=2&path=" + in.string(); }
    std::string enlarge(int scale, const char* photo) const {
        return "pelorin://enlarge?scale=" + std::to_string(scale) + "&path=" + (in / photo).string();
    }

    // A Pelorin started with these arguments, kept until the case ends.
    testkit::Process& start(const std::vector<std::string>& arguments) {
        std::vector<std::string> argv{AgentClient::binary()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        programs.push_back(AgentClient::spawn(argv));
        return programs.back();
    }

    // Launches one pelorin per URL at once and waits for each to end: every one exits 0, its
    // request taken by the running Pelorin. One that became Pelorin itself (none ran, or the one
    // running was gone) stays, and shows windows: it is kept until the case ends.
    void burst(const std::vector<std::string>& urls) { settle(launch(urls), urls); }
    static std::vector<testkit::Process> launch(const std::vector<std::string>& urls) {
        std::vector<testkit::Process> launches;
        for (const auto& url : urls) launches.push_back(AgentClient::start({url}));
        return launches;
    }
    void settle(std::vector<testkit::Process> launches, const std::vector<std::string>& urls) {
        std::vector<bool> settled(launches.size(), false);
        const auto until = Clock::now() + 3min;
        for (std::size_t left = launches.size(); left > 0 && Clock::now() < until;) {
            for (std::size_t i = 0; i < launches.size(); ++i) {
                if (settled[i]) continue;
                if (!launches[i].running()) {
                    const auto run = AgentClient::wait(launches[i], 10);
                    EXPECT_EQ(run.status, 0) << urls[i] << ": " << run.error;
                } else if (!xw::shownBy(launches[i].pid()).empty()) {
                    programs.push_back(std::move(launches[i]));
                } else {
                    continue;
                }
                settled[i] = true;
                --left;
            }
            std::this_thread::sleep_for(50ms);
        }
        for (std::size_t i = 0; i < launches.size(); ++i)
            EXPECT_TRUE(settled[i]) << urls[i] << ": neither handed over nor shown a window";
    }

    // Waits until `count` more prompts than `before` are up; what is shown, when they never are.
    ::testing::AssertionResult answered(const std::set<std::string>& before, std::size_t count) {
        const auto until = Clock::now() + 2min;
        std::size_t now = 0;
        do {
            now = 0;
            for (const auto& id : xw::shown(promptName))
                if (!before.count(id)) ++now;
            if (now >= count) return ::testing::AssertionSuccess();
            std::this_thread::sleep_for(100ms);
        } while (Clock::now() < until);
        return ::testing::AssertionFailure() << now << " of " << count << " launches answered; shown:\n"
                                             << xw::describeShown();
    }

    // Each window up that was not up before, seen and cancelled with Escape as a user would, the
    // newest first: sheets on one window wait for the one shown after them, as its question comes
    // first. All of them can be seen at once (none lies wholly under another), and each is in
    // front when its turn comes; the screen is pictured as they stand.
    void cancelNew(const std::set<std::string>& before, const std::string& name) {
        std::vector<std::string> windows;
        for (const auto& id : xw::shown(promptName))
            if (!before.count(id)) windows.push_back(id);
        // X gives a client's windows ids in the order it makes them.
        std::sort(windows.begin(), windows.end(),
                  [](const std::string& a, const std::string& b) { return std::stoul(a) > std::stoul(b); });
        testkit::captureXWindow("root", picture(name + "-screen"));
        for (const auto& id : windows) EXPECT_TRUE(reached(id, false)) << "a window under the others";
        int n = 0;
        for (const auto& id : windows) {
            EXPECT_TRUE(testkit::awaitXWindowShown(id, picture(name + "-" + std::to_string(++n))));
            EXPECT_TRUE(reached(id, true));
            ASSERT_TRUE(xw::focus(id));
            xw::keys({"Escape"});
            EXPECT_TRUE(xw::awaitHidden(id)) << "window " << id << " stayed";
        }
    }

    // Each window waiting for an answer stands over every summary that overlaps it, and a click
    // just inside its top left corner reaches it (one of them may stand over another, a step down
    // and right). The screen is pictured.
    void expectUncovered(const std::set<std::string>& waiting, const std::set<std::string>& summaries,
                         const std::string& name) {
        testkit::captureXWindow("root", picture(name + "-screen"));
        for (const auto& id : waiting) {
            auto over = xw::uncovered(id, summaries);
            for (const auto until = Clock::now() + 30s; !over && Clock::now() < until;
                 over = xw::uncovered(id, summaries))
                std::this_thread::sleep_for(100ms);
            EXPECT_TRUE(over);
            EXPECT_TRUE(reached(id, false)) << "a window under the others";
        }
    }

    // Waits for `count` more summaries of finished runs than `before` from `program`.
    std::set<std::string> awaitSummaries(testkit::Process& program, const std::set<std::string>& before,
                                         std::size_t count) {
        std::set<std::string> found;
        while (found.size() < count) {
            std::set<std::string> seen = before;
            seen.insert(found.begin(), found.end());
            const auto summary = xw::awaitShownBy(program, "Exported ", seen);
            EXPECT_TRUE(summary) << found.size() << " of " << count << " summaries; shown:\n" << xw::describeShown();
            if (!summary) break;
            found.insert(*summary);
        }
        return found;
    }

    // The window is the one a click reaches: at its centre, or just inside its top left corner.
    static ::testing::AssertionResult reached(const std::string& id, bool centre) {
        const auto frame = xw::frameOf(id);
        if (!frame) return ::testing::AssertionFailure() << id << " went away";
        const int x = frame->x + (centre ? frame->width / 2 : 12), y = frame->y + (centre ? frame->height / 2 : 12);
        std::optional<std::string> found;
        for (const auto until = Clock::now() + 30s; Clock::now() < until; std::this_thread::sleep_for(100ms))
            if ((found = xw::windowAt(x, y)) == id) return ::testing::AssertionSuccess();
        if (!found) return ::testing::AssertionFailure() << "the pointer never reached " << x << "," << y;
        const auto over = xw::frameOf(*found);
        return ::testing::AssertionFailure()
               << id << " at " << x << "," << y << " is under " << *found << " “" << xw::nameOf(*found) << "”"
               << (over ? " at " + std::to_string(over->x) + "," + std::to_string(over->y) + " " +
                              std::to_string(over->width) + "×" + std::to_string(over->height)
                        : std::string());
    }

    testkit::TempHome home;
    std::shared_ptr<platform::Settings> settings = std::make_shared<platform::Settings>(
        platform::paths::defaultsFile());
    platform::NotificationCenter centre;
    filesmenu::FilesMenuStore store{settings, centre, nullptr};
    fs::path in = home.root() / "in";
    std::optional<testkit::PrivateBus> bus;
    std::optional<testkit::Process> manager;
    std::list<testkit::Process> programs;
};

} // namespace

// No Pelorin runs: four launches at once, two recipes and the same photo's Enlarge twice. One of
// them becomes Pelorin while the others hand their requests over to it: each request gets its
// prompt, none is run unasked.
TEST_P(FilesRunBurst, launchesAtOnceIntoNoPelorin) {
    const auto before = xw::shown(promptName);
    burst({recipe("R3", "a.png"), recipe("R4", "b.png"), enlarge(2, "c.png"), enlarge(2, "c.png")});
    EXPECT_TRUE(answered(before, 4));
    cancelNew(before, "none-running");
    EXPECT_FALSE(store.isAcknowledged(filesmenu::FilesMenuIdentity::enlarge()));
    EXPECT_FALSE(fs::exists(in / "c_128x96.png")) << "a request ran without its prompt";
}

// The same, at the worst moment: a hand-over reaches the new Pelorin before its own start-up steps
// (held there until it is queued): an Enlarge of a folder with no destination set, which can only
// end in its error window. It waits for the start-up and its window comes, rather than a line in
// the log alone; the requests that come after it get their prompts, none run unasked.
TEST_P(FilesRunBurst, aHandOverBeforeTheStartUpWaitsForIt) {
    const auto before = xw::shown(promptName);
    const std::string folder = folderRun();
    std::vector<std::string> urls{recipe("R4", "b.png"), enlarge(2, "c.png"), enlarge(2, "c.png")};
    std::vector<testkit::Process> first, launches;
    {
        testkit::HoldPoints hold({"launch.start", "hand-over.queued"});
        start({recipe("R3", "a.png")});
        ASSERT_TRUE(hold.awaitReached("launch.start"));
        first = launch({folder});
        ASSERT_TRUE(hold.awaitReached("hand-over.queued"));
        launches = launch(urls);
    }
    settle(std::move(first), {folder});
    settle(std::move(launches), urls);
    // The four prompts and the folder's error window.
    EXPECT_TRUE(answered(before, 5));
    cancelNew(before, "starting");
    for (const char* id : {"R3", "R4"})
        EXPECT_FALSE(store.isAcknowledged(filesmenu::FilesMenuIdentity::recipe(id))) << id;
    EXPECT_FALSE(store.isAcknowledged(filesmenu::FilesMenuIdentity::enlarge()));
    EXPECT_FALSE(fs::exists(in / "b_r4.png")) << "a request ran without its prompt";
    EXPECT_FALSE(fs::exists(in / "c_128x96.png")) << "a request ran without its prompt";
}

// A first-run prompt waits; bursts of the same item twice, of different items, and of a recipe
// and an Enlarge come while it does.
TEST_P(FilesRunBurst, burstsWhileAPromptWaits) {
    start({enlarge(2, "a.png")});
    auto before = xw::shown(promptName);
    ASSERT_TRUE(answered({}, 1)) << "no first prompt";
    before = xw::shown(promptName);
    burst({recipe("R3", "b.png"), recipe("R3", "b.png")});
    EXPECT_TRUE(answered(before, 2));
    before = xw::shown(promptName);
    burst({recipe("R3", "c.png"), recipe("R4", "d.png"), enlarge(4, "c.png"), folderRun(), recipe("R9", "d.png")});
    // Three prompts, the folder's error window and the missing recipe's.
    EXPECT_TRUE(answered(before, 5));
    cancelNew({}, "prompt-up");
}

// A run goes (held while its first photo is read); a burst comes meanwhile, and another as it ends
// and the program would quit.
TEST_P(FilesRunBurst, burstsWhileARunGoesAndAsItEnds) {
    testkit::HoldPoints hold({"decode#1"});
    auto& program = start({recipe("R1", "a.png")});
    const auto progress = xw::awaitShownBy(program, "Enlarging");
    ASSERT_TRUE(progress) << "no progress window; shown:\n" << xw::describeShown();
    ASSERT_TRUE(hold.awaitReached("decode#1"));
    auto before = xw::shown(promptName);
    burst({recipe("R3", "b.png"), enlarge(2, "c.png"), enlarge(2, "c.png")});
    EXPECT_TRUE(answered(before, 3));
    cancelNew(before, "run-going");
    // Nothing holds the program once its run has ended: launches meet it as it ends.
    before = xw::shown(promptName);
    hold.release();
    burst({recipe("R4", "d.png"), enlarge(4, "d.png")});
    EXPECT_TRUE(answered(before, 2));
    cancelNew(before, "run-ending");
}

// Quit while a run goes: "Pelorin quits when this work is done". Requests taken meanwhile call
// that quit off (its window goes by itself): once the run has ended, the program, their prompt and
// their error window are still there to be answered.
TEST_P(FilesRunBurst, aBurstWhileAQuitWaitsForARunCallsTheQuitOff) {
    testkit::HoldPoints hold({"decode#1"});
    auto& program = start({recipe("R1", "a.png")});
    const auto progress = xw::awaitShownBy(program, "Enlarging");
    ASSERT_TRUE(progress) << "no progress window; shown:\n" << xw::describeShown();
    ASSERT_TRUE(hold.awaitReached("decode#1"));
    auto before = xw::shown(promptName);
    ASSERT_TRUE(xw::focus(*progress));
    xw::keys({"ctrl+q"});
    const auto quitWait = xw::awaitShownBy(program, "Pelorin", before);
    ASSERT_TRUE(quitWait) << "no window for the quit; shown:\n" << xw::describeShown();
    EXPECT_TRUE(testkit::awaitXWindowShown(*quitWait, picture("quit-waits")));
    before = xw::shown(promptName);
    burst({recipe("R3", "b.png"), folderRun()});
    EXPECT_TRUE(answered(before, 2));
    EXPECT_TRUE(xw::awaitHidden(*quitWait)) << "the quit still waits";
    hold.release();
    // The run ends (its receipt is kept); past the quit's look after work, all stays.
    const auto ran = Clock::now() + 5min;
    while (filesmenu::FilesRunReceiptStore(settings).all().empty() && Clock::now() < ran)
        std::this_thread::sleep_for(100ms);
    ASSERT_FALSE(filesmenu::FilesRunReceiptStore(settings).all().empty()) << "the run never ended";
    EXPECT_FALSE(program.awaitEnd(5s)) << "the program quit under the requests' windows";
    cancelNew(before, "quit-called-off");
}

// A recipe run with two outputs over the document window, stopped at once: its summary says
// "Output 1 of 2 · Stopped — 0 of 4 exported". Bursts come while the summary is up, as it closes
// and just after.
TEST_P(FilesRunBurst, burstsAroundAStoppedRunsSummary) {
    testkit::HoldPoints hold({"decode#1"});
    auto& program = start({(in / "a.png").string()});
    const auto main = xw::awaitShownBy(program, "a.png");
    ASSERT_TRUE(main) << "no document window; shown:\n" << xw::describeShown();
    std::string photos;
    for (const char* name : {"a.png", "b.png", "c.png", "d.png"}) photos += "&path=" + (in / name).string();
    EXPECT_EQ(AgentClient::run({"pelorin://recipe?id=R1" + photos}, 120).status, 0);
    const auto progress = xw::awaitShownBy(program, "Enlarging");
    ASSERT_TRUE(progress) << "no progress window; shown:\n" << xw::describeShown();
    ASSERT_TRUE(hold.awaitReached("decode#1"));
    ASSERT_TRUE(xw::focus(*progress));
    xw::keys({"Escape"});
    hold.release();
    const auto summary = xw::awaitShownBy(program, "Stopped");
    ASSERT_TRUE(summary) << "no summary; shown:\n" << xw::describeShown();
    EXPECT_EQ(xw::nameOf(*summary), "Output 1 of 2 · Stopped — 0 of 4 exported");
    EXPECT_TRUE(testkit::awaitXWindowShown(*summary, picture("summary")));

    auto before = xw::shown(promptName);
    burst({recipe("R3", "a.png"), recipe("R4", "a.png"), enlarge(2, "b.png"), folderRun()});
    EXPECT_TRUE(answered(before, 4));
    cancelNew(before, "summary-up");

    // The summary closes, and launches come at once.
    before = xw::shown(promptName);
    ASSERT_TRUE(xw::focus(*summary));
    xw::keys({"Escape"});
    burst({recipe("R3", "b.png"), enlarge(2, "c.png")});
    EXPECT_TRUE(xw::awaitHidden(*summary));
    burst({recipe("R3", "c.png"), enlarge(2, "c.png")});
    EXPECT_TRUE(answered(before, 4));
    cancelNew(before, "summary-closed");
}

// With the document window open, a folder run with no destination set puts up its error window;
// five one-photo Enlarge runs end after it, each in its summary ("Exported …", 700 × 480, larger
// than the room beside the error window). None of them covers the error window, which waits for
// its answer. Then eight launches at once: two error windows (the folder, a recipe that is not
// there) among six runs' summaries, neither covered.
TEST_P(FilesRunBurst, summariesNeverCoverAnErrorWindow) {
    store.acknowledge(filesmenu::FilesMenuIdentity::enlarge());
    auto& program = start({(in / "a.png").string()});
    const auto main = xw::awaitShownBy(program, "a.png");
    ASSERT_TRUE(main) << "no document window; shown:\n" << xw::describeShown();
    auto before = xw::shown(promptName);
    burst({folderRun()});
    ASSERT_TRUE(answered(before, 1));
    std::set<std::string> errors;
    for (const auto& id : xw::shown(promptName))
        if (!before.count(id)) errors.insert(id);
    std::set<std::string> summaries;
    for (const auto& [scale, photo] : std::vector<std::pair<int, const char*>>{
             {2, "a.png"}, {2, "b.png"}, {2, "c.png"}, {2, "d.png"}, {4, "a.png"}}) {
        burst({enlarge(scale, photo)});
        const auto one = awaitSummaries(program, summaries, 1);
        ASSERT_EQ(one.size(), 1u);
        summaries.insert(one.begin(), one.end());
    }
    expectUncovered(errors, summaries, "error-then-summaries");
    cancelNew(before, "error-then-summaries");

    before = xw::shown(promptName);
    burst({folderRun(), enlarge(2, "a.png"), enlarge(2, "b.png"), recipe("R9", "c.png"), enlarge(2, "c.png"),
           enlarge(4, "b.png"), enlarge(4, "c.png"), enlarge(4, "d.png")});
    EXPECT_TRUE(answered(before, 2));
    errors.clear();
    for (const auto& id : xw::shown(promptName))
        if (!before.count(id)) errors.insert(id);
    const auto more = awaitSummaries(program, summaries, 6);
    summaries.insert(more.begin(), more.end());
    expectUncovered(errors, summaries, "burst-of-eight");
    cancelNew(before, "burst-of-eight");
}

// Issue: under metacity the receipts of three runs, opened one after another with View Receipt on
// their notices, stood at 608,427 / 580,436 / 608,464: the second up and to the left of the first,
// the third over most of the first's title bar. Each stands a step down and right of the one before,
// with and without a window manager.
TEST_P(FilesRunBurst, receiptsFromTheirNoticesStepEvenly) {
    testkit::NotificationTestServer notices;
    ASSERT_TRUE(notices.running());
    store.acknowledge(filesmenu::FilesMenuIdentity::enlarge());
    auto& program = start({(in / "a.png").string()});
    ASSERT_TRUE(xw::awaitShownBy(program, "a.png")) << "no document window; shown:\n" << xw::describeShown();
    std::size_t runs = 0;
    for (const char* photo : {"b.png", "c.png", "d.png"}) {
        burst({enlarge(2, photo)});
        ASSERT_TRUE(notices.waitForCalls(++runs, 5min)) << "no notice for " << photo;
    }
    std::vector<std::string> receipts;
    std::set<std::string> before = xw::shownBy(program.pid());
    for (const auto& call : notices.calls()) {
        notices.emitActionInvoked(call.id, std::string(platform::NotificationIds::filesRunViewReceiptAction));
        const auto receipt = xw::awaitShownBy(program, call.summary, before);
        ASSERT_TRUE(receipt) << "no receipt titled " << call.summary << "; shown:\n" << xw::describeShown();
        receipts.push_back(*receipt);
        before = xw::shownBy(program.pid());
    }
    const auto evenly = [&]() -> ::testing::AssertionResult {
        std::optional<xw::Rect> previous;
        std::string where;
        bool even = true;
        for (const auto& id : receipts) {
            const auto frame = xw::frameOf(id);
            if (!frame) return ::testing::AssertionFailure() << id << " went away";
            where += std::to_string(frame->x) + "," + std::to_string(frame->y) + " ";
            if (previous && (frame->x - previous->x != windowStep || frame->y - previous->y != windowStep))
                even = false;
            previous = frame;
        }
        if (even) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "frames at " << where;
    };
    auto stepped = evenly();
    for (const auto until = Clock::now() + 30s; !stepped && Clock::now() < until; stepped = evenly())
        std::this_thread::sleep_for(100ms);
    testkit::captureXWindow("root", picture("receipts-screen"));
    EXPECT_TRUE(stepped);
}

INSTANTIATE_TEST_SUITE_P(WindowManagers, FilesRunBurst, ::testing::Values("none", "metacity"),
                         [](const auto& info) { return std::string(info.param); });
