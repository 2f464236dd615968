/*
 * Finds a message box's label and button row, the label by Qt's internal object name, and
 * rearranges its grid so that one more widget fits between them.
 */
#include "ui/AlertAccessory.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>

namespace pelorin::ui {

void addAlertAccessory(QMessageBox& box, QWidget* accessory) {
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    auto* buttons = box.findChild<QDialogButtonBox*>();
    QLabel* text = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
    if (!text) text = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    if (!grid || !buttons || !text || grid->indexOf(buttons) < 0 || grid->indexOf(text) < 0) {
        // A box laid out otherwise: at least under everything, in the box's own layout.
        if (box.layout()) box.layout()->addWidget(accessory);
        else accessory->setParent(&box);
        return;
    }
    int row = 0, column = 0, rows = 0, columns = 0;
    grid->getItemPosition(grid->indexOf(text), &row, &column, &rows, &columns);
    // Saved because the next getItemPosition overwrites the same variables with the buttons' cell.
    // The accessory then takes the buttons' old row, in the text's columns.
    const int textColumn = column, textColumns = columns;
    grid->getItemPosition(grid->indexOf(buttons), &row, &column, &rows, &columns);
    grid->removeWidget(buttons);
    grid->addWidget(accessory, row, textColumn, 1, textColumns);
    grid->addWidget(buttons, row + 1, column, rows, columns);
}

} // namespace pelorin::ui
