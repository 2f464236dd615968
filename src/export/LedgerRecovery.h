// The operation ledger as the export queue's interrupted-work recovery sees it (queue::RecoveryLedger).
#pragma once
#include "export/ExportOperationLedger.h"
#include "queue/ExportQueueStore.h"

#include <memory>

namespace pelorin::exporting {

// Wires every function of the record to `ledger`; confirmPublished answers whether the file at the
// output is the one its published receipt describes (by SHA-256).
queue::RecoveryLedger recoveryLedger(std::shared_ptr<const ExportOperationLedger> ledger);

} // namespace pelorin::exporting
