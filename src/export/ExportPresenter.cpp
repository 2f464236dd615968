/*
 * Passes the export pipeline's questions and notices to callbacks the application installs, and
 * supplies an answer where a callback is empty. One shared presenter lives behind a mutex and is
 * handed out by copy, so callbacks run without that lock and a later setShared() leaves copies
 * already taken unchanged. Advisory notices are built by advisoryAlerts(), shown through modal,
 * and their responses read by stopsBatch().
 */
#include "export/ExportPresenter.h"

#include <mutex>

namespace fs = std::filesystem;

namespace pelorin::exporting {

namespace TC = subject::TextCheck;
namespace QF = subject::QualityFlags;

namespace {

std::mutex presenterLock;
// Built on the first call. It returns a reference to the shared object, so the caller must hold
// presenterLock for as long as it uses it.
ExportPresenter& presenterSlot() {
    static ExportPresenter presenter;
    return presenter;
}

// Three buttons give 1000 + 2 = 1002, the third. The empty check keeps size() - 1 from wrapping
// round; an alert without buttons answers 1000.
int headlessAnswer(const ExportAlert& alert) {
    // Nobody to ask: the last button is the cautious one ("Cancel", "Keep for Later").
    return alertFirstButton + static_cast<int>(alert.buttons.empty() ? 0 : alert.buttons.size() - 1);
}

} // namespace

ExportPresenter ExportPresenter::shared() {
    std::lock_guard guard(presenterLock);
    return presenterSlot();
}

void ExportPresenter::setShared(ExportPresenter presenter) {
    std::lock_guard guard(presenterLock);
    presenterSlot() = std::move(presenter);
}

int ExportPresenter::ask(const ExportAlert& alert) const { return modal ? modal(alert) : headlessAnswer(alert); }

// An installed advisory takes over completely and modal is not asked. Otherwise the alerts run one
// after another, and Stop on the first returns before the second is shown.
ExportPresenter::PauseAnswer ExportPresenter::showAdvisory(const QualityFlags& flags, const TC::TextCheckOutcome& text,
                                                           const engine::SourceImage& source,
                                                           const fs::path& output) const {
    if (advisory) return advisory(flags, text, source, output);
    if (modal) {
        for (const auto& alert : advisoryAlerts(flags, text))
            if (stopsBatch(alert, modal(alert))) return PauseAnswer::stop;
    }
    return PauseAnswer::continueBatch;
}

void ExportPresenter::showReview(const std::string& title, const std::vector<std::string>& lines) const {
    if (review) review(title, lines);
}

void ExportPresenter::showProgress(const std::shared_ptr<ExportProgressController>& controller) const {
    if (progress) progress(controller);
}

void ExportPresenter::refreshWindows() const {
    if (refresh) refresh();
}

bool ExportPresenter::mainWindowShown() const { return mainWindowVisible && mainWindowVisible(); }

void ExportPresenter::quit() const {
    if (terminate) terminate();
}

std::vector<ExportAlert> advisoryAlerts(const std::optional<std::vector<QF::QualityFlag>>& flags,
                                        const TC::TextCheckOutcome& text) {
    // The alert's own button goes on; Escape and closing too, as when it was the only one.
    const auto advisory = [](std::string message, std::string informative, std::string button) {
        // The alert's own button answers 1000 and Stop 1001; the final 0 makes Escape answer the
        // first button.
        return ExportAlert{
            std::move(message), std::move(informative), {std::move(button), advisoryStopButton}, true, 0};
    };
    std::vector<ExportAlert> alerts;
    if (flags && !flags->empty())
        alerts.push_back(advisory("Possible blur or clipping", QF::qualityAdvisoryText(*flags), "Continue"));
    // A reason means the check gave no result, so it is shown and the regions are not looked at.
    // With neither a reason nor regions there is no text alert.
    if (!text.reason) {
        if (text.regions && !text.regions->empty())
            alerts.push_back(
                advisory("Possible text change - review",
                         "AI-assisted text check. OCR found text regions that may differ after export. Review the "
                         "source and decoded export side by side; this is a review prompt, not proof of a text match.",
                         "Acknowledge — not a preservation check"));
    } else {
        alerts.push_back(advisory("Text check unavailable", *text.reason, "Continue"));
    }
    return alerts;
}

// Finds Stop by its label, not its position. Response 1001 gives index 1, which is Stop in an
// advisory alert; 999 gives -1 and 1005 gives 5, both rejected before the list is indexed.
bool stopsBatch(const ExportAlert& alert, int response) {
    const int index = response - alertFirstButton;
    return index >= 0 && static_cast<std::size_t>(index) < alert.buttons.size() &&
           alert.buttons[static_cast<std::size_t>(index)] == advisoryStopButton;
}

} // namespace pelorin::exporting
