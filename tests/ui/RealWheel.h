// Wheel notches as a mouse sends them on X (buttons 4 and 5, through XTest by xdotool), with the
// pointer over a widget, and what a control under the wheel shows, for the suites that run on a
// real X server.
#pragma once
#include "testkit/Process.h"
#include "ui/WindowTestKit.h"

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QScrollBar>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace pelorin::ui::test {

enum class Wheel { up = 4, down = 5 };

// Counts the wheel events that reach a widget from the window system.
class WheelCounter : public QObject {
public:
    int count = 0;
    static WheelCounter& shared() {
        static WheelCounter* counter = [] {
            auto* c = new WheelCounter();
            app().installEventFilter(c);
            return c;
        }();
        return *counter;
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Wheel && event->spontaneous() && watched->isWidgetType()) ++count;
        return false;
    }
};

// One notch of the wheel with the pointer at `at` on the screen; succeeds once a widget has it.
inline ::testing::AssertionResult wheelNotchAt(QPoint at, Wheel direction) {
    WheelCounter& counter = WheelCounter::shared();
    const int before = counter.count;
    // The server takes the move and the click in order; no wait between them (and --sync waits
    // out a long bound when the pointer is already there).
    const auto sent = testkit::runProcess({"xdotool", "mousemove", std::to_string(at.x()), std::to_string(at.y()),
                                           "click", std::to_string(int(direction))},
                                          std::chrono::minutes(2));
    if (sent.status != 0) return ::testing::AssertionFailure() << "xdotool: " << sent.errors;
    if (!waitFor([&] { return counter.count > before; }))
        return ::testing::AssertionFailure() << "the wheel never reached the window";
    settle();
    return ::testing::AssertionSuccess();
}

// One notch of the wheel with the pointer at the middle of `over`.
inline ::testing::AssertionResult wheelNotch(QWidget* over, Wheel direction) {
    return wheelNotchAt(over->mapToGlobal(over->rect().center()), direction);
}

// What a pop-up, spin box or slider shows (its choice, text or position), to tell whether the
// wheel changed it.
inline QString valueOf(const QWidget* control) {
    if (auto* combo = qobject_cast<const QComboBox*>(control)) return combo->currentText();
    if (auto* spin = qobject_cast<const QAbstractSpinBox*>(control)) return spin->text();
    if (auto* slider = qobject_cast<const QAbstractSlider*>(control)) return QString::number(slider->value());
    return {};
}

// Every shown, enabled pop-up, spin box and slider of `window`, in a scroll area or not.
inline std::vector<QWidget*> valueControlsIn(QWidget* window) {
    std::vector<QWidget*> out;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        const bool value = qobject_cast<QComboBox*>(w) || qobject_cast<QAbstractSpinBox*>(w) ||
                           (qobject_cast<QAbstractSlider*>(w) && !qobject_cast<QScrollBar*>(w));
        if (value && w->isVisible() && w->isEnabled() && w->window() == window) out.push_back(w);
    }
    return out;
}

inline std::map<QWidget*, QString> valuesIn(QWidget* window) {
    std::map<QWidget*, QString> values;
    for (QWidget* control : valueControlsIn(window)) values[control] = valueOf(control);
    return values;
}

// Every control whose value is not what `before` says, by name.
inline std::string changedSince(const std::map<QWidget*, QString>& before) {
    std::string changed;
    for (const auto& [control, value] : before)
        if (valueOf(control) != value)
            changed += control->objectName().toStdString() + " " + value.toStdString() + " → " +
                       valueOf(control).toStdString() + "; ";
    return changed;
}

} // namespace pelorin::ui::test
