// A finished run's notice from the notifier to the desktop and back: the application's wiring of
// the notifier, the notification client (against the test kit's server, on a session bus of the
// test's own), the delegate's response and the stored receipt; and the presenter of a process
// without a display.
#include "app/AppDelegate.h"
#include "app/ConsoleFilesRunPresenter.h"
#include "app/NotificationWiring.h"

#include "desktop/NotificationCategories.h"
#include "filesmenu/FilesRunNotifier.h"
#include "platform/Dispatch.h"
#include "platform/NotificationIds.h"
#include "platform/Settings.h"
#include "testkit/NotificationTestServer.h"
#include "testkit/Testkit.h"

#include <gtest/gtest.h>

using namespace pelorin;
using namespace std::chrono_literals;
using Server = testkit::NotificationTestServer;
using pelorin::app::AppDelegate;
using testkit::runMainUntil;

namespace {

// The notifier wired as the program wires it, over a receipt store and a client of the test's own
// (whose calls time out only when the server hangs).
struct Wiring {
    testkit::TempDir dir;
    // The order of the members matters: the settings need the directory, and the store needs the
    // settings. Destruction runs the other way, so the directory goes last.
    std::shared_ptr<platform::Settings> settings = std::make_shared<platform::Settings>(dir / "defaults.json");
    filesmenu::FilesRunReceiptStore store{settings};
    // The bus address is read while Wiring is being built; both tests that use it create the
    // Server first.
    std::shared_ptr<desktop::NotificationClient> client = desktop::NotificationClient::make(
        {.busAddress = desktop::NotificationClient::sessionBusAddress(), .callTimeout = std::chrono::minutes(5)});
    // The notifier's store and centre are shared by the whole process. These copies are taken
    // before the constructor's body replaces the originals.
    filesmenu::FilesRunReceiptStore* savedStore = filesmenu::FilesRunNotifier::receiptStore();
    filesmenu::FilesRunNotifier::Center savedCenter = filesmenu::FilesRunNotifier::center();

    Wiring() {
        // Makes the test's thread the main one, on which runMainUntil() later runs the queued
        // work.
        platform::markMainThread();
        filesmenu::FilesRunNotifier::receiptStore() = &store;
        filesmenu::FilesRunNotifier::center() = app::notificationCenter(client);
    }
    // Without this the notifier would go on pointing at `store`, which dies with this object, and
    // later tests would use it.
    ~Wiring() {
        filesmenu::FilesRunNotifier::center() = savedCenter;
        filesmenu::FilesRunNotifier::receiptStore() = savedStore;
    }
};

} // namespace

TEST(FilesRunNotification, TheNoticeCarriesTheSummaryAndItsReceipt) {
    Server server;
    Wiring w;
    // One notice is built by hand and one through runSummary(), so both ways of describing a run
    // are checked for their wording.
    const auto receipt = filesmenu::FilesRunNotifier::notify({"Enlarge 2×", 2, 0, 0, 0, false});
    const auto agent = filesmenu::FilesRunNotifier::notify(app::runSummary(
        {.itemTitle = "Command-line export", .exported = 3, .skipped = 1, .failed = 0, .usedEnhance = true}));
    // Notices are sent asynchronously, so the server's list is complete only once the client has
    // nothing pending.
    ASSERT_TRUE(w.client->waitForPending(5min));

    const auto calls = server.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].summary, "Enlarge 2×");
    EXPECT_EQ(calls[0].body, "2 files exported.");
    // Actions travel as a flat list of identifier and label in turn: the plain click, "default",
    // has an empty label, and the button follows.
    EXPECT_EQ(calls[0].actions,
              (std::vector<std::string>{"default", "", "com.pelorin.finderRun.viewReceipt", "View Receipt"}));
    EXPECT_EQ(calls[1].summary, "Command-line export");
    // The count of failed files is zero and is left out of the text; the last sentence comes from
    // usedEnhance.
    EXPECT_EQ(calls[1].body, "3 exported · 1 skipped. See receipt. Contains AI-estimated detail.");
    // The store lists the newest receipt first, so the second notice leads.
    EXPECT_EQ(w.store.all(), (std::vector<filesmenu::FilesRunReceipt>{agent, receipt}));
}

