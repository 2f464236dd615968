#include "ui/ButtonRow.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPushButton>
#include <QWidget>

namespace pelorin::ui {

namespace {

// Some desktops' themes (GNOME's) let Return press whichever button has the focus. Return on a
// button of the row goes to its window instead, which presses the default button.
class ReturnToWindow : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return false;
        auto* button = qobject_cast<QPushButton*>(watched);
        if (!button || button->isDefault()) return false;
        if (event->type() == QEvent::KeyPress) {
            QKeyEvent copy(QEvent::KeyPress, key->key(), key->modifiers(), key->text(), key->isAutoRepeat());
            QCoreApplication::sendEvent(button->window(), &copy);
        }
        return true;
    }
};

} // namespace

void passReturnToWindow(QPushButton* button) {
    button->setAutoDefault(false);
    button->installEventFilter(new ReturnToWindow(button));
}

QWidget* buttonRow(const std::vector<QPushButton*>& trailing, const ButtonRowLayout& layout) {
    auto* row = new QWidget();
    if (layout.width > 0) row->setFixedWidth(layout.width);
    auto* box = new QHBoxLayout(row);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(8);
    auto* returnToWindow = new ReturnToWindow(row);
    if (layout.leading) {
        layout.leading->setAutoDefault(false);
        layout.leading->installEventFilter(returnToWindow);
        box->addWidget(layout.leading);
    }
    box->addStretch();
    for (std::size_t i = 0; i < trailing.size(); ++i) {
        QPushButton* button = trailing[i];
        // The default button keeps its own auto-default flag: styles size the two kinds differently.
        if (i + 1 == trailing.size()) {
            button->setDefault(true);
        } else {
            button->setAutoDefault(false);
            button->installEventFilter(returnToWindow);
        }
        box->addWidget(button);
    }
    return row;
}

} // namespace pelorin::ui
