// One QApplication for the Qt view tests (offscreen unless the environment chose a platform).
#pragma once
#include <QApplication>
#include <QByteArray>
#include <QMetaObject>

#include "platform/Dispatch.h"
#include "ui/AlertWidth.h"
#include "ui/AppStyle.h"
#include "ui/WheelGuard.h"
#include "ui/WindowPlacement.h"

#include <sys/mman.h>
#include <unistd.h>

namespace pelorin::ui::test {

inline QApplication& app() {
    static int argc = 1;
    static char name[] = "tests_ui";
    static char* argv[] = {name, nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication* instance = [] {
        // The offscreen screen is 800 × 600 unless told otherwise; windows fit the screen they open
        // on, so the views are laid out on a desktop's screen instead. The platform reads its
        // settings file's name from QT_QPA_PLATFORM as Latin-1 and splits it at ':', so no folder
        // name can be trusted there: the settings live in a memory file named by its descriptor.
        const QByteArray chosen = qgetenv("QT_QPA_PLATFORM");
        int screenFile = -1;
        if (chosen == "offscreen") {
            static constexpr char screen[] =
                R"({"screens": [{"name": "OffscreenScreen", "x": 0, "y": 0, "width": 1920, "height": 1200,)"
                R"( "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})";
            constexpr auto length = static_cast<ssize_t>(sizeof screen - 1);
            screenFile = ::memfd_create("pelorin-offscreen-screen", MFD_CLOEXEC);
            if (screenFile >= 0 && ::write(screenFile, screen, length) == length)
                qputenv("QT_QPA_PLATFORM", "offscreen:configfile=/proc/self/fd/" + QByteArray::number(screenFile));
        }
        auto* made = new QApplication(argc, argv);
        // A program the test starts reads the platform's plain name, not a descriptor it lacks.
        if (screenFile >= 0) {
            qputenv("QT_QPA_PLATFORM", chosen);
            ::close(screenFile);
        }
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
