#include "app/ui/MainWindowWiring.h"

#include "app/ui/AppearanceSetup.h"
#include "app/ui/ApplicationIdentity.h"
#include "app/ui/ExportPresenterWiring.h"

#include "desktop/PortalSettings.h"
#include "platform/Dispatch.h"
#include "platform/Settings.h"
#include "ui/AppColors.h"
#include "window/TabCommands.h"
#include "window/ui/MainWindowController.h"
#include "window/ui/TabMenuItems.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMetaObject>
#include <QPointer>

#include <cstdio>

namespace pelorin::app {
namespace {

using window::ui::MainWindowController;

bool mainWindowVisible() {
    auto* window = MainWindowController::sharedIfMade();
    return window && window->isVisible();
}

} // namespace

WindowedApplication::WindowedApplication(int& argc, char** argv)
    : application_(std::make_unique<QApplication>(argc, argv)) {
    platform::installMainExecutor([](platform::Task task) {
        QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(task), Qt::QueuedConnection);
    });
    // The window only hides when closed; the program runs on for its work.
    QApplication::setQuitOnLastWindowClosed(false);
    applyApplicationIdentity(*application_);
    switch (desktop::SettingsCache::shared().colorScheme()) {
    case desktop::ColorSchemePreference::dark: ui::AppColors::setSystemScheme(ui::ColorScheme::dark); break;
    case desktop::ColorSchemePreference::light: ui::AppColors::setSystemScheme(ui::ColorScheme::light); break;
    case desktop::ColorSchemePreference::none: break;
    }
    applyAppearanceOverride(*platform::Settings::standard());
}

WindowedApplication::~WindowedApplication() {
    // The shared window lives until the process ends; it goes before the application object.
    delete MainWindowController::sharedIfMade();
}

void WindowedApplication::install(AppDelegate::Hooks& hooks, std::function<std::shared_ptr<AppDelegate>()> delegate) {
    hooks.windowless = [] { return std::optional<std::string>(); };
    hooks.mainWindowVisible = mainWindowVisible;
    delegate_ = delegate;
    hooks.showMainWindow = [delegate] {
        auto& window = MainWindowController::shared();
        if (!window.menuBar()->property("pelorinMenus").toBool())
            buildMenus(window, [delegate] {
                if (auto d = delegate()) d->endWhenIdle(0);
            });
        window.showWindow();
    };
    hooks.openFiles = [](const std::vector<std::filesystem::path>& files) { MainWindowController::shared().open(files); };
    hooks.activate = [] {
        if (auto* window = MainWindowController::sharedIfMade(); window && window->isVisible()) {
            window->raise();
            window->activateWindow();
        }
    };
    // A failed receipt recovery: the sentence in a modal alert before the program ends.
    hooks.presentError = [](const std::string& message) {
        std::fprintf(stderr, "pelorin: %s\n", message.c_str());
        QMessageBox box(QMessageBox::Critical, QStringLiteral("Pelorin"), {}, QMessageBox::Ok);
        box.setTextFormat(Qt::PlainText);
        box.setText(QString::fromStdString(message));
        box.setWindowModality(Qt::ApplicationModal);
        box.exec();
    };
}

exporting::ExportPresenter WindowedApplication::presenter(exporting::ExportPresenter base) const {
    base.refresh = [] {
        if (auto* window = MainWindowController::sharedIfMade()) window->refresh();
    };
    base.mainWindowVisible = mainWindowVisible;
    return exportPresenter(std::move(base));
}

