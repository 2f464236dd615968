/*
 * Connects the installer's steps to menus and message boxes. A menu command builds a fresh
 * environment and passes it to CLIInstaller, which can reach back here through the alert, copy and
 * refresh functions in it. The shared object keeps the status item of each menu it has filled;
 * showStatus() writes their text from a planner, both when a menu is about to open and on a
 * refresh.
 */
#include "app/ui/CLIInstallerUI.h"

#include "platform/Product.h"
#include "ui/AlertAccessory.h"
#include "ui/DialogLifetime.h"
#include "ui/TextLabel.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>

namespace pelorin::app {

namespace {

QString qt(const std::string& text) { return QString::fromStdString(text); }

// The status line under the text: small, secondary, wrapped at 320 points.
QLabel* statusLabel(const QString& text) {
    QLabel* label = pelorin::ui::textLabel(text, {.points = 11, .secondary = true, .width = 320});
    label->setObjectName(QStringLiteral("cliStatusLabel"));
    return label;
}

// The status line as `menu` has room for it: whole while the menu, with it, fits across its
// screen; else in brief.
void showStatus(QMenu* menu, QAction* item, const CLIInstallPlanner& planner) {
    if (!item) return;
    // The whole line goes in first because sizeHint() measures the menu with the text it holds
    // now; this also brings a shortened line back when there is room again.
    item->setText(qt(planner.statusLine()));
    const QScreen* screen = menu ? menu->screen() : nullptr;
    if (screen && menu->sizeHint().width() > screen->availableGeometry().width())
        item->setText(qt(planner.statusLine(CLIInstallPlanner::StatusForm::brief)));
}

} // namespace

CLIInstallerUI& CLIInstallerUI::shared() {
    // Never deleted, so this QObject is not destroyed by static cleanup after the application
    // object has gone.
    static CLIInstallerUI* instance = new CLIInstallerUI();
    return *instance;
}

CLIInstaller::Environment CLIInstallerUI::environment() {
    // From menu commands, outside any window's flow: no parent.
    auto alert = [](const CLIInstaller::Alert& a) { return runAlert(a); };
    auto copy = [](const std::string& text) {
        QClipboard* clipboard = QGuiApplication::clipboard();
        clipboard->clear();
        clipboard->setText(qt(text));
    };
    auto refresh = [this] { refreshStatus(); };
    // With nothing set, the live environment is used. Otherwise a copy of the given one is
    // returned, where these three functions are filled in if empty and the rest stays as given.
    if (!environment_) return CLIInstaller::live(alert, copy, refresh);
    auto env = *environment_;
    if (!env.alert) env.alert = alert;
    if (!env.copyText) env.copyText = copy;
    if (!env.refreshStatus) env.refreshStatus = refresh;
    return env;
}

void CLIInstallerUI::addMenuItems(QMenu* menu) {
    auto& self = shared();
    menu->addAction(QString::fromUtf8(CLIInstaller::installTitle), &self, [&self] { self.installCommandLineTool(); });
    menu->addAction(QString::fromUtf8(CLIInstaller::uninstallTitle), &self,
                    [&self] { self.uninstallCommandLineTool(); });
    QAction* status = menu->addAction(QString());
    status->setData(statusTag);
    status->setEnabled(false);
    // Both pointers turn null when the menu is destroyed, and showStatus() then passes over the
    // entry.
    self.statusItems_.append({menu, status});
    QPointer<QMenu> weakMenu(menu);
    connect(menu, &QMenu::aboutToShow, &self,
            [weakMenu, status] { showStatus(weakMenu, status, shared().environment().planner()); });
    showStatus(menu, status, self.environment().planner());
}

int CLIInstallerUI::runAlert(const CLIInstaller::Alert& alert, QWidget* parent) {
    auto* box = new QMessageBox(parent);
    box->setWindowTitle(QString::fromUtf8(platform::product::name.data(), platform::product::name.size()));
    box->setTextFormat(Qt::PlainText);
    box->setText(qt(alert.title));
    // The message stands out above its explanation, as alerts set it.
    if (auto* message = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
        QFont bold = message->font();
        bold.setBold(true);
        message->setFont(bold);
    }
    // Qt creates the informative label only for a text that is not empty, so the search below must
    // come after this call and can find nothing.
    box->setInformativeText(qt(alert.text));
    // Texts carry paths and the system's messages: never read as markup.
    if (auto* informative = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        informative->setTextFormat(Qt::PlainText);
    switch (alert.style) {
    case CLIInstaller::Alert::Style::plain:
        if (!QApplication::windowIcon().isNull()) box->setIconPixmap(QApplication::windowIcon().pixmap(64, 64));
        break;
    case CLIInstaller::Alert::Style::informational: box->setIcon(QMessageBox::Information); break;
    case CLIInstaller::Alert::Style::warning: box->setIcon(QMessageBox::Warning); break;
    }
    QList<QPushButton*> buttons;
    for (std::size_t i = 0; i < alert.buttons.size(); ++i) {
        const QString title = qt(alert.buttons[i]);
        // The match is on the exact title. For "Install" and "Cancel", Install is index 0 and the
        // default, while Cancel is index 1, and Escape returns 1.
        const bool cancel = title == QStringLiteral("Cancel");
        QPushButton* button = box->addButton(title, i == 0   ? QMessageBox::AcceptRole
                                                    : cancel ? QMessageBox::RejectRole
                                                             : QMessageBox::ActionRole);
        // Keeps the alert's own order for the result, since the box may place its buttons by role.
        buttons.append(button);
        if (cancel) box->setEscapeButton(button);
    }
    if (!buttons.isEmpty()) box->setDefaultButton(buttons.first());
    // With a single button, Escape and the window's close button count as pressing it, so the
    // result is 0.
    if (buttons.size() == 1) box->setEscapeButton(buttons.first());
    // Under the texts, in their column; the buttons move one row down.
    if (alert.status) ui::addAlertAccessory(*box, statusLabel(qt(*alert.status)));
    int chosen = -1;
    ui::runModal(box, [&](QMessageBox& answered, int) {
        // No clicked button means a null pointer, which is not in the list, so indexOf() gives -1.
        chosen = static_cast<int>(buttons.indexOf(qobject_cast<QPushButton*>(answered.clickedButton())));
    });
    return chosen;
}

void CLIInstallerUI::installCommandLineTool() { CLIInstaller::install(environment()); }

void CLIInstallerUI::uninstallCommandLineTool() { CLIInstaller::uninstall(environment()); }

void CLIInstallerUI::refreshStatus() {
    const auto planner = environment().planner();
    for (const auto& status : statusItems_) showStatus(status.menu, status.item, planner);
}

} // namespace pelorin::app
