// The engine writer's receipt-publication collaborator, backed by ReceiptPairPublication.
// The application installs it once at start-up, after ReceiptPairPublication::recoverAll():
//     engine::ReceiptPublication::setShared(queue::engineReceiptPublication());
#pragma once
#include "engine/OutputWriter.h"

#include <filesystem>
#include <optional>

namespace pelorin::queue {

// Journals under `root`, or under ReceiptPairPublication::journalRoot() (read at each prepare) when absent.
engine::ReceiptPublication engineReceiptPublication(std::optional<std::filesystem::path> root = std::nullopt);

} // namespace pelorin::queue
