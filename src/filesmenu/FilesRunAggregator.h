// Sums the outcomes of the export jobs of one file-manager run into one summary, announced once:
// when the last job has reported, or at creation for a run without jobs.
//
// Main thread only (jobs report on the main queue). Kept alive by the completions of its jobs: a
// job the export controller drops never reports, and the aggregator goes with its completion.
#pragma once
#include "filesmenu/FilesRunRecords.h"

#include "export/ExportJob.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace pelorin::filesmenu {

class FilesRunAggregator {
public:
    using OnComplete = std::function<void(const FilesRunSummary&)>;

    // With a job count of 0 the summary is announced before this returns. `baseReasons` say why
    // sources were left out before the run ("name: why"), `baseFailed` of them failed (a photo
    // whose header cannot be read, that is gone, or that the output cannot be made of); the
    // jobs' reasons follow them.
    FilesRunAggregator(int jobCount, std::string itemTitle, std::int64_t baseSkipped, std::int64_t baseNumbered,
                       OnComplete onComplete, std::vector<std::string> baseReasons = {}, std::int64_t baseFailed = 0);
    FilesRunAggregator(const FilesRunAggregator&) = delete;
    FilesRunAggregator& operator=(const FilesRunAggregator&) = delete;

    // Once per submitted job.
    void record(const exporting::JobOutcome& outcome);

    int remaining() const { return remaining_; }
    FilesRunSummary summary() const;

private:
    int remaining_;
    std::int64_t exported_ = 0;
    std::int64_t failed_ = 0;
    std::int64_t skipped_;
    std::int64_t numbered_;
    bool usedEnhance_ = false;
    std::vector<std::string> reasons_;
    std::string itemTitle_;
    OnComplete onComplete_;
};

} // namespace pelorin::filesmenu
