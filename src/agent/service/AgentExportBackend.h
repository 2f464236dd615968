// The seam between the agent job service and the export pipeline: hand one unit of a plan to the
// export queue, cancel or release queue jobs, read the persisted queue.
//
// A record of functions, so the service runs without the real controller in tests; the
// application wires ExportController::shared(). Every function is called on the main thread;
// the controller calls the submission's callbacks on the main thread too.
#pragma once
#include "export/ExportJob.h"
#include "queue/ExportQueueRecords.h"

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace pelorin::agent {

struct AgentExportBackend {
    std::function<void(exporting::Submission)> submit;
    // Export-queue job ids, upper-case UUID text.
    std::function<void(const std::set<std::string>&)> cancel;
    std::function<std::vector<queue::PersistedExportJob>()> queueJobs;
    // The queue jobs of an agent job settled after its process ended: their unfinished items end
    // failed with the sentence, which frees the names they held.
    std::function<void(const std::set<std::string>&, const std::string&)> release;
};

} // namespace pelorin::agent
