/*
 * Builds the document window's menu bar from the MainMenu tables and carries out its commands.
 * buildMenus() makes the actions once, and a triggered action goes to perform(), which calls the
 * window or one of the MainMenuHooks. validate() gathers the current state into MainMenu::Inputs
 * and applies the answer to the actions; it runs when menus open, tabs change, or focus or sheets
 * move. Two facts are cached between validations: whether Files is installed, and the
 * closed-update-check status, which arrives asynchronously. Callbacks that may outlive the bar
 * hold it through QPointer.
 */
#include "app/ui/MainMenuBar.h"

#include "app/ui/AboutPanel.h"
#include "app/ui/ApplicationKeys.h"
#include "app/ui/CLIInstallerUI.h"
#include "app/ui/FilesMainWindowWiring.h"
#include "app/ui/UpdateWindows.h"
#include "app/updates/UpdateChecker.h"
#include "app/updates/UpdateController.h"

#include "desktop/FileOpener.h"
#include "export/ui/ExportQueueWindow.h"
#include "filesmenu/FilesMenuStore.h"
#include "platform/Dispatch.h"
#include "platform/Product.h"
#include "platform/Settings.h"
#include "queue/ReceiptLocation.h"
#include "ui/Beep.h"
#include "window/ui/DocumentWindow.h"
#include "window/ui/TabMenuItems.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

#include <thread>

namespace pelorin::app {
namespace {

using window::ui::DocumentWindow;
using Command = MainMenu::Command;
namespace Close = MainMenu::CloseCommand;

// Key of the dynamic property on the window's QMenuBar that records the bar built for it. build()
// writes it and of() reads it, so both must use the same key or the menus would be added twice.
constexpr const char* barProperty = "pelorinMainMenuBar";

QString qt(const std::string& text) { return QString::fromStdString(text); }

// PortableText makes the parse independent of the user's language and of the platform's key
// symbols, so MainMenu::keyText must produce that form.
QKeySequence keySequence(const MainMenu::Shortcut& shortcut) {
    return QKeySequence::fromString(qt(MainMenu::keyText(shortcut)), QKeySequence::PortableText);
}

// A window-modal dialog over another window, or any modal dialog: Close leaves it to its buttons.
bool isSheetOrAlert(const QWidget* w) { return qobject_cast<const QDialog*>(w) && w->windowModality() != Qt::NonModal; }

// Finds a sheet by its shape: a visible window-modal QDialog whose parent lies in `w`. The parent
// may be a child widget deep inside, hence the comparison through window().
bool hasSheet(const QWidget* w) {
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top != w && top->isVisible() && top->windowModality() == Qt::WindowModal && qobject_cast<QDialog*>(top) &&
            top->parentWidget() && top->parentWidget()->window() == w)
            return true;
    return false;
}

// Qt gives a window its default close button unless CustomizeWindowHint is set; with that flag the
// button exists when WindowCloseButtonHint is set as well.
bool closable(const QWidget* w) {
    const auto flags = w->windowFlags();
    return !(flags & Qt::CustomizeWindowHint) || (flags & Qt::WindowCloseButtonHint);
}

// The window Close acts on: the active one, else the document window while it shows.
QWidget* closeTargetOf(QWidget* active, DocumentWindow* document) {
    // The active widget is raised to its top-level window, as flags, modality and close() are
    // meant for that.
    if (active) return active->window();
    if (document && document->isVisible()) return document;
    return nullptr;
}

// Reduces live widgets to the plain facts that MainMenu's close rule decides on, so the rule
// itself needs no widgets. A null document, as closeWithoutMenuBar() passes, makes `isMain` false
// and the tab count irrelevant.
Close::Action closeActionOf(QWidget* target, const DocumentWindow* document) {
    if (!target) return Close::action(std::nullopt, false);
    const bool isMain = document && target == document;
    // The document window reports its own sheets through sheetAttached(); other windows are
    // searched with hasSheet().
    Close::Window w{closable(target), isMain ? document->sheetAttached() : hasSheet(target), isSheetOrAlert(target),
                    isMain};
    return Close::action(w, document && !document->session().tabs().isEmpty());
}

} // namespace

