// Alerts and dialogs whose lifetime is their own, never a window's that may close while they are
// up: which window an alert raised from outside any window's flow is put over, and running a
// dialog modally so that its answer is read only while it exists.
//
// A Qt dialog is a child of its parent widget and is deleted with it. An alert put over a
// progress sheet that ends while the alert waits for its answer would be freed under its own
// nested event loop. Main thread only.
#pragma once
#include <QPointer>
#include <QWidget>

#include <memory>
#include <utility>

namespace pelorin::ui {

// Marks a window that lives as long as the program (the document window): alerts raised from
// outside a window's flow may be put over it.
void markLasting(QWidget* window);
bool isLasting(const QWidget* window);

// The parent of an alert raised from outside any window's own flow (a notification's action, a
// bus call, a Files request, an update check, a menu command): the window under `over` (by
// default the active window), left through every transient window — a dialog: progress and
// check sheets, preflights, prompts, setup sheets, other alerts — to their parent, when that
// window lasts (markLasting) and is shown. Otherwise none: the alert is then application-modal
// and centred on the screen, as a desktop's own alerts are.
QWidget* outsideFlowParent(QWidget* over);
QWidget* outsideFlowParent();

// Runs `dialog` (made with new) modally in a nested event loop, then deletes it. `read` gets the
// dialog and exec()'s result while the dialog still exists; when something deleted the dialog
// meanwhile (a window that owned it closed), `read` is not called. Answers whether it was. A
// dialog set to delete itself on close is kept until read.
template <class Dialog, class Read> bool runModal(Dialog* dialog, Read&& read) {
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    QPointer<Dialog> guard(dialog);
    const int result = dialog->exec();
    const std::unique_ptr<Dialog> owned(guard.data()); // deleted on every way out
    if (!owned) return false;
    std::forward<Read>(read)(*owned, result);
    return true;
}

} // namespace pelorin::ui
