/*
 * Keeps the process-wide presenter in one slot and supplies the log-only presenter that fills it
 * at first. Callers fetch the presenter through the slot, so a replacement takes effect from the
 * next fetch.
 */
#include "filesmenu/FinderRunPresenter.h"

#include "platform/Log.h"

namespace pelorin::filesmenu {

namespace {
std::shared_ptr<FinderRunPresenting>& slot() {
    static std::shared_ptr<FinderRunPresenting> presenter = std::make_shared<DefaultFinderRunPresenter>();
    return presenter;
}
} // namespace

// Returns a shared owner, so a presenter replaced during a call lives until the caller lets go of
// it.
std::shared_ptr<FinderRunPresenting> FinderRunPresenter::shared() { return slot(); }

void FinderRunPresenter::setShared(std::shared_ptr<FinderRunPresenting> presenter) { slot() = std::move(presenter); }

void DefaultFinderRunPresenter::presentFirstRun(const FinderFirstRunContext&,
                                                std::function<void(FinderFirstRunDecision)> completion) {
    // Runs before presentFirstRun returns, so the caller must be ready for its answer by then;
    // calling an empty std::function would throw.
    if (completion) completion(FinderFirstRunDecision::useDefaults);
}

void DefaultFinderRunPresenter::presentError(const FinderRunError& error, const FinderRunContext& context) {
    platform::log::error("finder",
                         "Pelorin Files run error: " + error.description() + " (" + context.description() + ")");
}

void DefaultFinderRunPresenter::runFinished(const FinderRunSummary& summary) {
    platform::log::info("finder", "Pelorin Files run finished: " + summary.description());
}

void DefaultFinderRunPresenter::presentSetup(const FinderRunContext& context) {
    platform::log::info("finder", "Pelorin Files run setup requested: " + context.description());
}

} // namespace pelorin::filesmenu
