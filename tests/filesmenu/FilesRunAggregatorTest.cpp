// Summing the jobs of one file-manager run, and the run whose job the export controller drops.
#include "RouterHarness.h"

#include "export/ExportController.h"
#include "filesmenu/FilesRunAggregator.h"
#include "testkit/TestImages.h"

#include <gtest/gtest.h>

using namespace pelorin;
using namespace pelorin::filesmenu;
using Outcome = exporting::JobOutcome;
namespace fs = std::filesystem;

TEST(FilesRunAggregator, SumsEveryJobAndAnnouncesOnce) {
    struct Case {
        const char* name;
        int jobs;
        std::int64_t baseSkipped, baseNumbered;
        std::vector<Outcome> outcomes;
        FilesRunSummary expected;
    };
    const std::vector<Case> cases = {
        {"10 photos: 8 written, 1 failed, 1 never processed after Stop",
         1,
         0,
         0,
         {{.exported = 8, .failed = 1, .skippedInRun = 1}},
         {"Run", 8, 1, 1, 0, false}},
        {"two jobs of a recipe with 2 exclusions and 1 numbered row",
         2,
         2,
         1,
         {{.exported = 3, .skippedInRun = 1}, {.exported = 2, .failed = 1}},
         {"Run", 5, 3, 1, 1, false}},
        {"no job: announced at creation", 0, 4, 2, {}, {"Run", 0, 4, 0, 2, false}},
        {"Enhance (AI) that wrote something",
         2,
         0,
         0,
         {{.exported = 0, .failed = 1, .usedEnhance = false}, {.exported = 1, .usedEnhance = true}},
         {"Run", 1, 0, 1, 0, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<FilesRunSummary> announced;
        FilesRunAggregator aggregator(c.jobs, "Run", c.baseSkipped, c.baseNumbered,
                                      [&](const FilesRunSummary& s) { announced.push_back(s); });
        for (std::size_t i = 0; i < c.outcomes.size(); ++i) {
            EXPECT_TRUE(announced.empty()); // nothing before the last job
            aggregator.record(c.outcomes[i]);
        }
        EXPECT_EQ(announced, std::vector<FilesRunSummary>{c.expected});
        EXPECT_EQ(aggregator.remaining(), 0);
    }
}

TEST(FilesRunAggregator, AJobTheControllerDropsIsAnnouncedWithNothingExported) {
    // The queue file cannot be saved and nobody chooses to run once without it: the job is
    // dropped, but its run still hears of it, with nothing exported and its photo skipped, so
    // the run's notice and receipt go out and a program started for it can end.
    testkit::TempDir dir;
    testkit::writeText(dir / "Blocked", "x");
    exporting::ExportController controller(std::make_shared<queue::ExportQueueStore>(dir / "Blocked" /
                                                                                     "export-queue.json"),
                                           std::make_shared<exporting::ExportOperationLedger>(dir / "ops"));
    const auto saved = exporting::ExportController::storageFailurePolicy;
    exporting::ExportController::storageFailurePolicy = [](const std::exception&, int) { return false; };

    filesmenu::testing::RouterHarness h;
    testkit::writePng(h.root / "a.png");
    h.store.acknowledge(FilesMenuIdentity::enlarge());
    std::weak_ptr<int> completionAlive;
    auto deps = h.router->dependencies();
    deps.submit = [&](FilesRunRouter::Submission s) {
        auto sentinel = std::make_shared<int>(0);
        completionAlive = sentinel;
        s.onFinished = [sentinel, inner = std::move(s.onFinished)](const Outcome& o) { inner(o); };
        controller.submit(std::move(s));
    };
    FilesRunRouter::make(deps)->route({FilesRunRouter::ParsedURL::Kind::enlarge(2), {(h.root / "a.png").string()}});
    exporting::ExportController::storageFailurePolicy = saved;

    EXPECT_TRUE(controller.idle());
    EXPECT_TRUE(completionAlive.expired());
    ASSERT_EQ(h.presenter->finished.size(), 1u);
    EXPECT_EQ(h.presenter->finished[0].itemTitle, "Enlarge 2×");
    EXPECT_EQ(h.presenter->finished[0].exported, 0);
    EXPECT_EQ(h.presenter->finished[0].skipped, 1);
    EXPECT_EQ(h.presenter->finished[0].failed, 0);
}

// A program started only for a run ends with the command-line client's statuses.
TEST(FilesRunAggregator, ARunEndsItsProgramWithTheClientsStatus) {
    struct Case {
        std::int64_t exported, skipped, failed;
        int status;
    };
    const Case cases[] = {
        {7, 0, 0, 0}, {0, 3, 0, 0}, {0, 0, 0, 0}, // done, also when nothing was to do
        {1, 0, 6, 2}, {3, 2, 1, 2},               // partial
        {0, 0, 7, 3}, {0, 2, 1, 3},               // failed
    };
    for (const auto& c : cases) {
        const FilesRunSummary summary{"Run", c.exported, c.skipped, c.failed, 0, false, {}};
        EXPECT_EQ(summary.exitStatus(), c.status) << summary.description();
    }
}
