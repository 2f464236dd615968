// The windows of Files runs: the first-run prompt, the blocking error window, and the presenter
// that shows them, hands finished runs to the notifier and opens a command's setup.
//
// Main thread only. Each window is a sheet on the main window when that is visible, else a
// free-standing window brought forward. A window owns itself until its completion has run; the
// class's `active` names only the newest, so two open prompts both complete.
#pragma once
#include "filesmenu/FinderRunErrorFormatter.h"
#include "filesmenu/FinderRunPresenter.h"
#include "filesmenu/FinderRunRecords.h"

#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

#include <QDialog>

namespace pelorin::filesmenu::ui {

class FirstRunPromptWindowController {
public:
    // Builds, shows and keeps the prompt; `completion` runs once, after the window is gone.
    static FirstRunPromptWindowController* present(const FinderFirstRunContext& context,
                                                   std::function<void(FinderFirstRunDecision)> completion);
    // The newest prompt still open, or null.
    static FirstRunPromptWindowController* active();
    // clamp(rows × 18 + 16, 60, 360): the settings list's height.
    static int listHeight(std::size_t rows);

    QDialog* window() const { return window_; }
    bool finished() const { return finished_; }
    void clickedSetUp() { finish(FinderFirstRunDecision::setUp); }
    void clickedUseDefaults() { finish(FinderFirstRunDecision::useDefaults); }
    void clickedCancel() { finish(FinderFirstRunDecision::cancel); }

    ~FirstRunPromptWindowController();

private:
    FirstRunPromptWindowController() = default;
    void finish(FinderFirstRunDecision decision);

    std::function<void(FinderFirstRunDecision)> completion_;
    bool finished_ = false;
    QPointer<QDialog> window_;
    QMetaObject::Connection gone_; // the window destroyed with its parent: cancel
};

class FinderBlockingErrorWindowController {
public:
    // `presentation` holds one or two buttons; `completion` gets the clicked button's index, or
    // nothing when the window was closed without one; once, after the window is gone.
    static FinderBlockingErrorWindowController* present(const FinderRunErrorPresentation& presentation,
                                                        std::function<void(std::optional<int>)> completion);
    static FinderBlockingErrorWindowController* active();

    QDialog* window() const { return window_; }
    void clickedButton(int index) { finish(index); }

    ~FinderBlockingErrorWindowController();

private:
    FinderBlockingErrorWindowController() = default;
    void finish(std::optional<int> index);

    std::function<void(std::optional<int>)> completion_;
    bool finished_ = false;
    QPointer<QDialog> window_;
    QMetaObject::Connection gone_; // the window destroyed with its parent: no button
};

// The window-side presenter the application installs when there is a display.
class RealFinderRunPresenter : public FinderRunPresenting, public std::enable_shared_from_this<RealFinderRunPresenter> {
public:
    static std::shared_ptr<RealFinderRunPresenter> shared();

    void presentFirstRun(const FinderFirstRunContext& context,
                         std::function<void(FinderFirstRunDecision)> completion) override;
    void presentError(const FinderRunError& error, const FinderRunContext& context) override;
    void runFinished(const FinderRunSummary& summary) override;
    void presentSetup(const FinderRunContext& context) override;

    // What the first button of a two-button error window does.
    void performAffirmativeAction(const FinderRunError& error, const FinderRunContext& context);
};

} // namespace pelorin::filesmenu::ui
