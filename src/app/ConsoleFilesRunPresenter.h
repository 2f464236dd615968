// The Files-run presenter of a process without a display: what a window would show goes to
// standard error, and every question gets the only answer nobody can give otherwise, cancel.
// Finished runs go to the run notifier (a receipt and a notification), as with windows.
//
// Main thread, like every presenter. `write` takes whole lines; `refused` hears of every request
// that was not started (a cancelled prompt, an error that stops the run).
#pragma once
#include "filesmenu/FilesRunPresenter.h"

#include <functional>
#include <string>

namespace pelorin::app {

class ConsoleFilesRunPresenter : public filesmenu::FilesRunPresenting {
public:
    // Why a first run printed here did nothing.
    static constexpr const char* firstRunNeedsAWindow =
        "Nothing was exported: a first run is confirmed in its window, which this launch cannot show.";

    ConsoleFilesRunPresenter(std::function<void(const std::string& lines)> write, std::function<void()> refused);

    void presentFirstRun(const filesmenu::FilesFirstRunContext& context,
                         std::function<void(filesmenu::FilesFirstRunDecision)> completion) override;
    void presentError(const filesmenu::FilesRunError& error, const filesmenu::FilesRunContext& context) override;
    void runFinished(const filesmenu::FilesRunSummary& summary) override;
    void presentSetup(const filesmenu::FilesRunContext& context) override;

private:
    std::function<void(const std::string&)> write_;
    std::function<void()> refused_;
};

} // namespace pelorin::app
