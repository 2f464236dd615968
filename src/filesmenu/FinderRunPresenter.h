// The user-interface side of file-manager runs: the presenter protocol, the slot of the
// presenter in use, and the log-only presenter that is there until the application installs
// another (the windows, or on a machine without a display the console presenter of the process
// entry).
//
// Main thread only, no locks. The router always calls whatever is installed at the moment of
// the call; a presenter calls a first-run completion at most once, on the main thread.
#pragma once
#include "filesmenu/FinderRunRecords.h"

#include <functional>
#include <memory>

namespace pelorin::filesmenu {

class FinderRunPresenting {
public:
    virtual ~FinderRunPresenting() = default;
    // Shows the first-run prompt; calls `completion` once, possibly much later.
    virtual void presentFirstRun(const FinderFirstRunContext& context,
                                 std::function<void(FinderFirstRunDecision)> completion) = 0;
    virtual void presentError(const FinderRunError& error, const FinderRunContext& context) = 0;
    virtual void runFinished(const FinderRunSummary& summary) = 0;
    // Opens the setup of the command the context names.
    virtual void presentSetup(const FinderRunContext& context) = 0;
};

namespace FinderRunPresenter {
// At first a DefaultFinderRunPresenter.
std::shared_ptr<FinderRunPresenting> shared();
void setShared(std::shared_ptr<FinderRunPresenting> presenter);
} // namespace FinderRunPresenter

// No user interface: accepts the defaults at once and writes one log line for the rest.
class DefaultFinderRunPresenter : public FinderRunPresenting {
public:
    void presentFirstRun(const FinderFirstRunContext& context,
                         std::function<void(FinderFirstRunDecision)> completion) override;
    void presentError(const FinderRunError& error, const FinderRunContext& context) override;
    void runFinished(const FinderRunSummary& summary) override;
    void presentSetup(const FinderRunContext& context) override;
};

} // namespace pelorin::filesmenu
