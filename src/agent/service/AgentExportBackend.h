// The seam between the agent job service and the export pipeline: hand one unit of a plan to the
// export queue, cancel queue jobs, read the persisted queue.
//
// The service never talks to the export controller directly; a host (the application, a test)
// fills this record. Every function is called on the main thread; the controller calls the
// submission's callbacks on the main thread too.
#pragma once
#include "agent/AgentJobRecords.h"
#include "agent/service/AgentExportOptions.h"

#include "queue/ExportQueueRecords.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace pelorin::agent {

// What the export controller reports when a job has ended.
struct AgentJobReport {
    struct Result {
        std::filesystem::path source;
        std::optional<std::filesystem::path> output;
        std::optional<ExportFailure> error;
    };
    std::vector<Result> results;                  // one per source the job processed
    bool stopped = false;                         // the job was stopped or cancelled
    std::optional<ExportFailure> halt;            // the error that ended the rest of the job
    std::vector<std::filesystem::path> declined;  // 16-bit sources nobody could confirm for 8-bit output
};

// Why the controller refused a batch before queueing it.
struct AgentSubmissionRefusal {
    // The batch needs a confirmation on each image (a crop step), which nobody can give.
    bool cannotPrompt = false;
    std::string message;
};

// The agent side of one export job.
struct AgentSubmissionHooks {
    std::set<std::string> replaceExisting; // output paths the job may write over
    std::function<void(const std::string& queueJob, const std::vector<std::string>& queueItems)> onQueued;
    std::function<void(const AgentJobReport&)> onReport;
    std::function<void(const AgentSubmissionRefusal&)> onRejected;
};

struct AgentExportBackend {
    struct Submission {
        std::vector<std::filesystem::path> paths;
        AgentExportOptions options;
        bool quitWhenDone = false;
        queue::FolderBatchNaming folder;
        std::vector<std::filesystem::path> assignedOutputs;
        std::vector<std::pair<int, int>> plannedSizes;
        AgentSubmissionHooks agent;
    };

    std::function<void(Submission)> submit;
    // Export-queue job ids, upper-case UUID text.
    std::function<void(const std::set<std::string>&)> cancel;
    std::function<std::vector<queue::PersistedExportJob>()> queueJobs;
};

} // namespace pelorin::agent