// The hooks of the running application. Work that may block goes to detached threads that capture
// no bar or window, so they can finish after either is gone.
MainMenuHooks MainMenuHooks::live(std::function<void()> quit) {
    MainMenuHooks h;
    h.defaults = platform::Settings::standard();
    h.activeWindow = [] { return QApplication::activeWindow(); };
    h.showAbout = [] { AboutPanel::show(); };
    h.checkForUpdates = [] {
        if (auto controller = UpdateController::shared()) controller->checkNow();
    };
    h.turnOnClosedChecks = [] {
        if (auto controller = UpdateController::shared()) controller->turnOnClosedChecks();
    };
    // systemctl may take a while: away from the windows.
    h.turnOffClosedChecks = [] {
        std::thread([] { ClosedUpdateChecks::turnOff(ClosedUpdateChecks::live()); }).detach();
    };
    h.readClosedStatus = [](std::function<void(ClosedCheckStatus)> done) {
        std::thread([done = std::move(done)] {
            const auto status = ClosedUpdateChecks::status(ClosedUpdateChecks::live());
            // The status is read on the worker, but `done` touches menu actions and so must run on
            // the main thread.
            platform::asyncMain([done, status] { done(status); });
        }).detach();
    };
    h.filesInstalled = [] { return filesmenu::FilesMenu::filesInstalled(); };
    h.filesMenuState = [] { return filesmenu::FilesMenu::cached(); };
    h.switchFilesMenu = [](bool on, std::function<void(filesmenu::FilesMenu::State)> done) {
        filesmenu::FilesMenu::setEnabled(on, std::move(done));
    };
    h.restartFiles = [] { filesmenu::FilesMenu::openSettings(); };
    h.ownExecutable = filesmenu::FilesMenu::environment().ownExecutable;
    h.home = filesmenu::FilesMenu::environment().home;
    // Returns the index of the chosen button; toggleFilesMenu() takes 0 as consent to restart
    // Files.
    h.alert = [](const MainMenu::FilesMenuSwitch::Alert& a) {
        // The switch answers after the menu has gone, outside any window's flow: no parent.
        return runUpdateAlert({a.message, a.informative, a.buttons, std::nullopt}).button;
    };
    h.showQuickExportSettings = [](std::function<void()> onSave) {
        // Shown first, so the setup finds a visible main window to stand on as a sheet.
        DocumentWindow::shared().showWindow();
        app::showQuickExportSettings(std::move(onSave));
    };
    h.menuStore = []() -> filesmenu::FilesMenuStore& { return filesmenu::FilesMenuStore::shared(); };
    h.showRecipes = [] { app::showRecipes(); };
    h.openFolder = [] { app::openFolderOnMainWindow(); };
    h.showQueue = [] { exporting::ui::ExportQueueWindow::shared().showWindow(); };
    h.receiptsFolder = [] { return queue::ReceiptLocation::storeRoot(); };
    h.open = [](const std::string& target) { desktop::FileOpener::shared().openInBackground(target); };
    h.quit = std::move(quit);
    h.beep = [] { ui::beep(); };
    h.addInstallerItems = [](QMenu* menu) { CLIInstallerUI::addMenuItems(menu); };
    return h;
}

// The window is the QObject parent and deletes the bar with itself. Whether Files is installed is
// read here, before buildMenus() runs its first validate().
MainMenuBar::MainMenuBar(DocumentWindow& window, MainMenuHooks hooks)
    : QObject(&window), window_(&window), hooks_(std::move(hooks)) {
    refreshFilesInstalled();
}

MainMenuBar* MainMenuBar::of(DocumentWindow& window) {
    return window.menuBar()->property(barProperty).value<MainMenuBar*>();
}

MainMenuBar* MainMenuBar::build(DocumentWindow& window, MainMenuHooks hooks) {
    // A second call returns the first bar and drops the hooks passed with it.
    if (auto* existing = of(window)) return existing;
    auto* bar = new MainMenuBar(window, std::move(hooks));
    // The property is set before the menus are built, so of() already finds the bar while
    // buildMenus() runs.
    window.menuBar()->setProperty(barProperty, QVariant::fromValue(bar));
    bar->buildMenus();
    return bar;
}

