// What the benchmarks of the windows share: the program's Qt side started offscreen at backing 1
// with its main queue as the program installs it, and the event loop run until something holds.
// Header only: each benchmark is one source file.
#pragma once
#include "platform/Dispatch.h"

#include <QApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <utility>

namespace pelorin::bench {

using Clock = std::chrono::steady_clock;

inline double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Before the application is made: no display needed, and pixels counted one for one.
inline void useOffscreenPlatform() {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_SCALE_FACTOR", "1");
}

// Once the application is made: the main thread known and its queue run by the event loop.
inline void installMainQueue() {
    platform::markMainThread();
    platform::installMainExecutor(
        [](platform::Task task) { QMetaObject::invokeMethod(qApp, std::move(task), Qt::QueuedConnection); });
}

// Runs the event loop until `done` holds, asking every 10 ms (the window's own work goes on), for
// at most `limit` seconds.
inline bool waitUntil(const std::function<bool()>& done, double limit) {
    const auto start = Clock::now();
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(10);
    bool met = done();
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if ((met = done()) || seconds(start, Clock::now()) > limit) loop.quit();
    });
    if (!met) {
        poll.start();
        loop.exec();
    }
    return met;
}

// The top-level window of type T on screen (the one of that object name, when given).
template <class T> T* visible(const char* name = nullptr) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* t = qobject_cast<T*>(w); t && t->isVisible() && (!name || w->objectName() == QLatin1String(name)))
            return t;
    return nullptr;
}

} // namespace pelorin::bench
