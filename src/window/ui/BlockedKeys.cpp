#include "window/ui/BlockedKeys.h"

#include "ui/FileDialogs.h"

#include <QApplication>
#include <QGuiApplication>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstring>

namespace pelorin::window::ui {
namespace {

xcb_connection_t* connection() {
    auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// More than anyone types before a sheet comes up; while nothing takes keys (a sheet that never
// gets the focus) no more are kept. Keys waiting their turn for a sheet or window that takes them
// are never dropped: a path typed into a chooser is longer than this.
constexpr std::size_t keptAtMost = 64;
// Kept keys go as far apart as they were typed, but a pause while nothing took them is not kept.
constexpr int longestGap = 1000;
// A key sent that the server never hands back (its window gone) holds up the next ones no longer.
constexpr int lostAfter = 5000;

xcb_key_press_event_t* keyOf(BlockedKeys::Event& event) {
    return reinterpret_cast<xcb_key_press_event_t*>(event.data());
}

// Whether `delivered` is `sent` handed back: the server sets the sent flag and its own sequence
// number, and changes nothing else.
bool isSent(const BlockedKeys::Event& sent, const void* delivered) {
    const auto* bytes = static_cast<const unsigned char*>(delivered);
    return (bytes[0] & 0x7f) == (static_cast<unsigned char>(sent[0]) & 0x7f) &&
           bytes[1] == static_cast<unsigned char>(sent[1]) && std::memcmp(bytes + 4, sent.data() + 4, 28) == 0;
}

QWidget* widgetOf(const QWindow* window) {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->windowHandle() == window) return widget;
    return nullptr;
}

// The window a window belongs to: a popup's is the window of what it serves (a completer's popup
// has no parent and no transient parent, only a focus proxy: the field it completes), which takes
// keys through it while it is up.
QWindow* ownerOf(QWindow* window) {
    for (int depth = 0; window && depth < 8; ++depth) {
        const QWidget* widget = widgetOf(window);
        if (!widget || widget->windowType() != Qt::Popup) return window;
        const QWidget* served = widget->focusProxy() ? widget->focusProxy() : widget->parentWidget();
        window = served ? served->window()->windowHandle() : nullptr;
    }
    return window;
}

} // namespace

static_assert(sizeof(xcb_key_press_event_t) == 32 && sizeof(xcb_key_release_event_t) == 32);

BlockedKeys::BlockedKeys(QWidget* window) : window_(window) {
    gap_ = new QTimer(this);
    gap_->setSingleShot(true);
    connect(gap_, &QTimer::timeout, this, [this] { handOn(); });
    lost_ = new QTimer(this);
    lost_->setSingleShot(true);
    lost_->setInterval(lostAfter);
    connect(lost_, &QTimer::timeout, this, [this] {
        sent_.reset();
        handled();
    });
    QCoreApplication::instance()->installNativeEventFilter(this);
    connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, [this] { handOn(); });
}

BlockedKeys::~BlockedKeys() {
    if (auto* app = QCoreApplication::instance()) app->removeNativeEventFilter(this);
}

bool BlockedKeys::blocked() const {
    QWindow* own = window_ ? window_->windowHandle() : nullptr;
    QWindow* modal = QGuiApplication::modalWindow();
    if (!own || !modal || modal == own) return false;
    // Up but not drawn, Pelorin's chooser blocks the window while the desktop's is asked. Keys
    // typed while the desktop's is on screen, or before it came, were meant for it: Qt drops them.
    // Once it has gone and its answer is on its way, they are the window's.
    if (!modal->isVisible()) {
        const auto* chooser = qobject_cast<const pelorin::ui::ChooserDialog*>(widgetOf(modal));
        if (!chooser || !chooser->answerOnItsWay()) return false;
    }
    if (modal->modality() == Qt::ApplicationModal) return true;
    for (QWindow* parent = modal->transientParent(); parent; parent = parent->transientParent())
        if (parent == own) return true;
    return false;
}

QWindow* BlockedKeys::taker() const {
    QWindow* own = window_ ? window_->windowHandle() : nullptr;
    if (!own) return nullptr;
    if (!blocked()) return own;
    QWindow* focus = QGuiApplication::focusWindow();
    if (focus && focus != own && focus->isVisible()) return focus; // the sheet, or what stands over it
    return nullptr;
}

bool BlockedKeys::family(unsigned long window) const {
    QWindow* own = window_ ? window_->windowHandle() : nullptr;
    if (!own) return false;
    for (QWindow* shown : QGuiApplication::allWindows()) {
        if (!shown->handle() || shown->winId() != window) continue;
        for (QWindow* w = ownerOf(shown); w; w = w->transientParent())
            if (w == own) return true;
        return false;
    }
    return false;
}

