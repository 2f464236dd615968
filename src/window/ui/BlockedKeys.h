// Qt drops a key that reaches a window a sheet blocks, as it drops presses (BlockedClicks). From
// the moment a sheet is shown until the X server gives it the focus (a second and more on a busy
// machine) the server still delivers the keys typed to the window, so a key typed right after a
// command that opens a sheet was lost. This filter keeps those keys as the server delivered them
// and has the server deliver them again, in the order typed, once the sheet has the focus, or to
// the window itself when the sheet went before it ever had it. Elsewhere than on X11 it hears
// nothing.
//
// Main thread only.
#pragma once
#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QPointer>

#include <array>
#include <vector>

class QWidget;

namespace pelorin::window::ui {

class BlockedKeys final : public QObject, public QAbstractNativeEventFilter {
public:
    // Listens to the application's native events from here until destroyed.
    explicit BlockedKeys(QWidget* window);
    ~BlockedKeys() override;
    BlockedKeys(const BlockedKeys&) = delete;
    BlockedKeys& operator=(const BlockedKeys&) = delete;

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;
    // Sends the kept keys on where they are taken now; the focus moving calls it, and so should a
    // sheet going.
    void handOn();

private:
    bool blocked() const;

    QPointer<QWidget> window_;
    std::vector<std::array<char, 32>> kept_; // key events as the server delivered them
};

} // namespace pelorin::window::ui
