#include "ui/DialogLifetime.h"

#include <QApplication>
#include <QDialog>

namespace pelorin::ui {

namespace {

constexpr const char* lastingProperty = "pelorinLastingWindow";

} // namespace

void markLasting(QWidget* window) {
    if (window) window->setProperty(lastingProperty, true);
}

bool isLasting(const QWidget* window) { return window && window->property(lastingProperty).toBool(); }

QWidget* outsideFlowParent(QWidget* over) {
    QWidget* window = over ? over->window() : nullptr;
    // Sheets, prompts and alerts end with their task: the window under them may stay.
    while (window && qobject_cast<QDialog*>(window)) {
        QWidget* under = window->parentWidget();
        window = under ? under->window() : nullptr;
    }
    return isLasting(window) && window->isVisible() ? window : nullptr;
}

QWidget* outsideFlowParent() { return outsideFlowParent(QApplication::activeWindow()); }

} // namespace pelorin::ui
