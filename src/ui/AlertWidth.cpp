/*
 * An application-wide event filter catches each message box's Show event and sets a minimum width
 * on its informative label, measured from the text, before the box lays itself out.
 */
#include "ui/AlertWidth.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QMessageBox>

#include <algorithm>

namespace pelorin::ui {
namespace {

constexpr int lineCharacters = 70;

class AlertWidthFilter : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Before the box's own show handling, which sizes it from its labels' minimum widths.
        if (event->type() == QEvent::Show)
            if (auto* box = qobject_cast<QMessageBox*>(watched)) widenAlert(*box);
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

// With an average character of 7 pixels the cap is 490: a longest paragraph of 300 pixels gives
// 300, one of 900 gives 490 and wraps.
int alertTextWidth(const QString& informative, const QFontMetrics& metrics) {
    int longest = 0;
    for (const QString& paragraph : informative.split(QLatin1Char('\n')))
        longest = std::max(longest, metrics.horizontalAdvance(paragraph));
    return std::min(longest, metrics.averageCharWidth() * lineCharacters);
}

void widenAlert(QMessageBox& box) {
    auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
    // A box without an explanation keeps Qt's own width.
    if (!label || label->text().isEmpty()) return;
    label->setMinimumWidth(alertTextWidth(label->text(), label->fontMetrics()));
}

void installAlertWidth(QApplication& application) {
    static bool installed = false;
    if (installed) return;
    installed = true;
    // Owned by the application, so the filter lives as long as it does.
    application.installEventFilter(new AlertWidthFilter(&application));
}

} // namespace pelorin::ui
