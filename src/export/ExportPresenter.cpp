#include "export/ExportPresenter.h"

#include <mutex>

namespace fs = std::filesystem;

namespace pelorin::exporting {

namespace TC = subject::TextCheck;
namespace QF = subject::QualityFlags;

namespace {

std::mutex presenterLock;
ExportPresenter& presenterSlot() {
    static ExportPresenter presenter;
    return presenter;
}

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

void ExportPresenter::showAdvisory(const QualityFlags& flags, const TC::TextCheckOutcome& text,
                                   const engine::SourceImage& source, const fs::path& output) const {
    if (advisory) {
        advisory(flags, text, source, output);
    } else if (modal) {
        for (const auto& alert : advisoryAlerts(flags, text)) modal(alert);
    }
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
    std::vector<ExportAlert> alerts;
    if (flags && !flags->empty())
        alerts.push_back({"Possible blur or clipping", QF::qualityAdvisoryText(*flags), {"Continue"}, true});
    if (!text.reason) {
        if (text.regions && !text.regions->empty())
            alerts.push_back({"Possible text change - review",
                              "AI-assisted text check. OCR found text regions that may differ after export. Review the "
                              "source and decoded export side by side; this is a review prompt, not proof of a text "
                              "match.",
                              {"Acknowledge — not a preservation check"},
                              true});
    } else {
        alerts.push_back({"Text check unavailable", *text.reason, {"Continue"}, true});
    }
    return alerts;
}

} // namespace pelorin::exporting
