/*
 * Answers run requests with text: formatters turn a first-run summary or an error into lines that
 * go to write_ in one call, and a finished run is passed to the notifier. A first run is written
 * out, reported as refused and then cancelled, all before presentFirstRun returns.
 */
#include "app/ConsoleFinderRunPresenter.h"

#include "filesmenu/FinderRunErrorFormatter.h"
#include "filesmenu/FinderRunNotifier.h"
#include "filesmenu/FirstRunSummaryFormatter.h"

namespace pelorin::app {

ConsoleFinderRunPresenter::ConsoleFinderRunPresenter(std::function<void(const std::string&)> write,
                                                     std::function<void()> refused)
    : write_(std::move(write)), refused_(std::move(refused)) {}

void ConsoleFinderRunPresenter::presentFirstRun(const filesmenu::FinderFirstRunContext& context,
                                                std::function<void(filesmenu::FinderFirstRunDecision)> completion) {
    const auto text = filesmenu::FirstRunSummaryFormatter::text(context);
    // The title comes first, then each row indented by two spaces; without rows the title line
    // stands alone.
    std::string lines = "pelorin: " + text.title + "\n";
    for (const auto& row : text.rows) lines += "  " + row + "\n";
    write_(lines);
    // Called before the completion, so the refusal is already noted when the cancel takes effect.
    // Both callbacks may be empty, but write_ is called unchecked and must be set.
    if (refused_) refused_();
    if (completion) completion(filesmenu::FinderFirstRunDecision::cancel);
}

void ConsoleFinderRunPresenter::presentError(const filesmenu::FinderRunError& error,
                                             const filesmenu::FinderRunContext&) {
    const auto p = filesmenu::FinderRunErrorFormatter::presentation(error);
    write_("pelorin: " + p.title + "\n  " + p.body + "\n");
    // An unreadable folder beside other sources does not stop the run.
    if (error.kind != filesmenu::FinderRunError::Case::folderUnreadable && refused_) refused_();
}

void ConsoleFinderRunPresenter::runFinished(const filesmenu::FinderRunSummary& summary) {
    filesmenu::FinderRunNotifier::notify(summary);
}

void ConsoleFinderRunPresenter::presentSetup(const filesmenu::FinderRunContext&) {
    // The setup needs a window; nothing asks for it here, since every prompt is cancelled.
}

} // namespace pelorin::app