bool BlockedKeys::goneSheet(unsigned long window) const {
    if (!window_ || window == window_->internalWinId()) return false;
    for (QWindow* shown : QGuiApplication::allWindows())
        if (shown->handle() && shown->winId() == window) return !shown->isVisible();
    return false;
}

void BlockedKeys::keep(const void* message) {
    if (kept_.size() >= keptAtMost && !taker()) return;
    Event copy{};
    std::memcpy(copy.data(), message, copy.size());
    kept_.push_back(copy);
}

bool BlockedKeys::nativeEventFilter(const QByteArray& type, void* message, qintptr*) {
    if (!window_ || type != "xcb_generic_event_t" || !window_->internalWinId()) return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    const auto kind = event->response_type & 0x7f;
    if (kind != XCB_KEY_PRESS && kind != XCB_KEY_RELEASE) return false;
    const auto* key = static_cast<const xcb_key_press_event_t*>(message);
    if (event->response_type & 0x80) {
        if (!sent_ || !isSent(*sent_, message)) return false;
        // Back from the server: Qt handles it as this event ends, and what that handling leaves on
        // the main queue (a sheet's close that runs there) runs before the next key's turn.
        sent_.reset();
        lost_->stop();
        afterHandling();
        return false;
    }
    // Typed while kept ones still go, or while what the last key set off has not run: behind them.
    // Typed to a sheet that has gone since (the server sent it there before the Escape ahead of it
    // closed the sheet): on to what takes keys now.
    if ((sent_ || settling_ || !kept_.empty() || goneSheet(key->event)) && family(key->event)) {
        keep(message);
        handOn();
        return true;
    }
    if (key->event != static_cast<xcb_window_t>(window_->internalWinId()) && family(key->event)) {
        // To a sheet, which takes it: the keys typed after it (the server sent them there too, if
        // it closes) wait until it has been handled.
        settling_ = true;
        lastSentTime_ = key->time;
        afterHandling();
        return false;
    }
    if (key->event != static_cast<xcb_window_t>(window_->internalWinId()) || !blocked()) return false;
    // Qt hands a key to the window it counts as focused: once that is the sheet, the sheet gets it.
    QWindow* focus = QGuiApplication::focusWindow();
    if (focus && focus != window_->windowHandle() && focus->isVisible()) return false;
    // Qt would drop it: kept, and Qt hears of it once something can take it.
    keep(message);
    return true;
}

void BlockedKeys::afterHandling() {
    // Qt handles the key as this event ends, and what that handling leaves on the main queue (a
    // sheet's close that runs there) runs before the next key's turn.
    QMetaObject::invokeMethod(
        this,
        [this] {
            QMetaObject::invokeMethod(
                this,
                [this] {
                    settling_ = false;
                    handled();
                },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

void BlockedKeys::handled() {
    if (kept_.empty() || !lastSentTime_) return handOn();
    const unsigned typedAfter = keyOf(kept_.front())->time - *lastSentTime_;
    if (typedAfter == 0) return handOn();
    gap_->start(typedAfter > unsigned(longestGap) ? longestGap : int(typedAfter));
}

void BlockedKeys::handOn() {
    if (kept_.empty()) {
        lastSentTime_.reset();
        return;
    }
    if (sent_ || settling_ || gap_->isActive() || !window_) return;
    xcb_connection_t* x = connection();
    if (!x) {
        kept_.clear();
        return;
    }
    QWindow* to = taker();
    if (!to) return;
    if (QWindow* focus = QGuiApplication::focusWindow();
        to == window_->windowHandle() && focus != to && (!focus || !focus->isVisible())) {
        // The sheet has gone and, where no window manager hands them on, nobody has the keys: the
        // window takes them back first (a command's shortcut needs it active), and the key goes
        // once it has them.
        window_->activateWindow();
        return;
    }
    const auto target = static_cast<xcb_window_t>(to->winId());
    Event next = kept_.front();
    kept_.pop_front();
    auto* key = keyOf(next);
    key->event = target;
    key->child = XCB_NONE;
    // No mask: the event goes to the client that made the window, this one.
    xcb_send_event(x, 0, target, XCB_EVENT_MASK_NO_EVENT, next.data());
    xcb_flush(x);
    sent_ = next;
    lastSentTime_ = key->time;
    lost_->start();
}

} // namespace pelorin::window::ui
