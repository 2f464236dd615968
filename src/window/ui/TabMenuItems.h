// The menu items of the tab commands: the File and Window menu rows of the command table and the
// Window menu's list of open photos (each item tagged 8640 through its "pelorinTag" property).
// Items carry their command's kind (a TabCommand::Kind in "pelorinAction") so the window's enabling
// rule can set them.
// Main thread only.
#pragma once
#include "window/DocumentTabs.h"
#include "window/TabCommands.h"

#include <QString>

#include <string>
#include <vector>

class QAction;
class QMenu;
class QObject;

namespace pelorin::window::ui {

class DocumentWindow;

namespace TabMenuItems {

// The key shown beside a row's title on this desktop ("Ctrl+Tab", "Ctrl+Alt+W"; empty for none).
QString keyText(const TabCommands::Entry& entry);
// The item of one row; a row without an item (or an unknown id) gives an empty item that does nothing.
QAction* makeItem(const std::string& id, DocumentWindow* target, QObject* parent);
std::vector<QAction*> makeWindowMenuItems(DocumentWindow* target, QObject* parent);
std::vector<QAction*> documentMenuItems(const std::vector<TabCommands::DocumentEntry>& entries, DocumentWindow* target,
                                        QObject* parent);
// Replaces the photo list at the end of `menu` (a separator, then one item per photo).
void rebuildDocumentItems(QMenu* menu, const DocumentTabs& tabs, DocumentWindow* target);

} // namespace TabMenuItems
} // namespace pelorin::window::ui
