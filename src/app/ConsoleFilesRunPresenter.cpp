#include "app/ConsoleFilesRunPresenter.h"

#include "filesmenu/FilesRunErrorFormatter.h"
#include "filesmenu/FilesRunNotifier.h"
#include "filesmenu/FirstRunSummaryFormatter.h"

namespace pelorin::app {

ConsoleFilesRunPresenter::ConsoleFilesRunPresenter(std::function<void(const std::string&)> write,
                                                   std::function<void()> refused)
    : write_(std::move(write)), refused_(std::move(refused)) {}

void ConsoleFilesRunPresenter::presentFirstRun(const filesmenu::FilesFirstRunContext& context,
                                               std::function<void(filesmenu::FilesFirstRunDecision)> completion) {
    const auto text = filesmenu::FirstRunSummaryFormatter::text(context);
    std::string lines = "pelorin: " + text.title + "\n  " + text.intro + "\n";
    for (const auto& row : text.rows) lines += "  " + row + "\n";
    // Printing the settings alone would read as if something had run.
    lines += std::string("  ") + firstRunNeedsAWindow + "\n";
    write_(lines);
    if (refused_) refused_();
    if (completion) completion(filesmenu::FilesFirstRunDecision::cancel);
}

void ConsoleFilesRunPresenter::presentError(const filesmenu::FilesRunError& error, const filesmenu::FilesRunContext&) {
    const auto p = filesmenu::FilesRunErrorFormatter::presentation(error);
    write_("pelorin: " + p.title + "\n  " + p.body + "\n");
    // An unreadable folder beside other sources does not stop the run.
    if (error.kind != filesmenu::FilesRunError::Case::folderUnreadable && refused_) refused_();
}

void ConsoleFilesRunPresenter::runFinished(const filesmenu::FilesRunSummary& summary) {
    filesmenu::FilesRunNotifier::notify(summary);
}

void ConsoleFilesRunPresenter::presentSetup(const filesmenu::FilesRunContext&) {
    // The setup needs a window; nothing asks for it here, since every prompt is cancelled.
}

} // namespace pelorin::app
