// The export pipeline's alerts on screen: its questions and notices, and the advisory alerts of
// a batch that pauses on the on-device checks.
#pragma once
#include "engine/SourceImage.h"
#include "export/ExportPresenter.h"
#include "subject/QualityFlags.h"
#include "subject/TextCheck.h"

#include <QString>

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

class QMessageBox;
class QWidget;

namespace pelorin::exporting::ui::ExportAlerts {

// The alert as a message box: the buttons in the alert's order, the first the default, Escape
// the alert's escape button, else the "Cancel" button or the only one; every text plain. Not
// shown.
QMessageBox* build(const ExportAlert& alert, QWidget* parent = nullptr);

// Runs the alert modally (application-modal without a parent, window-modal on one) and answers
// alertFirstButton + the index of the chosen button; a box closed without a choice, or taken
// away with a parent that closed, answers the last button, the cautious one. Main thread only.
int run(const ExportAlert& alert, QWidget* parent = nullptr);

// The text review alert with the source and output crops beside each other, where the
// application has one (the subject tools' comparison view), with the alert's buttons; answers as
// run() does. Without it the plain alert runs.
using TextReview =
    std::function<int(const ExportAlert& alert, const engine::SourceImage& source, const std::filesystem::path& output,
                      const std::vector<subject::TextCheck::TextRegion>& regions)>;

// The advisory alerts of one paused item, in order (at most two), each run by itself, until one
// is answered with Stop.
ExportPresenter::PauseAnswer advisory(const std::optional<std::vector<subject::QualityFlags::QualityFlag>>& flags,
                                      const subject::TextCheck::TextCheckOutcome& text,
                                      const engine::SourceImage& source, const std::filesystem::path& output,
                                      const TextReview& textReview = nullptr);

} // namespace pelorin::exporting::ui::ExportAlerts
