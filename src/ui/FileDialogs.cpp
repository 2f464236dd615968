#include "ui/FileDialogs.h"

#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>

namespace pelorin::ui {

namespace {
bool portalChooser = false;
}

void setDesktopFileChooser(bool inUse) { portalChooser = inUse; }

bool desktopFileChooser() { return portalChooser; }

void prepareFileDialog(QFileDialog* dialog, const QString& explanation) {
    dialog->setOption(QFileDialog::DontUseNativeDialog, !portalChooser);
    if (explanation.isEmpty()) return;
    dialog->setWindowTitle(explanation);
    if (portalChooser) return;
    auto* grid = qobject_cast<QGridLayout*>(dialog->layout());
    if (!grid) return;
    auto* label = new QLabel(explanation, dialog);
    label->setObjectName(QStringLiteral("explanation"));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    grid->addWidget(label, grid->rowCount(), 0, 1, grid->columnCount());
}

} // namespace pelorin::ui
