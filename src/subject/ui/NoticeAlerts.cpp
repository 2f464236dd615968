/*
 * Puts the findings of the subject checks on screen as modal boxes. Plain notices all go through
 * show(), which builds the box with notice() and runs it. The quality and text functions wrap
 * show() in lambdas that carry the parent and hand them to the check code, which calls them when
 * it has something to say. Regions found by a text check go to the review alert instead.
 */
#include "subject/ui/NoticeAlerts.h"

#include "subject/ui/TextCheckReview.h"
#include "ui/DialogLifetime.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

namespace pelorin::subject::ui::NoticeAlerts {

const QString& continueButton() {
    static const QString text = QStringLiteral("Continue");
    return text;
}

const QString& textUnavailableTitle() {
    static const QString text = QStringLiteral("Text check unavailable");
    return text;
}

QMessageBox* notice(const std::string& title, const std::string& message, QWidget* parent) {
    auto* box = new QMessageBox(parent);
    box->setObjectName(QStringLiteral("noticeAlert"));
    box->setIcon(QMessageBox::Warning);
    // Covers the main text only; the informative text has a label of its own, handled below.
    box->setTextFormat(Qt::PlainText);
    box->setText(QString::fromStdString(title));
    // Qt creates the informative label here, and only for non-empty text, so the lookup below must
    // come after this call and finds nothing when the message is empty.
    box->setInformativeText(QString::fromStdString(message));
    // Reasons quote file names and tesseract's words: never read them as rich text.
    if (auto* informative = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        informative->setTextFormat(Qt::PlainText);
    QPushButton* button = box->addButton(continueButton(), QMessageBox::AcceptRole);
    box->setDefaultButton(button);
    box->setEscapeButton(button);
    return box;
}

void show(const std::string& title, const std::string& message, QWidget* parent) {
    QMessageBox* box = notice(title, message, parent);
    // Set before show(), because Qt does not apply a changed modality to a window that is already
    // visible.
    box->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    box->show();
    box->raise();
    box->activateWindow();
    // The handler is empty because a box with one button has no answer to tell apart.
    pelorin::ui::runModal(box, [](QMessageBox&, int) {});
}

TextCheck::Presenter defaultPresenter() {
    return [](const std::string& title, const std::string& message) { show(title, message); };
}

void presentTextOutcome(const TextCheck::TextCheckOutcome& outcome, std::shared_ptr<const engine::PixelImage> source,
                        std::uint32_t sourceOrientation, const std::filesystem::path& exportPath, QWidget* parent) {
    // A reason wins: regions that came with it are not shown.
    if (outcome.reason) {
        show(textUnavailableTitle().toStdString(), *outcome.reason, parent);
        return;
    }
    if (!outcome.regions || outcome.regions->empty()) return;
    TextCheckReview::presentTextReview(*outcome.regions, std::move(source), sourceOrientation, exportPath, parent);
}

void presentQualityAdvisory(const std::optional<std::vector<QualityFlags::QualityFlag>>& flags, QWidget* parent) {
    QualityFlags::presentQualityAdvisory(flags, [parent](const std::string& title, const std::string& message) {
        show(title, message, parent);
    });
}

void presentQualityPreflightIfNeeded(const engine::PixelImage& source, std::uint32_t sourceOrientation,
                                     const CheckAvailability& availability, QWidget* parent,
                                     const ForegroundSegmenter& segmenter) {
    // One presenter fills both slots of the call below, so either notice gets the same box and
    // parent.
    const auto presenter = [parent](const std::string& title, const std::string& message) {
        show(title, message, parent);
    };
    QualityFlags::presentQualityPreflightIfNeeded(source, sourceOrientation, availability, presenter, presenter,
                                                  segmenter);
}

void presentTextReviewIfNeeded(std::shared_ptr<const engine::PixelImage> source, std::uint32_t sourceOrientation,
                               const std::filesystem::path& decodedExportAt, const CheckAvailability& availability,
                               QWidget* parent, const TextCheck::TextCheckServices& services) {
    // Must precede the call below, which dereferences the pointer.
    if (!source) return;
    TextCheck::presentTextReviewIfNeeded(
        *source, sourceOrientation, decodedExportAt, availability,
        [parent](const std::string& title, const std::string& message) { show(title, message, parent); },
        [&](const std::vector<TextCheck::TextRegion>& regions) {
            TextCheckReview::presentTextReview(regions, source, sourceOrientation, decodedExportAt, parent);
        },
        services);
}

} // namespace pelorin::subject::ui::NoticeAlerts
