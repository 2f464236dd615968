#include "export/LedgerRecovery.h"
#include "platform/Files.h"
#include "queue/ReceiptLocation.h"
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
    ExportOperationRecord r{op, item, item, "/in/photo.png", output.string(),
                            ExportOperationLedger::stagedPath(output, op).string(),
                            ExportOperationRecord::Stage::publishing, 5};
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