// Runs once per bar, from build(). The order matters: items must exist before their ticks are set
// and before the Window menu's tab list is rebuilt, and the keys and quit command are handed over
// last.
void MainMenuBar::buildMenus() {
    auto& window = *window_;
    QMenuBar* bar = window.menuBar();
    for (const auto& spec : MainMenu::menuBar()) {
        QMenu* menu = bar->addMenu(QLatin1Char('&') + qt(spec.title));
        menu->setProperty("pelorinMenuRole", static_cast<int>(spec.role));
        menus_.emplace_back(menu);
        // Latest command action in this menu. Separators and tab items do not reset it, so an
        // alternate joins the nearest command above it even across them.
        QAction* previous = nullptr;
        for (const auto& item : spec.items) {
            switch (item.kind) {
            case MainMenu::Kind::separator: menu->addSeparator(); break;
            case MainMenu::Kind::installerItems:
                if (hooks_.addInstallerItems) hooks_.addInstallerItems(menu);
                break;
            case MainMenu::Kind::tabCommand:
                menu->addAction(window::ui::TabMenuItems::makeItem(item.tabCommand, &window, menu));
                break;
            case MainMenu::Kind::windowMenuTabs:
                for (auto* a : window::ui::TabMenuItems::makeWindowMenuItems(&window, menu)) menu->addAction(a);
                break;
            case MainMenu::Kind::command: {
                const QKeySequence keys = keySequence(item.shortcut);
                // An alternate adds its keys to the previous action instead of making an item: a
                // command with one shortcut then has two, and either triggers the same command.
                // With no command before it, it becomes an ordinary item.
                if (item.alternate && previous) {
                    auto shortcuts = previous->shortcuts();
                    shortcuts.append(keys);
                    previous->setShortcuts(shortcuts);
                    break;
                }
                const Command command = *item.command;
                QAction* action = menu->addAction(qt(item.title));
                items_.emplace_back(command, action);
                if (!keys.isEmpty()) action->setShortcut(keys);
                // The menu bar sits on the document window; its keys work in every window.
                action->setShortcutContext(Qt::ApplicationShortcut);
                action->setCheckable(MainMenu::checkable(command));
                if (command == Command::toggleClosedUpdateChecks)
                    action->setVisible(false); // until its status is known
                // The action is passed along as `sender`, so perform() can correct the tick of the
                // item that was used.
                connect(action, &QAction::triggered, this, [this, command, action] { perform(command, action); });
                previous = action;
                break;
            }
            }
        }
        connect(menu, &QMenu::aboutToShow, this, [this, role = spec.role] {
            if (role == MainMenu::Role::application) {
                // The answer may come after the menu is drawn; the validate() below works with the
                // last known status, and the callback validates again.
                refreshClosedStatus();
                refreshFilesInstalled();
            }
            validate();
        });
    }
    // MainMenu::Inputs is given nothing for this setting in validate(), so the tick is read from
    // the settings here and kept up by perform() afterwards.
    if (auto* pause = item(Command::togglePauseOnFlags))
        pause->setChecked(hooks_.defaults->boolValue(MainMenu::pauseOnFlagsKey).value_or(false));

    // The open photos at the end of the Window menu follow the tabs.
    QPointer<QMenu> windowMenu = menu(MainMenu::Role::window);
    QPointer<DocumentWindow> weak(&window);
    // Shared by the tab signal, the menu's opening and the first fill below. validate() follows
    // the rebuild because Close and the photo commands depend on whether tabs are open.
    auto rebuild = [this, weak, windowMenu] {
        if (weak && windowMenu)
            window::ui::TabMenuItems::rebuildDocumentItems(windowMenu, weak->session().tabs(), weak);
        validate();
    };
    connect(&window, &DocumentWindow::tabsChanged, this, rebuild);
    connect(windowMenu, &QMenu::aboutToShow, this, rebuild);
    window.registerMenu(menu(MainMenu::Role::file));
    window.registerMenu(windowMenu);
    // Window activation and sheets change what Close does; the new state settles first.
    auto later = [this] { QTimer::singleShot(0, this, [this] { validate(); }); };
    connect(qApp, &QApplication::focusChanged, this, later);
    connect(&window, &DocumentWindow::sheetWillBegin, this, later);
    connect(&window, &DocumentWindow::sheetDidEnd, this, later);
    // No signal has fired yet, so the tab items and enabled states are filled in by hand this
    // once.
    rebuild();
    refreshClosedStatus();
    // Quit and Close where Qt does not fire their items: under a sheet, with the window closed.
    // Set after the window's own key filter was installed, so Close is asked here first.
    QPointer<MainMenuBar> self(this);
    ApplicationKeys::answerWith({.quit =
                                     [self] {
                                         if (self) self->perform(Command::quit);
                                     },
                                 .close =
                                     [self] {
                                         if (self) self->closeFrontWindow();
                                     }});
    // The window manager's close of the document window quits as Quit does once it has asked.
    window.setQuitCommand([self] {
        if (self && self->hooks_.quit) self->hooks_.quit();
    });
}

