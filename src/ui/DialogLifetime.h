// Alerts and dialogs whose lifetime is their own, never that of a window that may close while they
// are up. A Qt dialog is a child of its parent widget and is deleted with it: an alert put over a
// progress sheet that ends while the alert waits for its answer would be freed under its own
// nested event loop.
//
// The rule for the parent:
// - An alert raised from outside any window's own flow (a notification's action, a bus call, a
//   Files request, an update check, a menu command that belongs to no window) is made without a
//   parent and runs application-modal, centred on the screen, as a desktop's own alerts do. The
//   window in front may be a transient one (a progress or check sheet, a preflight, a prompt, a
//   setup sheet) that ends with its task; and a sheet shown later on any window under it would
//   block an alert that shares that window as an ancestor.
// - An alert inside a window's own flow stays window-modal on that window (open() with the answer
//   in a callback); it goes with its window, and its answer with it.
// - A dialog run with exec() is made on the heap and run through runModal.
//
// Main thread only.
#pragma once
#include <QPointer>
#include <QWidget>

#include <memory>
#include <utility>

namespace pelorin::ui {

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
