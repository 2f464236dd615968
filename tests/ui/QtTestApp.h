// One QApplication for the Qt view tests (offscreen unless the environment chose a platform).
#pragma once
#include <QApplication>
#include <QDir>
#include <QFile>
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
        // The offscreen screen is 800 × 600 unless told otherwise; windows fit the screen they open
        // on, so the views are laid out on a desktop's screen instead.
        const QString screenFile = QDir::temp().filePath(
            QStringLiteral("pelorin-offscreen-%1.json").arg(QCoreApplication::applicationPid()));
        const bool offscreen = qgetenv("QT_QPA_PLATFORM") == "offscreen";
        if (offscreen) {
            QFile file(screenFile);
            if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
                file.write(R"({"screens": [{"name": "OffscreenScreen", "x": 0, "y": 0, "width": 1920,)"
                           R"( "height": 1200, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
            qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + screenFile.toLocal8Bit());
        }
        auto* made = new QApplication(argc, argv);
        if (offscreen) QFile::remove(screenFile);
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
