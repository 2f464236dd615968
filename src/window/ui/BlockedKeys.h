// Qt drops a key that reaches a window a sheet blocks, as it drops presses (BlockedClicks). From
// the moment a sheet is shown until the X server gives it the focus (a second and more on a busy
// machine) the server still delivers the keys typed to the window, so a key typed right after a
// command that opens a sheet was lost. So it was after the desktop's chooser had gone, while its
// answer was still on its way and Pelorin's chooser, up but not drawn, still blocked the window.
// This filter keeps those keys as the server delivered them and has the server deliver them again
// one at a time, in the order typed and as far apart, each once the one before it has been
// handled: each goes to what takes keys when its turn comes, the sheet while it stands (an Escape
// closes it) and then the window. Elsewhere than on X11 it hears nothing.
//
// Main thread only.
#pragma once
#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QPointer>

#include <array>
#include <deque>
#include <optional>

class QTimer;
class QWidget;
class QWindow;

namespace pelorin::window::ui {

class BlockedKeys final : public QObject, public QAbstractNativeEventFilter {
public:
    // Listens to the application's native events from here until destroyed.
    explicit BlockedKeys(QWidget* window);
    ~BlockedKeys() override;
    BlockedKeys(const BlockedKeys&) = delete;
    BlockedKeys& operator=(const BlockedKeys&) = delete;

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;
    // Sends the next kept key on where keys are taken now, when its turn has come; the focus moving
    // calls it, and so should a sheet going.
    void handOn();

    using Event = std::array<char, 32>; // a key event as the server delivered it

private:
    bool blocked() const;
    // What the next key goes to now: the window, the sheet or what stands over it; none yet.
    QWindow* taker() const;
    // One of this window's own, or a window standing over it, or a popup serving one of them.
    bool family(unsigned long window) const;
    // A window of this program that is no longer shown (a sheet that has gone).
    bool goneSheet(unsigned long window) const;
    void keep(const void* message);
    // Calls handled() once Qt has handled the key being delivered and what it set off has run.
    void afterHandling();
    // The key sent is back and Qt has handled it, and what it set off on the main queue has run.
    void handled();

    QPointer<QWidget> window_;
    std::deque<Event> kept_;
    // The key sent last and not yet handled; the time of the last one sent, for the next one's gap.
    std::optional<Event> sent_;
    std::optional<unsigned> lastSentTime_;
    // A key typed to a sheet is being handled: the next ones wait for it.
    bool settling_ = false;
    // The next key waits out the gap it was typed after; a key that never came back is given up.
    QTimer* gap_ = nullptr;
    QTimer* lost_ = nullptr;
};

} // namespace pelorin::window::ui
