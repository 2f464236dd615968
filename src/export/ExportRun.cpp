#include "export/ExportRun.h"

#include "export/ExportItemRun.h"
#include "platform/Uuid.h"

#include <stdexcept>

namespace fs = std::filesystem;

namespace pelorin::exporting {

JobReport runJob(const Job& job, ExportProgressController& progress, const Dependencies& collaborators,
                 const RunRecording& recording) {
    ExportJobRun run{.job = job,
                     .collaborators = collaborators,
                     .progress = progress,
                     .queue = recording.queue,
                     .ledger = recording.ledger,
                     .pauseOnFlags = recording.pauseOnFlags};
    for (std::size_t i = 0; i < job.items.size(); ++i) {
        if (progress.stopped()) {
            run.report.stopped = true; // items are left
            // An item whose steps were begun ahead was in hand when Stop came.
            if (run.begunAhead(i)) ExportItemRun(run, i).stopInHand();
            else run.stopTail(i);
            break;
        }
        if (ExportItemRun(run, i).run() == ExportItemRun::Next::endRun) break;
    }
    run.lookahead.reset(); // waits for steps begun for an item that will not run
    // Stopped is what happened, not what was asked: Stop pressed while the last file was being
    // finished stopped nothing.
    return std::move(run.report);
}

Job heldJob(std::shared_ptr<const HeldSource> held, ExportOptions options, const fs::path& destination) {
    const fs::path source = held->source.path;
    Job job = Job::from({.id = platform::makeUuid(), .options = std::move(options), .oneRunOnly = true},
                        {{.path = source, .destination = destination.parent_path(), .assignedOutput = destination}});
    job.items.front().held = std::move(held);
    return job;
}

JobReport runHeld(const Job& job, ExportProgressController& progress, const Dependencies& collaborators) {
    if (!job.oneRunOnly) throw std::logic_error("a job run outside the queue is a one-run job");
    return runJob(job, progress, collaborators);
}

} // namespace pelorin::exporting
