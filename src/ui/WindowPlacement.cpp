#include "ui/WindowPlacement.h"

#include "ui/DialogLifetime.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QGuiApplication>
#include <QLayout>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <vector>

namespace pelorin::ui {
namespace {

// The frame the window manager gives `window`, or, before it has one, the frame of another window
// of this program that it already framed (the same manager frames them alike); none without one.
QMargins frameMargins(const QWidget* window) {
    if (const QWindow* own = window->windowHandle(); own && !own->frameMargins().isNull()) return own->frameMargins();
    for (const QWindow* other : QGuiApplication::topLevelWindows()) {
        if (!other->isVisible() || other->flags().testFlag(Qt::Popup)) continue;
        const Qt::WindowType type = other->type();
        if (type != Qt::Window && type != Qt::Dialog) continue;
        if (!other->frameMargins().isNull()) return other->frameMargins();
    }
    return {};
}

bool sizeIsFixed(const QWidget* window) {
    if (window->minimumSize() == window->maximumSize()) return true;
    const QLayout* layout = window->layout();
    return layout && layout->sizeConstraint() == QLayout::SetFixedSize;
}

// A window of the application that a user sees framed: a main window, a dialog, a sheet (Qt makes
// a window-modal message box one), a tool window.
bool isFramedWindow(const QWidget* widget) {
    if (!widget->isWindow()) return false;
    const Qt::WindowType type = widget->windowType();
    return type == Qt::Window || type == Qt::Dialog || type == Qt::Sheet || type == Qt::Tool;
}

// Every framed window in the order it was last shown, oldest first. Qt keeps its own list of modal
// windows private; this one gives the order in which they stand over one another.
std::vector<QPointer<QWidget>>& shownOrder() {
    static std::vector<QPointer<QWidget>> order;
    return order;
}

void noteShown(QWidget* window) {
    auto& order = shownOrder();
    std::erase_if(order, [window](const QPointer<QWidget>& w) { return !w || w == window; });
    order.emplace_back(window);
}

QWidget* transientParent(const QWidget* window) {
    QWidget* parent = window->parentWidget();
    return parent ? parent->window() : nullptr;
}

// `ancestor` is `window` or a window it stands on (its parent's window, and so on up).
bool holds(const QWidget* ancestor, const QWidget* window) {
    for (const QWidget* w = window; w; w = transientParent(w))
        if (w == ancestor) return true;
    return false;
}

// The shown modal dialogs that keep input from `window`, oldest first, by Qt's own rule: from the
// newest, an application-modal one blocks every window, a window-modal one the windows of its
// parent's line; a modal that is the window or holds it ends the search (what it holds answers
// it, not what came before it).
std::vector<QWidget*> blockersOf(const QWidget* window) {
    std::vector<QWidget*> found;
    const auto& order = shownOrder();
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        QWidget* modal = *it;
        if (!modal || !modal->isVisible() || modal->windowModality() == Qt::NonModal) continue;
        if (holds(modal, window)) break;
        bool blocks = modal->windowModality() == Qt::ApplicationModal;
        for (const QWidget* line = transientParent(modal); line && !blocks; line = transientParent(line))
            blocks = holds(line, window);
        if (blocks) found.push_back(modal);
    }
    std::reverse(found.begin(), found.end());
    return found;
}

// Where the application's other windows on screen stand: their frames' top lefts. A window just
// framed may not know its frame yet, its position then the top left of its inside: the frame
// other windows have counts too.
std::vector<QPoint> takenSpots(const QWidget* window) {
    std::vector<QPoint> taken;
    for (const QWidget* other : QApplication::topLevelWidgets()) {
        if (other == window || !isFramedWindow(other) || !other->isVisible() ||
            other->testAttribute(Qt::WA_DontShowOnScreen))
            continue;
        taken.push_back(other->pos());
        const QMargins frame = frameMargins(other);
        if (const QPoint framed = other->geometry().topLeft() - QPoint(frame.left(), frame.top());
            framed != other->pos())
            taken.push_back(framed);
    }
    return taken;
}

// Puts the corner of the frame of `window`, shown but not yet mapped, at `spot`, whatever frame the
// manager gives it. Moved like any widget, a window whose native window already exists keeps its
// inside where it is put (static gravity) and its frame lands a title bar higher than its position
// says, where a window a step up from it stands; a dialog Qt centred would too.
void putFrameAt(QWidget* window, QPoint spot) {
    // A dialog placed by Qt is placed again the next time it shows; moved here, it still is.
    const bool moved = window->testAttribute(Qt::WA_Moved);
    window->move(spot); // its position, as the window itself reads it, at once
    window->setAttribute(Qt::WA_Moved, moved);
    if (QWindow* handle = window->windowHandle())
        handle->setFramePosition(spot); // and the corner of its frame, once the manager frames it
}

// Placed as it shows itself, not yet mapped: where no window of the application stands.
void keepApart(QWidget* window) {
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QSize framed = window->size().grownBy(frameMargins(window));
    // pos() is where the frame is meant to stand: put there even where no other window stands.
    QPoint wanted = window->pos();
    // Qt centres a dialog on its parent's inside as Qt knows it, a title bar too high while the
    // manager's frame of a parent just shown is on its way: the next dialog centred there stood a
    // title bar lower, too far from the first to step from it and over most of it. Centred on
    // where the parent's frame stands, it is the same spot each time.
    if (const QWidget* parent = transientParent(window);
        parent && parent->isVisible() && qobject_cast<const QDialog*>(window) && !window->testAttribute(Qt::WA_Moved)) {
        const QSize parentFramed = parent->size().grownBy(frameMargins(parent));
        wanted = parent->pos() +
                 QPoint((parentFramed.width() - framed.width()) / 2, (parentFramed.height() - framed.height()) / 2);
    }
    putFrameAt(window, freeSpot(wanted, framed, screen->availableGeometry(), takenSpots(window)));
}

QWidget* widgetOf(const QWindow* handle) {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->windowHandle() == handle) return widget;
    return nullptr;
}

