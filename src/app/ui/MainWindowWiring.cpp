#include "app/ui/MainWindowWiring.h"

#include "app/ui/AppearanceSetup.h"
#include "app/ui/ApplicationIdentity.h"
#include "app/ui/ApplicationKeys.h"
#include "app/ui/DocumentWindowWiring.h"
#include "app/ui/ExportPresenterWiring.h"
#include "app/ui/MainMenuBar.h"
#include "app/ui/QuitWaitWindow.h"
#include "app/ui/UpdateWindows.h"

#include "desktop/FileChooserPortal.h"
#include "desktop/PortalSettings.h"
#include "platform/Dispatch.h"
#include "platform/Settings.h"
#include "ui/AlertWidth.h"
#include "ui/AppColors.h"
#include "ui/AppStyle.h"
#include "ui/Beep.h"
#include "ui/DialogLifetime.h"
#include "ui/FileDialogs.h"
#include "ui/WheelGuard.h"
#include "ui/WindowPlacement.h"
#include "window/ui/DocumentWindow.h"

#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QWindow>

#include <cstdio>
#include <mutex>

namespace pelorin::app {
namespace {

using window::ui::DocumentWindow;

bool mainWindowVisible() {
    auto* window = DocumentWindow::sharedIfMade();
    return window && window->isVisible();
}

// Any window the user can see or bring back: documents, dialogs, sheets, minimised ones too;
// menus, tooltips and splash screens do not count.
bool windowsShown() {
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        if (!window->isVisible()) continue;
        switch (window->type()) {
        case Qt::Popup:
        case Qt::ToolTip:
        case Qt::SplashScreen:
        case Qt::Desktop: continue;
        default: return true;
        }
    }
    return false;
}

// File choosers may be the desktop's, through the portal, unless the user set a platform theme of
// their own (Qt's own dialogs then, as that theme has them). Whether the portal serves is asked as
// each chooser opens.
bool desktopChoosersAllowed() {
    const QByteArray chosen = qgetenv("QT_QPA_PLATFORMTHEME");
    return chosen.isEmpty() || chosen == "xdgdesktopportal";
}

// The application object the main queue posts to while it lives. Timers and threads still post
// as the program ends (the scheduler ticks until exit): once the application is gone their tasks
// are dropped, as the loop that would have run them has ended, instead of reaching a destroyed
// object.
struct MainQueueTarget {
    std::mutex lock;
    QCoreApplication* application = nullptr;
};
MainQueueTarget& mainQueueTarget() {
    static auto* target = new MainQueueTarget;
    return *target;
}

} // namespace

WindowedApplication::WindowedApplication(int& argc, char** argv)
    : application_(std::make_unique<QApplication>(argc, argv)) {
    {
        const std::lock_guard hold(mainQueueTarget().lock);
        mainQueueTarget().application = application_.get();
    }
    platform::installMainExecutor([](platform::Task task) {
        auto& target = mainQueueTarget();
        const std::lock_guard hold(target.lock);
        if (target.application) QMetaObject::invokeMethod(target.application, std::move(task), Qt::QueuedConnection);
    });
    ui::setDesktopFileChooser(desktopChoosersAllowed());
    // Asked now, so that a portal the bus starts for the question (seconds, at a session's first
    // launch) is up by the time a chooser opens; a chooser that opens sooner waits for the answer.
    if (ui::desktopFileChooser()) desktop::FileChooserAvailability::shared().ask(nullptr);
    // The window only hides when closed; the program runs on for its work, and the delegate
    // ends it once no window is shown and no work is left.
    QApplication::setQuitOnLastWindowClosed(false);
    applyApplicationIdentity(*application_);
    ui::installAppStyle();
    ui::installAlertWidth(*application_);
    ui::installWheelGuard(*application_);
    // Every window fits its screen and every sheet stays above its window, with or without a
    // window manager.
    ui::installWindowPlacement(*application_);
    switch (desktop::SettingsCache::shared().colorScheme()) {
    case desktop::ColorSchemePreference::dark: ui::AppColors::setSystemScheme(ui::ColorScheme::dark); break;
    case desktop::ColorSchemePreference::light: ui::AppColors::setSystemScheme(ui::ColorScheme::light); break;
    case desktop::ColorSchemePreference::none: break;
    }
    applyAppearanceOverride(*platform::Settings::standard());
}