// Null when the tables hold no such command or it was folded into another action as an alternate,
// so callers test the result.
QAction* MainMenuBar::item(Command command) const {
    for (const auto& [c, action] : items_)
        if (c == command) return action;
    return nullptr;
}

// Looks menus up by the role number that buildMenus() stored on them; a menu destroyed since is
// null and skipped.
QMenu* MainMenuBar::menu(MainMenu::Role role) const {
    for (const auto& menu : menus_)
        if (menu && menu->property("pelorinMenuRole").toInt() == static_cast<int>(role)) return menu;
    return nullptr;
}

// Without a hook, or with no window active, this falls back to the document window while that is
// visible, and otherwise gives null.
QWidget* MainMenuBar::closeTarget() const {
    return closeTargetOf(hooks_.activeWindow ? hooks_.activeWindow() : nullptr, window_);
}

Close::Action MainMenuBar::closeAction() const { return closeActionOf(closeTarget(), window_); }

// Recomputes the state of the items from scratch, so it can be called at any time and repeatedly.
// Setting a tick here does not run the command, since QAction::setChecked() does not emit
// triggered.
void MainMenuBar::validate() {
    MainMenu::Inputs in;
    in.filesMenu = hooks_.filesMenuState ? hooks_.filesMenuState() : filesmenu::FilesMenu::State::unavailable();
    in.filesInstalled = filesInstalled_;
    in.receiptsBesideExports = hooks_.defaults->boolValue(MainMenu::receiptsBesideExportsKey).value_or(false);
    in.automaticChecks = UpdateChecker::automaticChecksEnabled(*hooks_.defaults);
    in.closedChecks = closedStatus_;
    in.close = closeAction();
    if (window_) in.compare = window_->compareButton()->isChecked();
    in.photoOpen = window_ && !window_->session().tabs().isEmpty();
    // The widgets editCommand reaches: those with the edit slots of their own.
    if (QWidget* focus = QApplication::focusWidget())
        in.editableFocus = focus->metaObject()->indexOfMethod("paste()") >= 0 ||
                           focus->metaObject()->indexOfMethod("selectAll()") >= 0;
    for (const auto& [command, a] : items_) {
        if (!a) continue;
        const auto state = MainMenu::validate(command, in);
        // Checked, title and visible are optional: an empty one leaves the action as it is, while
        // enabled is set each time.
        if (state.checked) a->setChecked(*state.checked);
        a->setEnabled(state.enabled);
        if (state.title) a->setText(qt(*state.title));
        if (state.visible) a->setVisible(*state.visible);
    }
}

// Starts a status read and returns at once. With the live hooks the answer comes later on the main
// thread, by which time the bar may be gone, hence the QPointer check.
void MainMenuBar::refreshClosedStatus() {
    if (!hooks_.readClosedStatus) return;
    QPointer<MainMenuBar> self(this);
    hooks_.readClosedStatus([self](ClosedCheckStatus status) {
        if (!self) return;
        self->closedStatus_ = status;
        // Without a user manager the check does not exist here.
        if (auto* a = self->item(Command::toggleClosedUpdateChecks))
            a->setVisible(status != ClosedCheckStatus::unsupported);
        self->validate();
    });
}

// Close for the menu item and for ApplicationKeys alike. The target and the action are worked out
// now, not taken from the last validate(), since focus may have moved since then.
void MainMenuBar::closeFrontWindow() {
    QWidget* target = closeTarget();
    switch (closeAction()) {
    case Close::Action::closePhoto: window_->closePhoto(); break;
    case Close::Action::closeWindow: target->close(); break;
    case Close::Action::none:
        // In front of the document window or one of its sheets, the photo being exported keeps
        // its tab: the window says so; the photo under the mask inspection is asked about.
        if (window_ && target &&
            (target == window_ || (target->parentWidget() && target->parentWidget()->window() == window_)) &&
            (window_->refuseCloseDuringExport() || window_->askCloseDuringInspection()))
            break;
        if (hooks_.beep) hooks_.beep();
        break;
    }
    validate();
}

