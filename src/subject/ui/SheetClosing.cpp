#include "subject/ui/SheetClosing.h"

#include <QDialog>
#include <QEvent>

namespace pelorin::subject::ui {

SheetClosing::SheetClosing(QDialog* sheet, std::function<void()> closing)
    : QObject(sheet), closing_(std::move(closing)) {
    sheet->installEventFilter(this);
}

bool SheetClosing::eventFilter(QObject*, QEvent* event) {
    // Escape and the window manager's close reach here through reject(); a dialog destroyed with
    // its parent hides itself first, while its children still exist.
    if (event->type() == QEvent::Hide && !event->spontaneous() && !closed_) {
        closed_ = true;
        if (closing_) closing_();
    }
    return false;
}

} // namespace pelorin::subject::ui