bool restacking = false;

// Brings every modal dialog that blocks `window` back over it, in the order they were shown (a
// question over a sheet stays over the sheet), with the keys on the last. A window manager keeps
// a transient dialog above its parent, but none keeps a sheet above its window without one, nor an
// alert without a parent above any window: raised or shown later (a hand-over bringing the window
// to the front), the window would cover the dialog it waits on and could not be answered.
void bringBlockersOver(QWidget* window) {
    std::vector<const QWidget*> covered{window};
    QWidget* top = nullptr;
    const std::vector<QPointer<QWidget>> order = shownOrder();
    restacking = true;
    for (const auto& modal : order) {
        // A dialog up but not drawn (one waiting for the desktop's own chooser) has nothing to show.
        if (!modal || modal == window || !modal->isVisible() || modal->windowModality() == Qt::NonModal ||
            modal->testAttribute(Qt::WA_DontShowOnScreen))
            continue;
        const bool blocks = std::any_of(covered.begin(), covered.end(), [&](const QWidget* w) {
            const auto blockers = blockersOf(w);
            return std::find(blockers.begin(), blockers.end(), modal.data()) != blockers.end();
        });
        if (!blocks) continue;
        modal->raise();
        covered.push_back(modal);
        top = modal;
    }
    restacking = false;
    if (top) top->activateWindow();
}

// Brings every question still waiting for its answer (an error window, a prompt, a sheet that is
// not a notice) back over `notice`, a window that only informs (a run's summary, a receipt), just
// mapped, raised or activated: a notice shown later never hides a question, with or without a
// window manager (placing the notice beside the question is no way out: a summary is larger than
// the room beside one). They come back in the order they were shown, with the modal dialogs that
// block them over them; a question the notice blocks stays under it. The keys stay where they
// are: a notice the user went to is read with them.
void bringQuestionsOver(QWidget* notice) {
    std::vector<const QWidget*> raised;
    const std::vector<QPointer<QWidget>> order = shownOrder();
    restacking = true;
    for (const auto& window : order) {
        if (!window || window == notice || !window->isVisible() || window->testAttribute(Qt::WA_DontShowOnScreen))
            continue;
        bool raise = false;
        if (isQuestion(window)) {
            const auto blockers = blockersOf(window);
            raise = std::find(blockers.begin(), blockers.end(), notice) == blockers.end();
        } else if (window->windowModality() != Qt::NonModal) {
            raise = std::any_of(raised.begin(), raised.end(), [&](const QWidget* w) {
                const auto blockers = blockersOf(w);
                return std::find(blockers.begin(), blockers.end(), window.data()) != blockers.end();
            });
        }
        if (!raise) continue;
        window->raise();
        raised.push_back(window);
    }
    restacking = false;
}

