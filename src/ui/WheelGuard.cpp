#include "ui/WheelGuard.h"

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QFocusEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>

namespace pelorin::ui {
namespace {

// A control that changes its value under the wheel; a scroll bar is the panel's own.
QWidget* valueControl(QObject* object) {
    if (qobject_cast<QComboBox*>(object) || qobject_cast<QAbstractSpinBox*>(object))
        return static_cast<QWidget*>(object);
    if (qobject_cast<QAbstractSlider*>(object) && !qobject_cast<QScrollBar*>(object))
        return static_cast<QWidget*>(object);
    return nullptr;
}

constexpr char scrollsWindowProperty[] = "pelorinScrollsItsWindow";
// Set on a control while the user's own click, Tab or shortcut has it holding the focus.
constexpr char takenProperty[] = "pelorinTakenByTheUser";

// The control a focused widget belongs to (an editable pop-up's text field, a spin box's).
QWidget* controlOf(QObject* object) {
    for (QObject* o = object; o; o = o->parent()) {
        if (QWidget* control = valueControl(o)) return control;
        if (o->isWidgetType() && static_cast<QWidget*>(o)->isWindow()) return nullptr;
    }
    return nullptr;
}

// A move of the focus that the user made: a control the user gives the focus is taken, one the
// user moves it away from is not any more. The focus a window gives its first control as it
// opens, code gives one, a window hands back as it becomes active again or a pop-up's list lends
// and returns leaves a control as it was.
bool byTheUser(Qt::FocusReason reason) {
    return reason == Qt::MouseFocusReason || reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
           reason == Qt::ShortcutFocusReason;
}

void noteFocus(QObject* watched, QFocusEvent* focus) {
    QWidget* control = controlOf(watched);
    if (!control || !byTheUser(focus->reason())) return;
    control->setProperty(takenProperty, focus->type() == QEvent::FocusIn);
}

// The part of a window that scrolls for it, when it has one.
QScrollArea* windowScroll(QWidget* window) {
    for (auto* scroll : window->findChildren<QScrollArea*>())
        if (scroll->property(scrollsWindowProperty).toBool() && scroll->window() == window) return scroll;
    return nullptr;
}

class WheelGuardFilter : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (type == QEvent::FocusIn || type == QEvent::FocusOut) {
            noteFocus(watched, static_cast<QFocusEvent*>(event));
            return false;
        }
        if (type != QEvent::Polish && type != QEvent::Wheel) return false;
        if (type == QEvent::Wheel && watched->isWidgetType() && static_cast<QWidget*>(watched)->isWindow())
            return toWindowScroll(static_cast<QWidget*>(watched), static_cast<QWheelEvent*>(event));
        QWidget* control = valueControl(watched);
        if (!control) return false;
        // Qt hands a control of wheel focus the focus before any filter sees the wheel: the
        // control must not ask for it.
        if ((control->focusPolicy() & Qt::WheelFocus) == Qt::WheelFocus) control->setFocusPolicy(Qt::StrongFocus);
        if (type == QEvent::Wheel && wheelPassesBy(control)) {
            // Ignored, the wheel goes on up to what holds the control: a scroll area's viewport
            // scrolls, a window passes it to its scrolling part, anything else lets it go.
            event->ignore();
            return true;
        }
        return false;
    }

private:
    // Nothing in the window took the wheel on its way up (the pointer over the buttons under the
    // scrolling part, its heading, or the room around them): that part scrolls, as it does over
    // its own content.
    static bool toWindowScroll(QWidget* window, QWheelEvent* wheel) {
        QScrollArea* scroll = windowScroll(window);
        if (!scroll || !scroll->isVisible()) return false;
        QScrollBar* bar = scroll->verticalScrollBar();
        const int before = bar->value();
        QWheelEvent passed(bar->mapFromGlobal(wheel->globalPosition()), wheel->globalPosition(), wheel->pixelDelta(),
                           wheel->angleDelta(), wheel->buttons(), wheel->modifiers(), wheel->phase(), wheel->inverted(),
                           Qt::MouseEventNotSynthesized, wheel->pointingDevice());
        QCoreApplication::sendEvent(bar, &passed);
        if (bar->value() == before) return false;
        wheel->accept();
        return true;
    }
};

} // namespace

bool wheelPassesBy(const QWidget* control) {
    if (!control) return false;
    // An editable pop-up's focus is on its text field.
    const QWidget* focus = QApplication::focusWidget();
    const bool focused = control->hasFocus() || (focus && control->isAncestorOf(focus));
    return !(focused && control->property(takenProperty).toBool());
}

void scrollsItsWindow(QScrollArea* scroll) {
    if (scroll) scroll->setProperty(scrollsWindowProperty, true);
}

void installWheelGuard(QApplication& application) {
    static bool installed = false;
    if (installed) return;
    installed = true;
    application.installEventFilter(new WheelGuardFilter(&application));
}

} // namespace pelorin::ui
