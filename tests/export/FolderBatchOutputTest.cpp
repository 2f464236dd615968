/*
 * Checks how an item of a folder batch gets its output path, when a path assigned in advance still
 * holds, and how a finished item is settled. The first two tests call plain functions with made-up
 * values; the last one uses a real queue store and ledger inside the harness's folder. There the
 * operation identifier ties a queue item to its ledger record, and completion settles both when it
 * is given one.
 */
#include "PipelineHarness.h"

#include "export/ExportItemRun.h"
#include "export/ExportOptionsSnapshot.h"
#include "export/NamingEngine.h"

using namespace pelorin;
using namespace pelorin::pipelinetest;

TEST(FolderBatchOutput, NamesNumbersAndTokens) {
    testkit::TempDir dir;
    // Source, size, scale, method and index 3 are fixed here, so a row varies just the template
    // and what fills it. A name counts as taken by its file name alone, whatever its folder.
    auto path = [&](const std::string& templ, const std::string& sku, std::optional<std::string> date,
                    const std::string& format, const std::set<std::string>& taken) {
        exporting::FolderBatchNaming naming{dir / "Out", templ, sku, date};
        return exporting::folderBatchOutputPath(naming, "/in/IMG_1.HEIC", 4000, 3000, 4.0, "exact", format, 3,
                                                [&](const fs::path& p) {
                                                    return taken.count(p.filename().string()) > 0;
                                                });
    };
    EXPECT_EQ(path("{source}_{w}x{h}", "", std::nullopt, "png", {}), dir / "Out" / "IMG_1_4000x3000.png");
    // The test never makes "Out" itself, so building the path must have created it.
    EXPECT_TRUE(fs::is_directory(dir / "Out"));
    EXPECT_EQ(path("{source}_{w}x{h}", "", std::nullopt, "PNG", {"IMG_1_4000x3000.png"}),
              dir / "Out" / "IMG_1_4000x3000 2.png");
    // {n} is empty in the first name tried, so IMG_1.png comes first. Once that is taken, the 2
    // goes where the token stands, giving IMG_12 and not "IMG_1 2".
    EXPECT_EQ(path("{source}{n}", "", std::nullopt, "png", {"IMG_1.png"}), dir / "Out" / "IMG_12.png");
    EXPECT_EQ(path("{sku}_{index}", "", std::nullopt, "png", {}), dir / "Out" / "_3.png");
    EXPECT_EQ(path("{date}", "", std::string("20250102"), "jpeg", {}), dir / "Out" / "20250102.jpg");
    const auto today = path("{date}", "", std::nullopt, "png", {}).stem().string();
    EXPECT_EQ(today.size(), 8u);
    EXPECT_THROW(path("{source}", "", std::nullopt, "gif", {}), exporting::NamingError);
}

TEST(FolderBatchOutput, PlannedSizesAndAssignedOutputs) {
    auto planned = [](std::optional<long long> w, std::optional<long long> h) {
        queue::PersistedExportItem item;
        item.plannedWidth = w;
        item.plannedHeight = h;
        return exporting::plannedSize(item);
    };
    EXPECT_FALSE(planned(0, 100));
    EXPECT_FALSE(planned(100, -1));
    EXPECT_FALSE(planned(640, std::nullopt));
    EXPECT_EQ(planned(640, 480), std::make_pair(640LL, 480LL));

    // Without a planned size there is nothing to compare, so the assigned path holds. With one,
    // both sides must match exactly: 641 against a planned 640 gives the path up.
    EXPECT_TRUE(exporting::honoursAssignedOutput(std::nullopt, 641, 480));
    EXPECT_TRUE(exporting::honoursAssignedOutput(std::make_pair(640LL, 480LL), 640, 480));
    EXPECT_FALSE(exporting::honoursAssignedOutput(std::make_pair(640LL, 480LL), 641, 480));
}

TEST(FolderBatchOutput, RecordCompletionPublishesTheLedgerThenMarksTheQueue) {
    Harness h;
    platform::markMainThread();
    queue::ExportQueueStore store(h.queueFile());
    exporting::ExportOperationLedger ledger(h.ledgerFolder());
    const auto a = h.dir / "a.png";
    testkit::writePng(a, {.width = 8, .height = 8});
    const auto job = store.enqueue({a}, exporting::snapshot(exactX2()), false, false);
    // The reference points into the test's own copy of the job, so it stays usable after the store
    // has pruned that job.
    const auto& item = job.items[0];
    exporting::ExportOperationRecord record;
    record.operationID = *item.operationID;
    record.jobID = job.id;
    record.itemID = item.id;
    record.sourcePath = a.string();
    record.intendedOutputPath = (h.dir / "a_16x16.png").string();
    record.stagedPath = (h.dir / ".pelorin-x.tmp").string();
    record.plannedAt = 1;
    ledger.write(record);

    const auto other = store.enqueue({a}, exporting::snapshot(exactX2()), false, false);
    exporting::recordCompletion(job.id, item.id, h.dir / "a_16x16.png", item.operationID, store, ledger);
    EXPECT_EQ(ledger.record(*item.operationID)->stage, exporting::ExportOperationRecord::Stage::published);
    EXPECT_FALSE(store.item(item.id)); // all completed: pruned

    // Without an operation identifier only the queue is touched.
    const auto& second = other.items[0];
    store.mark(other.id, second.id, queue::ExportQueueItemState::running);
    exporting::recordCompletion(other.id, second.id, h.dir / "b.png", std::nullopt, store, ledger);
    EXPECT_TRUE(store.jobs().empty());
    // No record was ever written for this item, so finding none shows that completion did not
    // create one.
    EXPECT_FALSE(ledger.record(*second.operationID));
}
