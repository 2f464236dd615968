#include "export/ui/ExportAlerts.h"

#include "ui/DialogLifetime.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

namespace pelorin::exporting::ui::ExportAlerts {

QMessageBox* build(const ExportAlert& alert, QWidget* parent) {
    auto* box = new QMessageBox(parent);
    box->setIcon(alert.warning ? QMessageBox::Warning : QMessageBox::Information);
    box->setText(QString::fromStdString(alert.message));
    if (!alert.informative.empty()) box->setInformativeText(QString::fromStdString(alert.informative));
    box->setTextFormat(Qt::PlainText);
    // Qt leaves the informative label guessing rich text (an <img> in a name could load a file).
    if (auto* informative = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        informative->setTextFormat(Qt::PlainText);
    QAbstractButton* escape = nullptr;
    for (std::size_t i = 0; i < alert.buttons.size(); ++i) {
        const QString title = QString::fromStdString(alert.buttons[i]);
        // Roles only order the buttons on screen; keep the alert's order with one role for all.
        QPushButton* button = box->addButton(title, QMessageBox::AcceptRole);
        button->setProperty("alertIndex", static_cast<int>(i));
        if (i == 0) box->setDefaultButton(button);
        if (alert.escapeButton ? *alert.escapeButton == i : title == QStringLiteral("Cancel")) escape = button;
    }
    if (!escape && !alert.escapeButton && alert.buttons.size() == 1) escape = box->buttons().value(0);
    if (escape) box->setEscapeButton(escape);
    return box;
}

int run(const ExportAlert& alert, QWidget* parent) {
    QMessageBox* box = build(alert, parent);
    box->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    QApplication::setActiveWindow(box);
    // Activating the box over another active window moves its focus to the next button, which
    // then takes the default: Return would answer the cautious last button.
    if (box->defaultButton()) box->defaultButton()->setFocus();
    const int last = alert.buttons.empty() ? 0 : static_cast<int>(alert.buttons.size()) - 1;
    int chosen = last;
    pelorin::ui::runModal(box, [&](QMessageBox& answered, int) {
        if (QAbstractButton* clicked = answered.clickedButton()) {
            const QVariant index = clicked->property("alertIndex");
            if (index.isValid()) chosen = index.toInt();
        }
    });
    return alertFirstButton + chosen;
}

ExportPresenter::PauseAnswer advisory(const std::optional<std::vector<subject::QualityFlags::QualityFlag>>& flags,
                                      const subject::TextCheck::TextCheckOutcome& text,
                                      const engine::SourceImage& source, const std::filesystem::path& output,
                                      const TextReview& textReview) {
    const std::vector<ExportAlert> alerts = advisoryAlerts(flags, text);
    for (const ExportAlert& alert : alerts) {
        const bool review = !text.reason && text.regions && !text.regions->empty() &&
                            alert.message == "Possible text change - review";
        const int response = review && textReview ? textReview(alert, source, output, *text.regions) : run(alert);
        // Stop ends the pause at once: the alerts after it would only hold the stop up.
        if (stopsBatch(alert, response)) return ExportPresenter::PauseAnswer::stop;
    }
    return ExportPresenter::PauseAnswer::continueBatch;
}

} // namespace pelorin::exporting::ui::ExportAlerts