// Close for when there is no bar to ask: it uses the same rule with no document window, so a null
// `active` has no fallback. When the rule does not say closeWindow, the beep runs if one was
// given.
void MainMenuBar::closeWithoutMenuBar(QWidget* active, const std::function<void()>& beep) {
    QWidget* target = closeTargetOf(active, nullptr);
    if (closeActionOf(target, nullptr) == Close::Action::closeWindow) target->close();
    else if (beep) beep();
}

// An absent hook counts as installed, so the Files items are not ruled out for lack of an answer.
void MainMenuBar::refreshFilesInstalled() { filesInstalled_ = !hooks_.filesInstalled || hooks_.filesInstalled(); }

void MainMenuBar::toggleFilesMenu() {
    // Files went since the menu opened: nothing to switch, nothing written.
    refreshFilesInstalled();
    if (!filesInstalled_) {
        validate();
        return;
    }
    // The wanted state is worked out before the switch starts, because the callback compares it
    // with the state actually reached to decide whether an alert is due.
    const bool wish = MainMenu::FilesMenuSwitch::wish(hooks_.filesMenuState());
    QPointer<MainMenuBar> self(this);
    hooks_.switchFilesMenu(wish, [self, wish](filesmenu::FilesMenu::State state) {
        if (!self) return;
        self->validate();
        const auto alert = MainMenu::FilesMenuSwitch::answer(wish, state, self->hooks_.ownExecutable,
                                                             self->hooks_.home);
        if (!alert) return;
        // Restarting follows only from button 0; other answers leave the switch as it is.
        if (self->hooks_.alert(*alert) == 0 && self->hooks_.restartFiles) self->hooks_.restartFiles();
    });
}

// Acts on the cached status. Turning off starts work in the background, so `off` is recorded at
// once without waiting for it; turning on leaves the cached value alone until
// refreshClosedStatus() reads the new one.
void MainMenuBar::toggleClosedUpdateChecks() {
    switch (closedStatus_) {
    case ClosedCheckStatus::on:
        hooks_.turnOffClosedChecks();
        closedStatus_ = ClosedCheckStatus::off;
        break;
    case ClosedCheckStatus::off:
    case ClosedCheckStatus::needsApproval: hooks_.turnOnClosedChecks(); break;
    case ClosedCheckStatus::unsupported: break;
    }
    // Qt flips a checkable item's tick before triggered fires; validating puts back the tick that
    // matches the status wherever MainMenu supplies one.
    validate();
}

// Minimizes the windows rather than hiding them, so they can be brought back from the desktop.
// Popups and tooltips are top-level widgets too and are passed over.
void MainMenuBar::hideAll() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->isWindow() && !(w->windowType() == Qt::Popup || w->windowType() == Qt::ToolTip))
            w->showMinimized();
}

void MainMenuBar::editCommand(const char* slot) {
    // The focused widget answers when it has the command (text fields, spin boxes).
    QWidget* focus = QApplication::focusWidget();
    if (!focus) return;
    // The lookup needs the full signature while invokeMethod() takes the bare name: for "copy" it
    // searches "copy()" and then invokes "copy". A widget without the slot is left alone.
    const QByteArray signature = QByteArray(slot) + "()";
    if (focus->metaObject()->indexOfMethod(signature.constData()) >= 0)
        QMetaObject::invokeMethod(focus, slot, Qt::DirectConnection);
}

