// The windows of Files runs: the first-run prompt, the blocking error window, and the presenter
// that shows them, hands finished runs to the notifier and opens a command's setup.
//
// Main thread only. Each window is a sheet on the main window when that is visible, else a
// free-standing window brought forward. A window lets itself go once its completion has run, or
// completes (without an answer) when it goes with its main window; the class's `active` names
// only the newest, so two open prompts both complete.
#pragma once
#include "filesmenu/FilesRunErrorFormatter.h"
#include "filesmenu/FilesRunPresenter.h"
#include "filesmenu/FilesRunRecords.h"

#include <QDialog>

#include <functional>
#include <memory>
#include <optional>

namespace pelorin::filesmenu::ui {

// A Files run's window: titled, closable, Escape does what escapePressed() says (nothing unless
// a window says otherwise), the close box rejects.
class FilesRunWindow : public QDialog {
protected:
    explicit FilesRunWindow(QWidget* parent);
    virtual void escapePressed() {}
    void keyPressEvent(QKeyEvent* event) override;
};

// Object names for tests: "firstRunPrompt", "title", "intro", "settingsList", "footer", "setUp",
// "useDefaults".
class FirstRunPromptWindow : public FilesRunWindow {
public:
    // Builds and shows the prompt; `completion` runs once, after the window is hidden.
    static FirstRunPromptWindow* present(const FilesFirstRunContext& context,
                                         std::function<void(FilesFirstRunDecision)> completion);
    // The newest prompt still open, or null.
    static FirstRunPromptWindow* active();
    // clamp(rows × 18 + 16, 60, 360): the settings list's height.
    static int listHeight(std::size_t rows);

    bool finished() const { return finished_; }
    void clickedSetUp() { finish(FilesFirstRunDecision::setUp); }
    void clickedUseDefaults() { finish(FilesFirstRunDecision::useDefaults); }
    void clickedCancel() { finish(FilesFirstRunDecision::cancel); }

    // Gone unanswered (with its main window): cancel.
    ~FirstRunPromptWindow() override;

protected:
    void escapePressed() override { clickedCancel(); }

private:
    FirstRunPromptWindow(const FilesFirstRunContext& context, QWidget* parent);
    void finish(FilesFirstRunDecision decision);

    std::function<void(FilesFirstRunDecision)> completion_;
    bool finished_ = false;
};

// Object names for tests: "blockingError", "title", "body", "button<n>".
class FilesRunErrorWindow : public FilesRunWindow {
public:
    // `presentation` holds one or two buttons; `completion` gets the clicked button's index, or
    // nothing when the window was closed without one; once, after the window is hidden.
    static FilesRunErrorWindow* present(const FilesRunErrorPresentation& presentation,
                                        std::function<void(std::optional<int>)> completion);
    static FilesRunErrorWindow* active();

    void clickedButton(int index) { finish(index); }

    // Gone unanswered (with its main window): no button.
    ~FilesRunErrorWindow() override;

protected:
    // The last of two or more buttons carries Escape.
    void escapePressed() override;

private:
    FilesRunErrorWindow(const FilesRunErrorPresentation& presentation, QWidget* parent);
    void finish(std::optional<int> index);

    std::function<void(std::optional<int>)> completion_;
    bool finished_ = false;
    int buttonCount_ = 0;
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
