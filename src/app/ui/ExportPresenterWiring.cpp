/*
 * Fills a presenter's screen callbacks with the export and queue windows, so that pipeline code
 * reaches the widgets through plain function members. The text review is shared by two routes: the
 * comparison view given to the batch review window, and the advisory alert of a paused item.
 */
#include "app/ui/ExportPresenterWiring.h"

#include "export/ui/ExportAlerts.h"
#include "export/ui/ExportProgressWindow.h"
#include "queue/ui/BatchReviewWindow.h"
#include "subject/ui/TextCheckReview.h"

#include <QScrollArea>

namespace pelorin::app {

// `base` is taken by value, so the caller's copy is untouched and members not assigned below pass
// through. The comparison view is set on BatchReviewWindow itself, so it takes effect even if the
// result is discarded.
exporting::ExportPresenter exportPresenter(exporting::ExportPresenter base) {
    // A receipt review and a paused item's text alert both show the flagged regions side by side.
    queue::ui::BatchReviewWindow::setComparisonView(
        [](const engine::SourceImage& source, std::uint32_t orientation, const std::filesystem::path& exported,
           const std::vector<subject::TextCheck::TextRegion>& regions) -> QWidget* {
            return subject::ui::TextCheckReview::comparisonView(source.image, orientation, exported, regions);
        });
    base.modal = [](const exporting::ExportAlert& alert) { return exporting::ui::ExportAlerts::run(alert); };
    base.advisory = [](const exporting::ExportPresenter::QualityFlags& flags,
                       const subject::TextCheck::TextCheckOutcome& text, const engine::SourceImage& source,
                       const std::filesystem::path& output) {
        return exporting::ui::ExportAlerts::advisory(
            flags, text, source, output,
            [](const exporting::ExportAlert& alert, const engine::SourceImage& source,
               const std::filesystem::path& output, const std::vector<subject::TextCheck::TextRegion>& regions) {
                // The review's own button first, then the alert's others (Stop).
                QStringList more;
                // Starts at 1 because the review supplies its own button for buttons[0]; with two
                // buttons, `more` holds just buttons[1].
                for (std::size_t i = 1; i < alert.buttons.size(); ++i) more << QString::fromStdString(alert.buttons[i]);
                // The review's answer is an offset, moved into the alert numbering that starts at
                // alertFirstButton.
                return exporting::alertFirstButton +
                       subject::ui::TextCheckReview::presentTextReview(regions, source.image, source.orientation,
                                                                       output, nullptr, more);
            });
    };
    base.review = [](const std::string& title, const std::vector<std::string>& lines) {
        queue::ui::BatchReviewWindow::showSummary(QString::fromStdString(title), lines);
    };
    base.progress = [](const std::shared_ptr<exporting::ExportProgressController>& controller) {
        exporting::ui::ExportProgressWindow::show(controller);
    };
    return base;
}

} // namespace pelorin::app
