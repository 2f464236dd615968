// A widget of an alert's own under its texts (a status line, a bar of work): in the texts' column,
// above the buttons, inside the box's margins. Main thread only.
#pragma once

class QMessageBox;
class QWidget;

namespace pelorin::ui {

// Puts `accessory` under the box's explanation (its message when it has none); the buttons move
// one row down. The box takes the widget.
void addAlertAccessory(QMessageBox& box, QWidget* accessory);

} // namespace pelorin::ui
