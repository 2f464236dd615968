#include "app/ConsoleFinderRunPresenter.h"

#include "finder/FinderRunErrorFormatter.h"
#include "finder/FinderRunNotifier.h"
#include "finder/FirstRunSummaryFormatter.h"

namespace pelorin::app {

ConsoleFinderRunPresenter::ConsoleFinderRunPresenter(std::function<void(const std::string&)> write,
                                                     std::function<void()> refused)
    : write_(std::move(write)), refused_(std::move(refused)) {}

void ConsoleFinderRunPresenter::presentFirstRun(const finder::FinderFirstRunContext& context,
                                                std::function<void(finder::FinderFirstRunDecision)> completion) {
    const auto text = finder::FirstRunSummaryFormatter::text(context);
    std::string lines = "pelorin: " + text.title + "\n";
    for (const auto& row : text.rows) lines += "  " + row + "\n";
    write_(lines);
    if (refused_) refused_();
    if (completion) completion(finder::FinderFirstRunDecision::cancel);
}

void ConsoleFinderRunPresenter::presentError(const finder::FinderRunError& error, const finder::FinderRunContext&) {
    const auto p = finder::FinderRunErrorFormatter::presentation(error);
    write_("pelorin: " + p.title + "\n  " + p.body + "\n");
    // An unreadable folder beside other sources does not stop the run.
    if (error.kind != finder::FinderRunError::Case::folderUnreadable && refused_) refused_();
}

void ConsoleFinderRunPresenter::runFinished(const finder::FinderRunSummary& summary) {
    finder::FinderRunNotifier::notify(summary);
}

void ConsoleFinderRunPresenter::presentSetup(const finder::FinderRunContext&) {
    // The setup needs a window; nothing asks for it here, since every prompt is cancelled.
}

} // namespace pelorin::app
