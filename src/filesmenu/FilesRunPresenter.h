// The user-interface side of file-manager runs: the presenter protocol, the slot of the
// presenter in use, and the log-only presenter that is there until the application installs
// another (the windows, or on a machine without a display the console presenter of the process
// entry).
//
// Main thread only, no locks. The router always calls whatever is installed at the moment of
// the call; a presenter calls a first-run completion at most once, on the main thread.
#pragma once
#include "filesmenu/FilesRunRecords.h"

#include <functional>
#include <memory>

namespace pelorin::filesmenu {

class FilesRunPresenting {
public:
    virtual ~FilesRunPresenting() = default;
    // Shows the first-run prompt; calls `completion` once, possibly much later.
    virtual void presentFirstRun(const FilesFirstRunContext& context,
                                 std::function<void(FilesFirstRunDecision)> completion) = 0;
    virtual void presentError(const FilesRunError& error, const FilesRunContext& context) = 0;
    virtual void runFinished(const FilesRunSummary& summary) = 0;
    // Opens the setup of the command the context names.
    virtual void presentSetup(const FilesRunContext& context) = 0;
};

namespace FilesRunPresenter {
// At first a DefaultFilesRunPresenter.
std::shared_ptr<FilesRunPresenting> shared();
void setShared(std::shared_ptr<FilesRunPresenting> presenter);
} // namespace FilesRunPresenter

// No user interface: accepts the defaults at once and writes one log line for the rest.
class DefaultFilesRunPresenter : public FilesRunPresenting {
public:
    void presentFirstRun(const FilesFirstRunContext& context,
                         std::function<void(FilesFirstRunDecision)> completion) override;
    void presentError(const FilesRunError& error, const FilesRunContext& context) override;
    void runFinished(const FilesRunSummary& summary) override;
    void presentSetup(const FilesRunContext& context) override;
};

} // namespace pelorin::filesmenu
