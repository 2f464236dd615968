#include "ui/ActionBox.h"

#include <QAbstractButton>
#include <QWidget>

namespace pelorin::ui {

ActionBox& ActionBox::shared() {
    // Lives for the process; never deleted so late signals during shutdown stay harmless.
    static ActionBox* box = new ActionBox();
    return *box;
}

void ActionBox::registerAction(QWidget* control, std::function<void()> action) {
    if (!control) return;
    auto it = actions_.find(control);
    if (it != actions_.end()) {
        it->second.action = std::move(action);
        return;
    }
    Entry entry;
    entry.action = std::move(action);
    entry.destroyed = QObject::connect(control, &QObject::destroyed, this,
                                       [this, control] { actions_.erase(control); });
    actions_.emplace(control, std::move(entry));
}

void ActionBox::unregister(QWidget* control) {
    auto it = actions_.find(control);
    if (it == actions_.end()) return;
    QObject::disconnect(it->second.destroyed);
    actions_.erase(it);
}

bool ActionBox::isRegistered(const QWidget* control) const { return actions_.count(control) != 0; }

void ActionBox::wire(QAbstractButton* button, std::function<void()> action) {
    connect(button, &QAbstractButton::clicked);
    registerAction(button, std::move(action));
}

void ActionBox::run(QObject* sender) {
    auto* control = qobject_cast<QWidget*>(sender);
    if (!control) return;
    auto it = actions_.find(control);
    if (it == actions_.end() || !it->second.action) return;
    // A copy: the closure may unregister its own control (closing its sheet) while it runs.
    auto action = it->second.action;
    action();
}

} // namespace pelorin::ui
