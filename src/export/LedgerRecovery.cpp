#include "export/LedgerRecovery.h"

#include "platform/Files.h"
#include "platform/Json.h"
#include "queue/ReceiptLocation.h"
#include "queue/ReceiptWriter.h"

namespace pelorin::exporting {

namespace {

queue::RecoveryLedger::Record toQueue(const ExportOperationRecord& r) {
    return {r.operationID, std::string(ExportOperationRecord::rawValue(r.stage)), r.stagedPath, r.intendedOutputPath};
}

} // namespace

queue::RecoveryLedger recoveryLedger(std::shared_ptr<const ExportOperationLedger> ledger) {
    queue::RecoveryLedger out;
    out.record = [ledger](const std::string& operationID) -> std::optional<queue::RecoveryLedger::Record> {
        if (auto r = ledger->record(operationID))
            return toQueue(*r);
        return std::nullopt;
    };
    out.all = [ledger] {
        std::vector<queue::RecoveryLedger::Record> records;
        for (const auto& r : ledger->all())
            records.push_back(toQueue(r));
        return records;
    };
    out.discard = [ledger](const queue::RecoveryLedger::Record& r) {
        if (auto stored = ledger->record(r.operationID))
            ledger->discard(*stored);
        else
            ledger->clear(r.operationID);
    };
    out.clear = [ledger](const std::string& operationID) { ledger->clear(operationID); };
    out.removeOrphanedStages = [ledger] { ledger->removeOrphanedStages(); };
    out.reconcile = [](const std::string& stage, bool stagedExists, bool outputExists) {
        auto s = ExportOperationRecord::stageFromRawValue(stage).value_or(ExportOperationRecord::Stage::planned);
        return ExportReconciler::reconcile(s, stagedExists, outputExists) == ExportReconciliation::alreadyPublished
                   ? queue::RecoveryLedger::Verdict::alreadyPublished
                   : queue::RecoveryLedger::Verdict::reexport;
    };
    out.confirmPublished = [](const queue::RecoveryLedger::Record& r) {
        auto receipt = queue::ReceiptLocation::existingPath(r.intendedOutputPath);
        auto outputHash = queue::Receipt::sha256(r.intendedOutputPath);
        if (!receipt || !outputHash)
            return false;
        try {
            auto doc = platform::json::parse(platform::files::readFile(*receipt));
            return doc && doc->is_object() && doc->value("output_sha256", "") == *outputHash;
        } catch (const std::exception&) {
            return false;
        }
    };
    return out;
}

} // namespace pelorin::exporting
