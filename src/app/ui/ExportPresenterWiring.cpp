#include "app/ui/ExportPresenterWiring.h"

#include "export/ui/ExportAlerts.h"
#include "export/ui/ExportProgressWindow.h"
#include "queue/ui/BatchReviewWindow.h"

namespace pelorin::app {

exporting::ExportPresenter exportPresenter(exporting::ExportPresenter base) {
    base.modal = [](const exporting::ExportAlert& alert) { return exporting::ui::ExportAlerts::run(alert); };
    base.advisory = [](const exporting::ExportPresenter::QualityFlags& flags,
                       const subject::TextCheck::TextCheckOutcome& text, const engine::SourceImage& source,
                       const std::filesystem::path& output) {
        exporting::ui::ExportAlerts::advisory(flags, text, source, output);
    };
    base.review = [](const std::string& title, const std::vector<std::string>& lines) {
        queue::ui::BatchReviewWindow::shared().show(QString::fromStdString(title), lines);
    };
    base.progress = [](const std::shared_ptr<exporting::ExportProgressController>& controller) {
        exporting::ui::ExportProgressWindow::show(controller);
    };
    return base;
}

} // namespace pelorin::app
