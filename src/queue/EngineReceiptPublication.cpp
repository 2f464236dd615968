/*
 * Fills the engine's set of receipt callbacks with this module's path, staging and journal
 * functions. Each prepare call makes a journal of its own and returns the two actions, publish and
 * rollback, that finish or undo that one publication.
 */
#include "queue/EngineReceiptPublication.h"

#include "queue/Receipt.h"
#include "queue/ReceiptLocation.h"
#include "queue/ReceiptPairPublication.h"

#include <memory>

namespace pelorin::queue {

engine::ReceiptPublication engineReceiptPublication(std::optional<std::filesystem::path> root) {
    engine::ReceiptPublication publication;
    publication.receiptPath = [](const std::filesystem::path& output, bool besideExports) {
        return ReceiptLocation::receiptPath(output, besideExports);
    };
    publication.writeStaged = [](const nlohmann::json& receipt, const std::filesystem::path& staged) {
        Receipt::writeBesideStaged(receipt, staged);
    };
    publication.prepare = [root](const std::filesystem::path& staged, const std::filesystem::path& output,
                                 bool besideExports) {
        // Both closures hold the same journal through the shared pointer, so a rollback acts on
        // the very object that publish used, and the journal lives until the last closure is gone.
        auto journal = std::make_shared<ReceiptPairPublication>(
            ReceiptPairPublication::prepare(staged, output, root ? *root : ReceiptPairPublication::journalRoot(),
                                            besideExports));
        return engine::ReceiptPublication::Prepared{
            .publish = [journal](bool replacing) { journal->publish(replacing); },
            .rollback = [journal] { journal->rollback(); },
        };
    };
    return publication;
}

} // namespace pelorin::queue