WindowedApplication::~WindowedApplication() {
    {
        const std::lock_guard hold(mainQueueTarget().lock);
        mainQueueTarget().application = nullptr;
    }
    // The shared window lives until the process ends; it goes before the application object.
    delete DocumentWindow::sharedIfMade();
}

void WindowedApplication::install(AppDelegate::Hooks& hooks, std::function<std::shared_ptr<AppDelegate>()> delegate) {
    hooks.windowless = [] { return std::optional<std::string>(); };
    hooks.mainWindowVisible = mainWindowVisible;
    hooks.windowsShown = windowsShown;
    delegate_ = delegate;
    hooks.showMainWindow = [delegate] {
        auto& window = wiredDocumentWindow();
        buildMenus(window, quitCommand(delegate));
        window.showWindow();
    };
    answerKeysWithoutMenuBar(quitCommand(delegate));
    // Update checks while running: alerts over the windows, a pending one shown when Pelorin
    // becomes active.
    hooks.startUpdateController = [](std::function<bool()> headlessWork) {
        auto controller = UpdateController::make(UpdateController::live(updateWindows()));
        UpdateController::install(controller);
        observeActivation(controller);
        controller->start(std::move(headlessWork));
    };
    hooks.openFiles = [](const std::vector<std::filesystem::path>& files) {
        wiredDocumentWindow().session().open(files);
    };
    hooks.activate = [] {
        if (auto* window = DocumentWindow::sharedIfMade(); window && window->isVisible()) {
            window->raise();
            window->activateWindow();
        }
    };
    // A failed receipt recovery: the sentence in a modal alert before the program ends.
    hooks.presentError = [](const std::string& message) {
        std::fprintf(stderr, "pelorin: %s\n", message.c_str());
        auto* box = new QMessageBox(QMessageBox::Critical, QStringLiteral("Pelorin"), {}, QMessageBox::Ok);
        box->setTextFormat(Qt::PlainText);
        box->setText(QString::fromStdString(message));
        box->setWindowModality(Qt::ApplicationModal);
        ui::runModal(box, [](QMessageBox&, int) {});
    };
}

exporting::ExportPresenter WindowedApplication::presenter(exporting::ExportPresenter base) const {
    base.refresh = [] {
        if (auto* window = DocumentWindow::sharedIfMade()) window->refresh();
    };
    base.mainWindowVisible = mainWindowVisible;
    return exportPresenter(std::move(base));
}

std::function<void()> quitCommand(std::function<std::shared_ptr<AppDelegate>()> delegate) {
    return [delegate = std::move(delegate)] {
        auto d = delegate();
        if (!d) return;
        d->endWhenIdle(0);
        if (d->terminated() || !d->ending()) return;
        std::weak_ptr<AppDelegate> weak = d;
        showQuitWaitWindow({[weak] {
                                auto self = weak.lock();
                                return self ? self->workInFlight() : WorkInFlight{};
                            },
                            [weak] {
                                if (auto self = weak.lock()) self->cancelEnd();
                            },
                            [weak] {
                                if (auto self = weak.lock()) self->stopAndEnd(0);
                            },
                            [weak] {
                                auto self = weak.lock();
                                return self && self->ending();
                            }});
    };
}

void answerKeysWithoutMenuBar(std::function<void()> quit) {
    ApplicationKeys::answerWith({.quit = std::move(quit), .close = [] {
                                     MainMenuBar::closeWithoutMenuBar(QApplication::activeWindow(), ui::beep);
                                 }});
}

void WindowedApplication::buildMenus(DocumentWindow& window, std::function<void()> quit) {
    MainMenuBar::build(window, MainMenuHooks::live(std::move(quit)));
}

int WindowedApplication::exec() { return QApplication::exec(); }

void WindowedApplication::exit(int status) { QCoreApplication::exit(status); }

} // namespace pelorin::app
