// Qt drops a press on a window that a sheet blocks before any widget sees it, so a control under
// the sheet (the close box of the tab whose export runs) would answer nothing. This filter reads
// the release of the first button as the X server delivers it to one window, core or XInput 2
// (Qt takes the pointer through XInput 2 where the server has it), and hands its point on once
// the event is done with. Elsewhere than on X11 it hears nothing.
//
// Main thread only.
#pragma once
#include <QAbstractNativeEventFilter>
#include <QPoint>
#include <QPointer>

#include <functional>

class QWidget;

namespace pelorin::window::ui {

class BlockedClicks final : public QAbstractNativeEventFilter {
public:
    // Listens to the application's native events from here until destroyed; `clicked` gets the
    // point in the window's own coordinates, after the event, while the window still exists.
    BlockedClicks(QWidget* window, std::function<void(QPoint)> clicked);
    ~BlockedClicks() override;
    BlockedClicks(const BlockedClicks&) = delete;
    BlockedClicks& operator=(const BlockedClicks&) = delete;

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;

private:
    void released(double x, double y);

    QPointer<QWidget> window_;
    std::function<void(QPoint)> clicked_;
};

} // namespace pelorin::window::ui
