#include "ui/WindowPlacement.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QLayout>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace pelorin::ui {
namespace {

constexpr const char* keeperName = "pelorinKeepAboveParent";

bool isFramedWindow(const QWidget* widget) {
    if (!widget->isWindow()) return false;
    const Qt::WindowType type = widget->windowType();
    return type == Qt::Window || type == Qt::Dialog || type == Qt::Tool;
}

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

class StayAboveParent : public QObject {
public:
    explicit StayAboveParent(QWidget* dialog) : QObject(dialog), dialog_(dialog) {
        setObjectName(QLatin1String(keeperName));
        if (QWidget* parent = dialog->parentWidget()) {
            parent_ = parent->window();
            parent_->installEventFilter(this);
        }
    }
    ~StayAboveParent() override {
        if (parent_) parent_->removeEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* event) override {
        const auto type = event->type();
        // The raise itself is the cue: a blocked window's activation may never be delivered (the
        // focus can land on it before the sheet's own activation, and Qt then passes it on).
        if ((type == QEvent::ZOrderChange || type == QEvent::WindowActivate || type == QEvent::Show) && dialog_ &&
            dialog_->isVisible()) {
            QPointer<QWidget> dialog = dialog_;
            // After the parent's own raise has gone out.
            QTimer::singleShot(0, dialog, [dialog] {
                if (!dialog || !dialog->isVisible()) return;
                dialog->raise();
                // A question shown later (an alert over this sheet, a sheet on it) stays on top and
                // keeps the keys.
                QWidget* top = QApplication::activeModalWidget();
                if (top && top != dialog && top->isVisible()) top->raise();
                else top = dialog;
                top->activateWindow();
            });
        }
        return false;
    }

private:
    QPointer<QWidget> dialog_;
    QPointer<QWidget> parent_;
};

class PlacementFilter : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Shown, not yet mapped: the size and place the window maps with.
        if (event->type() == QEvent::Show && watched->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(watched);
            if (isFramedWindow(widget)) {
                fitToScreen(widget);
                if (widget->windowModality() == Qt::WindowModal && widget->parentWidget()) keepAboveParent(widget);
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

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
    // pos() is the frame's top left, where a move puts it.
    const QSize outer = window->size().grownBy(frame);
    const QPoint at = window->pos();
    const int x = std::max(area.left(), std::min(at.x(), area.left() + area.width() - outer.width()));
    const int y = std::max(area.top(), std::min(at.y(), area.top() + area.height() - outer.height()));
    if (QPoint(x, y) != at) window->move(x, y);
}

void keepAboveParent(QWidget* dialog) {
    if (!dialog || dialog->findChild<QObject*>(QLatin1String(keeperName), Qt::FindDirectChildrenOnly)) return;
    new StayAboveParent(dialog);
}

void installWindowPlacement(QApplication& application) {
    static bool installed = false;
    if (installed) return;
    installed = true;
    application.installEventFilter(new PlacementFilter(&application));
}

} // namespace pelorin::ui
