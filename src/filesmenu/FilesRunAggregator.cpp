/*
 * Keeps a countdown beside running totals seeded with the counts from before the run, and passes
 * summary() to the callback when the countdown reaches zero.
 */
#include "filesmenu/FilesRunAggregator.h"

namespace pelorin::filesmenu {

FilesRunAggregator::FilesRunAggregator(int jobCount, std::string itemTitle, std::int64_t baseSkipped,
                                       std::int64_t baseNumbered, OnComplete onComplete,
                                       std::vector<std::string> baseReasons, std::int64_t baseFailed)
    : remaining_(jobCount), failed_(baseFailed), skipped_(baseSkipped), numbered_(baseNumbered),
      reasons_(std::move(baseReasons)), itemTitle_(std::move(itemTitle)), onComplete_(std::move(onComplete)) {
    if (remaining_ == 0 && onComplete_) onComplete_(summary());
}

void FilesRunAggregator::record(const exporting::JobOutcome& outcome) {
    exported_ += outcome.exported;
    failed_ += outcome.failed;
    skipped_ += outcome.skippedInRun;
    usedEnhance_ = usedEnhance_ || outcome.usedEnhance;
    reasons_.insert(reasons_.end(), outcome.reasons.begin(), outcome.reasons.end());
    // Counted down after the totals are updated, so the announced summary includes the last job:
    // with 2 jobs the first call leaves 1, the second reaches 0 and announces.
    if (--remaining_ == 0 && onComplete_) onComplete_(summary());
}

FilesRunSummary FilesRunAggregator::summary() const {
    // Filled by position, so the order must match FilesRunSummary's fields.
    return {itemTitle_, exported_, skipped_, failed_, numbered_, usedEnhance_, reasons_};
}

} // namespace pelorin::filesmenu
