#include "export/LedgerRecovery.h"
#include "platform/Files.h"
#include "queue/Receipt.h"
#include "queue/ReceiptFixtures.h"
#include "queue/ReceiptLocation.h"
#include "queue/ReceiptPairPublication.h"
#include "testkit/Testkit.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

using namespace pelorin;
using namespace pelorin::exporting;
namespace fs = std::filesystem;

TEST(LedgerRecovery, QueueRecoverySeesTheLedger) {
    testkit::TempHome home;
    testkit::TempDir dir;
    auto ledger = std::make_shared<ExportOperationLedger>(dir / "ops");
    auto recovery = recoveryLedger(ledger);
    const std::string item = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
    std::string op = ExportOperationLedger::operationID("", item);
    fs::path output = dir / "photo.png";
    ExportOperationRecord r{op,
                            item,
                            item,
                            "/in/photo.png",
                            output.string(),
                            ExportOperationLedger::stagedPath(output, op).string(),
                            ExportOperationRecord::Stage::publishing,
                            5};
    ledger->write(r);

    ASSERT_EQ(recovery.all().size(), 1u);
    EXPECT_EQ(recovery.record(op)->stage, "publishing");
    EXPECT_EQ(recovery.reconcile("publishing", false, true), queue::RecoveryLedger::Verdict::alreadyPublished);
    EXPECT_EQ(recovery.reconcile("planned", false, true), queue::RecoveryLedger::Verdict::reexport);

    // Published only when the receipt found for the output names the output's own hash.
    testkit::writeText(output, "pixels");
    EXPECT_FALSE(recovery.confirmPublished(*recovery.record(op)));
    fs::path receipt = queue::ReceiptLocation::receiptPath(output, true);
    testkit::writeText(receipt, nlohmann::json{{"output_sha256", platform::files::sha256("pixels")}}.dump());
    EXPECT_TRUE(recovery.confirmPublished(*recovery.record(op)));
    testkit::writeText(output, "other pixels");
    EXPECT_FALSE(recovery.confirmPublished(*recovery.record(op)));

    testkit::writeText(r.stagedPath, "staged");
    recovery.discard(*recovery.record(op));
    EXPECT_FALSE(fs::exists(r.stagedPath));
    EXPECT_TRUE(recovery.all().empty());
}

namespace {

// An output folder holding an earlier pair, and the ledger record of an item replacing it.
struct Replacement {
    testkit::TempHome home;
    testkit::TempDir dir;
    std::shared_ptr<ExportOperationLedger> ledger = std::make_shared<ExportOperationLedger>(dir / "ops");
    fs::path output = dir / "out" / "photo.png";
    fs::path root = dir / "journals";
    std::string op = ExportOperationLedger::operationID("", "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    fs::path staged = ExportOperationLedger::stagedPath(output, op);

    Replacement() {
        fs::create_directories(output.parent_path());
        stage("old image");
        queue::ReceiptPairPublication::prepare(staged, output, root, true).publish(false);
        stage("new image");
        ledger->write({op, "E621E1F8-C36C-495A-93FC-0C247A3E6E5F", "E621E1F8-C36C-495A-93FC-0C247A3E6E5F",
                       "/in/photo.png", output.string(), staged.string(), ExportOperationRecord::Stage::publishing, 5});
    }
    void stage(const std::string& bytes) {
        testkit::writeText(staged, bytes);
        auto r = queue::test::validReceipt();
        r["output_sha256"] = *queue::Receipt::sha256(staged);
        queue::Receipt::write(r, staged);
    }
};

} // namespace

// The new image moved into place, installing its receipt failed, and the rollback was cut short
// after the old image came back: the old image beside its old receipt is not this operation's
// output, so the record goes back to planned and the item is exported again.
TEST(LedgerRecovery, ARolledBackReplacementIsNeverTakenForPublished) {
    Replacement r;
    auto publication = queue::ReceiptPairPublication::prepare(r.staged, r.output, r.root, true);
    platform::files::moveReplacing(r.staged, r.output);
    platform::files::copyDurable(publication.directory() / "old-image", r.output, true); // rollback.restoredImage

    const auto report = recoverPublications(*r.ledger, r.root);
    EXPECT_TRUE(report.ok());
    EXPECT_EQ(testkit::readText(r.output), "old image");
    EXPECT_TRUE(outputMatchesItsReceipt(r.output)); // the old pair, whole
    ASSERT_TRUE(r.ledger->record(r.op));
    EXPECT_EQ(r.ledger->record(r.op)->stage, ExportOperationRecord::Stage::planned);
    auto recovery = recoveryLedger(r.ledger);
    EXPECT_EQ(recovery.reconcile("planned", false, true), queue::RecoveryLedger::Verdict::reexport);

    // A journal finished rather than rolled back leaves the record as it was.
    Replacement finished;
    queue::ReceiptPairPublication::prepare(finished.staged, finished.output, finished.root, true);
    platform::files::moveReplacing(finished.staged, finished.output);
    EXPECT_TRUE(recoverPublications(*finished.ledger, finished.root).ok());
    EXPECT_EQ(testkit::readText(finished.output), "new image");
    EXPECT_TRUE(outputMatchesItsReceipt(finished.output));
    EXPECT_EQ(finished.ledger->record(finished.op)->stage, ExportOperationRecord::Stage::publishing);
}

// A killed attempt's staged file, the receipt beside it and their half-written temporaries go
// with the staged file; nothing else in the folder does.
TEST(LedgerRecovery, RemovingAStagedFileTakesItsLeftoversAlong) {
    testkit::TempDir dir;
    const fs::path staged = dir / ".pelorin-op-1.tmp";
    const fs::path mine[] = {staged, dir / ".pelorin-op-1.tmp.pelorinreceipt",
                             dir / ".pelorin-op-1.tmp.pelorinreceipt.0A1B.tmp"};
    const fs::path others[] = {dir / ".pelorin-op-12.tmp", dir / ".pelorin-op-12.tmp.pelorinreceipt.0A1B.tmp",
                               dir / "photo.png", dir / ".pelorin-photo.png.0A1B.tmp"};
    for (const auto& p : mine) testkit::writeText(p, "x");
    for (const auto& p : others) testkit::writeText(p, "x");
    EXPECT_TRUE(ExportOperationLedger::removeStaged(staged));
    for (const auto& p : mine) EXPECT_FALSE(fs::exists(p)) << p;
    for (const auto& p : others) EXPECT_TRUE(fs::exists(p)) << p;
    EXPECT_TRUE(ExportOperationLedger::removeStaged(staged)); // nothing there is no failure
}
