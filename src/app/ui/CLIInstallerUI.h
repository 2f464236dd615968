// The command-line tool's menu items ("Install Command-Line Tool…", "Uninstall Command-Line
// Tool" and the status line under them) and the modal alerts of their steps (CLIInstaller).
// Main thread only.
#pragma once
#include "app/cliinstall/CLIInstaller.h"

#include <QList>
#include <QMenu>
#include <QObject>
#include <QPointer>

#include <optional>

class QAction;
class QWidget;

namespace pelorin::app {

class CLIInstallerUI : public QObject {
    Q_OBJECT
public:
    // The status item's tag, kept as the action's data.
    static constexpr int statusTag = CLIInstaller::statusItemTag;

    static CLIInstallerUI& shared();

    // Appends the two commands and the disabled status item; the status is read now and each
    // time the menu is about to show, whole where the menu has room for it on its screen, in
    // brief (each place's folder) where it has not.
    static void addMenuItems(QMenu* menu);

    // One alert as a modal message box over `parent` (none for the installer's alerts, which
    // come from menu commands): its index of the chosen button, -1 when closed without one
    // (Escape picks "Cancel" where there is one) or taken away with a parent that closed.
    static int runAlert(const CLIInstaller::Alert& alert, QWidget* parent = nullptr);

    void installCommandLineTool();
    void uninstallCommandLineTool();
    // Every status item added, read afresh.
    void refreshStatus();

    // Tests replace the planner, the administrator and the shell; nothing restores the live ones.
    void setEnvironment(std::optional<CLIInstaller::Environment> environment) { environment_ = std::move(environment); }

private:
    CLIInstaller::Environment environment();
    std::optional<CLIInstaller::Environment> environment_;
    struct StatusItem {
        QPointer<QMenu> menu;
        QPointer<QAction> item;
    };
    QList<StatusItem> statusItems_;
};

} // namespace pelorin::app
