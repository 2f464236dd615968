/*
 * Holds the one process-wide presenter in a function-local slot, which shared() reads and
 * setShared() replaces, and implements the presenter that only logs.
 */
#include "filesmenu/FilesRunPresenter.h"

#include "platform/Log.h"

namespace pelorin::filesmenu {

namespace {
std::shared_ptr<FilesRunPresenting>& slot() {
    static std::shared_ptr<FilesRunPresenting> presenter = std::make_shared<DefaultFilesRunPresenter>();
    return presenter;
}
} // namespace

// Returns a copy of the pointer, so a presenter replaced during a call lives until the caller lets
// go.
std::shared_ptr<FilesRunPresenting> FilesRunPresenter::shared() { return slot(); }

// A null pointer is stored as given; the default presenter does not come back.
void FilesRunPresenter::setShared(std::shared_ptr<FilesRunPresenting> presenter) { slot() = std::move(presenter); }

void DefaultFilesRunPresenter::presentFirstRun(const FilesFirstRunContext&,
                                               std::function<void(FilesFirstRunDecision)> completion) {
    // Runs before presentFirstRun returns, so callers must be ready for an immediate answer.
    if (completion) completion(FilesFirstRunDecision::useDefaults);
}

void DefaultFilesRunPresenter::presentError(const FilesRunError& error, const FilesRunContext& context) {
    platform::log::error("finder",
                         "Pelorin Files run error: " + error.description() + " (" + context.description() + ")");
}

void DefaultFilesRunPresenter::runFinished(const FilesRunSummary& summary) {
    platform::log::info("finder", "Pelorin Files run finished: " + summary.description());
}

void DefaultFilesRunPresenter::presentSetup(const FilesRunContext& context) {
    platform::log::info("finder", "Pelorin Files run setup requested: " + context.description());
}

} // namespace pelorin::filesmenu
