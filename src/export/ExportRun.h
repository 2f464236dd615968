// The run of one export job: its items in order, each through the same steps (ExportItemRun), on
// the calling thread, until one ends the run (a stop, a halt); and the one-run entry point for a
// photo the caller already holds (heldJob, runHeld), which the document window uses for its
// export and its cut-out.
//
// Threads: a run takes the thread it is called on (the controller's worker queue, the window's
// pool thread). Queue-file changes, alerts and the advisory pause reach the main thread through
// platform::onMain, so the main thread must keep draining its queue while a run goes on. Errors:
// an item's failure becomes its Result; a failure to record an item halts the run (JobReport::halt).
#pragma once
#include "export/ExportJob.h"
#include "export/ExportOptions.h"
#include "export/ExportProgressController.h"

#include <filesystem>
#include <memory>

namespace pelorin::queue {
class ExportQueueStore;
}

namespace pelorin::exporting {

class ExportOperationLedger;

// Where a queued job's run records its items: the controller's queue file and operation ledger (a
// one-run job records nothing in either), and whether an item's advisories pause the run.
struct RunRecording {
    queue::ExportQueueStore* queue = nullptr;
    const ExportOperationLedger* ledger = nullptr;
    bool pauseOnFlags = false;
};

// Runs `job`'s items, with `progress` asked for Stop. Its report says whether the run was stopped.
JobReport runJob(const Job& job, ExportProgressController& progress, const Dependencies& collaborators,
                 const RunRecording& recording = {});

// A one-run job of one held item published at `destination`, a file the user chose and may replace
// (not the source). `options` carry the format already resolved.
Job heldJob(std::shared_ptr<const HeldSource> held, ExportOptions options, const std::filesystem::path& destination);
// Runs a one-run job's items outside the queue and without the controller's busy flag (the caller
// takes it where it needs it). An item that was stopped leaves no result. A job that is not one-run
// is refused (std::logic_error).
JobReport runHeld(const Job& job, ExportProgressController& progress, const Dependencies& collaborators);

} // namespace pelorin::exporting
