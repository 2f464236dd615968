// The Files-run presenter of a process without a display: what a window would show goes to
// standard error, and every question gets the only answer nobody can give otherwise, cancel.
// Finished runs go to the run notifier (a receipt and a notification), as with windows.
//
// Main thread, like every presenter. `write` takes whole lines; `refused` hears of every request
// that was not started (a cancelled prompt, an error that stops the run).
#pragma once
#include "filesmenu/FinderRunPresenter.h"

#include <functional>
#include <string>

namespace pelorin::app {

class ConsoleFinderRunPresenter : public filesmenu::FinderRunPresenting {
public:
    ConsoleFinderRunPresenter(std::function<void(const std::string& lines)> write, std::function<void()> refused);

    void presentFirstRun(const filesmenu::FinderFirstRunContext& context,
                         std::function<void(filesmenu::FinderFirstRunDecision)> completion) override;
    void presentError(const filesmenu::FinderRunError& error, const filesmenu::FinderRunContext& context) override;
    void runFinished(const filesmenu::FinderRunSummary& summary) override;
    void presentSetup(const filesmenu::FinderRunContext& context) override;

private:
    std::function<void(const std::string&)> write_;
    std::function<void()> refused_;
};

} // namespace pelorin::app
