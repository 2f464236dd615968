/*
 * Ties the export ledger to the queue's interrupted-work recovery and clears up after a killed
 * process. The queue side sees a table of functions and plain records: a stage crosses as its raw
 * text, and a record that comes back is looked up again by its operation ID. Receipts serve as
 * evidence, since an output is confirmed by comparing its hash with the one its receipt holds.
 * Publication recovery can also rewind ledger records, so it has to come before anything that
 * judges work by its stage.
 */
#include "export/LedgerRecovery.h"

#include "engine/OutputWriter.h"
#include "platform/Files.h"
#include "platform/Json.h"
#include "platform/Paths.h"
#include "queue/ReceiptLocation.h"
#include "queue/ReceiptWriter.h"

namespace pelorin::exporting {

namespace {

// The stage travels as text so the queue needs no knowledge of the ledger's enum; the reconcile
// function below turns it back.
queue::RecoveryLedger::Record toQueue(const ExportOperationRecord& r) {
    return {r.operationID, std::string(ExportOperationRecord::rawValue(r.stage)), r.stagedPath, r.intendedOutputPath};
}

} // namespace

// Each closure that uses the ledger copies the shared pointer, so the ledger lives as long as the
// returned table or a copy of it.
queue::RecoveryLedger recoveryLedger(std::shared_ptr<const ExportOperationLedger> ledger) {
    queue::RecoveryLedger out;
    out.record = [ledger](const std::string& operationID) -> std::optional<queue::RecoveryLedger::Record> {
        if (auto r = ledger->record(operationID)) return toQueue(*r);
        return std::nullopt;
    };
    out.all = [ledger] {
        std::vector<queue::RecoveryLedger::Record> records;
        for (const auto& r : ledger->all()) records.push_back(toQueue(r));
        return records;
    };
    out.discard = [ledger](const queue::RecoveryLedger::Record& r) {
        // The queue's record carries four fields only, while discard takes the ledger's own
        // record, so that one is fetched first. If it has gone, clearing by ID is what is left to
        // do.
        if (auto stored = ledger->record(r.operationID)) ledger->discard(*stored);
        else ledger->clear(r.operationID);
    };
    out.clear = [ledger](const std::string& operationID) { ledger->clear(operationID); };
    out.removeOrphanedStages = [ledger] { ledger->removeOrphanedStages(); };
    out.reconcile = [](const std::string& stage, bool stagedExists, bool outputExists) {
        // Stage text that does not parse counts as planned.
        auto s = ExportOperationRecord::stageFromRawValue(stage).value_or(ExportOperationRecord::Stage::planned);
        // Two outcomes are all the queue acts on: whatever is not alreadyPublished is exported
        // again.
        return ExportReconciler::reconcile(s, stagedExists, outputExists) == ExportReconciliation::alreadyPublished
                   ? queue::RecoveryLedger::Verdict::alreadyPublished
                   : queue::RecoveryLedger::Verdict::reexport;
    };
    out.confirmPublished = [](const queue::RecoveryLedger::Record& r) {
        return outputMatchesItsReceipt(r.intendedOutputPath);
    };
    return out;
}

std::vector<std::filesystem::path> sweepLaunchTemporaries(const ExportOperationLedger& ledger) {
    std::vector<std::filesystem::path> removed;
    for (const auto& folder :
         {platform::paths::appSupport(), ledger.directory(), queue::ReceiptLocation::storeRoot()}) {
        auto more = platform::files::sweepTemporaries(folder);
        removed.insert(removed.end(), more.begin(), more.end());
    }
    // The staged files of writes a killed process left (the window's exports, which keep no
    // ledger record); after the publications, which settle the staged files their journals name.
    auto staged = engine::OutputWriter::removeInterruptedStages();
    removed.insert(removed.end(), staged.begin(), staged.end());
    return removed;
}

bool outputMatchesItsReceipt(const std::filesystem::path& output) {
    auto receipt = queue::ReceiptLocation::existingPath(output);
    auto outputHash = queue::Receipt::sha256(output);
    // With no receipt or no hash there is nothing to compare, so the output stays unconfirmed.
    if (!receipt || !outputHash) return false;
    try {
        auto doc = platform::json::parse(platform::files::readFile(*receipt));
        return doc && doc->is_object() && doc->value("output_sha256", "") == *outputHash;
    } catch (const std::exception&) {
        // A receipt that cannot be read is no proof, so an exception here means "not confirmed"
        // and does not break off the recovery.
        return false;
    }
}

queue::RecoveryReport recoverPublications(const ExportOperationLedger& ledger, const std::filesystem::path& root,
                                          std::function<bool(const queue::ReceiptPairPublication::Manifest&)> include) {
    queue::ReceiptPairPublication::RecoveryHooks hooks;
    hooks.include = std::move(include);
    hooks.beforeRollback = [&ledger](const queue::ReceiptPairPublication::Manifest& manifest) {
        // Records are matched by staged path, and the loop goes on after a match so that each
        // record naming that staged file is rewound.
        for (const auto& r : ledger.all())
            if (std::filesystem::path(r.stagedPath) == manifest.staged) ledger.rewind(r.operationID);
    };
    return queue::ReceiptPairPublication::recoverAll(root, hooks);
}

} // namespace pelorin::exporting
