// One QApplication for the Qt view tests (offscreen unless the environment chose a platform).
#pragma once
#include <QApplication>
#include <QMetaObject>

#include "platform/Dispatch.h"
#include "ui/AlertWidth.h"
#include "ui/AppStyle.h"
#include "ui/WheelGuard.h"
#include "ui/WindowPlacement.h"

namespace pelorin::ui::test {

inline QApplication& app() {
    static int argc = 1;
    static char name[] = "tests_ui";
    static char* argv[] = {name, nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication* instance = [] {
        auto* made = new QApplication(argc, argv);
        // The program's style, so what tests see and screenshot is what users get.
        installAppStyle();
        // Alerts are laid out as the program lays them out.
        installAlertWidth(*made);
        // And the wheel in scrolling panels.
        installWheelGuard(*made);
        // And where windows and sheets stand on the screen.
        installWindowPlacement(*made);
        return made;
    }();
    return *instance;
}

// The application with the platform main queue drained by its event loop, as the program does.
inline QApplication& appDrainingMainQueue() {
    QApplication& application = app();
    static const bool installed = [] {
        platform::markMainThread();
        platform::installMainExecutor(
            [](platform::Task task) { QMetaObject::invokeMethod(qApp, std::move(task), Qt::QueuedConnection); });
        return true;
    }();
    (void)installed;
    return application;
}

// Processes pending events (layout requests, deferred deletes) a few times.
inline void settle() {
    for (int i = 0; i < 3; ++i) {
        QApplication::processEvents();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

} // namespace pelorin::ui::test