void WindowedApplication::buildMenus(MainWindowController& window, std::function<void()> quit) {
    auto* bar = window.menuBar();
    bar->setProperty("pelorinMenus", true);
    QPointer<MainWindowController> weak(&window);
    auto* file = bar->addMenu(QStringLiteral("&File"));
    auto* open = file->addAction(QStringLiteral("Open\u2026"));
    open->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    QObject::connect(open, &QAction::triggered, &window, [weak] {
        if (weak) weak->openDocument();
    });
    auto* openFolder = file->addAction(QStringLiteral("Open Folder\u2026"));
    openFolder->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O));
    openFolder->setProperty("pelorinAction", QStringLiteral("openFolder:"));
    QObject::connect(openFolder, &QAction::triggered, &window, [weak] {
        if (weak) weak->openFolder();
    });
    file->addSeparator();
    // The close item of the shell; the window's key handling answers its key.
    const auto* closeTab = window::TabCommands::entry("close_tab");
    auto* close = file->addAction(QString::fromStdString(closeTab->title) + QLatin1Char('\t') +
                                  window::ui::TabMenuItems::keyText(*closeTab));
    close->setProperty("pelorinAction", QStringLiteral("closeFrontWindow:"));
    QObject::connect(close, &QAction::triggered, &window, [weak] {
        if (weak) weak->performTabCommand(window::TabCommand::of(window::TabCommand::Kind::closeActive));
    });
    file->addAction(window::ui::TabMenuItems::makeItem("close_all", &window, file));
    file->addSeparator();
    auto* exportFull = file->addAction(QStringLiteral("Export Full Resolution\u2026"));
    exportFull->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
    exportFull->setProperty("pelorinAction", QStringLiteral("exportDocument:"));
    QObject::connect(exportFull, &QAction::triggered, &window, [weak] {
        if (weak) weak->exportDocument();
    });
    file->addAction(window::ui::TabMenuItems::makeItem("export_all", &window, file));
    auto* removeBackground = file->addAction(QStringLiteral("Remove Background (AI)\u2026"));
    removeBackground->setProperty("pelorinAction", QStringLiteral("removeBackground:"));
    QObject::connect(removeBackground, &QAction::triggered, &window, [weak] {
        if (weak) weak->removeBackground();
    });
    if (quit) {
        file->addSeparator();
        auto* quitItem = file->addAction(QStringLiteral("Quit Pelorin"));
        quitItem->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
        QObject::connect(quitItem, &QAction::triggered, &window, quit);
    }
    window.registerMenu(file);

    // The view commands target the window; they are always enabled.
    auto* view = bar->addMenu(QStringLiteral("&View"));
    const struct {
        const char* title;
        QList<QKeySequence> keys;
        void (MainWindowController::*action)();
    } viewItems[] = {
        {"Fit to Window", {QKeySequence(Qt::CTRL | Qt::Key_0)}, &MainWindowController::viewFit},
        {"Actual Size (100%)", {QKeySequence(Qt::CTRL | Qt::Key_1)}, &MainWindowController::viewActualSize},
        {"Zoom In", {QKeySequence(Qt::CTRL | Qt::Key_Equal), QKeySequence(Qt::CTRL | Qt::Key_Plus)},
         &MainWindowController::zoomIn},
        {"Zoom Out", {QKeySequence(Qt::CTRL | Qt::Key_Minus)}, &MainWindowController::zoomOut},
    };
    for (const auto& item : viewItems) {
        auto* action = view->addAction(QString::fromUtf8(item.title));
        action->setShortcuts(item.keys);
        QObject::connect(action, &QAction::triggered, &window, [weak, member = item.action] {
            if (weak) ((*weak).*member)();
        });
    }
    view->addSeparator();
    auto* compare = view->addAction(QStringLiteral("Compare with Original"));
    compare->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C));
    QObject::connect(compare, &QAction::triggered, &window, [weak] {
        if (weak) weak->toggleCompare();
    });
    auto* inspector = view->addAction(QStringLiteral("Inspector"));
    inspector->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_I));
    QObject::connect(inspector, &QAction::triggered, &window, [weak] {
        if (weak) weak->toggleInspector();
    });

    auto* windowMenu = bar->addMenu(QStringLiteral("&Window"));
    auto* minimize = windowMenu->addAction(QStringLiteral("Minimize"));
    QObject::connect(minimize, &QAction::triggered, &window, [weak] {
        if (weak) weak->showMinimized();
    });
    auto* zoom = windowMenu->addAction(QStringLiteral("Zoom"));
    QObject::connect(zoom, &QAction::triggered, &window, [weak] {
        if (!weak) return;
        if (weak->isMaximized()) weak->showNormal();
        else weak->showMaximized();
    });
    windowMenu->addSeparator();
    for (auto* item : window::ui::TabMenuItems::makeWindowMenuItems(&window, windowMenu)) windowMenu->addAction(item);
    QPointer<QMenu> menu(windowMenu);
    auto rebuild = [weak, menu] {
        if (weak && menu) window::ui::TabMenuItems::rebuildDocumentItems(menu, weak->tabs(), weak);
    };
    window.onTabsChanged = rebuild;
    QObject::connect(windowMenu, &QMenu::aboutToShow, windowMenu, rebuild);
    window.registerMenu(windowMenu);
    rebuild();
}

int WindowedApplication::exec() { return QApplication::exec(); }

void WindowedApplication::exit(int status) { QCoreApplication::exit(status); }

} // namespace pelorin::app