// The single place where commands are carried out, for menu items and for the Quit key. `sender`
// is missing when no menu item was used, so the ticks are set only if it is there, and `window`
// may be null once the document window is gone.
void MainMenuBar::perform(Command command, QAction* sender) {
    auto* window = window_.data();
    auto& defaults = *hooks_.defaults;
    switch (command) {
    case Command::showAbout: hooks_.showAbout(); break;
    case Command::checkForUpdates: hooks_.checkForUpdates(); break;
    case Command::toggleFilesMenu: toggleFilesMenu(); break;
    case Command::showQuickExportSettings: {
        // Files went since the menu opened: its settings have nothing to serve.
        refreshFilesInstalled();
        if (!filesInstalled_) {
            validate();
            break;
        }
        // Copied so the callback does not need the bar: it runs after Save, and the
        // acknowledgement is not made if the sheet is cancelled.
        auto store = hooks_.menuStore;
        hooks_.showQuickExportSettings([store] { MainMenu::acknowledgeQuickExport(store()); });
        break;
    }
    case Command::toggleReceiptsBesideExports: {
        // toggle() returns the value now stored, and the tick is set from that rather than from
        // Qt's own flip.
        const bool on = MainMenu::toggle(defaults, MainMenu::receiptsBesideExportsKey);
        if (sender) sender->setChecked(on);
        break;
    }
    case Command::showReceiptsFolder: {
        const auto folder = hooks_.receiptsFolder();
        // The folder may not exist before the first receipt. A failure to create it is ignored and
        // the open is still attempted.
        std::error_code ignored;
        std::filesystem::create_directories(folder, ignored);
        hooks_.open(folder.string());
        break;
    }
    case Command::toggleAutomaticUpdateChecks: {
        // The timer goes even when its status was not read yet (turning off what is not there
        // does nothing).
        const bool on = MainMenu::toggleAutomaticUpdateChecks(defaults, [this] {
            hooks_.turnOffClosedChecks();
            // `unsupported` is kept, because toggleClosedUpdateChecks() answers `off` by trying to
            // turn the check on, which must not happen where it does not exist.
            if (closedStatus_ != ClosedCheckStatus::unsupported) closedStatus_ = ClosedCheckStatus::off;
        });
        if (sender) sender->setChecked(on);
        validate();
        break;
    }
    case Command::toggleClosedUpdateChecks: toggleClosedUpdateChecks(); break;
    case Command::hide: hideAll(); break;
    case Command::quit: {
        // Unexported work is asked about as closing its tab would.
        auto quit = hooks_.quit;
        if (window)
            window->confirmQuit([quit](bool ok) {
                if (ok && quit) quit();
            });
        else if (quit) quit();
        break;
    }
    case Command::open:
        if (window) window->openDocument();
        break;
    case Command::openFolder:
        // With the window gone nothing happens, even if a hook is set; otherwise the hook takes
        // precedence over the window's own openFolder().
        if (!window) break;
        if (hooks_.openFolder) hooks_.openFolder();
        else window->openFolder();
        break;
    case Command::close: closeFrontWindow(); break;
    case Command::exportDocument:
        if (window) window->exportDocument();
        break;
    case Command::removeBackground:
        if (window) window->removeBackground();
        break;
    case Command::showRecipes: hooks_.showRecipes(); break;
    case Command::showQueue: hooks_.showQueue(); break;
    case Command::togglePauseOnFlags: {
        const bool on = MainMenu::toggle(defaults, MainMenu::pauseOnFlagsKey);
        if (sender) sender->setChecked(on);
        break;
    }
    case Command::undo: editCommand("undo"); break;
    case Command::redo: editCommand("redo"); break;
    case Command::cut: editCommand("cut"); break;
    case Command::copy: editCommand("copy"); break;
    case Command::paste: editCommand("paste"); break;
    case Command::selectAll: editCommand("selectAll"); break;
    case Command::viewFit:
        if (window) window->viewFit();
        break;
    case Command::viewActualSize:
        if (window) window->viewActualSize();
        break;
    case Command::zoomIn:
        if (window) window->zoomIn();
        break;
    case Command::zoomOut:
        if (window) window->zoomOut();
        break;
    case Command::toggleCompare:
        if (!window) break;
        window->toggleCompare();
        // The compare button holds the real state, so the tick is copied from it after the toggle
        // in case the window did not change it.
        if (sender) sender->setChecked(window->compareButton()->isChecked());
        break;
    case Command::toggleInspector:
        if (window) window->toggleInspector();
        break;
    case Command::minimize:
        // Uses the same target as Close, so Minimize and Zoom act on the active window, such as
        // the export queue, and not just on the document window.
        if (QWidget* w = closeTarget()) w->showMinimized();
        break;
    case Command::zoomWindow:
        if (QWidget* w = closeTarget()) w->isMaximized() ? w->showNormal() : w->showMaximized();
        break;
    case Command::openWebsite: hooks_.open(std::string(platform::product::websiteURL)); break;
    case Command::openSupport: hooks_.open(std::string(platform::product::supportURL)); break;
    }
}

} // namespace pelorin::app
