// What the export pipeline shows and asks through the application's windows: its alerts, the
// advisory notices after an item, the end-of-job review and the progress window. Without windows
// every member answers as a headless run does.
//
// Threads: the pipeline calls the members on the main thread; shared() and setShared() are safe
// from any thread. Errors: none of its own; a member's exceptions reach its caller.
#pragma once
#include "engine/SourceImage.h"
#include "export/ExportProgressController.h"
#include "subject/QualityFlags.h"
#include "subject/TextCheck.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pelorin::exporting {

// An alert the pipeline asks the user to answer; the presenter (windows) runs it.
struct ExportAlert {
    std::string message;
    std::string informative;
    std::vector<std::string> buttons; // the first is the default
    bool warning = false;
    // The button Escape and the window's close answer; none: "Cancel", or the only button.
    std::optional<std::size_t> escapeButton;
};
// The response of the first button; the n-th button answers alertFirstButton + n - 1.
inline constexpr int alertFirstButton = 1000;

// What the windows of the application provide to the export pipeline. Installed once by the
// application; a member left empty answers as a headless run does: alerts answer their last
// button (the cautious one), nothing is shown, no main window is visible, nothing terminates.
struct ExportPresenter {
    using QualityFlags = std::optional<std::vector<subject::QualityFlags::QualityFlag>>;
    // How the user left a batch paused on an item's advisories: on with the next item, or Stop
    // (as the progress window's Stop: the items after it are not exported).
    enum class PauseAnswer { continueBatch, stop };

    std::function<int(const ExportAlert&)> modal;
    std::function<PauseAnswer(const QualityFlags&, const subject::TextCheck::TextCheckOutcome&,
                              const engine::SourceImage&, const std::filesystem::path&)>
        advisory;
    std::function<void(const std::string& title, const std::vector<std::string>& lines)> review;
    std::function<void()> refresh;
    std::function<bool()> mainWindowVisible;
    // A job that quits when done has ended, after its summary: the application ends when no
    // window of its own is shown and nothing else is left to do.
    std::function<void()> terminate;
    // A job's progress, just shown: the window over it (headless: none is made).
    std::function<void(const std::shared_ptr<ExportProgressController>&)> progress;

    // The members as the pipeline calls them, each with its headless answer.
    int ask(const ExportAlert& alert) const;
    // The advisory alerts, through `modal` when there is no `advisory` of its own; headless, the
    // batch goes on.
    PauseAnswer showAdvisory(const QualityFlags& flags, const subject::TextCheck::TextCheckOutcome& text,
                             const engine::SourceImage& source, const std::filesystem::path& output) const;
    void showReview(const std::string& title, const std::vector<std::string>& lines) const;
    void showProgress(const std::shared_ptr<ExportProgressController>& controller) const;
    void refreshWindows() const;
    bool mainWindowShown() const;
    void quit() const;

    static ExportPresenter shared();
    static void setShared(ExportPresenter presenter);
};

// The button of a paused batch's advisory alerts that stops the batch (after the alert's own).
inline constexpr const char* advisoryStopButton = "Stop";

// The alerts of the default advisory collaborator, in the order they are shown (at most two). Each
// offers Stop after its own button, which stays the default and what Escape answers.
std::vector<ExportAlert> advisoryAlerts(const std::optional<std::vector<subject::QualityFlags::QualityFlag>>& flags,
                                        const subject::TextCheck::TextCheckOutcome& text);
// Whether `response` to one of those alerts is its Stop button.
bool stopsBatch(const ExportAlert& alert, int response);

} // namespace pelorin::exporting
