// Export settings to and from the queue file's settings snapshot (plain strings and numbers).
#pragma once
#include "export/ExportOptions.h"
#include "queue/ExportQueueRecords.h"

namespace pelorin::exporting {

// The snapshot a queued job stores: raw values, JPEG and WebP numbers clamped to their ranges,
// strength and "follows source" always present. Never fails.
queue::ExportOptionsSnapshot snapshot(const ExportOptions& options);

// The settings a snapshot stands for; every enum text must match exactly. Throws
// queue::ExportQueueError::invalidSavedSettings. The result has no canvas step.
ExportOptions options(const queue::ExportOptionsSnapshot& snapshot);

} // namespace pelorin::exporting
