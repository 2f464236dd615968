#include "ui/WheelGuard.h"

#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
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

bool insideScrollArea(const QWidget* w) {
    for (const QWidget* p = w->parentWidget(); p && !p->isWindow(); p = p->parentWidget())
        if (qobject_cast<const QAbstractScrollArea*>(p)) return true;
    return false;
}

// The part of a sheet that scrolls (SheetHelpers names it), when `window` is such a sheet.
QScrollArea* sheetScroll(QWidget* window) {
    for (auto* scroll : window->findChildren<QScrollArea*>(QStringLiteral("sheetScroll")))
        if (scroll->window() == window) return scroll;
    return nullptr;
}

class WheelGuardFilter : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (type != QEvent::Polish && type != QEvent::Wheel) return false;
        if (type == QEvent::Wheel && watched->isWidgetType() && static_cast<QWidget*>(watched)->isWindow())
            return toSheetScroll(static_cast<QWidget*>(watched), static_cast<QWheelEvent*>(event));
        QWidget* control = valueControl(watched);
        if (!control) return false;
        // Qt hands a control of wheel focus the focus before any filter sees the wheel: the
        // control must not ask for it.
        if ((control->focusPolicy() & Qt::WheelFocus) == Qt::WheelFocus) control->setFocusPolicy(Qt::StrongFocus);
        if (type == QEvent::Wheel && wheelPassesBy(control)) {
            // Ignored, the wheel goes on up to the scroll area's viewport, which scrolls.
            event->ignore();
            return true;
        }
        return false;
    }

private:
    // Nothing in the sheet took the wheel on its way up (the pointer over the buttons under the
    // scrolling part, or the room around them): the sheet scrolls, as it does over its text.
    static bool toSheetScroll(QWidget* window, QWheelEvent* wheel) {
        QScrollArea* scroll = sheetScroll(window);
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
    if (!control || !insideScrollArea(control)) return false;
    // An editable pop-up's focus is on its text field.
    const QWidget* focus = QApplication::focusWidget();
    return !(control->hasFocus() || (focus && control->isAncestorOf(focus)));
}

void installWheelGuard(QApplication& application) {
    static bool installed = false;
    if (installed) return;
    installed = true;
    application.installEventFilter(new WheelGuardFilter(&application));
}

} // namespace pelorin::ui
