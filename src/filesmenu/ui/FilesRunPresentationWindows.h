// The windows of Files runs: the first-run prompt, the blocking error window, and the presenter
// that shows them, hands finished runs to the notifier and opens a command's setup.
//
// Main thread only. Each window is a sheet on the main window when that is visible, else a
// free-standing window brought forward. A window owns itself until its completion has run; the
// class's `active` names only the newest, so two open prompts both complete.
#pragma once
#include "filesmenu/FilesRunErrorFormatter.h"
#include "filesmenu/FilesRunPresenter.h"
#include "filesmenu/FilesRunRecords.h"

#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

#include <QDialog>

namespace pelorin::filesmenu::ui {

class FirstRunPromptWindow {
public:
    // Builds, shows and keeps the prompt; `completion` runs once, after the window is gone.
    static FirstRunPromptWindow* present(const FilesFirstRunContext& context,
                                         std::function<void(FilesFirstRunDecision)> completion);
    // The newest prompt still open, or null.
    static FirstRunPromptWindow* active();
    // clamp(rows × 18 + 16, 60, 360): the settings list's height.
    static int listHeight(std::size_t rows);

    QDialog* window() const { return window_; }
    bool finished() const { return finished_; }
    void clickedSetUp() { finish(FilesFirstRunDecision::setUp); }
    void clickedUseDefaults() { finish(FilesFirstRunDecision::useDefaults); }
    void clickedCancel() { finish(FilesFirstRunDecision::cancel); }

    ~FirstRunPromptWindow();

private:
    FirstRunPromptWindow() = default;
    void finish(FilesFirstRunDecision decision);

    std::function<void(FilesFirstRunDecision)> completion_;
    bool finished_ = false;
    QPointer<QDialog> window_;
    QMetaObject::Connection gone_; // the window destroyed with its parent: cancel
};

class FilesRunErrorWindow {
public:
    // `presentation` holds one or two buttons; `completion` gets the clicked button's index, or
    // nothing when the window was closed without one; once, after the window is gone.
    static FilesRunErrorWindow* present(const FilesRunErrorPresentation& presentation,
                                        std::function<void(std::optional<int>)> completion);
    static FilesRunErrorWindow* active();

    QDialog* window() const { return window_; }
    void clickedButton(int index) { finish(index); }

    ~FilesRunErrorWindow();

private:
    FilesRunErrorWindow() = default;
    void finish(std::optional<int> index);

    std::function<void(std::optional<int>)> completion_;
    bool finished_ = false;
    QPointer<QDialog> window_;
    QMetaObject::Connection gone_; // the window destroyed with its parent: no button
};

// The window-side presenter the application installs when there is a display.
class RealFilesRunPresenter : public FilesRunPresenting, public std::enable_shared_from_this<RealFilesRunPresenter> {
public:
    static std::shared_ptr<RealFilesRunPresenter> shared();

    void presentFirstRun(const FilesFirstRunContext& context,
                         std::function<void(FilesFirstRunDecision)> completion) override;
    void presentError(const FilesRunError& error, const FilesRunContext& context) override;
    void runFinished(const FilesRunSummary& summary) override;
    void presentSetup(const FilesRunContext& context) override;

    // What the first button of a two-button error window does.
    void performAffirmativeAction(const FilesRunError& error, const FilesRunContext& context);
};

} // namespace pelorin::filesmenu::ui
