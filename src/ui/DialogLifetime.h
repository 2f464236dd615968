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
// A sheet or alert is a question the window waits on until it is answered, unless it is marked
// informational: a notice the user only acknowledges ("Exported …", an error that ends a
// command), on whose answer nothing waits, so work that arrives meanwhile (a photo handed over)
// goes on behind it.
//
// Main thread only.
#pragma once
#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QVariant>
#include <QWidget>
#include <QWindow>

#include <memory>
#include <utility>

namespace pelorin::ui {

// After a modal dialog has gone: where no window manager hands the keys on, nobody has them, and
// Return or Ctrl+Q on the sheet still up does nothing until it is clicked. They go back to the
// window that had them before the dialog, else to the sheet or dialog that is left on top.
inline void handKeysBack(QWidget* before, QWidget* gone) {
    QWidget* active = QApplication::activeWindow();
    if (active && active != gone && active->isVisible()) return;
    QWidget* next = before && before != gone && before->isVisible() ? before : QApplication::activeModalWidget();
    if (!next || next == gone || !next->isVisible()) return;
    next->activateWindow();
}

// Runs `dialog` (made with new) modally in a nested event loop, then deletes it. `read` gets the
// dialog and exec()'s result while the dialog still exists; when something deleted the dialog
// meanwhile (a window that owned it closed), `read` is not called. Answers whether it was. A
// dialog set to delete itself on close is kept until read.
template <class Dialog, class Read> bool runModal(Dialog* dialog, Read&& read) {
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    QPointer<Dialog> guard(dialog);
    const QPointer<QWidget> before(QApplication::activeWindow());
    const int result = dialog->exec();
    handKeysBack(before, guard.data());
    const std::unique_ptr<Dialog> owned(guard.data()); // deleted on every way out
    if (!owned) return false;
    std::forward<Read>(read)(*owned, result);
    return true;
}

inline constexpr const char* informationalProperty = "pelorinInformational";

// Marks `dialog` as a notice nothing waits on (see above). A window that only shows what came
// of work (a run's summary, a receipt) is marked so too.
inline void markInformational(QWidget* dialog) { dialog->setProperty(informationalProperty, true); }
inline bool isInformational(const QWidget* dialog) { return dialog->property(informationalProperty).toBool(); }

inline constexpr const char* questionProperty = "pelorinQuestion";

// Marks a free-standing `dialog`, modal to no window, as a question all the same: a Files run's
// prompt or error window with no main window to stand on waits for its answer as a sheet does.
inline void markQuestion(QWidget* dialog) { dialog->setProperty(questionProperty, true); }
// A window that waits for the user's answer: a sheet or alert that is not a notice, or one marked
// a question.
inline bool isQuestion(const QWidget* window) {
    if (!window->isWindow() || isInformational(window)) return false;
    return window->property(questionProperty).toBool() ||
           (window->windowModality() != Qt::NonModal &&
            (window->windowType() == Qt::Dialog || window->windowType() == Qt::Sheet));
}

// Gives a shown question the keys once the display server shows it. Asked while another sheet
// of the same window has them, a question shown with open() stays without them where no window
// manager hands them over: an activation asked before the window is on screen is lost.
inline void activateOnceShown(QWidget* dialog) {
    QWindow* handle = dialog->windowHandle();
    if (!handle) return;
    struct Activator : QObject {
        using QObject::QObject;
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (event->type() == QEvent::Expose) {
                auto* window = static_cast<QWindow*>(watched);
                if (window->isExposed()) {
                    window->requestActivate();
                    deleteLater();
                }
            }
            return false;
        }
    };
    if (handle->isExposed()) {
        handle->requestActivate();
        return;
    }
    handle->installEventFilter(new Activator(handle));
}

} // namespace pelorin::ui
