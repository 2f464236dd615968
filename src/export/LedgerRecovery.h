// The operation ledger as the export queue's interrupted-work recovery sees it (queue::RecoveryLedger).
#pragma once
#include "export/ExportOperationLedger.h"
#include "queue/ExportQueueStore.h"
#include "queue/ReceiptPairPublication.h"

#include <memory>

namespace pelorin::exporting {

// Wires every function of the record to `ledger`; confirmPublished answers whether the file at the
// output is the one its published receipt describes (by SHA-256).
queue::RecoveryLedger recoveryLedger(std::shared_ptr<const ExportOperationLedger> ledger);

// Removes what killed writes left half-written in the data folder, the ledger's folder and the
// receipts folder, and the staged files their marks name (engine::OutputWriter::removeInterruptedStages).
// Runs at launch after recoverPublications, before any export can start. Returns the removed paths.
std::vector<std::filesystem::path> sweepLaunchTemporaries(const ExportOperationLedger& ledger);

// Whether the file at `output` is the one its receipt describes (by SHA-256).
bool outputMatchesItsReceipt(const std::filesystem::path& output);

// Settles the receipt-pair journals a crash left under `root` (ReceiptPairPublication::recoverAll),
// only those `include` answers true for when given. Before a journal is rolled back, the ledger
// record of its publication goes back to planned: a restored old image beside its old receipt is
// not this operation's output.
queue::RecoveryReport recoverPublications(
    const ExportOperationLedger& ledger,
    const std::filesystem::path& root = queue::ReceiptPairPublication::journalRoot(),
    std::function<bool(const queue::ReceiptPairPublication::Manifest&)> include = {});

} // namespace pelorin::exporting
