#include "app/ui/ApplicationKeys.h"

#include "app/MainMenu.h"

#include <QApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QPointer>

namespace pelorin::app::ApplicationKeys {
namespace {

using Command = MainMenu::Command;

// The item's key as the menu bar shows it.
QKeySequence keysOf(Command command) {
    for (const auto& menu : MainMenu::menuBar())
        for (const auto& item : menu.items)
            if (item.kind == MainMenu::Kind::command && item.command == command && !item.alternate)
                return QKeySequence::fromString(QString::fromStdString(MainMenu::keyText(item.shortcut)),
                                                QKeySequence::PortableText);
    return {};
}

bool pressed(const QKeyEvent& event, const QKeySequence& keys) {
    if (keys.isEmpty()) return false;
    return QKeySequence(QKeyCombination(event.modifiers() & ~Qt::KeypadModifier, Qt::Key(event.key()))) == keys;
}

class Listener final : public QObject {
public:
    Actions actions;

protected:
    // Qt delivers a press as a key event only when no item took it: under a sheet or an alert,
    // or where no menu bar is shown. The widget's copy of it only, not its window's as well.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress && watched->isWidgetType()) {
            const auto& key = *static_cast<QKeyEvent*>(event);
            if (pressed(key, quit_)) {
                if (actions.quit) actions.quit();
                return true;
            }
            if (pressed(key, close_)) {
                if (actions.close) actions.close();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    const QKeySequence quit_ = keysOf(Command::quit);
    const QKeySequence close_ = keysOf(Command::close);
};

QPointer<Listener>& listener() {
    static QPointer<Listener> shared;
    return shared;
}

} // namespace

void answerWith(Actions actions) {
    auto& shared = listener();
    if (!shared) {
        shared = new Listener();
        shared->setParent(qApp);
    }
    shared->actions = std::move(actions);
    // The last filter installed sees events first.
    qApp->removeEventFilter(shared);
    qApp->installEventFilter(shared);
}

} // namespace pelorin::app::ApplicationKeys