class PlacementFilter : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        const auto type = event->type();
        if (type == QEvent::Show && watched->isWindowType()) {
            // The native window shows after the widget's own show handling placed it (a dialog
            // centres itself on its parent there), before it maps.
            if (QWidget* widget = widgetOf(static_cast<QWindow*>(watched)); widget && isFramedWindow(widget))
                keepApart(widget);
            return QObject::eventFilter(watched, event);
        }
        if (type == QEvent::Expose && watched->isWindowType()) {
            if (!static_cast<QWindow*>(watched)->isExposed()) return QObject::eventFilter(watched, event);
            QWidget* widget = widgetOf(static_cast<QWindow*>(watched));
            if (!widget || !isFramedWindow(widget)) return QObject::eventFilter(watched, event);
            // A notice on screen: mapped where a window manager stacks it (over everything, after
            // the raise that followed its show), or brought up by the manager on a click.
            if (!restacking && isInformational(widget))
                later(widget, exposed_, [](QWidget* notice) { bringQuestionsOver(notice); });
            return QObject::eventFilter(watched, event);
        }
        if (type == QEvent::Hide && watched->isWidgetType()) {
            auto* dialog = static_cast<QWidget*>(watched);
            // Hiding has let go of the active window already; the focus window is not told yet.
            if (dialog->isWindow() && isFramedWindow(dialog) && dialog->windowModality() != Qt::NonModal &&
                dialog->windowHandle() && QGuiApplication::focusWindow() == dialog->windowHandle())
                giveKeysBack(transientParent(dialog));
            return QObject::eventFilter(watched, event);
        }
        if ((type != QEvent::Show && type != QEvent::ZOrderChange && type != QEvent::WindowActivate) ||
            !watched->isWidgetType())
            return QObject::eventFilter(watched, event);
        auto* widget = static_cast<QWidget*>(watched);
        if (!isFramedWindow(widget)) return QObject::eventFilter(watched, event);
        if (type == QEvent::Show) {
            // Shown, not yet mapped: the size and place the window maps with.
            fitToScreen(widget);
            noteShown(widget);
        }
        // The raise itself is a cue, not only the activation: a blocked window's activation may
        // never be delivered (the focus can land on it before its dialog's, and Qt passes it on).
        if (restacking) return QObject::eventFilter(watched, event);
        later(widget, pending_, [](QWidget* window) {
            bringBlockersOver(window);
            if (isInformational(window)) bringQuestionsOver(window);
        });
        return QObject::eventFilter(watched, event);
    }

private:
    // A sheet or alert with the keys has gone: where no window manager hands the keys on, nobody
    // has them, and the window's shortcuts (which need it active) and typing went nowhere until a
    // click. Its window takes them back, unless another window of the program took them meanwhile.
    void giveKeysBack(QWidget* window) {
        if (!window) return;
        QTimer::singleShot(0, this, [window = QPointer<QWidget>(window)] {
            const QWindow* focus = QGuiApplication::focusWindow();
            if (window && window->isVisible() && (!focus || !focus->isVisible())) window->activateWindow();
        });
    }

    // Runs `restack` on `widget` once the window's own raise, map or activation has gone out, once
    // however many cues come meanwhile.
    void later(QWidget* widget, std::set<QObject*>& pending, void (*restack)(QWidget*)) {
        if (!pending.insert(widget).second) return;
        QTimer::singleShot(0, this,
                           [&pending, restack, window = QPointer<QWidget>(widget),
                            key = static_cast<QObject*>(widget)] {
                               pending.erase(key);
                               if (window && window->isVisible()) restack(window);
                           });
    }

    std::set<QObject*> pending_;
    std::set<QObject*> exposed_;
};

} // namespace

QPoint freeSpot(QPoint wanted, QSize size, const QRect& area, const std::vector<QPoint>& taken) {
    const auto isTaken = [&taken](QPoint spot) {
        return std::any_of(taken.begin(), taken.end(), [spot](QPoint t) {
            return std::abs(t.x() - spot.x()) < windowStep && std::abs(t.y() - spot.y()) < windowStep;
        });
    };
    if (!isTaken(wanted)) return wanted;
    // The farthest right and down a window's top left may go with the whole window in the area (its
    // top left alone, for a window larger than the area).
    const int right = std::max(area.left(), area.left() + area.width() - size.width());
    const int bottom = std::max(area.top(), area.top() + area.height() - size.height());
    QPoint spot = wanted;
    for (int round = 0;;) {
        spot += QPoint(windowStep, windowStep);
        if (spot.x() > right || spot.y() > bottom) {
            spot = area.topLeft() + QPoint(round++ * windowStep, 0);
            if (spot.x() > right) return wanted;
        }
        if (!isTaken(spot)) return spot;
    }
}

void fitToScreen(QWidget* window) {
    if (!window || !window->isWindow()) return;
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    const QMargins frame = frameMargins(window);
    const QSize room(area.width() - frame.left() - frame.right(), area.height() - frame.top() - frame.bottom());
    if (room.width() <= 0 || room.height() <= 0) return;
    if (!sizeIsFixed(window)) {
        const QSize least = window->minimumSize();
        if (least.width() > room.width() || least.height() > room.height())
            window->setMinimumSize(least.boundedTo(room));
        if (window->width() > room.width() || window->height() > room.height())
            window->resize(window->size().boundedTo(room));
    }
    // pos() is where the frame's top left is meant to stand (keepApart makes it so as it maps).
    const QSize outer = window->size().grownBy(frame);
    const QPoint at = window->pos();
    const int x = std::max(area.left(), std::min(at.x(), area.left() + area.width() - outer.width()));
    const int y = std::max(area.top(), std::min(at.y(), area.top() + area.height() - outer.height()));
    if (QPoint(x, y) != at) window->move(x, y);
}

void installWindowPlacement(QApplication& application) {
    static bool installed = false;
    if (installed) return;
    installed = true;
    application.installEventFilter(new PlacementFilter(&application));
}

} // namespace pelorin::ui
