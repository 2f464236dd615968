#include "export/ui/ExportProgressWindow.h"

#include "ui/BusyBar.h"
#include "ui/ButtonRow.h"
#include "ui/StyledText.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace pelorin::exporting::ui {

namespace ui = pelorin::ui;

ExportProgressWindow::ExportProgressWindow(std::shared_ptr<ExportProgressController> controller, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), controller_(std::move(controller)) {
    setObjectName("exportProgress");
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedSize(460, 132);
    file_ = new QLabel();
    file_->setObjectName("fileLabel");
    file_->setTextFormat(Qt::PlainText);
    file_->setFont(ui::systemFont(13, QFont::DemiBold));
    file_->setMinimumWidth(1);
    count_ = new QLabel();
    count_->setObjectName("countLabel");
    count_->setTextFormat(Qt::PlainText);
    count_->setFont(ui::systemFont(11));
    count_->setForegroundRole(QPalette::PlaceholderText);
    bar_ = new QProgressBar();
    bar_->setObjectName("bar");
    // Always determinate: an empty range is drawn as a full, striped bar by Fusion (animated or
    // not), which reads as done before anything is.
    bar_->setRange(0, 1000);
    bar_->setValue(0);
    bar_->setTextVisible(false);
    bar_->setFixedWidth(340);
    busy_ = new ui::BusyBar();
    busy_->setObjectName("busyBar");
    busy_->setFixedWidth(340);
    busy_->hide();
    stop_ = new QPushButton(QStringLiteral("Stop"));
    stop_->setObjectName("stop");
    // Stop is Escape only: a Return meant for the save panel before must not stop the export.
    pelorin::ui::passReturnToWindow(stop_);
    connect(stop_, &QPushButton::clicked, this, [this] {
        if (stop_->isEnabled()) controller_->stop();
    });

    auto* labels = new QVBoxLayout();
    labels->setSpacing(3);
    labels->addWidget(file_);
    labels->addWidget(count_);
    auto* controls = new QHBoxLayout();
    controls->setSpacing(12);
    controls->addWidget(bar_);
    controls->addWidget(busy_);
    controls->addWidget(stop_);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(20, 20, 20, 20);
    outer->setSpacing(12);
    outer->addLayout(labels);
    outer->addLayout(controls);

    // The controller tells the window on the main thread; a window already gone hears nothing.
    QPointer<ExportProgressWindow> guard(this);
    controller_->setOnChange([guard](const ExportProgressController::State& state) {
        if (guard) guard->apply(state);
    });
    apply(controller_->state());
}

ExportProgressWindow* ExportProgressWindow::show(const std::shared_ptr<ExportProgressController>& controller) {
    auto* window = new ExportProgressWindow(controller, nullptr);
    if (QScreen* screen = QGuiApplication::primaryScreen())
        window->move(screen->availableGeometry().center() - window->rect().center());
    if (!window->ended_) {
        window->QDialog::show();
        window->raise();
        window->activateWindow();
    }
    return window;
}

ExportProgressWindow* ExportProgressWindow::beginSheet(const std::shared_ptr<ExportProgressController>& controller,
                                                       QWidget* parent) {
    auto* window = new ExportProgressWindow(controller, parent);
    window->setWindowModality(parent ? Qt::WindowModal : Qt::NonModal);
    if (!window->ended_) window->open();
    return window;
}

void ExportProgressWindow::apply(const ExportProgressController::State& state) {
    if (ended_) return;
    setWindowTitle(QString::fromStdString(state.title));
    fileText_ = QString::fromStdString(state.fileLabel);
    elideFile();
    count_->setText(QString::fromStdString(state.countLabel));
    bar_->setValue(static_cast<int>(std::lround(std::clamp(state.fraction, 0.0, 1.0) * 1000)));
    // One bar in the row at a time; the hidden bar of unknown length stops its slide.
    bar_->setVisible(!state.waiting);
    busy_->setVisible(state.waiting);
    stop_->setEnabled(state.stopEnabled);
    stop_->setToolTip(QString::fromStdString(state.stopNote));
    if (state.ended) {
        ended_ = true;
        controller_->setOnChange(nullptr);
        QDialog::reject(); // hides, ends the window modality
        deleteLater();
    }
}

void ExportProgressWindow::elideFile() {
    const int width = std::max(1, this->width() - 40);
    file_->setText(file_->fontMetrics().elidedText(fileText_, Qt::ElideMiddle, width));
    // Tool tips guess rich text: the name, escaped inside a rich-text frame, shows literally.
    file_->setToolTip(
        fileText_.isEmpty() ? QString() : QStringLiteral("<qt>") + fileText_.toHtmlEscaped() + QStringLiteral("</qt>"));
}

void ExportProgressWindow::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    elideFile();
}

void ExportProgressWindow::closeEvent(QCloseEvent* event) {
    // Only the end of the run closes the window; the window manager's close is refused.
    if (ended_) event->accept();
    else event->ignore();
}

void ExportProgressWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        if (stop_->isEnabled()) stop_->click();
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void ExportProgressWindow::reject() {
    // Escape reaches reject() through QDialog too: it is Stop, never a close.
    if (ended_) QDialog::reject();
    else if (stop_->isEnabled()) stop_->click();
}

} // namespace pelorin::exporting::ui