TEST(FilesRunNotification, ViewReceiptReachesTheStoredReceipt) {
    Server server;
    Wiring w;
    std::vector<std::string> shown;
    AppDelegate::Hooks hooks;
    // The receipt is looked up by identifier in the store that the notifier wrote to, so the test
    // covers the whole way round.
    hooks.filesRunReceipt = [&](const std::string& id) { return w.store.receipt(id); };
    hooks.activate = [&] { shown.push_back("activate"); };
    hooks.showExportQueueWindow = [&] { shown.push_back("export queue"); };
    hooks.presentFilesRunReceipt = [&](const filesmenu::FilesRunReceipt& r) {
        shown.push_back(r.itemTitle + ": " + std::to_string(r.exported));
    };
    auto clock = std::make_shared<platform::ManualClock>();
    auto delegate = std::make_shared<app::AppDelegate>(hooks, app::OnboardingState(w.settings), clock, clock);
    // Joins the client to the delegate. The delegate gets only these three parts of the response,
    // so the receipt's identifier has to travel in userInfo.
    w.client->setResponseHandler([&](const desktop::NotificationClient::Response& r) {
        delegate->notificationResponse(r.categoryID, r.actionID, r.userInfo);
    });

    // Two notices are sent and the older one is answered, so showing simply the latest receipt
    // would fail.
    filesmenu::FilesRunNotifier::notify({"First", 1, 0, 0, 0, false});
    filesmenu::FilesRunNotifier::notify({"Second", 2, 0, 0, 0, false});
    ASSERT_TRUE(w.client->waitForPending(5min));
    const auto calls = server.calls();
    ASSERT_EQ(calls.size(), 2u);

    server.emitActionInvoked(calls[0].id, "com.pelorin.finderRun.viewReceipt");
    // The response comes back over the bus and is handled on the main queue, which has to be run
    // until all three hooks have been called.
    ASSERT_TRUE(runMainUntil([&] { return shown.size() == 3; }));
    // The order is part of the expectation: the application is activated and its window shown
    // before the receipt is presented in it.
    EXPECT_EQ(shown, (std::vector<std::string>{"activate", "export queue", "First: 1"}));
    EXPECT_TRUE(delegate->launchedForWork());
}

TEST(FilesRunNotification, TheCategoryTableAndTheNotifierAgree) {
    const auto all = desktop::NotificationCategories::all();
    const auto run = std::find_if(all.begin(), all.end(), [](const auto& c) {
        return c.identifier == platform::NotificationIds::filesRunCategory;
    });
    ASSERT_NE(run, all.end());
    // Ties the category table to the notifier's identifier and title, so a change to one alone is
    // noticed here.
    EXPECT_EQ(run->actions, (std::vector<desktop::NotificationAction>{
                                {std::string(platform::NotificationIds::filesRunViewReceiptAction),
                                 std::string(filesmenu::FilesRunNotifier::viewReceiptTitle), true, "view-receipt"}}));
    // Answered after the program quit: the click and the action show the notice's receipt.
    EXPECT_EQ(run->clickApplicationAction, "view-receipt");
    EXPECT_EQ(run->applicationTargetKey, platform::NotificationIds::filesRunReceiptKey);
}

TEST(ConsoleFilesRunPresenter, PrintsWhatAWindowWouldShowAndCancels) {
    std::string written;
    int refused = 0;
    app::ConsoleFilesRunPresenter presenter([&](const std::string& lines) { written += lines; }, [&] { ++refused; });

    filesmenu::FilesFirstRunContext context;
    context.itemTitle = "Enlarge 2×";
    context.outputs = {{"Exact", "2×", "PNG", "Same folder as each source", std::nullopt}};
    context.uniqueSourceCount = 2;
    context.readyCount = 2;
    context.isQuickExport = true;
    std::vector<filesmenu::FilesFirstRunDecision> decisions;
    // The presenter answers during the call, so the decision can be compared straight away without
    // running a queue.
    presenter.presentFirstRun(context, [&](filesmenu::FilesFirstRunDecision d) { decisions.push_back(d); });
    // With no window to confirm in, the first run must be cancelled, exactly once, and not left
    // waiting.
    EXPECT_EQ(decisions, std::vector<filesmenu::FilesFirstRunDecision>{filesmenu::FilesFirstRunDecision::cancel});
    EXPECT_EQ(written, "pelorin: Quick exports from Files\n"
                       "  Enlarge 2×, 4× and 8× in the Files right-click menu share these settings. Review them "
                       "before your first quick export.\n"
                       "  Method: Exact\n  Size: 2×\n  Format: PNG\n  Destination: Same folder as each source\n"
                       "  Files: 2 unique source files\n  Exports: 2 files ready\n"
                       "  Nothing was exported: a first run is confirmed in its window, which this launch cannot "
                       "show.\n");
    EXPECT_EQ(refused, 1);

    // Cleared so that the last comparison sees only the text of the two errors.
    written.clear();
    const filesmenu::FilesRunContext enlarge{filesmenu::FilesMenuIdentity::enlarge(), 2};
    presenter.presentError(filesmenu::FilesRunError::folderUnreadable("/P"), enlarge);
    EXPECT_EQ(refused, 1); // the run goes on with the other sources
    presenter.presentError(filesmenu::FilesRunError::folderNeedsDestination(), enlarge);
    // A missing destination counts as a refusal, unlike the unreadable folder, so the count goes
    // from 1 to 2.
    EXPECT_EQ(refused, 2);
    EXPECT_EQ(written, "pelorin: Folder couldn’t be read\n  Check access to “/P” and try again.\n"
                       "pelorin: Choose a separate destination for folder runs.\n"
                       "  Folder runs need their own destination so new files never land inside the folders being "
                       "read.\n");
}
