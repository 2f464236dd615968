/*
 * Turns rows of the tab command table and the list of open documents into QActions that call
 * performTabCommand on a target window. Items with a command hold the window through a QPointer
 * and keep their own copy of the command or id, so a trigger after the window is gone does
 * nothing. rebuildDocumentItems recognises its earlier items by the pelorinTag property, removes
 * them and appends a new set, so it can run again whenever the tabs change.
 */
#include "window/ui/TabMenuItems.h"

#include "ui/PathText.h"
#include "window/ui/DocumentWindow.h"

#include <QAction>
#include <QMenu>
#include <QPointer>

namespace pelorin::window::ui::TabMenuItems {

// Modifiers come out in the fixed order Ctrl, Alt, Shift, so "t" with shift and ctrl gives
// "Ctrl+Shift+T".
QString keyText(const TabCommands::Entry& e) {
    if (e.key.empty()) return {};
    QStringList parts;
    if (e.mods.ctrl) parts << QStringLiteral("Ctrl");
    if (e.mods.alt) parts << QStringLiteral("Alt");
    if (e.mods.shift) parts << QStringLiteral("Shift");
    parts << (e.key == "\t" ? QStringLiteral("Tab") : QString::fromStdString(e.key).toUpper());
    return parts.join(QLatin1Char('+'));
}

namespace {
QAction* itemFor(const TabCommands::Entry& e, DocumentWindow* target, QObject* parent) {
    const QString keys = keyText(e);
    // The tab character makes QMenu show the keys in its shortcut column. This is text only and
    // registers no shortcut on the action.
    auto* action =
        new QAction(QString::fromStdString(e.title) + (keys.isEmpty() ? QString() : QLatin1Char('\t') + keys), parent);
    action->setProperty("pelorinAction", QVariant::fromValue(e.command.kind));
    QPointer<DocumentWindow> weak(target);
    const TabCommand command = e.command;
    QObject::connect(action, &QAction::triggered, action, [weak, command] {
        if (weak) weak->performTabCommand(command);
    });
    return action;
}
} // namespace

QAction* makeItem(const std::string& id, DocumentWindow* target, QObject* parent) {
    const auto* e = TabCommands::entry(id);
    // The caller gets a plain action instead of null, so it can add the result to a menu without a
    // check.
    if (!e || !e->hasItem) return new QAction(parent);
    return itemFor(*e, target, parent);
}

std::vector<QAction*> makeWindowMenuItems(DocumentWindow* target, QObject* parent) {
    std::vector<QAction*> out;
    for (const auto* e : TabCommands::windowMenuEntries()) out.push_back(itemFor(*e, target, parent));
    return out;
}

std::vector<QAction*> documentMenuItems(const std::vector<TabCommands::DocumentEntry>& entries, DocumentWindow* target,
                                        QObject* parent) {
    std::vector<QAction*> out;
    for (const auto& entry : entries) {
        auto* action = new QAction(pelorin::ui::pathString(entry.title), parent);
        action->setCheckable(true);
        action->setChecked(entry.isActive);
        action->setProperty("pelorinTag", TabCommands::documentItemTag);
        action->setProperty("pelorinAction", QVariant::fromValue(TabCommand::Kind::activate));
        action->setProperty("pelorinDocumentID", QString::fromStdString(entry.id));
        QPointer<DocumentWindow> weak(target);
        const std::string id = entry.id;
        QObject::connect(action, &QAction::triggered, action, [weak, id] {
            if (weak) weak->performTabCommand(TabCommand::activate(id));
        });
        out.push_back(action);
    }
    return out;
}

void rebuildDocumentItems(QMenu* menu, const DocumentTabs& tabs, DocumentWindow* target) {
    const auto actions = menu->actions();
    for (auto it = actions.rbegin(); it != actions.rend(); ++it) {
        if ((*it)->property("pelorinTag").toInt() == TabCommands::documentItemTag) {
            // removeAction only detaches the item. Its deletion waits for the event loop, because
            // this may run inside the item's own triggered signal.
            menu->removeAction(*it);
            (*it)->deleteLater();
        }
    }
    const auto entries = TabCommands::documentEntries(tabs);
    if (entries.empty()) return;
    auto* separator = menu->addSeparator();
    // The separator carries the tag too, or each rebuild would leave one more behind.
    separator->setProperty("pelorinTag", TabCommands::documentItemTag);
    for (auto* action : documentMenuItems(entries, target, menu)) menu->addAction(action);
    if (target) target->validateMenuItems();
}

} // namespace pelorin::window::ui::TabMenuItems
